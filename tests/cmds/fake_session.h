// A state double for tests of the command framework itself (dispatch,
// runoplive, tasks): a broker client whose counter and connection the test
// sets, a store in a fresh directory, the dispatcher over the catalogue and a
// task group. It is no session: commands are tested against a real one
// (support/session_fixture.h).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "cmds/dispatch.h"
#include "cmds/state.h"
#include "velk/bgtask.h"
#include "support/scratch.h"
#include "velk/diskcache.h"

namespace cmdstest {

struct FakeClient : cmds::BrokerClient {
  int seq = 1;
  bool connected = true;
  int reqIdsCalls = 0;
  int reqIdSeq() const override { return seq; }
  void reqIds(int) override {
    if (!connected) throw std::runtime_error("Not connected");
    ++reqIdsCalls;
  }
};

struct FakeSession : cmds::CommandState {
  FakeClient client;
  korvane::testing::ScopedTempDir storeDir{"fw-cmds"};
  velk::DiskCache store{storeDir.path + "/cache-multipurpose"};
  std::unique_ptr<cmds::Dispatch> dispatcher = std::make_unique<cmds::Dispatch>();
  velk::BGTasks tasks{"zent client 0 internal"};

  cmds::BrokerClient& ib() override { return client; }
  velk::DiskCache& cache() override { return store; }
  velk::CommandRunner& dispatch() override { return *dispatcher; }
  velk::OpState* opstate() override { return this; }
  std::shared_ptr<velk::BGTask> task_create(std::string name, velk::BGWork coroutine,
                                            velk::BGTaskInit init = {}) override {
    if (!init.schedule) init.schedule = velk::BGSchedule({.tz = "US/Eastern"});
    return tasks.create(std::move(name), std::move(coroutine), std::move(init));
  }
};

}  // namespace cmdstest
