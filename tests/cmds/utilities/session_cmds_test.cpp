// math, say and reconnect on a session connected to the fake gateway.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "support/fake_http.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using korvane::testing::pumpUntil;

TEST(Math, ResultsAndTheLogFormat) {
  CommandSession s;
  struct Case {
    const char* line;
    const char* result;
    const char* logged;
  };
  const Case cases[] = {
      {"math (+   1    2)", R"j({"command":"(+ 1 2)","result":3,"success":true})j", "WARNING|never"},
      {"math \"(+ 1 2)\"", R"j({"command":"(+ 1 2)","result":3,"success":true})j", "INFO|[(+ 1 2)]: 3.0000"},
      {"math (* 1234567.5 1)", R"j({"command":"(* 1234567.5 1)","result":1234567.5,"success":true})j",
       "INFO|[(* 1234567.5 1)]: 1,234,567.5000"},
      {"math", R"({"error":"No expression provided","success":false})", "WARNING|[math] No expression provided!"},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(velk::toJson(r.value), c.result) << c.line;
    if (std::string(c.logged) != "WARNING|never") {
      EXPECT_EQ(countLines(cap, c.logged), 1u) << c.line << "\n" << cap.joined();
    }
  }
  // Failures are results, with the calculator's own text.
  velk::log::Capture cap(velk::log::INFO);
  const velk::RunResult bad = s.run("math (+ 1 2");
  const velk::Map& m = bad.value.asMap();
  EXPECT_EQ(m.at(velk::Value("command")).asText(), "(+ 1 2");
  EXPECT_FALSE(m.at(velk::Value("success")).truthy());
  const std::string why = m.at(velk::Value("error")).asText();
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(countLines(cap, "[(+ 1 2]: calculation error: " + why + "!"), 1u);
}

TEST(Say, ATaskPerPhraseAndTheClientsThrottledWarning) {
  boost::asio::io_context& io = velk::ioContext();
  fake::HttpServer speech(io);
  ::setenv("KORVANE_ULVOX_URL", speech.url().c_str(), 1);
  CommandSession s;
  ::unsetenv("KORVANE_ULVOX_URL");
  const velk::RunResult r = s.run("say Hello    world");
  EXPECT_TRUE(r.value.isNone());
  bool named = false;
  for (const auto& t : s.session().tasks->list()) named = named || t->name == "Hello world";
  EXPECT_TRUE(named);
  ASSERT_TRUE(pumpUntil([&] { return speech.seen.size() == 1; }));
  EXPECT_EQ(speech.seen[0].method, "GET");
  EXPECT_EQ(speech.seen[0].target, "/say?voice=Alex&say=Hello+world&speed=250&prio=-100");
}

TEST(Say, WithoutAnAddressWarnsOncePerPhrase) {
  ::unsetenv("KORVANE_ULVOX_URL");
  CommandSession s;
  velk::log::Capture cap(velk::log::INFO);
  for (const char* line : {"say one", "say one", "say two"}) {
    EXPECT_TRUE(s.run(line).value.isNone()) << line;
    ASSERT_TRUE(pumpUntil([&] {
      for (const auto& t : s.session().tasks->list())
        if (t->name == "one" || t->name == "two") return false;
      return true;
    }));
  }
  EXPECT_EQ(countLines(cap, "for: one"), 1u) << cap.joined();
  EXPECT_EQ(countLines(cap, "for: two"), 1u);
  EXPECT_EQ(countLines(cap, "WARNING|Speaking failed ("), 2u);
}

korvane::testing::LiveSessionOptions started() {
  auto o = CommandSession::commandOptions();
  o.prepare = true;
  return o;
}

// The command's own warning: the summary of the closed connection, or None.
std::vector<std::string> warnings(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == "WARNING" && (r.message == "None" || r.message.rfind("Disconnecting from", 0) == 0))
      out.push_back(r.message);
  return out;
}

TEST(Reconnect, PlainFormDropsAndConnectsAgain) {
  CommandSession s(started());
  const size_t before = s.gateway().report().connectionsSoFar;
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("reconnect").value.isNone());
  const auto w = warnings(cap);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("Disconnecting from 127.0.0.1:" + std::to_string(s.gateway().port()) + ", ", 0), 0u) << w[0];
  ASSERT_TRUE(pumpUntil([&] { return s.gateway().report().connectionsSoFar == before + 1 && s.session().connected; }));
  EXPECT_GE(countLines(cap, "Connecting to IBKR API..."), 1u);
}

TEST(Reconnect, ShutdownFormsAndNoConnection) {
  struct Case {
    const char* line;
    bool shutdown;
  };
  const Case cases[] = {{"reconnect stop", true},     {"reconnect STOP now", true}, {"reconnect goodbye", true},
                        {"reconnect true", true},     {"reconnect false", false},   {"reconnect stopped", false},
                        {"reconnect 'good bye'", false}};
  for (const auto& c : cases) {
    CommandSession s(started());
    const size_t before = s.gateway().report().connectionsSoFar;
    s.run(c.line);
    EXPECT_EQ(s.session().exiting, c.shutdown) << c.line;
    pumpUntil([&] { return s.gateway().report().connectionsSoFar > before && s.session().connected; }, 1);
    EXPECT_EQ(s.gateway().report().connectionsSoFar, before + (c.shutdown ? 0 : 1)) << c.line;
    // With no connection open both forms log None and start nothing.
    if (!c.shutdown) continue;
    velk::log::Capture cap(velk::log::INFO);
    EXPECT_TRUE(s.run("reconnect").value.isNone());
    EXPECT_EQ(warnings(cap), std::vector<std::string>{"None"}) << c.line;
    EXPECT_EQ(countLines(cap, "Connecting to IBKR API..."), 0u);
  }
}

// The literal loop read the flag only when it started: a shutdown asked for
// while it retried was ignored and the session connected later.
TEST(Reconnect, StopDuringARetryKeepsTheSessionDown) {
  CommandSession s(started());
  const unsigned short port = s.gateway().port();
  s.gateway().stop();
  ASSERT_TRUE(pumpUntil([&] { return !s.session().connected && s.session().reconnecting(); }));
  velk::log::Capture cap(velk::log::INFO);
  EXPECT_TRUE(s.run("reconnect stop").value.isNone());
  EXPECT_EQ(warnings(cap), std::vector<std::string>{"None"});
  s.gateway().start(port);
  const size_t before = s.gateway().report().connectionsSoFar;
  // Two retry periods and more: no attempt reaches the gateway.
  pumpUntil([] { return false; }, 4 * s.session().reconnectPause);
  EXPECT_EQ(s.gateway().report().connectionsSoFar, before);
  EXPECT_FALSE(s.session().connected);
  EXPECT_TRUE(pumpUntil([&] { return !s.session().reconnecting(); }));
}

// A stop asked for while an attempt is under way (the gateway took the
// connection but has not answered yet) keeps the session down when that
// attempt completes.
TEST(Reconnect, StopDuringAnAttemptUnderWayKeepsTheSessionDown) {
  CommandSession s(started());
  const size_t before = s.gateway().report().connectionsSoFar;
  s.gateway().stall(true);
  s.gateway().dropConnections();
  ASSERT_TRUE(pumpUntil([&] { return s.gateway().report().connectionsSoFar > before && s.session().reconnecting(); }));
  EXPECT_FALSE(s.session().connected);
  EXPECT_TRUE(s.run("reconnect stop").value.isNone());
  s.gateway().stall(false);
  EXPECT_TRUE(pumpUntil([&] { return !s.session().reconnecting(); }));
  pumpUntil([] { return false; }, 2 * s.session().reconnectPause);
  EXPECT_FALSE(s.session().connected);
  EXPECT_FALSE(s.session().ib->isConnected());
}

}  // namespace
