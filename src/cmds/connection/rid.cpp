// Command: rid
//
// Category: Connection
#include "cmds/connection/rid.h"

#include "app/session/cli.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace cmds {

// Reports the client's request-id counter and asks the broker for its next
// valid id. The broker's answer arrives later and is not awaited, so the
// second value is always empty; the request uses no id of its own, so the
// counter does not move.
velk::Awaitable<velk::Value> IOpRID::run() {
  tws::IB& ib = *session().ib;
  const int cliReqId = ib.client.reqIdSeq();
  ib.client.reqIds(0);  // "Not connected" when the session has no connection
  const velk::Value serverNext;  // reqIds gives nothing back
  velk::log::info("CLI Request ID: {}", cliReqId);
  velk::log::info("Server Next Request ID: {} (see server log)", serverNext);
  velk::Map result;
  result.set(velk::Value("request_id"), velk::Value(cliReqId));
  result.set(velk::Value("next_request_id"), serverNext);
  co_return velk::Value(std::move(result));
}

}  // namespace cmds
