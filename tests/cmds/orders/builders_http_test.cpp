// The option order builders end to end: the korvane program against the fake
// gateway program's options account, with the NVDA chain from a local
// options-data service, through POST /api/v1/execute.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "support/fake_http.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

// The options-data service: NVDA's one expiration of the scenario's 2030 options.
struct TradierThread {
  boost::asio::io_context io;
  fake::HttpServer server{io, [](const fake::Seen&) {
                            return fake::Reply{200, R"({"expirations": {"expiration": [
                              {"date": "2030-12-20", "strikes": {"strike": [90, 95, 100, 105, 110, 115]}}]}})"};
                          }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  ~TradierThread() {
    work.reset();
    io.stop();
    runner.join();
  }
};

ServiceHarness::Options optionsAccount(const TradierThread& tradier) {
  ServiceHarness::Options o;
  o.scenario = "options.json";
  o.env = {{"TRADIER_KEY", "test-key"}, {"KORVANE_TRADIER_URL", tradier.server.url()}};
  return o;
}

// The gateway's report as JSON (its last line; answers to earlier control lines may come first).
json::value gatewayReport(ServiceHarness& svc) {
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return nullptr;
  std::error_code ec;
  json::value report = json::parse(text.substr(start), ec);
  return ec ? json::value(nullptr) : report;
}

// Adds the symbols and gives their quotes a moment to arrive.
void live(ServiceHarness& svc, const std::string& symbols) {
  auto added = svc.execute("add " + symbols);
  ASSERT_EQ(added.status, 200) << added.body;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

std::set<int> subscribedConIds(ServiceHarness& svc) {
  std::set<int> ids;
  const json::value report = gatewayReport(svc);
  if (!report.is_object()) return ids;
  for (const auto& m : report.at("marketData").as_array()) ids.insert(m.at("conId").to_number<int>());
  return ids;
}

TEST(BuildersOverHttp, FastPreviewSendsNothingAndLiveSendsThePlan) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  TradierThread tradier;
  ServiceHarness svc(optionsAccount(tradier));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  live(svc, "NVDA NVDA301220C00100000");

  auto preview = svc.execute("fast NVDA c 1000 0 0 0 0 preview");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_TRUE(preview.json.at("result").is_null()) << preview.body;
  json::value report = gatewayReport(svc);
  ASSERT_TRUE(report.is_object());
  EXPECT_TRUE(report.at("placements").as_array().empty()) << "a preview places nothing";

  auto placed = svc.execute("fast NVDA c 1000 0 0 0 0");
  ASSERT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placed.json.at("result"), json::value(true)) << placed.body;
  // Costs of 110 (ask 1.10 x 100) for $1,000: 3 + 3 + 3 of the 100 call.
  bool found = false;
  for (int i = 0; i < 50 && !found; ++i) {
    report = gatewayReport(svc);
    for (const auto& o : report.at("orders").as_array()) {
      const auto& m = o.as_object();
      if (m.at("conId").to_number<int>() == 700000103 && m.at("action") == "BUY" &&
          m.at("totalQuantity").to_number<double>() == 9)
        found = true;
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(found) << json::serialize(report.at("orders"));
  ASSERT_TRUE(svc.stopService());
  const std::string logs = svc.runLogs();
  EXPECT_NE(logs.find("[PREVIEW] [NVDA :: C] Ordering $1,000.00 of 0 apart"), std::string::npos);
  EXPECT_NE(logs.find("Buying plan for 9 contracts (est $990.00): NVDA301220C00100000=9"), std::string::npos);
}

TEST(BuildersOverHttp, StraddleAnswersItsLiveContractsAsObjects) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  TradierThread tradier;
  ServiceHarness svc(optionsAccount(tradier));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  live(svc, "NVDA");

  auto legs = svc.execute("straddle NVDA");
  ASSERT_EQ(legs.status, 200) << legs.body;
  const auto& result = legs.json.at("result").as_array();
  ASSERT_EQ(result.size(), 2u) << legs.body;
  EXPECT_EQ(result[0].at("conId"), json::value(700000103)) << legs.body;
  EXPECT_EQ(result[0].at("right"), json::value("C"));
  EXPECT_EQ(result[1].at("conId"), json::value(700000104));
  EXPECT_EQ(result[1].at("secType"), json::value("OPT"));

  auto vertical = svc.execute("straddle NVDA v p 0 -5");
  ASSERT_EQ(vertical.status, 200) << vertical.body;
  const auto& spread = vertical.json.at("result").as_array();
  ASSERT_EQ(spread.size(), 3u) << vertical.body;
  EXPECT_EQ(spread[0].at("conId"), json::value(700000104));  // 100 P bought
  EXPECT_EQ(spread[1].at("conId"), json::value(700000102));  // 95 P sold
  EXPECT_EQ(spread[2].at("secType"), json::value("BAG"));
  EXPECT_EQ(spread[2].at("comboLegs").at(0).at("action"), json::value("BUY"));

  // Their quotes are live at the gateway.
  const std::set<int> ids = subscribedConIds(svc);
  for (int id : {700000102, 700000103, 700000104}) EXPECT_TRUE(ids.count(id)) << id;

  // A width that is no number is the caller's to mend, and adds nothing.
  auto bad = svc.execute("straddle NVDA abc");
  EXPECT_EQ(bad.status, 400) << bad.body;
  EXPECT_NE(bad.body.find("Width is not a number of points"), std::string::npos) << bad.body;
  ASSERT_TRUE(svc.stopService());
  EXPECT_TRUE(gatewayReport(svc).at("placements").as_array().empty()) << "straddle places nothing";
}

TEST(BuildersOverHttp, LimitAsksNothingInTheServiceAndSendsNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  TradierThread tradier;
  ServiceHarness svc(optionsAccount(tradier));
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  for (const char* line : {"limit", "limit NVDA 100 LMT @100.5"}) {
    auto r = svc.execute(line);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json.at("result").is_null()) << r.body;
  }
  EXPECT_TRUE(gatewayReport(svc).at("placements").as_array().empty());
  ASSERT_TRUE(svc.stopService());
}

}  // namespace
