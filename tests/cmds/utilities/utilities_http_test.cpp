// The utilities commands end to end: the daemon against the fake gateway
// program with a future and options on it (the evict scenario, which also
// lists AAPL and MSFT), requests over HTTP; none of them places anything.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "orvalis/ordermgr.h"
#include "support/fake_http.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace fs = std::filesystem;
namespace json = boost::json;

std::string runLogs(const fs::path& dataDir) {
  std::string all;
  std::error_code ec;
  if (!fs::exists(dataDir / "runlogs", ec)) return all;
  for (const auto& f : fs::recursive_directory_iterator(dataDir / "runlogs", ec))
    if (f.is_regular_file()) all += e2e::readFile(f.path());
  return all;
}

const json::value& result(const e2e::Answer& a) { return a.json.at("result"); }
std::string text(const json::value& v) { return json::serialize(v); }

// A local calendar service on a thread of its own.
struct FinnhubThread {
  boost::asio::io_context io;
  std::atomic<int> asked{0};
  std::string target;
  fake::HttpServer server{io, [this](const fake::Seen& s) {
                            ++asked;
                            target = s.target;
                            return fake::Reply{200, R"({"economicCalendar":[)"
                                                    R"({"event":"CPI","impact":"high","time":"2026-05-01 12:30:00"}]})"};
                          }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  ~FinnhubThread() {
    work.reset();
    io.stop();
    runner.join();
  }
};

ServiceHarness::Options scenario() {
  ServiceHarness::Options o;
  o.scenario = "evict.json";
  o.env = {{"KORVANE_FUT_EXP", "202403"}};
  return o;
}

TEST(UtilitiesOverHttp, AccountContractsAndCalendar) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  FinnhubThread finnhub;
  ServiceHarness::Options o = scenario();
  o.env["FINNHUB_BASE"] = finnhub.server.url() + "/api/v1/calendar";
  o.env["FINNHUB_KEY"] = "e2e-token";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // The account summary arrives during start-up.
  e2e::Answer cash;
  ASSERT_TRUE(e2e::eventually(
      [&] {
        cash = svc.execute("cash");
        return cash.status == 200 && result(cash).at("available_funds") == json::value(81250.75);
      },
      20))
      << cash.body;
  EXPECT_EQ(result(cash).at("net_liquidation"), json::value(100250.75));
  EXPECT_EQ(result(cash).at("net").at("net_day"), json::value(401003.0));

  auto details = svc.execute("details /ES AAPL");
  ASSERT_EQ(details.status, 200) << details.body;
  const auto& entries = result(details).at("details").as_array();
  ASSERT_EQ(entries.size(), 2u) << details.body;
  EXPECT_EQ(result(details).at("count"), json::value(2));
  const auto& es = entries[0].as_object();
  EXPECT_EQ(es.at("symbol"), json::value("ESH4"));
  EXPECT_EQ(es.at("conId"), json::value(495512563));
  EXPECT_EQ(text(es.at("exchangeRules")), R"j({"(PriceIncrement(lowEdge=0.0, increment=0.25),)":["CME"]})j");
  EXPECT_EQ(es.at("futTickDetail").at("symbol"), json::value("ES"));
  EXPECT_EQ(es.at("futTickDetail").at("decimals"), json::value(2));
  EXPECT_EQ(es.at("futExchange").at("tradingClass"), json::value("ES"));
  // 17:00 to 16:00 in Chicago.
  EXPECT_EQ(text(es.at("tradingSessions")),
            R"([{"start":"2024-01-02T23:00:00+00:00","end":"2024-01-03T22:00:00+00:00"}])");
  const auto& aapl = entries[1].as_object();
  EXPECT_EQ(aapl.at("conId"), json::value(265598));
  EXPECT_TRUE(aapl.at("futTickDetail").is_null());
  EXPECT_EQ(text(aapl.at("contract").at("primaryExchange")), R"("NASDAQ")");

  auto qualified = svc.execute("qualify {AAPL,MSFT}");
  ASSERT_EQ(qualified.status, 200) << qualified.body;
  const auto& contracts = result(qualified).as_array();
  ASSERT_EQ(contracts.size(), 2u) << qualified.body;
  EXPECT_EQ(contracts[0].at("conId"), json::value(265598));
  EXPECT_EQ(contracts[1].at("conId"), json::value(272093));

  auto econ = svc.execute("calendar econ");
  ASSERT_EQ(econ.status, 200) << econ.body;
  const auto& events = result(econ).at("economicCalendar").as_array();
  ASSERT_EQ(events.size(), 1u) << econ.body;
  EXPECT_EQ(events[0].at("event"), json::value("CPI"));
  EXPECT_EQ(finnhub.asked.load(), 1);
  EXPECT_EQ(finnhub.target.rfind("/api/v1/calendar/economic?from=", 0), 0u) << finnhub.target;

  EXPECT_EQ(svc.report().find("\"placements\":[{"), std::string::npos) << "nothing was placed";
  ASSERT_TRUE(svc.stopService());
  EXPECT_EQ(runLogs(svc.dataDir()).find("e2e-token"), std::string::npos) << "the token reached the run log";
}

// The service never draws the toolbar, so clear walks an empty row list
// however many option quotes are live; simulate adds a trade to the
// executed positions on disk.
TEST(UtilitiesOverHttp, ClearAndSimulate) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(scenario());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  auto added = svc.execute("add AAPL240119C00190000 AAPL240119C00195000");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(result(added).at("added").as_array().size(), 2u) << added.body;
  // Nothing removed: the run says so.
  auto cleared = svc.execute("clear opt");
  ASSERT_EQ(cleared.status, 400) << cleared.body;
  EXPECT_NE(cleared.body.find("No quotes found to remove!"), std::string::npos) << cleared.body;

  auto simulated = svc.execute("simulate commission");
  ASSERT_EQ(simulated.status, 200) << simulated.body;
  EXPECT_TRUE(result(simulated).is_null()) << simulated.body;
  // A mistyped parameter is the caller's to mend, not a fault of the service.
  auto refused = svc.execute("simulate commission qty nan");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find("could not convert string to a finite float: 'nan'"), std::string::npos) << refused.body;

  EXPECT_EQ(svc.report().find("\"placements\":[{"), std::string::npos) << "nothing was placed";
  ASSERT_TRUE(svc.stopService());

  const std::string logs = runLogs(svc.dataDir());
  const size_t removing = logs.find("Removing ALL option quotes...");
  ASSERT_NE(removing, std::string::npos) << logs;
  EXPECT_NE(logs.find("No quotes found to remove!", removing), std::string::npos);
  EXPECT_EQ(logs.find("Found for removal: "), std::string::npos);
  EXPECT_NE(logs.find(":: SIMULATED :: NVDA  240920P00100000] Order "), std::string::npos);

  ::setenv("KORVANE_DATA_DIR", svc.dataDir().c_str(), 1);
  orvalis::OrderMgr mgr("Executed Positions");
  auto p = mgr.position(691069999);
  ASSERT_TRUE(p) << "no trade recorded";
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->qty(), -2);
  EXPECT_EQ(p->trades[0].price, 6.47);
}

}  // namespace
