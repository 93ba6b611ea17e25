// The scheduling, alias, kline and reconnect commands end to end: the
// korvane program against the fake gateway program, over HTTP.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "support/service_harness.h"

namespace {

namespace json = boost::json;
using korvane::testing::ServiceHarness;

const json::value* at(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* cur = &v;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(k);
    if (!cur) return nullptr;
  }
  return cur;
}

int64_t reportNumber(const std::string& report, const char* key) {
  boost::system::error_code ec;
  json::value v = json::parse(report, ec);
  if (ec || !v.is_object() || !v.as_object().if_contains(key)) return -1;
  return v.as_object().at(key).to_number<int64_t>();
}

size_t reportCount(const std::string& report, const char* key) {
  boost::system::error_code ec;
  json::value v = json::parse(report, ec);
  if (ec || !v.is_object() || !v.as_object().if_contains(key) || !v.as_object().at(key).is_array()) return 9999;
  return v.as_object().at(key).as_array().size();
}

std::string easternIn(int seconds) {
  const auto t = date::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::seconds(seconds);
  return date::format("%Y-%m-%d %H:%M:%S", date::make_zoned("US/Eastern", t).get_local_time());
}

TEST(CommandsOverHttp, ScheduleAliasKline) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // A line scheduled a second ahead runs.
  auto added = svc.execute("sched-add e2e \"" + easternIn(1) + "\" \"set E2E ran\"");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(json::serialize(*at(added.json, {"result"})), "null");
  EXPECT_TRUE(korvane::testing::e2e::eventually(
      [&] {
        auto got = svc.execute("set E2E");
        const json::value* v = at(got.json, {"result", "value"});
        return v && v->is_string() && v->as_string() == "ran";
      },
      15));
  auto listed = svc.execute("sched-list");
  EXPECT_EQ(json::serialize(*at(listed.json, {"result"})), R"({"events":[],"count":0})");

  // The alias lines are not filled in: nothing reaches the broker, and the
  // alias answers the line's refusal.
  for (const char* line : {"alias buy-spx", "alias buy-spx 5000 0 0 0", "alias buy-spx 5000 0 0 0 x"}) {
    auto r = svc.execute(line);
    ASSERT_EQ(r.status, 400) << line << r.body;
    const json::value* message = at(r.json, {"error", "message"});
    ASSERT_TRUE(message && message->is_string()) << r.body;
    EXPECT_EQ(std::string(message->as_string()).rfind("[alias buy-spx] fast spx c :1 0 :2*: ", 0), 0u) << r.body;
  }
  EXPECT_EQ(reportCount(svc.report(), "placements"), 0u);

  // kline in its three modes.
  for (const char* line : {"kline AAPL", "kline AAPL 2023-12-01 2024-01-02", "kline AAPL intraday"}) {
    auto r = svc.execute(line);
    ASSERT_EQ(r.status, 200) << line << r.body;
    const json::value* bars = at(r.json, {"result", "bars"});
    ASSERT_TRUE(bars && bars->is_array()) << line << r.body;
    EXPECT_FALSE(bars->as_array().empty()) << line;
  }
  svc.stopService();
}

// A bar request the broker leaves unanswered past the limit answers that
// the broker did not answer, in every mode of kline and in daydumper, and
// says so in the app log: the bars may well exist. Once the broker answers
// again the same requests give their bars.
TEST(CommandsOverHttp, ABarRequestTheBrokerLeavesUnansweredSaysSo) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.env = {{"KORVANE_BAR_TIMEOUT", "1.5"}};
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const char* const lines[] = {"kline AAPL", "kline AAPL 2023-12-01 2024-01-02", "kline AAPL intraday",
                               "daydumper AAPL"};
  const std::string silent = "The broker did not answer the bar request within 1.5 s; try again";

  ASSERT_TRUE(svc.broker().say("withhold 20 on"));  // historical data
  for (const char* line : lines) {
    auto r = svc.execute(line);
    EXPECT_EQ(r.status, 400) << line << r.body;
    const json::value* message = at(r.json, {"error", "message"});
    ASSERT_TRUE(message && message->is_string()) << line << r.body;
    EXPECT_EQ(std::string(message->as_string()), silent) << line;
  }
  const std::string logs = svc.runLogs();
  EXPECT_NE(logs.find("[AAPL] " + silent), std::string::npos);  // kline's line names the symbol
  EXPECT_EQ(logs.find("No data"), std::string::npos);
  EXPECT_EQ(logs.find("No intraday data"), std::string::npos);
  EXPECT_EQ(logs.find("No result?"), std::string::npos);

  ASSERT_TRUE(svc.broker().say("withhold 20 off"));
  for (const char* line : lines) {
    auto r = svc.execute(line);
    ASSERT_EQ(r.status, 200) << line << r.body;
    if (std::string_view(line).starts_with("daydumper")) continue;  // it answers nothing; its table is written
    const json::value* bars = at(r.json, {"result", "bars"});
    ASSERT_TRUE(bars && bars->is_array()) << line << r.body;
    EXPECT_FALSE(bars->as_array().empty()) << line;
  }
  EXPECT_TRUE(std::filesystem::exists(svc.dataDir() / "bardb" / "AAPL.86400.table.json"));
  svc.stopService();
}

TEST(CommandsOverHttp, ReconnectDropsAndConnectsAgainThenStopKeepsItDown) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const int64_t before = reportNumber(svc.report(), "connectionsSoFar");
  ASSERT_GE(before, 1);
  auto r = svc.execute("reconnect");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::serialize(*at(r.json, {"result"})), "null");
  EXPECT_TRUE(korvane::testing::e2e::eventually(
      [&] { return reportNumber(svc.report(), "connectionsSoFar") == before + 1; }, 20));

  auto stop = svc.execute("reconnect stop");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_TRUE(korvane::testing::e2e::eventually([&] { return reportNumber(svc.report(), "connections") == 0; }, 10));
  // Two retry periods of the service (3 seconds each) and more: still down.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(reportNumber(svc.report(), "connectionsSoFar"), before + 1);
  EXPECT_EQ(reportNumber(svc.report(), "connections"), 0);
  svc.stopService();
}

}  // namespace
