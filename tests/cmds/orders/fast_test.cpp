// The fast command: the plan's worked example, the strike choice in every
// mode, the trading date and expiration, the quote key of index options, and
// whole runs on the fake gateway's NVDA options in preview and live.
#include "cmds/orders/fast.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <date/tz.h>

#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh, int mm = 0, int ss = 0) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm) +
                     std::chrono::seconds(ss);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

std::string strikesText(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += (out.empty() ? "" : " ") + Value(x).str();
  return out;
}

TEST(FastPlan, WorkedExampleFitsTwentyFourFifteenAndSeven) {
  // Costs 120, 100 and 80 for $5,000: seven full passes of 3 + 2 + 1, then
  // 3 and 1 fit, then nothing: the passes end when the misses reach 3.
  velk::log::Capture cap;
  cmds::FastPlan plan(5000);
  const std::vector<std::pair<std::string, double>> costs = {{"A", 120}, {"B", 100}, {"C", 80}};
  int passes = 0;
  while (plan.remaining > 0 && plan.skip < 3) {
    ++passes;
    for (size_t i = 0; i < costs.size(); ++i) plan.fit(i, costs[i].first, costs[i].second);
  }
  EXPECT_EQ(passes, 9);
  EXPECT_EQ(plan.text(""), "A=24 B=15 C=7");
  EXPECT_EQ(plan.contracts(), 46);
  EXPECT_DOUBLE_EQ(plan.spend, 4940);
  EXPECT_EQ(plan.skip, 4);

  // Costs that are no number, zero or below fit nothing and count a miss,
  // so the passes end.
  cmds::FastPlan odd(1000);
  EXPECT_EQ(odd.fit(0, "A", std::nan("")), 0);
  EXPECT_EQ(odd.fit(1, "B", 0), 0);
  EXPECT_EQ(odd.fit(2, "C", -5), 0);
  EXPECT_EQ(odd.skip, 3);
  EXPECT_TRUE(odd.entries.empty());
  EXPECT_EQ(odd.text("[none yet]"), "[none yet]");
  EXPECT_EQ(countLines(cap, "fits no count"), 2u);

  // The spend stays strictly below the amount.
  cmds::FastPlan exact(330);
  EXPECT_EQ(exact.fit(0, "A", 110), 2);
}

// The plan as it was worked out before, pass by pass, kept here to hold the
// plan worked out at once to it.
struct PassByPass {
  cmds::FastPlan plan;
  int64_t passes = 0;
};
PassByPass passByPass(double amount, const std::vector<std::string>& syms, const std::vector<double>& costs) {
  PassByPass out{cmds::FastPlan(amount)};
  while (out.plan.remaining > 0 && out.plan.skip < static_cast<int64_t>(costs.size())) {
    ++out.passes;
    for (size_t i = 0; i < costs.size(); ++i) out.plan.fit(i, syms[i], costs[i], false);
  }
  return out;
}

TEST(FastPlan, AtOnceGivesThePlanOfThePassesForManyQuotes) {
  std::mt19937_64 rng(57);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  int added = 0;  // cases where whole passes were added up at once
  for (int c = 0; c < 4000; ++c) {
    const size_t n = static_cast<size_t>(pick(1, 12));
    const double multiplier = std::array<double, 4>{100, 100, 1, 10}[static_cast<size_t>(pick(0, 3))];
    std::vector<std::string> syms;
    std::vector<double> costs;
    double full = 0;
    for (size_t i = 0; i < n; ++i) {
      // Now and then a repeated symbol, an ask missing, zero or below.
      syms.push_back(pick(0, 20) == 0 && i > 0 ? syms[0] : "OPT" + std::to_string(i));
      const int64_t odd = pick(0, 40);
      const double ask = odd == 0 ? std::nan("") : odd == 1 ? 0 : odd == 2 ? -1.5 : pick(1, 5000) / 100.0;
      costs.push_back(ask * multiplier);
      if (costs.back() > 0) full += costs.back();
    }
    // From less than one contract to a few thousand passes.
    const double amount = full * pick(0, 3000) / 7.0 + pick(0, 100000) / 100.0;
    const PassByPass want = passByPass(amount, syms, costs);
    cmds::FastPlan got(amount);
    const std::optional<int64_t> passes = got.planAll(syms, costs);
    ASSERT_TRUE(passes);
    const std::string where = "case " + std::to_string(c) + " amount " + std::to_string(amount);
    EXPECT_EQ(*passes, want.passes) << where;
    EXPECT_EQ(got.entries, want.plan.entries) << where;
    EXPECT_EQ(got.skip, want.plan.skip) << where;
    EXPECT_NEAR(got.spend, want.plan.spend, 1e-9 * std::max(1.0, amount)) << where;
    added += want.passes > 6;
  }
  EXPECT_GT(added, 1000);

  // The worked example, passes shown: three, in order, then added up.
  cmds::FastPlan plan(5000);
  std::vector<int64_t> shown;
  EXPECT_EQ(plan.planAll({"A", "B", "C"}, {120, 100, 80}, 3, [&](int64_t p) { shown.push_back(p); }), 9);
  EXPECT_EQ(shown, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(plan.text(""), "A=24 B=15 C=7");

  // A quadrillion dollars of 12.34 calls: no pass by pass, the spend below
  // the amount, the counts those of whole passes plus the last ones.
  cmds::FastPlan huge(1e15);
  const auto start = std::chrono::steady_clock::now();
  const std::optional<int64_t> many = huge.planAll({"A", "B", "C"}, {1234, 1100, 1000});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  ASSERT_TRUE(many);
  EXPECT_GT(*many, int64_t{100'000'000'000});
  EXPECT_LT(huge.spend, 1e15);
  EXPECT_GT(huge.spend, 1e15 - 3 * 1234);
  EXPECT_EQ(huge.entries.size(), 3u);
  EXPECT_GE(huge.entries[0].second, 3 * (*many - 3));

  // More contracts than a count holds: refused, the plan untouched.
  cmds::FastPlan absurd(1e300);
  EXPECT_FALSE(absurd.planAll({"A"}, {100}));
  EXPECT_TRUE(absurd.entries.empty());
}

TEST(FastStrikes, EveryModeOnTheWorkedChain) {
  std::vector<double> chain;
  for (double k = 5780; k <= 5820; k += 5) chain.push_back(k);
  struct Case {
    double price;
    char direction;
    long atm, gaps;
    double pr;
    const char* want;
    double boundary;  // 0: the price
  };
  const Case cases[] = {
      {5797, 'C', 1, 0, 0.002, "5800.0 5805.0", 5808.594},
      {5797, 'C', 1, 1, 0.002, "5800.0", 5808.594},
      {5797, 'C', 1, 0, 2, "5810.0", 0},
      {5797, 'C', 1, 0, 0, "5800.0", 0},
      {5797, 'P', 1, 0, 0.002, "5790.0", 5785.429},
      {5797, 'P', 1, 0, 0, "5790.0", 0},
      {5797, 'P', -1, 0, 0, "5800.0", 0},
      // Halfway between two strikes starts at the lower one.
      {5797.5, 'C', 0, 0, 0, "5795.0", 0},
      // Skip mode past either end keeps the start strike.
      {5797, 'C', 0, 0, 9, "5795.0", 0},
      {5797, 'P', 0, 0, 9, "5795.0", 0},
      // The first strike beyond the boundary: widened again until one fits.
      {5797, 'C', 3, 0, 0.002, "5810.0 5815.0 5820.0", 5820.212},
      // Every third listed strike.
      {5797, 'P', 0, 2, 0.004, "5795.0 5780.0", 5773.904},
      {5781, 'C', 0, 2, 0.006, "5780.0 5795.0 5810.0", 5815.686},
  };
  for (const auto& c : cases) {
    const cmds::FastStrikes got = cmds::fastStrikes(chain, c.price, c.direction, c.atm, c.gaps, c.pr);
    EXPECT_EQ(strikesText(got.strikes), c.want) << c.direction << c.atm << " " << c.gaps << " " << c.pr;
    EXPECT_NEAR(got.boundary, c.boundary == 0 ? c.price : c.boundary, 0.001) << c.want;
  }

  // A start outside the list fails in at-the-money mode (and skip mode).
  EXPECT_THROW(cmds::fastStrikes(chain, 5797, 'C', 9, 0, 0), std::out_of_range);
  EXPECT_THROW(cmds::fastStrikes(chain, 5797, 'P', 9, 0, 3), std::out_of_range);
  // gaps -1 is a step of 0: an error, never a loop.
  EXPECT_THROW(cmds::fastStrikes(chain, 5797, 'C', 0, -1, 0.01), velk::ValueError);
  // No scan can select (gaps below -1, a start off the list): bounded.
  velk::log::Capture cap;
  EXPECT_TRUE(cmds::fastStrikes(chain, 5797, 'C', 0, -3, 0.01).strikes.empty());
  EXPECT_TRUE(cmds::fastStrikes(chain, 5797, 'C', 20, 0, 0.01).strikes.empty());
  // 1 + 1e-18 is 1: the boundary stays at the price and admits the strike below it.
  EXPECT_EQ(strikesText(cmds::fastStrikes(chain, 5797, 'C', 0, 0, 1e-18).strikes), "5795.0");
  EXPECT_EQ(countLines(cap, "widenings"), 2u);
}

TEST(FastDates, TradingDateExpirationAndQuoteKey) {
  EXPECT_EQ(cmds::fastTradingDate(eastern(2026, 12, 18, 16, 14, 59)), "20261218");
  EXPECT_EQ(cmds::fastTradingDate(eastern(2026, 12, 18, 16, 15)), "20261219");
  EXPECT_EQ(cmds::fastTradingDate(eastern(2026, 12, 31, 23, 0)), "20270101");

  const std::vector<std::string> exps = {"20261218", "20261224", "20270115"};
  EXPECT_EQ(cmds::fastExpiration(exps, "20261218", 0), "20261218");
  EXPECT_EQ(cmds::fastExpiration(exps, "20261219", 0), "20261224");
  EXPECT_EQ(cmds::fastExpiration(exps, "20261218", 1), "20261224");
  EXPECT_EQ(cmds::fastExpiration(exps, "20261218", 7), "20270115");
  EXPECT_THROW(cmds::fastExpiration(exps, "20261218", -1), std::out_of_range);
  EXPECT_THROW(cmds::fastExpiration(exps, "20270116", 0), std::out_of_range);

  // Only the root SPX is quoted under SPXW.
  const std::pair<const char*, const char*> keys[] = {
      {"SPX261218C06000000", "SPXW261218C06000000"},
      {"SPXW261218C06000000", "SPXW261218C06000000"},
      {"SPXL261218C00050000", "SPXL261218C00050000"},
      {"SPXS261218P00010000", "SPXS261218P00010000"},
      {"SPXU261218C00020000", "SPXU261218C00020000"},
      {"AAPL260116C00150000", "AAPL260116C00150000"},
  };
  for (const auto& [occ, key] : keys) EXPECT_EQ(cmds::fastQuoteKey(occ), key) << occ;
}

korvane::testing::LiveSessionOptions optionsScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "options.json";
  return o;
}

struct FastSession {
  CommandSession s{optionsScenario()};
  FastSession() { live("NVDA"); }

  // Subscribes quotes and waits for their bids and asks (the runs below use
  // the test clock, which does not wait for the gateway's quotes).
  void live(const std::string& symbols) {
    velk::RunResult r = s.run("add " + symbols);
    EXPECT_TRUE(r.ran()) << r.message;
    for (const velk::Value& name : r.value.asMap().at(Value("added")).asList()) {
      std::string key = name.asText();
      std::erase(key, ' ');
      EXPECT_TRUE(korvane::testing::pumpUntil(
          [&] {
            auto q = s.session().quoteState.find(app::LookupKey(key));
            return q != s.session().quoteState.end() && q->second->ticker->bid && q->second->ticker->ask;
          },
          5))
          << key;
    }
  }
};

TEST(Fast, ArgumentsAreCheckedBeforeAnythingRuns) {
  FastSession t;
  const size_t from = t.s.live.mark();
  for (const char* line : {"fast AAPL 5000 BUY", "fast AAPL buy 5000 0 0 0 0", "fast AAPL c 5000 0 0 0 -1",
                           "fast AAPL c :1 0 :2*", "fast AAPL c inf 0 0 0 0", "fast AAPL c 5000 0.5 0 0 0",
                           "fast AAPL c 5000 0 0 0 nan"}) {
    const velk::RunResult r = t.s.run(line);
    EXPECT_EQ(r.status, velk::RunResult::Status::Invalid) << line;
  }
  EXPECT_TRUE(t.s.live.frames(tws::out::REQ_CONTRACT_DATA, from).empty());
}

TEST(Fast, PreviewReportsThePlanAndBuysNothing) {
  FastSession t;
  t.live("NVDA261218P00100000 NVDA261218P00095000");
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;
  const size_t from = t.s.live.mark();
  // Puts up to 6% below 100.51: 100 and 95, each asking 1.10 (110 a contract).
  const velk::RunResult r = t.s.run("fast nvda puts 1000 0 0 0 0.06 preview");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "[NVDA :: P :: 0] Using expiration 20261218 having chain: [95.0, 100.0, 105.0]"), 1u);
  EXPECT_EQ(countLines(cap, "[NVDA :: P] Using quote last price: 100.51"), 1u);
  EXPECT_EQ(countLines(cap, "[NVDA :: P] Selected strikes to purchase: [100.0, 95.0]"), 1u);
  EXPECT_EQ(countLines(cap, "Adding quotes for: NVDA261218P00100000 NVDA261218P00095000"), 1u);
  EXPECT_EQ(countLines(cap, "[NVDA :: P] Remaining: $1,000.00 plan [none yet]"), 1u);
  EXPECT_EQ(countLines(cap, "[NVDA :: P] Buying plan for 9 contracts (est $990.00): NVDA261218P00100000=6 "
                            "NVDA261218P00095000=3"),
            1u);
  EXPECT_EQ(countLines(cap, "[PREVIEW] [NVDA :: P] Ordering $1,000.00 of 0 apart between 100.51 and 94.82 (5.69)"),
            1u);
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER, from).empty());
  EXPECT_TRUE(t.s.session().quoteState.count(app::LookupKey(std::string("NVDA261218P00095000"))));
}

// An amount of a million passes is planned at once: a few passes logged and
// a summary, not a line per pass and option.
TEST(Fast, AHugeAmountIsPlannedAtOnceAndLoggedShort) {
  FastSession t;
  t.live("NVDA261218P00100000 NVDA261218P00095000");
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;
  const velk::RunResult r = t.s.run("fast nvda puts 100000000 0 0 0 0.06 preview");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_EQ(countLines(cap, "] Remaining: $"), 3u);
  EXPECT_EQ(countLines(cap, "[NVDA :: P] 181819 passes over the strikes, the first 3 shown"), 1u) << cap.joined().substr(0, 4000);
  EXPECT_EQ(countLines(cap, "Iterating [cost $110.00]"), 2u);
  // 181,818 whole passes of 3 + 2 contracts at $110, then neither fits.
  EXPECT_EQ(countLines(cap, "[NVDA :: P] Buying plan for 909090 contracts (est $99,999,900.00): "
                            "NVDA261218P00100000=545454 NVDA261218P00095000=363636"),
            1u);
  EXPECT_LT(cap.joined().size(), size_t{16} << 10);
}

TEST(Fast, LiveRunSubmitsOneBuyPerPlannedOption) {
  FastSession t;
  t.live("NVDA261224C00100000");
  velk::TestClock clock(eastern(2026, 12, 18, 16, 20));  // after 16:15: the 24th's options
  velk::log::Capture cap;
  const velk::RunResult r = t.s.run("fast NVDA c 1000 0 0 0 0", 120);
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_EQ(r.value, Value(true));
  EXPECT_EQ(countLines(cap, "Buying plan for 9 contracts (est $990.00): NVDA261224C00100000=9"), 1u);
  EXPECT_EQ(countLines(cap, "Placed results: "), 1u);
  t.s.live.settle(0.2);
  const auto placed = t.s.live.frames(tws::out::PLACE_ORDER);
  ASSERT_FALSE(placed.empty());
  bool found = false;
  for (const auto& rec : t.s.gateway().report().orders)
    if (rec.contract.conId == 700000007 && rec.totalQuantity == 9 && rec.action == "BUY") found = true;
  EXPECT_TRUE(found) << "a buy of 9 NVDA 24 Dec 100 calls";

  // The same at amount 0: no pass, no buy, true.
  const size_t from = t.s.live.mark();
  const velk::RunResult none = t.s.run("fast NVDA c 0 0 0 0 0");
  EXPECT_EQ(none.value, Value(true));
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER, from).empty());

  // A positive amount below one contract's cost buys nothing: the run says so.
  const velk::RunResult tooLittle = t.s.run("fast NVDA c 50 0 0 0 0");
  EXPECT_EQ(tooLittle.status, velk::RunResult::Status::Failed) << tooLittle.value.repr();
  EXPECT_EQ(tooLittle.message,
            "[NVDA :: C] $50.00 buys no contract at the asks (NVDA261224C00100000 at $110.00); nothing was placed");
  t.s.live.settle(0.2);
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER, from).empty());
}

TEST(Fast, StopsBeforeBuying) {
  FastSession t;
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;
  const size_t from = t.s.live.mark();
  // No options for AMZN.
  velk::RunResult r = t.s.run("fast AMZN c 1000 0 0 0 0");
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "[AMZN] No strikes found?"), 1u);
  // An expiration beyond the list takes the last; -1 is refused.
  EXPECT_THROW(t.s.run("fast NVDA c 1000 0 0 -1 0"), std::out_of_range);
  // An at-the-money start off the list.
  EXPECT_THROW(t.s.run("fast NVDA c 1000 0 5 0 0"), std::out_of_range);
  // gaps -1 in percentage mode.
  EXPECT_THROW(t.s.run("fast NVDA c 1000 -1 0 0 0.05"), velk::ValueError);
  // A row that names nothing.
  r = t.s.run("fast :99 c 1000 0 0 0 0");
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "[:99] Symbol not found for mapping?"), 1u);
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER, from).empty());
}

velk::Awaitable<void> runInto(CommandSession* s, std::string line, velk::RunResult* out) {
  auto [name, args] = CommandSession::splitLine(line);
  *out = co_await s->live.session->dispatch->runop(std::move(name), std::move(args), &s->state);
}

// A run cancelled while it waits for an ask abandons the plan: the line is
// logged, nothing is placed, and the run answers None.
TEST(Fast, ACancelledRunPlacesNothing) {
  FastSession t;
  t.live("NVDA261218P00100000");
  auto quote = t.s.session().quoteState.at(app::LookupKey(std::string("NVDA261218P00100000")));
  quote->ticker->ask.reset();
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;
  const size_t from = t.s.live.mark();
  velk::RunResult result;
  result.value = Value(false);
  velk::Task run = velk::spawn("fast", runInto(&t.s, "fast nvda p 1000 0 0 0 0", &result));
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return countLines(cap, "Ask not populated. Waiting...") > 0; }));
  EXPECT_TRUE(run.cancel());
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return run.done(); }));
  EXPECT_FALSE(run.error());
  EXPECT_TRUE(result.ran()) << result.message;
  EXPECT_TRUE(result.value.isNone()) << result.value.repr();
  bool said = false;
  for (const auto& r : cap.records())
    said |= r.level == "ERROR" &&
            r.message == "[FAST Order] Request termination received. Abandoning! No orders were placed.";
  EXPECT_TRUE(said) << cap.joined();
  EXPECT_EQ(countLines(cap, "Buying plan for"), 0u);
  t.s.live.settle(0.2);
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER, from).empty());
}

}  // namespace
