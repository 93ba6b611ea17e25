/*
 * Checks app::UlvoxClient, which turns speech and sound requests into HTTP query strings and logs
 * a warning, instead of throwing, when one cannot be sent. Warnings for the same text are
 * throttled to one per 30 seconds, measured on a clock that the fixture replaces with its `now`
 * member, so cases move time by assignment. Requests go to a fake server on the fixture's
 * io_context or to a port that refuses connections, and fake::run finishes each one before the
 * next starts. Cancellation is treated apart: it reaches the caller and leaves no warning.
 */
#include "app/services/ulvox.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <cstdlib>

#include "support/fake_http.h"
#include "velk/log.h"

namespace {

using velk::http::Fields;

struct UlvoxTest : ::testing::Test {
  boost::asio::io_context io;
  velk::log::Capture log{{.threshold = velk::log::TRACE, .colorize = false, .format = "{level}|{message}"}};
  double now = 1'700'000'000.0;

  // The url given here replaces whatever the constructor read from the environment. The clock
  // reads `now` through this at each call, so later assignments take effect, and the client must
  // not outlive the fixture.
  std::unique_ptr<app::UlvoxClient> client(std::optional<std::string> url) {
    auto c = std::make_unique<app::UlvoxClient>(io.get_executor());
    c->url = std::move(url);
    c->clock = [this] { return now; };
    return c;
  }
  // Other levels are left out so that they cannot disturb the counts.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : log.records())
      if (r.level == "WARNING") out.push_back(r.message);
    return out;
  }
  static std::string refusedUrl() { return "http://127.0.0.1:" + std::to_string(fake::refusedPort()); }
};

TEST_F(UlvoxTest, UrlComesFromTheEnvironmentAtConstruction) {
  // The variable is read once, in the constructor: `set` keeps its address after the variable is
  // gone.
  setenv("KORVANE_ULVOX_URL", "http://127.0.0.1:1/base", 1);
  app::UlvoxClient set(io.get_executor());
  unsetenv("KORVANE_ULVOX_URL");
  app::UlvoxClient unset(io.get_executor());
  EXPECT_EQ(set.url, "http://127.0.0.1:1/base");
  EXPECT_EQ(unset.url, std::nullopt);
  EXPECT_EQ(set.error_throttle_seconds, 30);
}

TEST_F(UlvoxTest, RequestsCarryTheFieldsInOrderAndAnyAnswerIsSuccess) {
  // Any HTTP answer counts as delivered, even a 500, so no warning and no history entry may
  // follow.
  fake::HttpServer server(io, [](const fake::Seen&) { return fake::Reply{500, "broken"}; });
  auto c = client(server.url());
  fake::run(io, c->say(app::Speech{}));
  fake::run(io, c->say("Filled AAPL", {{"suppress", "60"}, {"deadline", "1700000005.5"}}));
  fake::run(io, c->sound());
  EXPECT_EQ(server.connections, 1) << "one pooled connection serves every request of a client";
  // A trailing slash in the address is not trimmed, which is why this request's target begins with
  // "//say".
  auto slash = client(server.url() + "/");
  fake::run(io, slash->say(app::Speech{"Samantha", "hi", 180, {{"aux", "1.25"}}}));

  ASSERT_EQ(server.seen.size(), 4u);
  EXPECT_EQ(server.seen[0].target, "/say?voice=Alex&say=Hello+World&speed=250&prio=-100");
  EXPECT_EQ(server.seen[1].target,
            "/say?voice=Alex&say=Filled+AAPL&speed=250&prio=-100&suppress=60&deadline=1700000005.5");
  EXPECT_EQ(server.seen[2].target, "/play?sound=blip");
  EXPECT_EQ(server.seen[3].target, "//say?voice=Samantha&say=hi&speed=180&prio=-100&aux=1.25");
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(c->errorHistory.empty());
}

TEST_F(UlvoxTest, FailureWarningsAreThrottledPerText) {
  struct Case {
    std::vector<double> failures;  // seconds after the start
    std::vector<double> warned;
  };
  // A failure warns again once 30 seconds have passed since the last warning, the limit included.
  // In the first row 10 and 29.9 are silent and 30 warns. In the second, 40 warns, and 59 is
  // silent because it is 19 seconds after that. Silent failures do not move the mark; otherwise 30
  // would be measured from 29.9.
  const Case cases[] = {
      {{0, 10, 29.9, 30}, {0, 30}},
      {{0, 20, 40, 59}, {0, 40}},
  };
  const std::string url = refusedUrl();
  for (const Case& cs : cases) {
    // A new client for each row starts with an empty history, so the first failure always warns.
    auto c = client(url);
    const double start = now;
    std::vector<double> warned;
    for (double t : cs.failures) {
      now = start + t;
      size_t before = warnings().size();
      fake::run(io, c->say("Quote moved"));
      if (warnings().size() > before) warned.push_back(t);
    }
    EXPECT_EQ(warned, cs.warned);
    // The history holds the time of the last warning, not of the last failure.
    EXPECT_EQ(c->errorHistory.at("Quote moved"), start + cs.warned.back());
    now = start;
  }
}

TEST_F(UlvoxTest, WarningTextAndIndependentTexts) {
  const std::string url = refusedUrl();
  auto c = client(url);
  fake::run(io, c->say("Bought AAPL"));
  // Sent at the same instant as the first, so a throttle shared between texts would have swallowed
  // this warning.
  fake::run(io, c->say("Sold MSFT"));
  auto w = warnings();
  ASSERT_EQ(w.size(), 2u);
  const std::string port = url.substr(url.rfind(':') + 1);
  EXPECT_EQ(w[0], "Speaking failed (connecting to 127.0.0.1:" + port + " failed: connection refused) for: Bought AAPL");
  EXPECT_EQ(w[1].substr(w[1].size() - 9), "Sold MSFT");
}

TEST_F(UlvoxTest, SuccessDoesNotResetTheThrottle) {
  fake::HttpServer server(io);
  auto c = client(refusedUrl());
  const double start = now;
  fake::run(io, c->say("x"));
  // The same text succeeds at 10 seconds and fails again at 20. That is still within 30 of the
  // first warning, so the total stays at one.
  now = start + 10;
  c->url = server.url();
  fake::run(io, c->say("x"));
  now = start + 20;
  c->url = refusedUrl();
  fake::run(io, c->say("x"));
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(server.seen.size(), 1u);
}

TEST_F(UlvoxTest, BadRequestsTakeTheFailurePath) {
  fake::HttpServer server(io);
  auto c = client(server.url());
  // "prio" is already among the fixed fields, so this extra one repeats it and the request is
  // refused before anything reaches the server.
  fake::run(io, c->say("dup", {{"prio", "5"}}));
  auto none = client(std::nullopt);
  fake::run(io, none->say("no address"));
  // Sound failures are not throttled: two at the same instant give two warnings.
  fake::run(io, none->sound());
  fake::run(io, none->sound());
  EXPECT_TRUE(server.seen.empty());
  auto w = warnings();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0], "Speaking failed (repeated query field 'prio') for: dup");
  EXPECT_EQ(w[1].rfind("Speaking failed (", 0), 0u);
  EXPECT_EQ(w[2], "Sound failed to send!");
  EXPECT_EQ(w[3], "Sound failed to send!");
}

TEST_F(UlvoxTest, SlowAnswerIsAwaitedAndCancellationIsNotAFailure) {
  fake::HttpServer server(io, [](const fake::Seen&) {
    fake::Reply r;
    r.hang = true;
    return r;
  });
  auto c = client(server.url());
  boost::asio::cancellation_signal cancel;
  bool done = false;
  std::exception_ptr error;
  boost::asio::co_spawn(io, c->say("slow"),
                        boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                          done = true;
                          error = e;
                        }));
  // Until the request has reached the service (a loaded machine may take a while), then a moment more.
  for (int i = 0; i < 200 && server.seen.empty(); ++i) fake::runFor(io, 25);
  fake::runFor(io, 60);
  EXPECT_FALSE(done) << "the wait for the answer has no limit";
  EXPECT_EQ(server.seen.size(), 1u);
  cancel.emit(boost::asio::cancellation_type::terminal);
  // Emitting only asks for the end; the loop needs a moment to unwind the coroutine and call the
  // handler.
  fake::runFor(io, 20);
  EXPECT_TRUE(done);
  EXPECT_TRUE(error) << "cancellation reaches the caller";
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(c->errorHistory.empty());
}

}  // namespace
