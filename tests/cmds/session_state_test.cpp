// The command layer's view of the session: the spread functions of triggers
// reach the straddle command through it, against the fake gateway's NVDA
// chain on a test clock in December 2026.
#include "cmds/session_state.h"

#include <gtest/gtest.h>

#include <string>

#include <date/tz.h>

#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using korvane::testing::pumpUntil;
using velk::Value;

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

velk::Awaitable<std::vector<std::string>> setUp(app::DEREVerizadUvo* s, orvalis::EntryPtr entry) {
  auto pending = s->predicateSetup(std::move(entry));
  auto missing = co_await std::move(pending);
  co_return missing;
}

TEST(SessionState, TriggerSpreadFunctionsQuoteTheirSpreadOnce) {
  auto options = CommandSession::commandOptions();
  options.scenario = "quotes.json";
  CommandSession t(options);
  auto& s = t.session();
  ASSERT_TRUE(s.verticalSpreadQuotes);
  ASSERT_TRUE(t.run("add NVDA").ran());
  ASSERT_TRUE(pumpUntil([&] {
    auto q = s.quoteState.find(app::LookupKey(std::string("NVDA")));
    return q != s.quoteState.end() && q->second->ticker->last;
  }, 5));
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;

  orvalis::PredicateId pid = s.ifthenRuntime->parse("if vc(NVDA sym, 100, 5) and NVDA bid > 1000000: say x");
  auto entry = (*s.ifthenRuntime)[pid];
  ASSERT_TRUE(velk::runUntilComplete(velk::withTimeout(setUp(&s, entry), 10)).empty());
  auto function = entry->functions().front();
  EXPECT_EQ(function->resolve(), Value());  // started, not answered yet
  ASSERT_TRUE(pumpUntil([&] { return !function->mailbox->empty(); }, 10)) << cap.joined();
  EXPECT_EQ(function->resolve(), Value(true));
  const velk::Map& mailbox = *function->mailbox;
  EXPECT_EQ(mailbox.size(), 7u);
  EXPECT_EQ(mailbox.at(Value("contractBuy")).objectAs<tws::Contract>()->conId, 700000003);   // 100 C
  EXPECT_EQ(mailbox.at(Value("contractSell")).objectAs<tws::Contract>()->conId, 700000005);  // 105 C
  EXPECT_TRUE(mailbox.at(Value("contract")).objectAs<tws::Contract>()->isBag());
  EXPECT_EQ(countLines(cap, "[" + std::to_string(pid) + "] predicate executor for vc] Exception"), 0u);
}

// Work of the session that outlives the command view (a quote restore that
// ends at shutdown runs a command) gets the session's own state back, and
// its command is refused, instead of reaching the view's freed memory.
TEST(SessionState, WorkAfterTheViewGoesIsRefusedNotRunOnIt) {
  korvane::testing::LiveSession live([] { return std::make_unique<cmds::Dispatch>(); },
                                     CommandSession::commandOptions());
  live.connect();
  auto& s = *live.session;
  {
    cmds::SessionState view(s);
    EXPECT_EQ(s.opstate, &view);
    EXPECT_TRUE(s.verticalSpreadQuotes);
  }
  EXPECT_EQ(s.opstate, static_cast<velk::OpState*>(&s));
  EXPECT_FALSE(s.verticalSpreadQuotes);
  EXPECT_THROW(velk::runUntilComplete(s.dispatch->runop("qsnapshot", std::string(), s.opstate)),
               velk::AssertionError);
}

}  // namespace
