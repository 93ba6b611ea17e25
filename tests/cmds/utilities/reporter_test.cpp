// The reporter command on the test clock, against a session on the fake
// gateway's VIX scenario: the tasks it creates, what each report writes, the
// 90-second spacing, the end after 1000 runs, and the failure rows.
#include "cmds/utilities/reporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::LiveSessionOptions;

LiveSessionOptions vixOptions() {
  LiveSessionOptions o = CommandSession::commandOptions();
  o.scenario = "vix.json";
  o.accountId = "DU2468013";
  return o;
}

// Runs the loop for `seconds` of (virtual) time.
void pass(double seconds) { velk::runUntilComplete(velk::sleep(seconds)); }

// A quote held by hand in the session's quote state under the qualified
// contract's key; the broker never updates it, so the test sets its prices.
struct HeldQuote {
  std::shared_ptr<tws::Ticker> ticker;
  app::LookupKey key;
};

HeldQuote hold(CommandSession& s, const std::string& symbol) {
  tws::Contract c = s.live.qualified(app::contractForName(symbol));
  auto t = std::make_shared<tws::Ticker>();
  t->contract = c;
  HeldQuote q{t, *app::lookupKey(c)};
  s.session().quoteState[q.key] = std::make_shared<app::ITicker>(t, s.session());
  return q;
}

// The INFO and ERROR lines of the reports (the creation lines excluded).
std::vector<std::string> reportLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records()) {
    const bool report = r.message.find("] REPORT: ") != std::string::npos ||
                        r.message.find("] VIX: ") != std::string::npos || r.message.starts_with("[REPORT ERROR]");
    if (report) out.push_back(r.level + "|" + r.message);
  }
  return out;
}

// The test clock starts once the session is connected and its quotes are
// qualified (those wait on the gateway under real time limits).
class Reporter : public ::testing::Test {
 protected:
  void startClock() { clock.emplace(); }
  CommandSession s{vixOptions()};
  std::optional<velk::TestClock> clock;
};

TEST(ReporterSuggestion, ThresholdsAreStrict) {
  struct Case {
    double vix;
    std::string_view want;
  } cases[] = {
      {14.99, "VIX LOW - SUGGEST DIRECTIONAL LONG"},
      {15, "VIX MODERATE"},
      {25, "VIX MODERATE"},
      {25.01, "VIX HIGH - SUGGEST VOLATILITY STRADDLES"},
      {std::numeric_limits<double>::quiet_NaN(), "VIX MODERATE"},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::vixSuggestion(c.vix), c.want) << c.vix;
}

TEST_F(Reporter, OneReportPerRunWithItsVixLine) {
  HeldQuote vix = hold(s, "I:VIX");
  HeldQuote fut = hold(s, "/VXF4");
  struct Case {
    std::optional<double> vix, last, bid, ask;
    std::vector<std::string> want;
  } cases[] = {
      {14.99, 17, 16.95, 17.05, {"INFO|[VXF4] REPORT: last=17.0, bid=16.95, ask=17.05, age=0.0s",
                                 "INFO|[VXF4] VIX: 14.99 -> VIX LOW - SUGGEST DIRECTIONAL LONG"}},
      {16.4, 17, std::nullopt, 17.05, {"INFO|[VXF4] REPORT: last=17.0, bid=None, ask=17.05, age=0.0s",
                                       "INFO|[VXF4] VIX: 16.40 -> VIX MODERATE"}},
      {25.01, 0.1, 0.3, 9, {"INFO|[VXF4] REPORT: last=0.1, bid=0.3, ask=9.0, age=0.0s",
                            "INFO|[VXF4] VIX: 25.01 -> VIX HIGH - SUGGEST VOLATILITY STRADDLES"}},
      {9, std::nullopt, std::nullopt, std::nullopt, {"INFO|[VXF4] REPORT: last=None, bid=None, ask=None, age=0.0s",
                                                     "INFO|[VXF4] VIX: 9.00 -> VIX LOW - SUGGEST DIRECTIONAL LONG"}},
      {std::numeric_limits<double>::quiet_NaN(), 17, 1, 2,
       {"INFO|[VXF4] REPORT: last=17.0, bid=1.0, ask=2.0, age=0.0s", "INFO|[VXF4] VIX: nan -> VIX MODERATE"}},
      // No VIX price: the REPORT line, then the failed comparison.
      {std::nullopt, 17, 1, 2,
       {"INFO|[VXF4] REPORT: last=17.0, bid=1.0, ask=2.0, age=0.0s",
        "ERROR|[REPORT ERROR] '<' not supported between instances of 'NoneType' and 'int'"}},
  };
  startClock();
  const auto quote = s.session().quoteState.at(fut.key);
  const auto vixQuote = s.session().quoteState.at(vix.key);
  quote->created = quote->state->now();
  for (const auto& c : cases) {
    vix.ticker->last = c.vix;
    fut.ticker->last = c.last;
    fut.ticker->bid = c.bid;
    fut.ticker->ask = c.ask;
    velk::log::Capture cap;
    cmds::reportOnce(quote.get(), *vixQuote);
    EXPECT_EQ(reportLines(cap), c.want);
  }

  // The lines are finished text: braces in a symbol stay as they are.
  vix.ticker->last = 20;
  fut.ticker->contract->localSymbol = "VX{}F{0}";
  velk::log::Capture cap;
  cmds::reportOnce(quote.get(), *vixQuote);
  EXPECT_EQ(reportLines(cap), (std::vector<std::string>{"INFO|[VX{}F{0}] REPORT: last=17.0, bid=1.0, ask=2.0, age=0.0s",
                                                         "INFO|[VX{}F{0}] VIX: 20.00 -> VIX MODERATE"}));
  // A record that cannot be read is one error line, and nothing escapes.
  cap.clear();
  fut.ticker->contract.reset();
  cmds::reportOnce(quote.get(), *vixQuote);
  EXPECT_EQ(reportLines(cap),
            (std::vector<std::string>{"ERROR|[REPORT ERROR] 'NoneType' object has no attribute 'localSymbol'"}));
  cap.clear();
  cmds::reportOnce(nullptr, *vixQuote);
  EXPECT_EQ(reportLines(cap), (std::vector<std::string>{"ERROR|[REPORT ERROR] 'NoneType' object has no attribute 'age'"}));
}

std::vector<std::shared_ptr<velk::BGTask>> reporterTasks(CommandSession& s) {
  std::vector<std::shared_ptr<velk::BGTask>> out;
  for (auto& t : s.session().tasks->list())
    if (t->name.starts_with(cmds::IOpMarketReporter::kTaskPrefix)) out.push_back(t);
  return out;
}

size_t index(const velk::log::Capture& cap, const std::string& text) {
  for (size_t i = 0; i < cap.texts().size(); ++i)
    if (cap.texts()[i].find(text) != std::string::npos) return i;
  return cap.texts().size();
}

TEST_F(Reporter, ATaskReportsAtOnceThenEveryNinetySecondsAndEndsAfterAThousandRuns) {
  HeldQuote vix = hold(s, "I:VIX");
  HeldQuote fut = hold(s, "/VXF4");
  startClock();
  vix.ticker->last = 13.45;
  fut.ticker->last = 17;
  s.session().quoteState.at(fut.key)->created = s.session().now();
  velk::log::Capture cap;
  const velk::RunResult r = s.run("reporter /VXF4");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_TRUE(r.value.isNone());
  auto tasks = reporterTasks(s);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->name, "market direction reporter for /VXF4");
  EXPECT_EQ(tasks[0]->schedule.runtimes, 1000);
  EXPECT_EQ(tasks[0]->schedule.pause, 90);
  EXPECT_EQ(tasks[0]->schedule.tz, "UTC");
  EXPECT_TRUE(tasks[0]->isFactory());

  pass(1);
  const size_t created = index(cap, "INFO|[/VXF4] Created recurring reporting task: BGTask(name='market direction "
                                    "reporter for /VXF4', coroutine=");
  const size_t first = index(cap, "INFO|[VXF4] REPORT: last=17.0, bid=None, ask=None, age=0.0s");
  EXPECT_LT(created, first);
  EXPECT_LT(first, cap.texts().size());
  EXPECT_EQ(index(cap, "INFO|[VXF4] VIX: 13.45 -> VIX LOW - SUGGEST DIRECTIONAL LONG"), first + 1);
  EXPECT_EQ(korvane::testing::countLines(cap, "] REPORT: "), 1u);

  // Prices are read anew on every run; the next report comes 90 seconds on.
  fut.ticker->bid = 16.5;
  vix.ticker->last = 30;
  pass(89);
  EXPECT_EQ(korvane::testing::countLines(cap, "] REPORT: "), 2u);
  EXPECT_EQ(korvane::testing::countLines(cap, "INFO|[VXF4] REPORT: last=17.0, bid=16.5, ask=None, age=90.0s"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "INFO|[VXF4] VIX: 30.00 -> VIX HIGH - SUGGEST VOLATILITY STRADDLES"), 1u);

  pass(998 * 90);
  EXPECT_EQ(korvane::testing::countLines(cap, "] REPORT: "), 1000u);
  EXPECT_EQ(reporterTasks(s).size(), 1u);  // the last pause is still to come
  pass(90);
  EXPECT_EQ(korvane::testing::countLines(cap, "] REPORT: "), 1000u);
  EXPECT_TRUE(reporterTasks(s).empty());
}

TEST_F(Reporter, SymbolsThatFailToResolveOrHaveNoQuote) {
  hold(s, "I:VIX");
  startClock();
  velk::log::Capture cap;
  // Known without a live quote: refused up front, and no task at all, not
  // even for the symbols ahead of it.
  const velk::RunResult refused = s.run("reporter ZZZZQ I:VIX /VXF4");
  ASSERT_TRUE(refused.ran()) << refused.message;
  ASSERT_EQ(refused.value.kind(), velk::Value::Kind::Map) << refused.value.repr();
  const velk::Value* error = refused.value.asMap().findText("error");
  ASSERT_TRUE(error) << refused.value.repr();
  EXPECT_EQ(error->asText(), "No live price for /VXF4. Add with 'add /VXF4' first.");
  EXPECT_TRUE(reporterTasks(s).empty());
  pass(1 + 2 * 90);
  EXPECT_EQ(korvane::testing::countLines(cap, "ERROR|[REPORT ERROR] "), 0u);

  // Only unknown symbols: nothing to report on, refused with each reason.
  cap.clear();
  const velk::RunResult unknown = s.run("reporter ZZZZQ ZZZZR");
  EXPECT_EQ(unknown.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(unknown.message, "[ZZZZQ] Not found? [ZZZZR] Not found?");
  EXPECT_TRUE(reporterTasks(s).empty());

  // Unknown: logged and skipped; the others get their tasks.
  HeldQuote fut = hold(s, "/VXF4");
  fut.ticker->last = 17;
  cap.clear();
  const velk::RunResult r = s.run("reporter ZZZZQ /VXF4");
  ASSERT_EQ(r.status, velk::RunResult::Status::Ran) << r.message;
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(korvane::testing::countLines(cap, "ERROR|[ZZZZQ] Not found?"), 1u);
  auto tasks = reporterTasks(s);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0]->name, "market direction reporter for /VXF4");
  pass(1 + 2 * 90);
  EXPECT_EQ(korvane::testing::countLines(cap, "] REPORT: last=17.0"), 3u);

  // Cancelled by its id like any background task, it reports no more.
  EXPECT_TRUE(s.session().task_stop_id(tasks[0]->id));
  pass(1);
  EXPECT_TRUE(reporterTasks(s).empty());
  pass(10 * 90);
  EXPECT_EQ(korvane::testing::countLines(cap, "] REPORT: last=17.0"), 3u);
}

TEST(ReporterVix, WithoutTheVixQuoteNoTaskIsCreated) {
  struct Case {
    const char* name;
    LiveSessionOptions options;
    std::string text;
  } cases[] = {
      {"the VIX does not resolve", CommandSession::commandOptions(), "The VIX index did not resolve to a contract"},
      {"the VIX is not in the quote list", vixOptions(), "The VIX index is not in the live quote list"},
  };
  for (const auto& c : cases) {
    CommandSession s(c.options);
    try {
      s.run("reporter I:VIX");
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const velk::AssertionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_TRUE(reporterTasks(s).empty()) << c.name;
  }
}

}  // namespace
