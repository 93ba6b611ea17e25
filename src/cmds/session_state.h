// The trading session as the state commands run against: the command
// framework's view of the session object, which lives a layer below it.
#pragma once

#include "app/session/cli.h"
#include "cmds/state.h"

namespace cmds {

class SessionState final : public CommandState {
 public:
  // Makes itself the session's `opstate`, so every command of the session
  // receives this view as its state.
  explicit SessionState(app::DEREVerizadUvo& session);
  // Hands the session its own state back: work of the session still
  // running after this view (a quote restore ending at shutdown) must not
  // reach it.
  ~SessionState() override;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  BrokerClient& ib() override { return broker_; }
  velk::DiskCache& cache() override { return *session_.cache; }
  velk::CommandRunner& dispatch() override { return *session_.dispatch; }
  velk::OpState* opstate() override { return this; }
  std::shared_ptr<velk::BGTask> task_create(std::string name, velk::BGWork coroutine,
                                            velk::BGTaskInit init = {}) override {
    return session_.task_create(std::move(name), std::move(coroutine), std::move(init));
  }

  app::DEREVerizadUvo& session() { return session_; }

 private:
  app::DEREVerizadUvo& session_;
  TwsBrokerClient broker_;
};

}  // namespace cmds
