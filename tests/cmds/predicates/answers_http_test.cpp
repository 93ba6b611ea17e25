// What the trigger commands answer over HTTP, checked against the daemon's
// run log and against each other: the id ifthen answers is the one the log
// names, iflist lists it and ifrm removes it; a file load and a template
// start answer the ids they created and started, which iflist shows armed.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

// The service, started, with what a test reads of it: a command's result
// and the run log.
struct Service {
  ServiceHarness svc;
  bool start() { return svc.startService() && svc.waitHealthy(); }
  std::string log() const { return svc.runLogs(); }
  bool logs(const std::string& text, double seconds = 15) {
    return e2e::eventually([&] { return log().find(text) != std::string::npos; }, seconds);
  }
  // The answer's result of a command that must succeed.
  json::value result(const std::string& cmd) {
    const e2e::Answer a = svc.execute(cmd);
    EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
    if (!a.json.is_object() || !a.json.as_object().if_contains("result")) return nullptr;
    return a.json.at("result");
  }
  ~Service() { svc.stopService(); }
};

std::set<int64_t> idSet(const json::value& ids) {
  std::set<int64_t> out;
  for (const auto& v : ids.as_array()) out.insert(v.to_number<int64_t>());
  return out;
}

// The rows of an iflist answer by id.
std::map<int64_t, json::object> rowsById(const json::value& listing) {
  std::map<int64_t, json::object> out;
  for (const auto& row : listing.at("predicates").as_array())
    out[row.at("id").to_number<int64_t>()] = row.as_object();
  return out;
}

TEST(TriggerAnswers, CreateListAndRemoveByTheAnsweredId) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Service d;
  ASSERT_TRUE(d.start()) << d.svc.last().err;
  const json::value made = d.result("ifthen if AAPL bid > 100000: say far");
  ASSERT_TRUE(made.is_object() && made.as_object().if_contains("id")) << json::serialize(made);
  const int64_t id = made.at("id").to_number<int64_t>();
  const std::string tag = "[" + std::to_string(id) + "]";
  EXPECT_TRUE(d.logs(tag + " Parsed: ")) << "the log names the answered id\n" << d.log();

  const json::value all = d.result("iflist");
  ASSERT_TRUE(all.is_object()) << json::serialize(all);
  EXPECT_EQ(idSet(all.at("active")), std::set<int64_t>{id}) << json::serialize(all);
  auto rows = rowsById(all);
  ASSERT_EQ(rows.size(), 1u) << json::serialize(all);
  const json::object& row = rows.at(id);
  EXPECT_EQ(row.at("state").as_string(), "ACTIVE");
  EXPECT_NE(std::string(row.at("text").as_string()).find("say far"), std::string::npos) << json::serialize(row);
  EXPECT_NE(std::string(row.at("text").as_string()).find("IfThenSingle("), std::string::npos) << json::serialize(row);
  EXPECT_TRUE(row.at("children").as_array().empty());
  EXPECT_TRUE(d.logs("Active Predicates (1): [" + std::to_string(id) + "]")) << d.log();

  // By id, with one that no trigger has: the same rows the log shows.
  const json::value asked = d.result("iflist " + std::to_string(id) + " 424242");
  ASSERT_TRUE(asked.is_object()) << json::serialize(asked);
  const json::array& askedRows = asked.at("predicates").as_array();
  ASSERT_EQ(askedRows.size(), 2u) << json::serialize(asked);
  EXPECT_EQ(askedRows[0].at("id").to_number<int64_t>(), id);
  EXPECT_EQ(askedRows[0].at("state").as_string(), "ACTIVE");
  EXPECT_EQ(askedRows[0].at("text"), row.at("text"));
  EXPECT_EQ(askedRows[1].at("id").to_number<int64_t>(), 424242);
  EXPECT_EQ(askedRows[1].at("state").as_string(), "NOT ACTIVE");
  EXPECT_TRUE(askedRows[1].at("text").is_null());
  EXPECT_TRUE(d.logs(tag + " Found (ACTIVE): ")) << d.log();
  EXPECT_TRUE(d.logs("[424242] Found (NOT ACTIVE): None")) << d.log();

  d.result("ifrm " + std::to_string(id));
  EXPECT_TRUE(d.logs(tag + " predicate deleted: ")) << d.log();
  const json::value after = d.result("iflist");
  ASSERT_TRUE(after.is_object()) << json::serialize(after);
  EXPECT_TRUE(after.at("active").as_array().empty()) << json::serialize(after);
  EXPECT_TRUE(after.at("predicates").as_array().empty()) << json::serialize(after);
}

// A tree whose children are a one-cancels-others pair: the load answers its
// five ids with the tree as the one started; the listing shows the tree
// armed with the pair as its child and the pair with its two members.
TEST(TriggerAnswers, AFileLoadAnswersWhatItCreatedAndStarted) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  const std::string flow = R"(entry = "if AAPL bid > 100000: say entry"
target = "if AAPL bid > 100001: say profit"
stop = "if AAPL bid < 1: say loss"
flow exits: target | stop
flow trade: entry -> exits
start: trade
)";
  Service d;
  ASSERT_TRUE(d.start()) << d.svc.last().err;
  const auto path = d.svc.workDir() / "t.ifthen";
  e2e::writeFile(path, flow);
  const json::value loaded = d.result("ifgroup :load " + path.string());
  ASSERT_TRUE(loaded.is_object()) << json::serialize(loaded);
  ASSERT_TRUE(d.logs("Created 5 predicates!")) << d.log();
  EXPECT_EQ(loaded.at("created").to_number<int64_t>(), 5);
  const std::set<int64_t> ids = idSet(loaded.at("ids"));
  const std::set<int64_t> started = idSet(loaded.at("started"));
  EXPECT_EQ(ids.size(), 5u) << json::serialize(loaded);
  ASSERT_EQ(started.size(), 1u) << json::serialize(loaded);
  const int64_t trade = *started.begin();
  EXPECT_TRUE(ids.count(trade)) << json::serialize(loaded);

  const json::value all = d.result("iflist");
  ASSERT_TRUE(all.is_object()) << json::serialize(all);
  EXPECT_EQ(idSet(all.at("active")), started) << json::serialize(all);
  auto rows = rowsById(all);
  std::set<int64_t> listed;
  for (const auto& [id, row] : rows) listed.insert(id);
  EXPECT_EQ(listed, ids) << json::serialize(all);
  for (const auto& [id, row] : rows)
    EXPECT_EQ(row.at("state").as_string(), id == trade ? "ACTIVE" : "NOT ACTIVE") << json::serialize(row);
  // The tree waits on the pair; the pair holds the two exits.
  const json::array& treeChildren = rows.at(trade).at("children").as_array();
  ASSERT_EQ(treeChildren.size(), 1u) << json::serialize(rows.at(trade));
  const int64_t exits = treeChildren[0].to_number<int64_t>();
  ASSERT_TRUE(rows.count(exits)) << json::serialize(all);
  const std::set<int64_t> members = idSet(rows.at(exits).at("children"));
  EXPECT_EQ(members.size(), 2u) << json::serialize(rows.at(exits));
  for (int64_t m : members) {
    ASSERT_TRUE(rows.count(m)) << m;
    EXPECT_TRUE(rows.at(m).at("children").as_array().empty());
  }
  EXPECT_TRUE(std::any_of(members.begin(), members.end(), [&](int64_t m) {
    return std::string(rows.at(m).at("text").as_string()).find("say profit") != std::string::npos;
  })) << json::serialize(all);
}

// A template automation: start answers the ids it made and armed, which the
// log's start lines name and iflist shows; preview answers the rendered
// program; report and report-all answer the reports they log.
TEST(TriggerAnswers, AutomationAnswersItsIdsAndReports) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Service d;
  ASSERT_TRUE(d.start()) << d.svc.last().err;
  const std::string props =
      " 'buy_condition=AAPL bid > 100000' 'sell_condition=AAPL bid < 1' 'action_buy=say up' 'action_sell=say down'";

  const json::value preview = d.result("auto preview builtin:simple_flipper.dsl flip" + props);
  ASSERT_TRUE(preview.is_object()) << json::serialize(preview);
  EXPECT_EQ(preview.at("template").as_string(), "builtin:simple_flipper.dsl");
  const std::string program(preview.at("preview").as_string());
  EXPECT_NE(program.find("AAPL bid > 100000"), std::string::npos) << program;
  EXPECT_TRUE(d.logs("[builtin:simple_flipper.dsl] " + program.substr(0, std::min<size_t>(program.size(), 40))))
      << d.log();
  EXPECT_TRUE(d.result("iflist").at("predicates").as_array().empty()) << "a preview creates nothing";

  const json::value started = d.result("auto start builtin:simple_flipper.dsl flip" + props);
  ASSERT_TRUE(started.is_object()) << json::serialize(started);
  const std::set<int64_t> ids = idSet(started.at("ids"));
  const std::set<int64_t> armed = idSet(started.at("started"));
  EXPECT_EQ(started.at("created").to_number<size_t>(), ids.size()) << json::serialize(started);
  ASSERT_FALSE(armed.empty()) << json::serialize(started);
  for (int64_t id : armed) {
    EXPECT_TRUE(ids.count(id)) << id;
    EXPECT_TRUE(d.logs("Starting ifthen predicate id: " + std::to_string(id))) << d.log();
  }
  const json::value all = d.result("iflist");
  ASSERT_TRUE(all.is_object()) << json::serialize(all);
  EXPECT_EQ(idSet(all.at("active")), armed) << json::serialize(all);
  std::set<int64_t> listed;
  for (const auto& [id, row] : rowsById(all)) listed.insert(id);
  EXPECT_EQ(listed, ids) << json::serialize(all);

  const json::value report = d.result("auto report builtin:simple_flipper.dsl flip");
  ASSERT_TRUE(report.is_object()) << json::serialize(report);
  EXPECT_EQ(report.at("summary").at("total_events").to_number<int64_t>(), 0) << json::serialize(report);
  EXPECT_TRUE(report.at("events").as_array().empty()) << json::serialize(report);
  EXPECT_TRUE(d.logs("[builtin:simple_flipper.dsl :: flip] :: PerformanceSummary(")) << d.log();

  const json::value health = d.result("auto report-all builtin:simple_flipper.dsl flip");
  ASSERT_TRUE(health.is_object()) << json::serialize(health);
  EXPECT_EQ(health.at("total_active_instances").to_number<int64_t>(), 1) << json::serialize(health);
  EXPECT_TRUE(d.logs("SystemHealthReport(")) << d.log();
}

}  // namespace
