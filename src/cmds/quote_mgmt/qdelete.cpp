// Command: qdelete
//
// Category: Quote Management
#include "cmds/quote_mgmt/qdelete.h"

#include "cmds/quote_mgmt/groups.h"
#include "cmds/quote_mgmt/qlist.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace cmds {

// Deletes each named group, in ascending order of names.
velk::Awaitable<velk::Value> IOpQuoteGroupDelete::run() {
  const std::vector<std::string> groups = sortedNames(get("groups"));
  if (groups.empty()) co_return refuse("No groups provided!");
  std::vector<std::string> missing;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string& group = groups[i];
    if (i != 0 && i % kGroupsPerTurn == 0) co_await velk::yieldNow();
    velk::log::info("Deleting quote group: {}", group);
    if (!cache->del(groupKey(group))) missing.push_back(group);
  }
  // None of the groups named existed: nothing was deleted.
  if (missing.size() == groups.size()) co_return refuse("No quote group found for name: {}", velk::echoedWord(missing.front()));
  co_return velk::Value();
}

}  // namespace cmds
