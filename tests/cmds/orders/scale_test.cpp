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
  EXPECT_TRUE(pumpUntil([&] {
    return countLines(cap, "[AAPL] Scale-in automation is not available yet") == 1;
  }));
}

// "ticklow" feeds the offset above the last fill, "tickhigh" the one below;
// without them both are the plain 0.25.
TEST(Scale, OffsetsReachTheAutomation) {
  CommandSession s;
  struct Case {
    const char* line;
    const char* offsets;
  } cases[] = {
      {"scale AAPL 100 AF", "(up 0.25, down 0.25)"},
      {"scale AAPL 100 AF config TICKLOW=0.5 tickhigh=1", "(up 0.5, down 1)"},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap;
    ASSERT_TRUE(s.run(c.line).ran());
    EXPECT_TRUE(pumpUntil([&] { return countLines(cap, c.offsets) == 1; })) << c.line;
  }
}

TEST(Scale, TaskIsNamedAfterTheContract) {
  CommandSession s;
  ASSERT_TRUE(s.run("scale AAPL 100 AF").ran());
  auto names = taskNames(s);
  EXPECT_NE(std::find(names.begin(), names.end(), "[AAPL] Scale-In Automation"), names.end());
}

TEST(Scale, RefusalsStartNothing) {
  CommandSession s;
  struct Case {
    const char* line;
    const char* error;  // the result's error, or empty when the run raises
  } cases[] = {
      {"scale AAPL -100 AF", "scale supports long targets only"},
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
    EXPECT_EQ(countLines(cap, "Scale-in automation is not available"), 0u) << c.line;
  }
}

}  // namespace
