// Requests that once held the loop, outlived their client, grew the logs or
// the memory, through the built programs against the fake gateway: the
// symbols one request may name (a larger saved group's restore is in
// tests/cmds/quote_mgmt/qrestore_test.cpp: the broker's pace over HTTP would
// take minutes), a stop during a run that would go on for
// hours, the log lines of a long trigger and of group names, the size of a
// validation answer, and an outside service's large answer read while a
// second client keeps asking /health.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_http.h"
#include "support/service_harness.h"

namespace e2e = korvane::testing::e2e;
using korvane::testing::ServiceHarness;

namespace {

// The longest /health may keep a second client waiting while one request
// runs: far above a loaded machine's scheduling, far below the seconds a
// request that held the loop took.
constexpr double kWorstHealthMs = 250;

// A second client asking /health over one connection, again and again, while
// the test runs a request: the longest it waited for one answer.
class HealthWatch {
 public:
  explicit HealthWatch(uint16_t port) : thread_([this, port] { watch(port); }) {}
  ~HealthWatch() { stop(); }
  HealthWatch(const HealthWatch&) = delete;
  HealthWatch& operator=(const HealthWatch&) = delete;

  // Stops asking; the longest wait, in milliseconds (a refused or lost
  // answer counts as an endless one).
  double stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return failed_ ? 1e9 : worstMs_;
  }
  int answers() const { return answers_; }

 private:
  void watch(uint16_t port) {
    e2e::KeepAlive client(port, 30);
    while (!done_) {
      const auto asked = std::chrono::steady_clock::now();
      if (client.get("/health").status != 200) {
        failed_ = true;
        return;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
      worstMs_ = std::max(worstMs_, ms);
      ++answers_;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::atomic<bool> done_{false};
  bool failed_ = false;
  double worstMs_ = 0;
  int answers_ = 0;
  std::thread thread_;  // last: starts once the rest is made
};

std::string repeated(const std::string& word, size_t n) {
  std::string out;
  out.reserve((word.size() + 1) * n);
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

std::string messageOf(const e2e::Answer& a) {
  const boost::json::object* o = a.json.if_object();
  if (!o || !o->if_contains("error")) return "";
  const boost::json::value& m = o->at("error").at("message");
  return m.is_string() ? std::string(m.as_string()) : boost::json::serialize(m);
}

class RequestBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  }
  // Starts the service (with `env` added) and waits for its broker session.
  void start(std::map<std::string, std::string> env = {}) {
    ServiceHarness::Options o;
    o.env = std::move(env);
    svc_ = std::make_unique<ServiceHarness>(o);
    ASSERT_TRUE(svc_->broker().listening()) << "the fake gateway did not start";
    ASSERT_TRUE(svc_->startService()) << svc_->last().err;
    ASSERT_TRUE(svc_->waitHealthy()) << svc_->get("/health").body;
  }
  std::unique_ptr<ServiceHarness> svc_;
};

}  // namespace

// Every symbol-word command counts the words of its request: as many as one
// expansion may give are taken, one more is refused with the bound named
// before the broker is asked, whatever the command.
TEST_F(RequestBounds, ASymbolWordRequestIsBoundedAtTheExpansionsOwnLimit) {
  ASSERT_NO_FATAL_FAILURE(start());
  const e2e::Answer placed = svc_->execute("qsave atbound " + repeated("AAPL", 10'000));
  ASSERT_EQ(placed.status, 200) << placed.body.substr(0, 300);
  EXPECT_EQ(placed.json.at("result").at("added").as_array().size(), 10'000u);

  for (const std::string cmd : {"qsave", "qadd", "quote", "details"}) {
    const std::string target = cmd == "qsave" || cmd == "qadd" ? " past" : "";
    const e2e::Answer refused = svc_->execute(cmd + target + " " + repeated("AAPL", 10'001));
    EXPECT_EQ(refused.status, 400) << cmd << ": " << refused.body.substr(0, 300);
    EXPECT_NE(messageOf(refused).find("limit of 10000 symbols"), std::string::npos) << cmd << ": " << messageOf(refused);
    EXPECT_LT(refused.body.size(), 16'384u) << cmd;  // the refusal quotes the words by their start only
  }
  const e2e::Answer past = svc_->execute("qlist past");
  EXPECT_EQ(past.status, 200) << past.body;
  EXPECT_EQ(past.body.find("AAPL"), std::string::npos) << past.body.substr(0, 300);  // nothing was stored

  const e2e::Answer braces = svc_->execute("add X{1..10001}");
  EXPECT_EQ(braces.status, 400) << braces.body.substr(0, 300);
  EXPECT_NE(messageOf(braces).find("10000"), std::string::npos) << messageOf(braces);
}

// A stop during a run that would wait on the broker for ever ends the service
// at once, without SIGKILL, and the running request is answered before its
// connection closes.
TEST_F(RequestBounds, AStopCancelsARunningBulkRequestAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(svc_->broker().say("stall on"));
  e2e::Answer answer;
  std::thread client([&] { answer = svc_->execute("qsave stalled " + repeated("MSFT", 5'000)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the request is running
  const bool stopped = svc_->stopService();
  client.join();  // before any check ends the test: a running thread would end the program
  ASSERT_TRUE(stopped) << svc_->last().err;
  EXPECT_EQ(svc_->last().out.find("force stopped"), std::string::npos) << svc_->last().out;
  EXPECT_NE(svc_->last().out.find("Korvane Gateway stopped"), std::string::npos) << svc_->last().out;
  EXPECT_EQ(answer.status, 503) << answer.body;
  EXPECT_TRUE(answer.closed);
}

// A trader's own text is cut in the log lines that echo it: a trigger of 700
// terms, a command line near the body limit, a group name of 900 KB (which is
// refused: no new group takes such a name).
TEST_F(RequestBounds, LogLinesCutATradersTextAndNewGroupNamesAreBounded) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string trigger = "if AAPL bid > 100000";
  for (int i = 0; i < 700; ++i) trigger += " or AAPL bid > " + std::to_string(100001 + i);
  trigger += ": say far";
  ASSERT_GT(trigger.size(), 14'000u);
  const size_t before = svc_->runLogs().size();
  const e2e::Answer made = svc_->execute("ifthen " + trigger);
  EXPECT_LT(made.status, 500) << made.body.substr(0, 300);
  const std::string longName(900'000, 'n');
  for (int i = 0; i < 3; ++i) {
    const e2e::Answer grouped = svc_->execute("qadd " + longName + std::to_string(i) + " AAPL");
    EXPECT_EQ(grouped.status, 400) << grouped.body.substr(0, 300);
    EXPECT_NE(messageOf(grouped).find("at most 256 bytes"), std::string::npos) << messageOf(grouped).substr(0, 300);
  }
  const e2e::Answer listed = svc_->execute("qlist");
  EXPECT_LT(listed.body.size(), 16'384u);
  // What the requests wrote: a few KB of each text, not the texts again and again.
  EXPECT_TRUE(e2e::eventually([&] { return svc_->runLogs().size() > before; }, 10));
  const size_t grown = svc_->runLogs().size() - before;
  EXPECT_LT(grown, 100'000u) << "the run logs grew by " << grown << " bytes";
  EXPECT_NE(svc_->runLogs().find("more bytes)"), std::string::npos);
}

// A body of control bytes near the limit is refused by the request's
// validation with the document's start only, still a string.
TEST_F(RequestBounds, AValidationAnswerEchoesAShortMarkedPrefix) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string body = "{\"cmd\":\"" + std::string(1'000'000, '\x01') + "\"}";
  const e2e::Answer a = svc_->post("/api/v1/execute", body);
  ASSERT_EQ(a.status, 422) << a.body.substr(0, 300);
  EXPECT_LT(a.body.size(), 4'096u);
  const boost::json::value& doc = a.json.at("detail").at(0).at("ctx").at("doc");
  ASSERT_TRUE(doc.is_string());
  EXPECT_NE(std::string(doc.as_string()).find("more bytes)"), std::string::npos) << doc;
  EXPECT_TRUE(svc_->healthSays(true));
}

// An outside service's answer of some 20 MB is read off the loop: a second
// client asking /health all the while is never kept waiting, and the answer
// is whole.
TEST_F(RequestBounds, AnOutsideServicesLargeAnswerDoesNotHoldTheLoop) {
  std::string events = "{\"economicCalendar\":[";
  for (int i = 0; i < 120'000; ++i) {
    if (i) events += ',';
    events += "{\"actual\":1.5,\"country\":\"US\",\"estimate\":1.4,\"event\":\"Event number " + std::to_string(i) +
              " of a long calendar\",\"impact\":\"" + (i % 3 ? "low" : "high") +
              "\",\"prev\":1.3,\"time\":\"2026-05-01 12:30:00\",\"unit\":\"%\"}";
  }
  events += "]}";
  ASSERT_GT(events.size(), 18u << 20);
  boost::asio::io_context io;
  fake::HttpServer finnhub(io, [&](const fake::Seen&) { return fake::Reply{200, events}; });
  std::atomic<bool> serving{true};
  std::thread server([&] {
    while (serving) fake::runFor(io, 20);
  });
  ASSERT_NO_FATAL_FAILURE(start({{"FINNHUB_KEY", "test-key"}, {"FINNHUB_BASE", finnhub.url()}}));
  HealthWatch watch(svc_->httpPort());
  const e2e::Answer a = svc_->execute("calendar econ");
  const int answersBefore = watch.answers();
  const double worst = watch.stop();
  serving = false;
  server.join();
  ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
  EXPECT_EQ(a.json.at("result").at("economicCalendar").as_array().size(), 120'000u);
  EXPECT_GT(answersBefore, 0);
  EXPECT_LT(worst, kWorstHealthMs) << "a /health answer waited " << worst << " ms";
}
