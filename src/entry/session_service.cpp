// The daemon's service over the trading session: the session built with the
// daemon's settings and the dispatcher over the whole command catalogue,
// seen by the gateway through its SessionView.
#include <memory>

#include "app/session/cli.h"
#include "app/contracts/definitions.h"
#include "app/contracts/futsexchanges.h"
#include "cmds/dispatch.h"
#include "cmds/registry.h"
#include "cmds/session_state.h"
#include "entry/service.h"

namespace entry {
namespace {

class SessionService : public Service, public gateway::SessionView {
 public:
  explicit SessionService(const GatewaySettings& s)
      : session_(app::SessionArgs{
            .accountId = s.ACCOUNT_ID,
            .toolbarUpdateInterval = s.REFRESH,
            .host = s.ibkr_host,
            .port = s.ibkr_port,
            .clientId = s.CLIENT_ID,
            .makeDispatch = [] { return std::make_unique<cmds::Dispatch>(); },
        }),
        state_(session_) {}

  gateway::SessionView& view() override { return *this; }
  velk::Awaitable<void> setup() override { co_await session_.setup(); }
  velk::Awaitable<void> prepare() override { co_await session_.prepare(); }
  void stop() override { session_.stop(); }
  void stopping() override {
    // The cancels the broker has not settled stay in the data directory.
    session_.cancels->logKept();
    session_.exiting = true;
    session_.connectionStateEvent.emit();
  }

  velk::CommandRunner& dispatcher() override { return *session_.dispatch; }
  velk::OpState* opstate() override { return &state_; }
  const velk::CommandMap& catalogue() const override { return cmds::OP_MAP(); }
  bool brokerConnected() override { return session_.ib && session_.ib->isConnected(); }
  std::optional<std::string> accountId() override { return session_.accountId; }
  std::optional<std::string> accountWarning() override { return session_.accountWarning; }

 private:
  app::DEREVerizadUvo session_;
  cmds::SessionState state_;  // what commands run against
};

}  // namespace

std::unique_ptr<Service> makeSessionService(const GatewaySettings& settings) {
  // The shared definitions and the futures tables are read once, here, after
  // the environment is loaded: a fault in them stops the start.
  app::definitions();
  app::FUTS_EXCHANGE();
  app::FUTS_TICK_DETAIL();
  return std::make_unique<SessionService>(settings);
}

}  // namespace entry
