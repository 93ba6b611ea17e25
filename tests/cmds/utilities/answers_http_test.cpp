// What paper and alert answer over HTTP, checked against the daemon's run
// log: paper's profit report, and the level sets alert shows (filled by
// daydumper from the fake gateway's bars).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cmath>
#include <string>

#include "support/service_harness.h"
#include "velk/value.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

json::value resultOf(ServiceHarness& svc, const std::string& cmd) {
  const e2e::Answer a = svc.execute(cmd);
  EXPECT_EQ(a.status, 200) << cmd << ": " << a.body;
  if (!a.json.is_object() || !a.json.as_object().if_contains("result")) return nullptr;
  return a.json.at("result");
}

bool logged(ServiceHarness& svc, const std::string& text) {
  return e2e::eventually([&] { return svc.runLogs().find(text) != std::string::npos; }, 15);
}

// The first trade stays open and is valued at the live midpoint, so its
// unrealized P&L is the whole total; the second closes it at a known profit.
TEST(UtilityAnswers, PaperAnswersItsProfitReport) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const double none = std::nan("");
  struct Step {
    const char* line;
    double size, average, realized;  // NaN: the report has none
  } steps[] = {
      {"paper AAPL 10 100", 10, 100, none},
      {"paper AAPL -10 110", 0, none, 100},
  };
  auto numberOr = [](const json::value& v, double otherwise) { return v.is_null() ? otherwise : v.to_number<double>(); };
  for (const Step& st : steps) {
    const json::value report = resultOf(svc, st.line);
    ASSERT_TRUE(report.is_object()) << st.line << ": " << json::serialize(report);
    const std::string shown = json::serialize(report);
    EXPECT_DOUBLE_EQ(report.at("total_size").to_number<double>(), st.size) << shown;
    if (std::isnan(st.average)) EXPECT_TRUE(report.at("average_price").is_null()) << shown;
    else EXPECT_DOUBLE_EQ(report.at("average_price").to_number<double>(), st.average) << shown;
    if (std::isnan(st.realized)) EXPECT_TRUE(report.at("realized_pl").is_null()) << shown;
    else EXPECT_DOUBLE_EQ(report.at("realized_pl").to_number<double>(), st.realized) << shown;
    const double total = report.at("total_pl").to_number<double>();
    EXPECT_NEAR(total, numberOr(report.at("realized_pl"), 0) + numberOr(report.at("unrealized_pl"), 0), 1e-4)
        << shown;
    // The logged report shows the same total.
    EXPECT_TRUE(logged(svc, "'total_pl': " + velk::Value(total).str())) << st.line << ": " << shown;
  }
  EXPECT_TRUE(logged(svc, "[AAPL] Profit Report: {"));
  svc.stopService();
}

TEST(UtilityAnswers, AlertShowAnswersTheLevelSets) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add AAPL").status == 200; }, 20));

  const json::value none = resultOf(svc, "alert AAPL show");
  ASSERT_TRUE(none.is_object()) << json::serialize(none);
  EXPECT_EQ(none.at("symbol").as_string(), "AAPL");
  EXPECT_TRUE(none.at("levels").as_array().empty()) << json::serialize(none);

  ASSERT_EQ(svc.execute("daydumper AAPL").status, 200);
  ASSERT_TRUE(logged(svc, "[AAPL] Created Level Breacher alerting hierarchy"));
  // A fresh set is enabled; "off" switches it off.
  struct Step {
    const char* before;  // a switch run first, or none
    const char* line;
    bool enabled;
  } steps[] = {{nullptr, "alert AAPL show", true}, {"alert AAPL off", "alert AAPL show bar", false}};
  for (const Step& st : steps) {
    if (st.before) resultOf(svc, st.before);
    const std::string line = st.line;
    const bool enabled = st.enabled;
    const json::value shown = resultOf(svc, line);
    ASSERT_TRUE(shown.is_object()) << line << ": " << json::serialize(shown);
    const json::array& sets = shown.at("levels").as_array();
    ASSERT_EQ(sets.size(), 1u) << json::serialize(shown);
    const json::object& set = sets[0].as_object();
    EXPECT_EQ(set.at("duration").to_number<int64_t>(), 86400);
    EXPECT_EQ(set.at("durationName").as_string(), "1 day");
    EXPECT_EQ(set.at("enabled").as_bool(), enabled) << line;
    ASSERT_FALSE(set.at("levels").as_array().empty()) << json::serialize(shown);
    // Each level as the shown log line prints it.
    for (const auto& l : set.at("levels").as_array()) {
      const std::string text = "LevelLevels(levelType='" + std::string(l.at("levelType").as_string()) +
                               "', lookback=" + std::to_string(l.at("lookback").to_number<int64_t>()) +
                               ", lookbackName='" + std::string(l.at("lookbackName").as_string()) + "', level=";
      EXPECT_TRUE(logged(svc, text)) << text;
    }
    EXPECT_TRUE(logged(svc, std::string("durationName='1 day', enabled=") + (enabled ? "True" : "False") + ")"));
  }
  svc.stopService();
}

}  // namespace
