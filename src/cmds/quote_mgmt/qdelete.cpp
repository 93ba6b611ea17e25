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
  if (groups.empty()) co_return refuse("No groups provided!");
  std::vector<std::string> missing;
  for (const auto& group : groups) {
    velk::log::info("Deleting quote group: {}", group);
    if (!cache->del(groupKey(group))) missing.push_back(group);
  }
  // None of the groups named existed: nothing was deleted.
  if (missing.size() == groups.size()) co_return refuse("No quote group found for name: {}", velk::Value(missing.front()));
  co_return velk::Value();
}

}  // namespace cmds
