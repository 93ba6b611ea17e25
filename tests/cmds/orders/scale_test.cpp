// The scale command: request text, refusals before anything starts, and the
// named background task that runs the scale-in automation.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/session/cli.h"
#include "cmds/orders/scale.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using korvane::testing::pumpUntil;

std::vector<std::string> taskNames(CommandSession& s) {
  std::vector<std::string> out;
  for (auto& t : s.session().tasks->list()) out.push_back(t->name);
  return out;
}

// The automations keep running in the background: they are stopped before
// their session goes.
void stopTasks(CommandSession& s) {
  for (auto& t : s.session().tasks->list()) s.session().task_stop(*t);
  pumpUntil([] { return false; }, 0.1);
}

TEST(ScaleWords, QuotedWordsStayOneWord) {
  EXPECT_EQ(cmds::scaleRequestText({"AAPL", "100", "AF"}), "AAPL 100 AF");
  EXPECT_EQ(cmds::scaleRequestText({"BUY 1 111 SELL 1 222", "1"}), "'BUY 1 111 SELL 1 222' 1");
  EXPECT_EQ(cmds::scaleRequestText({"it's here"}), "'it's here'");
  EXPECT_EQ(cmds::scaleRequestText({}), "");
}

TEST(Scale, StartsTheNamedAutomationAndAnswersNull) {
  CommandSession s;
  velk::log::Capture cap;
  auto r = s.run("scale AAPL 100 AF");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(countLines(cap, "[AAPL 100 AF] Requesting: "), 1u);
  EXPECT_TRUE(pumpUntil([&] { return countLines(cap, "[AAPL] Running: buy 'AAPL' 2 AF") == 1; }));
  stopTasks(s);

  // "@ live" is the one way to give the automation its exits: it starts with
  // them, its algorithm word, its offsets and its preview word.
  r = s.run("scale AAPL 100 AF @ live + 5% - 3% config ticklow=0.5 tickhigh=1 preview");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone()) << r.value.repr();
  EXPECT_TRUE(pumpUntil([&] { return countLines(cap, "[preview :: AAPL] Would have run: buy 'AAPL' 2 AF") == 1; }));
  stopTasks(s);
}

// "ticklow" is the offset above the last fill, "tickhigh" the one below;
// without them both are the plain 0.25. The opening 2 fill at 1.01 and the
// first slice is armed around that price.
TEST(Scale, OffsetsReachTheAutomation) {
  struct Case {
    const char* line;
    const char* band;
  } cases[] = {
      {"scale MSFT 100 AF", "if ('MSFT' mid <= 1.01 - 0.25) or ('MSFT' mid >= 1.01 + 0.25): buy 'MSFT' 5 AF"},
      {"scale MSFT 100 AF config TICKLOW=0.5 tickhigh=1",
       "if ('MSFT' mid <= 1.01 - 1) or ('MSFT' mid >= 1.01 + 0.5): buy 'MSFT' 5 AF"},
  };
  for (const auto& c : cases) {
    auto o = CommandSession::commandOptions();
    o.scenario = "buy.json";
    o.prepare = true;  // fills reach the automation's position record
    CommandSession s(o);
    const tws::Contract msft = s.live.qualified(tws::Stock("MSFT", "SMART", "USD"));
    const app::LookupKey key = s.session().addQuoteFromContract(msft);
    s.live.settle();
    s.gateway().injectTick(msft.conId, fakegw::tick::BID, 1.00, 10);
    s.gateway().injectTick(msft.conId, fakegw::tick::ASK, 1.01, 10);
    ASSERT_TRUE(pumpUntil([&] {
      const app::ITicker* t = s.session().hostTicker(key);
      return t && t->quote().ask == 1.01;
    }));
    velk::log::Capture cap;
    ASSERT_TRUE(s.run(c.line).ran());
    EXPECT_TRUE(pumpUntil([&] { return countLines(cap, c.band) == 1; }, 20)) << c.line;
    stopTasks(s);
  }
}

TEST(Scale, TaskIsNamedAfterTheContract) {
  CommandSession s;
  ASSERT_TRUE(s.run("scale AAPL 100 AF").ran());
  auto names = taskNames(s);
  EXPECT_NE(std::find(names.begin(), names.end(), "[AAPL] Scale-In Automation"), names.end());
  stopTasks(s);
}

TEST(Scale, RefusalsStartNothing) {
  CommandSession s;
  struct Case {
    const char* line;
    const char* error;  // the result's error, or empty when the run raises
  } cases[] = {
      {"scale AAPL -100 AF", "scale supports long targets only"},
      // The automation buys at the live price: a limit price, however written, is refused.
      {"scale AAPL 10 AF @ 150.00", "scale buys at the live price; drop '@ 150.00' or write '@ live'"},
      {"scale AAPL 10 AF @150 + 5% - 3%", "scale buys at the live price; drop '@150' or write '@ live'"},
      {"scale AAPL 10 AF @ credit - 1.50", "scale buys at the live price; drop '@ credit - 1.50' or write '@ live'"},
      {"scale AAPL 10 AF @ (+ live 1) preview",
       "scale buys at the live price; drop '@ (+ live 1)' or write '@ live'"},
      {"scale NOSUCHSYMBOL 100 AF", "Contract not found for: "},
      {"scale AAPL all AF", ""},
      {"scale AAPL 0 AF", ""},
      {"scale", ""},
      {"scale AAPL 100 AF config ticklow=fast", ""},
      {"scale AAPL 100 AF config tickhigh", ""},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap;
    std::string error;
    bool raised = false;
    try {
      auto r = s.run(c.line);
      if (r.value.kind() == velk::Value::Kind::Map) error = r.value.asMap().at(velk::Value("error")).asText();
    } catch (const std::exception&) {
      raised = true;
    }
    if (*c.error) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.line << " gave " << error;
      EXPECT_EQ(countLines(cap, c.error), 1u) << c.line;
    } else {
      EXPECT_TRUE(raised) << c.line;
    }
    EXPECT_EQ(countLines(cap, "Running: buy"), 0u) << c.line;
  }
}

}  // namespace
