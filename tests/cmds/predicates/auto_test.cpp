// Template automations by command: the argument rules, the load step, the
// refusal of a blank eviction symbol, start and stop of an instance, and the
// reports.
#include "cmds/predicates/auto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
namespace fs = std::filesystem;

const std::string kFlipperArgs =
    " 'buy_condition=AAPL bid > 1000' 'sell_condition=AAPL bid < 1' 'action_buy=say bought' 'action_sell=say sold'";

std::string errorOf(const velk::RunResult& r) {
  if (r.value.kind() != velk::Value::Kind::Map) return "";
  const velk::Value* e = r.value.asMap().findText("error");
  return e ? e->asText() : "";
}

TEST(AutoProperties, WordsToMap) {
  struct Case {
    std::vector<std::string> words;
    std::string want;  // the map's repr, or "refused"
  } cases[] = {
      {{}, "{}"},
      {{"a=b=c"}, "{'a': 'b=c'}"},
      {{"a="}, "{'a': ''}"},
      {{"=b"}, "{'': 'b'}"},
      {{"x=1", "y=2", "x=3"}, "{'x': '3', 'y': '2'}"},
      {{" a=b "}, "{'a': 'b'}"},
      {{"msg=two words"}, "{'msg': 'two words'}"},
      {{"a=1", "flag"}, "refused"},
  };
  for (const auto& c : cases) {
    velk::List words;
    for (const auto& w : c.words) words.push_back(velk::Value(w));
    std::string got;
    try {
      got = cmds::parsePropertyWords(velk::Value(std::move(words))).repr();
    } catch (const velk::ValueError&) {
      got = "refused";
    }
    EXPECT_EQ(got, c.want) << (c.words.empty() ? "" : c.words[0]);
  }
}

// What the dispatcher refuses before run(); nothing is registered.
TEST(AutoArguments, RefusedBeforeRunning) {
  for (const char* line : {"auto", "auto report-all", "auto report-all builtin:x", "auto begin builtin:x y",
                           "auto start nothing y", "auto start other:x y", "auto start builtin:x y flag"}) {
    CommandSession s;
    EXPECT_FALSE(s.run(line).ran()) << line;
    EXPECT_TRUE(s.session().ifthenTemplates->get_template_names().empty()) << line;
  }
}

TEST(AutoPreview, RendersAndLogsNamingTheTemplateAsTyped) {
  CommandSession s;
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult r = s.run("auto PREVIEW BUILTIN:Simple_Flipper.DSL a" + kFlipperArgs);
  ASSERT_TRUE(r.ran());
  EXPECT_NE(cap.joined().find("[BUILTIN:Simple_Flipper.DSL] "), std::string::npos) << cap.joined();
  // The answer is the logged program, under the template name as typed.
  ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map) << r.value.repr();
  EXPECT_EQ(r.value.asMap().findText("template")->asText(), "BUILTIN:Simple_Flipper.DSL");
  EXPECT_NE(cap.joined().find("[BUILTIN:Simple_Flipper.DSL] " + r.value.asMap().findText("preview")->asText()),
            std::string::npos)
      << r.value.repr();
  EXPECT_NE(cap.joined().find("buy_signal = \"if AAPL bid > 1000: say bought\""), std::string::npos);
  EXPECT_EQ(s.session().ifthenTemplates->get_template_names(), std::vector<std::string>{"BUILTIN:Simple_Flipper.DSL"});
  EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty());
}

// A file path keeps its letter case: file systems tell "T.dsl" from "t.dsl".
TEST(AutoLoad, FilePathsKeepTheirCaseAndTwoColonsFail) {
  const fs::path dir = fs::temp_directory_path() / ("korvane-auto-" + std::to_string(::getpid()));
  fs::create_directories(dir / "Data");
  const fs::path file = dir / "Data" / "Flip.DSL";
  std::ofstream(file) << "a = \"if AAPL bid > {{ level }}: say up\"\nstart: a\n";
  {
    CommandSession s;
    velk::log::Capture cap(velk::log::INFO);
    ASSERT_TRUE(s.run("auto preview FILE:" + file.string() + " x level=1000").ran());
    EXPECT_NE(cap.joined().find("if AAPL bid > 1000: say up"), std::string::npos) << cap.joined();
  }
  // Row references in values name quotes; a time of day is no row reference.
  {
    CommandSession s;
    velk::log::Capture cap(velk::log::INFO);
    ASSERT_TRUE(s.run("auto preview file:" + file.string() + " y level=:0 other=09:30 plain=a:b").ran());
    EXPECT_NE(cap.joined().find("if AAPL bid > NOT_FOUND: say up"), std::string::npos) << cap.joined();
  }
  {
    CommandSession s;
    cmds::IOpPredicateAutoRunner op(&s.state, std::string("preview file:x y a=09:30 b=a:b c=:7"));
    ASSERT_TRUE(op.setup());
    const velk::Map& props = op.parseProperties();
    EXPECT_EQ(velk::Value(props).repr(), "{'a': '09:30', 'b': 'a:b', 'c': 'NOT_FOUND'}");
  }
  for (const char* name : {"builtin:a:b", "file:/a:b"}) {
    CommandSession s;
    EXPECT_ANY_THROW(s.run(std::string("auto preview ") + name + " x")) << name;
    EXPECT_TRUE(s.session().ifthenTemplates->get_template_names().empty()) << name;
  }
  fs::remove_all(dir);
}

// "cancel *; evict * -1 0 MKT" would cancel every order and close every
// position: a blank eviction symbol is refused, naming the property.
TEST(AutoSafety, BlankEvictSymbolIsRefused) {
  const std::string flipper =
      " algo_symbol=SPY watch_symbol=SPY trade_symbol=SPY timeframe=60 algo=x qty=1 offset= profit_pts= loss_pts= "
      "flip_sides=both";
  for (const std::string action : {"preview", "start"}) {
    for (const std::string evict : {"evict_symbol=", "'evict_symbol=   '"}) {
      CommandSession s;
      const velk::RunResult r = s.run("auto " + action + " builtin:algo_flipper.dsl f " + evict + flipper);
      ASSERT_TRUE(r.ran()) << action << evict;
      EXPECT_NE(errorOf(r).find("'evict_symbol'"), std::string::npos) << action << evict << ": " << r.value.repr();
      EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << action << evict;
    }
    CommandSession s;
    const velk::RunResult r = s.run("auto " + action +
                                    " builtin:multi_symbol_flipper.dsl f symbols=SPY base_timeframe=60 base_algo=x "
                                    "default_qty=1");
    ASSERT_TRUE(r.ran()) << action;
    EXPECT_NE(errorOf(r).find("'symbols'"), std::string::npos) << action << ": " << r.value.repr();
    EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << action;
  }
}

TEST(AutoInstances, StartStopAndStartAgain) {
  CommandSession s;
  orvalis::IfThenRuntime& rt = *s.session().ifthenRuntime;
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult r = s.run("auto start builtin:simple_flipper.dsl one" + kFlipperArgs);
  ASSERT_TRUE(r.ran());
  EXPECT_FALSE(rt.predicates.empty());
  ASSERT_EQ(rt.active.size(), 1u);
  // The answer names the entries the start made and the one it armed.
  ASSERT_EQ(r.value.kind(), velk::Value::Kind::Map) << r.value.repr();
  std::vector<int64_t> stored, armed{*rt.active.begin()}, ids, started;
  for (const auto& [id, entry] : rt.predicates) stored.push_back(id);
  std::sort(stored.begin(), stored.end());
  for (const velk::Value& v : r.value.asMap().findText("ids")->asList()) ids.push_back(v.asInt());
  for (const velk::Value& v : r.value.asMap().findText("started")->asList()) started.push_back(v.asInt());
  EXPECT_EQ(ids, stored) << r.value.repr();
  EXPECT_EQ(started, armed) << r.value.repr();
  EXPECT_EQ(r.value.asMap().findText("created")->asInt(), static_cast<int64_t>(stored.size())) << r.value.repr();
  EXPECT_NE(cap.joined().find("Starting ifthen predicate id: " + std::to_string(*rt.active.begin())),
            std::string::npos)
      << cap.joined();
  EXPECT_EQ(rt[*rt.active.begin()]->kind(), orvalis::CheckableRuntime::Kind::Tree);
  EXPECT_EQ(rt.symbolPredicates.count("AAPL"), 1u);

  try {
    s.run("auto start builtin:simple_flipper.dsl one" + kFlipperArgs);
    ADD_FAILURE() << "a second start of an active instance succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("builtin:simple_flipper.dsl.one"), std::string::npos) << e.what();
  }

  cap.clear();
  ASSERT_TRUE(s.run("auto stop builtin:simple_flipper.dsl one").ran());
  EXPECT_TRUE(rt.predicates.empty());
  EXPECT_TRUE(rt.active.empty());
  EXPECT_TRUE(cap.texts().empty() || cap.joined().find("auto") == std::string::npos);
  ASSERT_TRUE(s.run("auto stop BUILTIN:simple_flipper.dsl one").ran());  // another name: nothing

  ASSERT_TRUE(s.run("auto start builtin:simple_flipper.dsl one" + kFlipperArgs).ran());
  EXPECT_EQ(rt.active.size(), 1u);
}

TEST(AutoReports, SummaryEventsAndHealth) {
  CommandSession s;
  ASSERT_TRUE(s.run("auto start builtin:simple_flipper.dsl one" + kFlipperArgs).ran());
  velk::log::Capture cap(velk::log::INFO);
  ASSERT_TRUE(s.run("auto report builtin:simple_flipper.dsl one").ran());
  ASSERT_EQ(cap.records().size(), 2u) << cap.joined();
  EXPECT_TRUE(cap.records()[0].message.starts_with("[builtin:simple_flipper.dsl :: one] :: PerformanceSummary("))
      << cap.records()[0].message;
  EXPECT_NE(cap.records()[0].message.find("streak_type='none'"), std::string::npos) << cap.records()[0].message;
  EXPECT_EQ(cap.records()[1].message, "[builtin:simple_flipper.dsl :: one] :: []");
  cap.clear();
  ASSERT_TRUE(s.run("auto report-all builtin:x y").ran());
  EXPECT_NE(cap.joined().find("SystemHealthReport("), std::string::npos) << cap.joined();
  EXPECT_NE(cap.joined().find("total_active_instances=1"), std::string::npos) << cap.joined();
  EXPECT_ANY_THROW(s.run("auto report builtin:nosuch.dsl one"));
}

}  // namespace
