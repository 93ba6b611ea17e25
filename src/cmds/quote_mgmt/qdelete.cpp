// Command: qdelete
//
// Category: Quote Management
#include "cmds/quote_mgmt/qdelete.h"

#include "cmds/quote_mgmt/groups.h"
#include "cmds/quote_mgmt/qlist.h"
#include "velk/log.h"

namespace cmds {

// Deletes each named group, in ascending order of names.
velk::Awaitable<velk::Value> IOpQuoteGroupDelete::run() {
  const std::vector<std::string> groups = sortedNames(get("groups"));
  if (groups.empty()) velk::log::error("No groups provided!");
  for (const auto& group : groups) {
    velk::log::info("Deleting quote group: {}", group);
    cache->del(groupKey(group));
  }
  co_return velk::Value();
}

}  // namespace cmds
