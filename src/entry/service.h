// What the daemon serves: the session behind the gateway, as the daemon's
// start-up drives it (setup, prepare, serve, stop).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gateway/server.h"
#include "velk/loop.h"

namespace entry {

struct GatewaySettings {
  std::string ACCOUNT_ID;
  std::string gateway_host;
  int gateway_port = 18080;
  std::string ibkr_host;
  int ibkr_port = 4001;
  double REFRESH = 3.33;
  int CLIENT_ID = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual gateway::SessionView& view() = 0;
  virtual velk::Awaitable<void> setup() = 0;
  virtual velk::Awaitable<void> prepare() = 0;
  virtual void stop() = 0;
  // The server is shutting down: commands that would run on (a live limit
  // walk) end at their next wait, leaving their orders at the broker.
  virtual void stopping() {}
};

using ServiceFactory = std::function<std::unique_ptr<Service>(const GatewaySettings&)>;

// The service until the trading session is wired in: it knows the command
// catalogue, reports the broker disconnected and runs no command (each
// answers with an "error" result), so nothing can reach a broker.
std::unique_ptr<Service> makeStandinService(const GatewaySettings& settings);

// The trading session with the whole command catalogue: what the daemon serves.
std::unique_ptr<Service> makeSessionService(const GatewaySettings& settings);

}  // namespace entry
