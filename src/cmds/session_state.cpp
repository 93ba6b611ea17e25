#include "cmds/session_state.h"

#include <optional>
#include <utility>
#include <vector>

#include "cmds/orders/straddle.h"

namespace cmds {

namespace {

// The straddle command run directly for the session's spread functions; a
// run that answers other than a list of contracts added none.
velk::Awaitable<std::vector<tws::Contract>> quoteVertical(app::DEREVerizadUvo* session,
                                                          app::VerticalSpreadRequest request) {
  IOpStraddleQuote op(session->opstate, std::nullopt);
  op.symbol = std::move(request.symbol);
  op.widths = std::move(request.widths);
  op.overrideATM = request.overrideATM;
  auto running = op.run();
  velk::Value added = co_await std::move(running);
  if (added.kind() != velk::Value::Kind::List) co_return std::vector<tws::Contract>{};
  co_return op.addedContracts;
}

}  // namespace

SessionState::SessionState(app::DEREVerizadUvo& session) : session_(session), broker_(session.ib->client) {
  session_.opstate = this;
  // The session's trigger functions need a command; the command layer
  // hands it down here.
  session_.verticalSpreadQuotes = [s = &session_](app::VerticalSpreadRequest request) {
    return quoteVertical(s, std::move(request));
  };
}

SessionState::~SessionState() {
  if (session_.opstate == this) session_.opstate = &session_;
  session_.verticalSpreadQuotes = nullptr;
}

}  // namespace cmds
