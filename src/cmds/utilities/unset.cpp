// Command: unset
//
// Category: Utilities
#include "cmds/utilities/unset.h"

#include "app/session/cli.h"

namespace cmds {

velk::Awaitable<velk::Value> IOpUnSetEnvironment::run() {
  const std::string key = get("key").asText();
  // A real key is sent with empty text, the delete request that `set` also uses; nullopt would ask
  // for a read.
  if (key.empty())
    session().updateGlobalStateVariable("", std::nullopt);
  else
    session().updateGlobalStateVariable(key, std::string());
  co_return velk::Value();
}

}  // namespace cmds
