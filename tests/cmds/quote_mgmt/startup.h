// A session's whole start-up over a multipurpose cache that already holds
// what a test puts there, as a restart on the same data directory finds it.
#pragma once

#include <functional>
#include <memory>

#include "cmds/dispatch.h"
#include "cmds/session_state.h"
#include "support/session_fixture.h"
#include "velk/diskcache.h"

namespace korvane::testing {

// The whole start-up over a cache that already holds `seed`.
struct Startup {
  explicit Startup(const std::function<void(velk::DiskCache&)>& seed)
      : live([] { return std::make_unique<cmds::Dispatch>(); }, options()), state(*live.session) {
    seed(*live.session->cache);
    live.connect();
  }
  static LiveSessionOptions options() {
    auto o = CommandSession::commandOptions();
    o.prepare = true;
    return o;
  }
  LiveSession live;
  cmds::SessionState state;
};

}  // namespace korvane::testing
