// A session connected to the in-process fake gateway, with the command
// catalogue and its command state, as a request finds it: for the
// benchmarks that run commands through the dispatcher. Fills are held and the
// client's pacing lifted, so runs are short and never wait.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "app/session/cli.h"
#include "cmds/dispatch.h"
#include "cmds/session_state.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace benchrig {

struct SessionRig {
  std::filesystem::path dir;
  std::unique_ptr<fakegw::Gateway> gw;
  std::unique_ptr<app::DEREVerizadUvo> session;
  std::unique_ptr<cmds::SessionState> state;
};

// A rig in a fresh data directory named after `tag`, on the gateway playing
// tools/fake-gateway/scenarios/<scenario>; it lives as long as the process.
// No log sink is left attached: nothing is rendered or written.
inline SessionRig* makeSessionRig(const std::string& tag, const std::string& scenario) {
  namespace fs = std::filesystem;
  auto* r = new SessionRig;
  r->dir = fs::temp_directory_path() / ("korvane-bench-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(r->dir);
  fs::create_directories(r->dir);
  ::setenv("KORVANE_DATA_DIR", r->dir.c_str(), 1);
  r->gw = std::make_unique<fakegw::Gateway>(
      velk::ioContext(),
      fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/" + scenario));
  r->gw->start(0);
  r->gw->holdFills(true);
  app::SessionArgs a;
  a.accountId = "DU1234567";
  a.clientId = 9;
  a.port = r->gw->port();
  a.makeDispatch = [] { return std::make_unique<cmds::Dispatch>(); };
  r->session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  r->state = std::make_unique<cmds::SessionState>(*r->session);
  velk::log::removeAll();
  auto& s = *r->session;
  s.ib->client.maxRequests = std::numeric_limits<int>::max();  // no pacing
  velk::runUntilComplete(velk::withTimeout(
      s.ib->connectAsync("127.0.0.1", r->gw->port(), 9, false, "DU1234567", tws::StartupFetchNONE), 10));
  s.connected = true;
  return r;
}

}  // namespace benchrig
