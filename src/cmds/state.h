// What the command framework reaches of the state a command runs against:
// the broker client's request side, the multipurpose store, the dispatcher,
// the state to pass on and background tasks. SessionState implements it over
// the session object, and the framework's own tests use doubles; commands
// reach the session itself through IOp::session() (cmds/base.h).
#pragma once

#include <memory>
#include <string>

#include "velk/bgtask.h"
#include "velk/dispatch.h"

namespace tws {
class Client;
}
namespace velk {
class DiskCache;
}

namespace cmds {

// The broker client's low-level side as commands use it (ib.client).
class BrokerClient {
 public:
  virtual ~BrokerClient() = default;
  // The request id the client gives its next request.
  virtual int reqIdSeq() const = 0;
  // Asks the broker for its next valid id; the answer comes back later.
  // Fails with the client's "Not connected" error when disconnected.
  virtual void reqIds(int numIds) = 0;
};

// BrokerClient over the socket client of tws/.
class TwsBrokerClient final : public BrokerClient {
 public:
  explicit TwsBrokerClient(tws::Client& client) : client_(client) {}
  int reqIdSeq() const override;
  void reqIds(int numIds) override;

 private:
  tws::Client& client_;
};

class CommandState : public velk::OpState {
 public:
  virtual BrokerClient& ib() = 0;
  virtual velk::DiskCache& cache() = 0;
  virtual velk::CommandRunner& dispatch() = 0;
  // The state the session's runners pass to dispatch().runop: the session itself.
  virtual velk::OpState* opstate() = 0;
  // Starts a named background task in the session's task group; without a
  // schedule in `init` it gets one in US/Eastern.
  virtual std::shared_ptr<velk::BGTask> task_create(std::string name, velk::BGWork coroutine,
                                                    velk::BGTaskInit init = {}) = 0;
};

}  // namespace cmds
