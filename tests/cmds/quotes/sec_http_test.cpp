// The sec command end to end: the daemon against the fake gateway program,
// its SEC settings pointing at a local EDGAR stand-in, requests over HTTP.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json.hpp>

#include "app/services/edgar_fixture.h"
#include "support/fake_http.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

// The EDGAR stand-in answers on a thread of its own while the test waits on
// the daemon's answers.
struct EdgarThread {
  boost::asio::io_context io;
  edgarfake::Edgar edgar{true};
  fake::HttpServer server{io, [this](const fake::Seen& s) { return edgar.answer(s); }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};

  ~EdgarThread() {
    work.reset();
    io.stop();
    runner.join();
  }
};

const json::value* at(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* cur = &v;
  for (const char* key : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(key);
    if (!cur) return nullptr;
  }
  return cur;
}

TEST(SecOverHttp, BothModesAndTheMissingSymbol) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  EdgarThread edgar;
  ServiceHarness::Options o;
  o.env = {{"KORVANE_SEC_IDENTITY", "Korvane Tests tests@example.com"},
           {"KORVANE_SEC_URL", edgar.server.url()},
           {"KORVANE_SEC_DATA_URL", edgar.server.url() + "/"},
           {"KORVANE_SEC_TIMEOUT", "60"}};
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // The latest annual report closes after the third quarter: the derived
  // fourth quarter, 100 - (20.5 + 30.25 + 25.1234).
  auto latest = svc.execute("sec ACME");
  ASSERT_EQ(latest.status, 200) << latest.body;
  EXPECT_EQ(json::serialize(*at(latest.json, {"result", "periods"})), R"(["Q4 2025"])");
  const json::value* cloud = at(latest.json, {"result", "segments", "revenue", "Cloud", "values", "Q4"});
  ASSERT_TRUE(cloud) << latest.body;
  EXPECT_DOUBLE_EQ(cloud->to_number<double>(), 24.127);

  auto asked = svc.execute("sec ACME 2025 q4");
  ASSERT_EQ(asked.status, 200) << asked.body;
  EXPECT_EQ(json::serialize(*at(asked.json, {"result", "segments"})),
            json::serialize(*at(latest.json, {"result", "segments"})));

  // Eight quarters from the company facts, newest first.
  auto periods = svc.execute("sec ACME p8");
  ASSERT_EQ(periods.status, 200) << periods.body;
  const json::value* cols = at(periods.json, {"result", "periods"});
  ASSERT_TRUE(cols && cols->is_array()) << periods.body;
  EXPECT_EQ(cols->as_array().size(), 8u) << periods.body;

  // No symbol: the command's own error text, as a command error.
  auto none = svc.execute("sec");
  EXPECT_EQ(none.status, 400) << none.body;
  EXPECT_EQ(json::serialize(*at(none.json, {"error", "code"})), R"("COMMAND_ERROR")") << none.body;

  svc.stopService();
}

}  // namespace
