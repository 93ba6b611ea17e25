// The trigger commands end to end: the daemon against the fake gateway
// program, requests over HTTP, the daemon's log and the gateway's report.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

// Everything the daemon wrote.
std::string daemonLog(ServiceHarness& svc) {
  return e2e::readFile(svc.home() / "daemon.out") + e2e::readFile(svc.home() / "daemon.err");
}

// The number of entries of one array of the gateway's report.
size_t reportCount(ServiceHarness& svc, const std::string& key) {
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return 9999;
  std::error_code ec;
  json::value v = json::parse(text.substr(start), ec);
  if (ec || !v.is_object() || !v.as_object().if_contains(key) || !v.as_object().at(key).is_array()) return 9999;
  return v.as_object().at(key).as_array().size();
}

struct Daemon {
  ServiceHarness svc;
  pid_t pid = -1;
  Daemon() {
    pid = svc.launchDaemon();
  }
  ~Daemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      e2e::waitStatus(pid);
    }
  }
  // Waits until the log holds `text`.
  bool logs(const std::string& text, double seconds = 15) {
    return e2e::eventually([&] { return daemonLog(svc).find(text) != std::string::npos; }, seconds);
  }
};

// "if" and "i" are prefixes of several trigger commands: they name none, run
// nothing and delete nothing.
TEST(TriggersOverHttp, AmbiguousPrefixesRunNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  auto made = d.svc.execute("ifthen if AAPL bid > 100000: say far");
  ASSERT_EQ(made.status, 200) << made.body;
  for (const char* line : {"if AAPL bid > 1: say hi", "i", "if"}) {
    auto r = d.svc.execute(line);
    EXPECT_EQ(r.status, 404) << line << r.body;
  }
  auto listed = d.svc.execute("iflist");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(d.logs("All Predicates (1):")) << daemonLog(d.svc);
  EXPECT_EQ(daemonLog(d.svc).find("say hi"), std::string::npos);
}

// A blank eviction symbol would cancel every order and close every position.
TEST(TriggersOverHttp, BlankEvictSymbolRefused) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  for (const char* action : {"preview", "start"}) {
    auto r = d.svc.execute(std::string("auto ") + action +
                           " builtin:algo_flipper.dsl f evict_symbol= algo_symbol=AAPL watch_symbol=AAPL "
                           "trade_symbol=AAPL timeframe=60 algo=x qty=1 offset= profit_pts= loss_pts= flip_sides=both");
    EXPECT_EQ(r.status, 400) << action << r.body;
    EXPECT_NE(r.body.find("evict_symbol"), std::string::npos) << r.body;
  }
  d.svc.execute("iflist");
  EXPECT_TRUE(d.logs("All Predicates (0):")) << daemonLog(d.svc);
  EXPECT_EQ(reportCount(d.svc, "placements"), 0u);
  EXPECT_EQ(reportCount(d.svc, "cancels"), 0u);
}

}  // namespace
