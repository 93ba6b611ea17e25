// A session stand-in for the gateway's tests: a small catalogue and a
// dispatcher whose answers the test sets per command name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/server.h"
#include "velk/loop.h"

namespace gwtest {

struct Call {
  std::string name;
  std::string args;
};

class FakeRunner : public velk::CommandRunner {
 public:
  // The answer per name (without "?"); a missing name runs and returns None.
  std::map<std::string, std::function<velk::RunResult()>> answers;
  std::vector<Call> calls;
  double delaySeconds = 0;  // how long each command takes
  // A command cancelled during its delay answers {"cancelled": true}, as a
  // command with something to say when stopped does; else the cancellation
  // passes through.
  bool answersWhenCancelled = false;

  velk::Awaitable<velk::RunResult> runop(std::string cmd, std::optional<std::string> oargs,
                                         velk::OpState*) override {
    calls.push_back({cmd, oargs.value_or("")});
    if (delaySeconds > 0) {
      bool cancelled = false;
      try {
        co_await velk::sleep(delaySeconds);
      } catch (...) {
        if (!answersWhenCancelled || !velk::isCancellation(std::current_exception())) throw;
        cancelled = true;
      }
      if (cancelled) co_return velk::RunResult{velk::RunResult::Status::Ran, velk::Map{{"cancelled", true}}, ""};
    }
    if (cmd.ends_with('?'))
      co_return velk::RunResult{velk::RunResult::Status::Help, velk::Value("help of " + cmd.substr(0, cmd.size() - 1)), ""};
    auto it = answers.find(cmd);
    if (it == answers.end()) co_return velk::RunResult{velk::RunResult::Status::Ran, {}, ""};
    co_return it->second();
  }
};

inline velk::OpTypePtr doc(std::string text) {
  auto t = std::make_shared<velk::OpType>();
  t->doc = std::move(text);
  return t;
}

// Categories "Connection", "Portfolio", "Quote Management", "Utilities".
inline velk::CommandMap sampleCatalogue() {
  velk::CommandMap m;
  auto group = [&](std::string cat, std::vector<std::pair<std::string, velk::OpTypePtr>> names) {
    m.push_back({std::move(cat), velk::OpGroup{std::move(names)}});
  };
  auto rid = doc("Reconnect the broker session.");
  group("Connection", {{"rid", rid}, {"reconnect", doc("Reconnect now.")}});
  auto pos = doc("Show positions.");
  group("Portfolio", {{"balance", doc("Account balance.")}, {"positions", pos}, {"ls", pos}, {"evict", doc("Close.")}});
  group("Quote Management", {{"qquote", doc("Quote a symbol.")}, {"qadd", nullptr}});
  group("Utilities", {{"exec", doc("Run.")}, {"ifthen", doc("")}, {"ifclear", doc("Clear triggers.")}});
  return m;
}

class FakeSession : public gateway::SessionView {
 public:
  FakeRunner runner;
  velk::CommandMap commands = sampleCatalogue();
  bool connected = false;
  bool connectedThrows = false;
  std::optional<std::string> account = "DU123";
  std::optional<std::string> warning;

  velk::CommandRunner& dispatcher() override { return runner; }
  velk::OpState* opstate() override { return nullptr; }
  const velk::CommandMap& catalogue() const override { return commands; }
  bool brokerConnected() override {
    if (connectedThrows) throw std::runtime_error("no client");
    return connected;
  }
  std::optional<std::string> accountId() override { return account; }
  std::optional<std::string> accountWarning() override { return warning; }
};

}  // namespace gwtest
