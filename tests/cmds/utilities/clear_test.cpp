// clear: the cut-off of the expired mode, and each mode against a session
// whose quotes are made here and whose rows come from the toolbar's sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <date/date.h>

#include "app/session/cli.h"
#include "cmds/utilities/clear.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using korvane::testing::pumpUntil;
using Quote = std::shared_ptr<app::ITicker>;

// 16:00 US/Eastern on a winter day is 21:00 UTC.
velk::WallTime utc(int y, unsigned m, unsigned d, int h, int mi = 0, int s = 0) {
  return velk::WallTime(date::sys_days(date::year(y) / m / d) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                        std::chrono::seconds(s));
}

TEST(Clear, ExpiryCutoff) {
  struct Case {
    velk::WallTime now;
    const char* extra;
    const char* want;
  };
  const Case cases[] = {
      {utc(2026, 12, 18, 15), "", "20261218"},             // 10:00: today's expirations stay
      {utc(2026, 12, 18, 20, 59, 59), "", "20261218"},     // 15:59:59
      {utc(2026, 12, 18, 21), "", "20261219"},             // 16:00: the close
      {utc(2026, 12, 18, 15), "today", "20261219"},
      {utc(2026, 12, 18, 15), "tomorrow", "20261220"},
      {utc(2026, 12, 18, 22), "tomorrow", "20261220"},
      {utc(2026, 12, 18, 15), "yesterday", "20261218"},  // any other word: the close rule
      {utc(2026, 12, 18, 22), "yesterday", "20261219"},
      {utc(2026, 12, 19, 3), "", "20261219"},    // 22:00 on the 18th in New York, after its close
      {utc(2026, 12, 31, 22), "", "20270101"},   // the year turns
      {utc(2026, 7, 1, 19, 59), "", "20260701"}, // summer time: 15:59
      {utc(2026, 7, 1, 20), "", "20260702"},     // 16:00
      {utc(2026, 3, 8, 7), "today", "20260309"}, // 03:00 on the day the clocks go forward
  };
  for (const auto& c : cases)
    EXPECT_EQ(cmds::expiryCutoff(c.now, c.extra), c.want)
        << date::format("%F %T", c.now) << " '" << c.extra << "'";
}

// ---- runs ----------------------------------------------------------------------------

tws::Contract withId(tws::Contract c, int conId, const std::string& local) {
  c.conId = conId;
  c.localSymbol = local;
  return c;
}
tws::Contract stock(int conId, const std::string& sym) { return withId(tws::Stock(sym, "SMART", "USD"), conId, sym); }
tws::Contract option(int conId, const std::string& expiry, double strike = 190) {
  return withId(tws::Option("AAPL", expiry, strike, "C", "SMART", "100", "USD"), conId,
                "AAPL  " + expiry.substr(2) + "C00" + std::to_string(static_cast<int>(strike)) + "000");
}
tws::Contract future(int conId) { return withId(tws::Future("ES", "20240315", "CME"), conId, "ESH4"); }
tws::Contract futureOption(int conId) {
  return withId(tws::FuturesOption("ES", "20240315", 4800, "C", "CME"), conId, "ESH4 C4800");
}
tws::Contract spread(std::vector<int> legs) {
  std::vector<tws::ComboLeg> cl;
  for (int id : legs) cl.push_back(tws::ComboLeg{id, 1, "BUY", "SMART"});
  auto b = tws::Bag(cl);
  b.symbol = "AAPL";
  return b;
}

struct ClearSession : CommandSession {
  // A live quote of `c` with the prices given; rows are taken again each time.
  Quote put(const tws::Contract& c, std::optional<double> bid = 1.0, std::optional<double> ask = 1.1) {
    auto t = std::make_shared<tws::Ticker>();
    t->contract = c;
    t->bid = bid;
    t->ask = ask;
    t->high = 2.0;
    t->low = 0.5;
    auto q = std::make_shared<app::ITicker>(t, session());
    session().quoteState.insert_or_assign(*app::lookupKey(c), q);
    session().quoteStateSorted();
    return q;
  }
  // The row references of `quotes` in the rows as sorted, ascending.
  std::string refs(const std::vector<Quote>& quotes) {
    std::vector<size_t> at;
    const auto& rows = session().quotesPositional;
    for (const Quote& q : quotes)
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].second == q) at.push_back(i);
    std::sort(at.begin(), at.end());
    std::string out;
    for (size_t i : at) out += (out.empty() ? ":" : " :") + std::to_string(i);
    return out;
  }
  bool isLive(const Quote& q) {
    for (const auto& [k, v] : session().quoteState)
      if (v == q) return true;
    return false;
  }
};

TEST(Clear, HighLowOfSpreadsOnly) {
  ClearSession s;
  const Quote st = s.put(stock(265598, "AAPL")), op = s.put(option(676393112, "20240119")),
              fu = s.put(future(495512563)), sp = s.put(spread({676393112, 676393200}));
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("clear HighLow").value.isNone());
  EXPECT_EQ(countLines(cap, "INFO|Clearing all High/Low values for spreads..."), 1u);
  for (const Quote& q : {st, op, fu}) {
    EXPECT_EQ(q->ticker->high, 2.0);
    EXPECT_EQ(q->ticker->low, 0.5);
  }
  EXPECT_FALSE(sp->ticker->high);
  EXPECT_FALSE(sp->ticker->low);
  EXPECT_EQ(cap.texts().size(), 1u);
}

TEST(Clear, PnlValuesGo) {
  ClearSession s;
  s.session().accountStatus = {{"DailyPnL", 1}, {"FuturesPNL", 2}, {"NetLiquidation", 3}, {"UnrealizedPnL%", 4}};
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("clear pnl").value.isNone());
  EXPECT_EQ(s.session().accountStatus, (std::vector<std::pair<std::string, double>>{{"NetLiquidation", 3}}));
  EXPECT_EQ(countLines(cap, "INFO|Clearing PnL account status fields..."), 1u);
}

TEST(Clear, NoQuoteRemovesOptionsAndSpreadsMissingASide) {
  ClearSession s;
  const Quote st = s.put(stock(265598, "AAPL"), std::nullopt, 1.0);
  const Quote both = s.put(option(676393112, "20240119"), 1.0, 1.1);
  const Quote noAsk = s.put(option(676393200, "20240119", 195), 1.0, std::nullopt);
  const Quote neither = s.put(spread({676393112, 676393200}), std::nullopt, std::nullopt);
  const std::string want = s.refs({noAsk, neither});
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("clear noquote").value.isNone());
  EXPECT_EQ(countLines(cap, "INFO|Clearing quotes without bids..."), 1u);
  EXPECT_EQ(cap.texts().size() > 1 ? cap.texts()[1] : "", "INFO|Found for removal: " + want + "\n");
  EXPECT_TRUE(s.isLive(st));
  EXPECT_TRUE(s.isLive(both));
  EXPECT_FALSE(s.isLive(noAsk));
  EXPECT_FALSE(s.isLive(neither));
  EXPECT_EQ(s.session().quotesPositionalPins, 0);
}

TEST(Clear, OptionsModeRemovesEveryOptionKind) {
  ClearSession s;
  const Quote st = s.put(stock(265598, "AAPL")), op = s.put(option(676393112, "20240119")),
              fu = s.put(future(495512563)), fop = s.put(futureOption(682004041)),
              sp = s.put(spread({676393112, 676393200}));
  {
    // An extra word is a mistake for this mode: nothing goes.
    velk::log::Capture cap(velk::log::INFO);
    EXPECT_TRUE(s.run("clear opt today").value.isNone());
    EXPECT_EQ(cap.joined(),
              "WARNING|[clear opt] No arguments needed here. Did you mean `clear expire today` instead?\n");
    EXPECT_EQ(s.session().quoteState.size(), 5u);
  }
  const std::string want = s.refs({op, fop, sp});
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("clear OPTIONS").value.isNone());
  EXPECT_EQ(countLines(cap, "INFO|Removing ALL option quotes..."), 1u);
  EXPECT_EQ(countLines(cap, "INFO|Found for removal: " + want), 1u) << cap.joined();
  EXPECT_TRUE(s.isLive(st));
  EXPECT_TRUE(s.isLive(fu));
  for (const Quote& q : {op, fop, sp}) EXPECT_FALSE(s.isLive(q));
}

// Options against the cut-off; spreads by their legs as the broker knows
// them (the scenario's options expire on 2024-01-19, its stock never).
TEST(Clear, ExpiredModeByExpiryAndLegs) {
  ClearSession s;
  const std::string cutoff = cmds::expiryCutoff(velk::wallNow(), "today");
  const std::string dayBefore =
      date::format("%Y%m%d", date::sys_days(date::year(std::stoi(cutoff.substr(0, 4))) /
                                            std::stoi(cutoff.substr(4, 2)) / std::stoi(cutoff.substr(6, 2))) -
                                 date::days(1));
  const Quote onCutoff = s.put(option(700000101, cutoff));
  const Quote before = s.put(option(700000102, dayBefore));
  const Quote mixed = s.put(spread({265598, 676393112}));  // a stock leg and an expired one
  const Quote stockOnly = s.put(spread({265598, 272093}));
  const Quote st = s.put(stock(265598, "AAPL"));
  const std::string want = s.refs({before, mixed});
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("clear expired TODAY").value.isNone());
  EXPECT_EQ(countLines(cap, "INFO|Removing EXPIRED option quotes OLDER than " + cutoff + "..."), 1u) << cap.joined();
  EXPECT_EQ(countLines(cap, "INFO|Found for removal: " + want), 1u) << cap.joined();
  EXPECT_TRUE(s.isLive(onCutoff));
  EXPECT_FALSE(s.isLive(before));
  EXPECT_FALSE(s.isLive(mixed));
  EXPECT_TRUE(s.isLive(stockOnly));
  EXPECT_TRUE(s.isLive(st));
}

TEST(Clear, UnusedOptionsByContractId) {
  ClearSession s;
  const Quote lone = s.put(option(676393112, "20240119"));
  const Quote leg = s.put(option(676393200, "20240119", 195));
  const Quote sp = s.put(spread({676393200, 13}));
  const Quote st = s.put(stock(14, "ZZZ"));
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("clear unused").value.isNone());
  EXPECT_EQ(countLines(cap, "INFO|[unused] Removing option quotes not used by spreads..."), 1u);
  EXPECT_EQ(countLines(cap, "INFO|Found single contracts not used by spreads: 676393112"), 1u) << cap.joined();
  EXPECT_FALSE(s.isLive(lone));
  EXPECT_TRUE(s.isLive(leg));
  EXPECT_TRUE(s.isLive(sp));
  EXPECT_TRUE(s.isLive(st));

  // Every option left is a leg: nothing to remove, and the run says so.
  // (The removed quote stays in the rows until the toolbar is drawn again.)
  s.session().quoteStateSorted();
  velk::log::Capture again(velk::log::INFO);
  const velk::RunResult none = s.run("clear unused");
  EXPECT_TRUE(none.value.isNone());
  EXPECT_EQ(none.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(again.joined(), "INFO|[unused] Removing option quotes not used by spreads...\nINFO|No quotes found to remove!\n");
}

// The service's own list is empty until a toolbar is drawn; a word outside
// the modes does nothing at all.
TEST(Clear, EmptyRowsAndUnknownWords) {
  ClearSession s;
  s.put(option(676393112, "20240119"));
  s.session().quotesPositional.clear();
  struct Case {
    const char* line;
    std::string log;
  };
  const Case cases[] = {
      {"clear highlow", "INFO|Clearing all High/Low values for spreads...\n"},
      {"clear noquote", "INFO|Clearing quotes without bids...\nINFO|No quotes found to remove!\n"},
      {"clear opt", "INFO|Removing ALL option quotes...\nINFO|No quotes found to remove!\n"},
      {"clear exp", "INFO|Removing EXPIRED option quotes OLDER than " + cmds::expiryCutoff(velk::wallNow(), "") +
                        "...\nINFO|No quotes found to remove!\n"},
      {"clear unused", "INFO|[unused] Removing option quotes not used by spreads...\nINFO|No quotes found to remove!\n"},
      {"clear optz", "ERROR|[clear optz] Nothing to clear by that name; use highlow, pnl, noquote, opt, expired or unused\n"},
      {"clear", ""},  // refused by the dispatcher: no mode word
  };
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    if (std::string(c.line) == "clear") {
      EXPECT_FALSE(r.ran());
      continue;
    }
    EXPECT_TRUE(r.ran()) << c.line;
    // An unknown mode word is refused, and so is a removal that found nothing
    // to remove; the high and low of no spread is nothing to refuse.
    EXPECT_EQ(r.status == velk::RunResult::Status::Failed, std::string(c.line) != "clear highlow") << c.line;
    if (std::string(c.line).find("optz") == std::string::npos && std::string(c.line) != "clear highlow") {
      EXPECT_EQ(r.message, "No quotes found to remove!") << c.line;
    }
    EXPECT_TRUE(r.value.isNone());
    EXPECT_EQ(cap.joined(), c.log) << c.line;
  }
  EXPECT_EQ(s.session().quoteState.size(), 1u);
}

// While the expired mode waits on the broker for a spread's legs, a toolbar
// drawn with a new quote sorts without replacing the rows, so the removal
// still names the rows scanned.
TEST(Clear, RowsStayPinnedWhileTheRunWaits) {
  ClearSession s;
  const Quote sp = s.put(spread({265598, 676393112}));
  const Quote st = s.put(stock(265598, "AAPL"));
  const std::string want = s.refs({sp});
  const auto rowsBefore = s.session().quotesPositional;
  s.gateway().delayReplies(tws::out::REQ_CONTRACT_DATA, std::chrono::milliseconds(2000));
  const size_t from = s.live.mark();

  velk::log::Capture cap(velk::log::INFO);
  auto run = [](ClearSession* s) -> velk::Awaitable<void> {
    velk::RunResult r = co_await s->live.session->dispatch->runop("clear", "exp", &s->state);
    (void)r;
  };
  velk::Task task = velk::spawn("clear exp", run(&s));
  ASSERT_TRUE(pumpUntil([&] { return !s.live.frames(tws::out::REQ_CONTRACT_DATA, from).empty(); }));
  EXPECT_EQ(s.session().quotesPositionalPins, 1);
  const Quote newcomer = s.put(future(495512563));  // the toolbar sorts again
  EXPECT_EQ(s.session().quotesPositional, rowsBefore);

  ASSERT_TRUE(pumpUntil([&] { return task.done(); }, 20));
  EXPECT_FALSE(task.error());
  EXPECT_EQ(s.session().quotesPositionalPins, 0);
  EXPECT_EQ(countLines(cap, "INFO|Found for removal: " + want), 1u) << cap.joined();
  EXPECT_FALSE(s.isLive(sp));
  EXPECT_TRUE(s.isLive(st));
  EXPECT_TRUE(s.isLive(newcomer));
}

}  // namespace
