// Command: gex
//
// Category: Technical Indicators
//
// Usage: gex <symbol> <expiration> [method...]
// The gamma exposure of one expiration from the options-data service's open
// interest and the live model greeks of its options; with the word "money"
// missing greeks are estimated.
#include "cmds/indicators/gex.h"

#include "app/session/cli.h"
#include "cmds/indicators/exposure.h"

namespace cmds {

std::vector<velk::DArg> IOpGex::argmap() const {
  return {velk::DArg("symbol"), velk::DArg("expiration"), velk::DArg("*method")};
}

velk::Awaitable<velk::Value> IOpGex::run() {
  auto running = runExposure(Greek::Gamma, &session(), get("symbol").asText(), get("expiration").asText(),
                             get("method").asList());
  velk::Value out = co_await std::move(running);
  co_return out;
}

}  // namespace cmds
