// A real trading session connected to the in-process fake gateway, over a
// scratch data directory, and the loop helpers its tests wait with. The
// session's own tests use it as it stands; command tests use it through
// support/session_fixture.h, which adds the command catalogue.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/session/cli.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace korvane::testing {

// A scratch data directory named after the running test, made the data
// directory of sessions built after it, with the console quietened. When the
// test ends the log sinks are reset and the directory removed.
struct ScratchDataDir {
  explicit ScratchDataDir(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() /
             (prefix + "-" + std::to_string(::getpid()) + "-" + testName())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    ::setenv("KORVANE_DATA_DIR", path.c_str(), 1);
    ::setenv("LOGURU_LEVEL", "CRITICAL", 1);
  }
  ~ScratchDataDir() {
    velk::log::removeAll();
    velk::log::addStderr();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDataDir(const ScratchDataDir&) = delete;
  ScratchDataDir& operator=(const ScratchDataDir&) = delete;
  const std::filesystem::path path;

 private:
  // One path element: a parameterised test's "Name/3" would make the folder
  // a subfolder, and only that subfolder would be removed.
  static std::string testName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    return name;
  }
};

// Runs the loop in steps of `step` seconds until `done` holds (true) or
// `seconds` pass (false).
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 10, double step = 0.005) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    velk::runUntilComplete(velk::sleep(step));
  }
  return true;
}

// Runs the loop for real I/O until `done` holds (true) or `seconds` of real
// time pass (false), without moving a test clock: a task asleep on it stays
// in that wait while the connection around it changes.
inline bool pumpFrozen(const std::function<bool()>& done, double seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    velk::runUntilComplete(velk::yieldNow());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// How many captured lines hold `text`.
inline size_t countLines(const velk::log::Capture& cap, const std::string& text) {
  size_t n = 0;
  for (const auto& t : cap.texts()) n += t.find(text) != std::string::npos;
  return n;
}

// A scenario of tools/fake-gateway/scenarios by file name ("test.json").
inline fakegw::Scenario scenarioFile(const std::string& name) {
  return fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/" + name);
}

struct LiveSessionOptions {
  std::string scenario = "test.json";  // the gateway's scenario file
  std::string accountId = "DU1234567";  // the test scenario's account
  int clientId = 3;
  // Runs the service's whole start-up (prepare(): the broker handlers, the
  // connect loop, the start-up market data and account summary) in place of
  // a bare connection.
  bool prepare = false;
  // What a bare connection fetches at connect (the connect loop's choice by
  // default; tests of single requests take tws::StartupFetchNONE).
  unsigned startupFetch = tws::StartupFetchALL & ~tws::EXECUTIONS;
  std::string dataDirPrefix = "korvane-live";
};

// The gateway listens on a free port from construction on; the session is
// built aimed at it but connects only in connect(), so that whoever owns the
// session's state (its opstate) can be made in between.
struct LiveSession {
  using MakeDispatch = std::function<std::unique_ptr<velk::CommandRunner>()>;

  explicit LiveSession(MakeDispatch makeDispatch, LiveSessionOptions o = {})
      : options(std::move(o)), scratch(options.dataDirPrefix) {
    gateway = std::make_unique<fakegw::Gateway>(velk::ioContext(), scenarioFile(options.scenario));
    gateway->start(0);
    app::SessionArgs a;
    a.accountId = options.accountId;
    a.port = gateway->port();
    a.clientId = options.clientId;
    a.makeDispatch = std::move(makeDispatch);
    session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    session->reconnectPause = 0.05;  // the service waits 3 seconds
  }

  // The session stops first; the lost connection ends its requests (and
  // background instrument fetches that hold its database) before it goes,
  // then the gateway goes, and the scratch directory last.
  ~LiveSession() {
    if (session && options.prepare) session->stop();
    if (gateway) gateway->dropConnections();
    pumpUntil([] { return false; }, 0.2, 0.002);
    session.reset();
    gateway.reset();
  }
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Connects as the service's connect loop does (or runs the whole start-up);
  // throws when that takes more than ten seconds.
  void connect() {
    if (options.prepare) {
      velk::runUntilComplete(velk::withTimeout(prepareOf(session.get()), 10));
      return;
    }
    // The connection is made over real loopback I/O; under a test clock time
    // stands still meanwhile, so a loaded machine's slow loopback never reads
    // as a broker whose answer timed out (a poll that finds nothing ready
    // would move the clock to the next deadline). Bounded in real time.
    auto failed = std::make_shared<std::exception_ptr>();
    velk::Task made = velk::spawn("connect", connectOf(session.get(), gateway->port(), options, failed));
    if (!pumpFrozen([&] { return made.done(); }, 20))
      throw std::runtime_error("the connection to the fake gateway was not made within 20 s");
    if (*failed) std::rethrow_exception(*failed);
    session->connected = true;
  }

  // The contract qualified through the session (its contract cache and the
  // broker); throws when the broker knows no such contract.
  tws::Contract qualified(tws::Contract c) {
    const std::string asked = c.repr();
    auto got = velk::runUntilComplete(session->qualify({std::move(c)}));
    if (got.size() != 1 || got.front().conId == 0) throw std::runtime_error("not qualified: " + asked);
    return got.front();
  }

  // Runs the loop a moment: requests sent so far reach the gateway and its
  // replies come back.
  void settle(double seconds = 0.05) { pumpUntil([] { return false; }, seconds, 0.002); }

  // The number of frames the gateway has received once the requests sent so
  // far have arrived; frames() from this mark on are the newer ones.
  size_t mark() {
    settle();
    return gateway->received().size();
  }

  // The payloads (message id first) of the frames with `msgId` the gateway
  // received from `from` on.
  std::vector<std::vector<std::string>> frames(int msgId, size_t from = 0) {
    settle();
    std::vector<std::vector<std::string>> out;
    const auto& got = gateway->received();
    for (size_t i = from; i < got.size(); ++i)
      if (got[i].msgId == msgId) out.push_back(got[i].fields);
    return out;
  }

  LiveSessionOptions options;
  ScratchDataDir scratch;
  std::unique_ptr<fakegw::Gateway> gateway;
  std::unique_ptr<app::DEREVerizadUvo> session;

 private:
  static velk::Awaitable<void> prepareOf(app::DEREVerizadUvo* s) { co_await s->prepare(); }
  static velk::Awaitable<void> connectOf(app::DEREVerizadUvo* s, int port, LiveSessionOptions o,
                                         std::shared_ptr<std::exception_ptr> failed) {
    try {
      co_await s->ib->connectAsync("127.0.0.1", port, o.clientId, false, o.accountId, o.startupFetch);
    } catch (...) {
      *failed = std::current_exception();
    }
  }
};

}  // namespace korvane::testing
