// One run's market data across a lost connection, end to end: the korvane
// program against the fake gateway program, commands over HTTP, the
// gateway's `drop` while a one-shot quote or a book waits. Whatever the run
// asked for ends with it; what the live list and other runs hold stays.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <thread>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

json::value lastReport(ServiceHarness& svc) {
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return nullptr;
  std::error_code ec;
  json::value v = json::parse(text.substr(start), ec);
  return ec ? json::value(nullptr) : v;
}

// The entries of one list of the report (`marketData`, `depth`) for a
// contract; -1 when no report came.
int held(ServiceHarness& svc, const char* list, int conId) {
  const json::value v = lastReport(svc);
  if (!v.is_object() || !v.as_object().if_contains(list)) return -1;
  int n = 0;
  for (const auto& e : v.as_object().at(list).as_array()) n += e.at("conId").to_number<int>() == conId;
  return n;
}

size_t connectionsSoFar(ServiceHarness& svc) {
  const json::value v = lastReport(svc);
  if (!v.is_object() || !v.as_object().if_contains("connectionsSoFar")) return 0;
  const json::value& c = v.as_object().at("connectionsSoFar");
  return c.is_array() ? c.as_array().size() : c.is_number() ? c.to_number<size_t>() : 0;
}

// Drops the connection and waits until the service is connected again.
bool dropAndReconnect(ServiceHarness& svc) {
  const size_t before = connectionsSoFar(svc);
  if (before == 0 || !svc.broker().say("drop")) return false;
  return e2e::eventually([&] { return connectionsSoFar(svc) > before; }, 60) && svc.waitHealthy(30);
}

// One command over HTTP on a thread of its own (a run that waits seconds).
struct Running {
  Running(ServiceHarness& svc, std::string cmd) : thread([&svc, this, cmd] { answer = svc.execute(cmd); }) {}
  ~Running() {
    if (thread.joinable()) thread.join();
  }
  e2e::Answer& wait() {
    thread.join();
    return answer;
  }
  e2e::Answer answer;
  std::thread thread;
};

// The value `set` holds under `key`, "" when none.
std::string value(ServiceHarness& svc, const std::string& key) {
  auto got = svc.execute("set " + key);
  const json::value* r = got.json.is_object() ? got.json.as_object().if_contains("result") : nullptr;
  const json::value* v = r && r->is_object() ? r->as_object().if_contains("value") : nullptr;
  return v && v->is_string() ? std::string(v->as_string()) : "";
}

constexpr int kWide = 910001;

// The quote waits its whole time (the scenario sends no slow figures); the
// reconnect meanwhile subscribes the live WIDE again. After the answer the
// broker still streams WIDE, and the trigger on it fires.
TEST(SubscriptionsAcrossADrop, AOneShotQuoteLeavesTheLiveQuoteAndItsTrigger) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "wide.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("add WIDE").status, 200);
  auto made = svc.execute("ifthen if WIDE bid > 100.50: set SEEN fired");
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_TRUE(e2e::eventually([&] { return held(svc, "marketData", kWide) == 1; }, 10));

  Running quote(svc, "quote WIDE");
  ASSERT_TRUE(e2e::eventually([&] { return held(svc, "marketData", kWide) == 2; }, 10)) << "the one-shot's request";
  ASSERT_TRUE(dropAndReconnect(svc));
  ASSERT_TRUE(e2e::eventually([&] { return held(svc, "marketData", kWide) == 1; }, 30)) << "the live list again";
  const e2e::Answer& answered = quote.wait();
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.json.at("result").at("count"), json::value(1)) << answered.body;

  EXPECT_EQ(held(svc, "marketData", kWide), 1) << "the live quote is still subscribed: " << svc.report();
  EXPECT_EQ(value(svc, "SEEN"), "");
  bool fired = false;
  for (int i = 0; i < 20 && !fired; ++i) {
    svc.broker().say("tick 910001 1 " + std::string(i % 2 ? "100.61" : "100.60") + " 300");
    fired = e2e::eventually([&] { return value(svc, "SEEN") == "fired"; }, 0.5);
  }
  EXPECT_TRUE(fired) << "the trigger reads the live quote";
  ASSERT_TRUE(svc.stopService());
}

constexpr int kNvda = 4815747;

// A book lost with its connection: its run shows no more snapshots, and its
// end leaves the book a second run asked for after the reconnect.
TEST(SubscriptionsAcrossADrop, ABookLostWithItsConnectionLeavesTheNextRunsBook) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "quotes.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  Running first(svc, "depth NVDA 4");
  ASSERT_TRUE(e2e::eventually(
      [&] { return svc.runLogs().find("NVDA :: 1 of 4 :: NVDA Grouped by Price") != std::string::npos; }, 10));
  ASSERT_EQ(held(svc, "depth", kNvda), 1);
  ASSERT_TRUE(dropAndReconnect(svc));
  EXPECT_EQ(held(svc, "depth", kNvda), 0) << "the book went with its connection";
  Running second(svc, "depth NVDA 6");
  ASSERT_TRUE(e2e::eventually([&] { return held(svc, "depth", kNvda) == 1; }, 10));

  const e2e::Answer& a = first.wait();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_LT(a.json.at("result").at("count").to_number<int>(), 4) << "no snapshot of the lost book: " << a.body;
  EXPECT_EQ(held(svc, "depth", kNvda), 1) << "the second run's book is still open: " << svc.report();

  const e2e::Answer& b = second.wait();
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(b.json.at("result").at("count"), json::value(6)) << b.body;
  EXPECT_EQ(held(svc, "depth", kNvda), 0) << "no book left open";
  ASSERT_TRUE(svc.stopService());
}

}  // namespace
