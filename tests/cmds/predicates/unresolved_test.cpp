// A trigger whose symbol names no live quote is never checked: the commands
// that create triggers fail naming such symbols, and activate nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "support/session_fixture.h"

namespace {

using korvane::testing::CommandSession;
namespace fs = std::filesystem;

std::string errorOf(const velk::RunResult& r) {
  if (r.value.kind() != velk::Value::Kind::Map) return "";
  const velk::Value* e = r.value.asMap().findText("error");
  return e ? e->asText() : "";
}

TEST(UnresolvedSymbols, IfthenFailsAndLeavesTheTriggerInactive) {
  for (const char* symbol : {"NOSUCHX", ":0"}) {
    CommandSession s;
    const velk::RunResult r = s.run(std::string("ifthen if ") + symbol + " bid > 1: say never");
    ASSERT_TRUE(r.ran()) << symbol;
    EXPECT_NE(errorOf(r).find(symbol), std::string::npos) << symbol << ": " << r.value.repr();
    const orvalis::IfThenRuntime& rt = *s.session().ifthenRuntime;
    EXPECT_EQ(rt.predicates.size(), 1u) << symbol;
    EXPECT_TRUE(rt.active.empty()) << symbol;
  }
  CommandSession s;  // a resolved symbol: active, one-shot
  const velk::RunResult r = s.run("ifthen if AAPL bid > 100000: say never");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(errorOf(r), "");
  EXPECT_EQ(s.session().ifthenRuntime->active.size(), 1u);
  EXPECT_EQ(s.session().ifthenRuntime->once.size(), 1u);
}

TEST(UnresolvedSymbols, IfgroupActivatesNothing) {
  const fs::path file = fs::temp_directory_path() / ("korvane-unresolved-" + std::to_string(::getpid()) + ".ifthen");
  std::ofstream(file) << "a = \"if AAPL bid > 100000: say a\"\nb = \"if NOSUCHX bid > 1: say b\"\n"
                         "flow f: a -> b\nstart: f\n";
  CommandSession s;
  const velk::RunResult r = s.run("ifgroup :load " + file.string());
  ASSERT_TRUE(r.ran());
  EXPECT_NE(errorOf(r).find("NOSUCHX"), std::string::npos) << r.value.repr();
  EXPECT_EQ(errorOf(r).find("AAPL"), std::string::npos) << r.value.repr();
  EXPECT_EQ(s.session().ifthenRuntime->predicates.size(), 3u);
  EXPECT_TRUE(s.session().ifthenRuntime->active.empty());
  fs::remove(file);
}

// The load leaves the start triggers inactive until every set-up is done, so
// a failed set-up leaves none of them live.
TEST(UnresolvedSymbols, AutoStartActivatesNothing) {
  CommandSession s;
  const velk::RunResult r = s.run(
      "auto start builtin:simple_flipper.dsl f 'buy_condition=:3 bid > 1' 'sell_condition=AAPL bid < 1' "
      "'action_buy=say b' 'action_sell=say s'");
  ASSERT_TRUE(r.ran());
  EXPECT_NE(errorOf(r).find("NOT_FOUND"), std::string::npos) << r.value.repr();
  EXPECT_FALSE(s.session().ifthenRuntime->predicates.empty());
  EXPECT_TRUE(s.session().ifthenRuntime->active.empty());
  // The instance is recorded: stop removes its triggers.
  ASSERT_TRUE(s.run("auto stop builtin:simple_flipper.dsl f").ran());
  EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty());
}

}  // namespace
