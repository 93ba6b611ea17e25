// The session's display places of a contract's prices.
#include "app/contracts/instrumentdb.h"
#include "app/session/cli.h"

namespace app {

int DEREVerizadUvo::decimals(const tws::Contract& contract) {
  if (!idb) return 2;
  return complyDecimals(*idb, contract);
}

}  // namespace app
