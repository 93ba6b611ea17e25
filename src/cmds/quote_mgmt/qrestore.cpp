// Command: qrestore
//
// Category: Quote Management
#include "cmds/quote_mgmt/qrestore.h"

#include "cmds/quote_mgmt/groups.h"
#include "velk/log.h"

namespace cmds {

// Hands every member to `add` in one run; true when the group had members.
velk::Awaitable<velk::Value> IOpQuoteRestore::run() {
  const std::string group = get("group").asText();
  const std::optional<velk::Value> record = cache->get(groupKey(group));
  const std::vector<std::string> members = noGroup(record) ? std::vector<std::string>{} : memberTexts(*record);
  if (members.empty()) {
    refuse("No quote group found for name: {}", group);
    co_return velk::Value(false);
  }
  std::string repopulate;
  for (const auto& m : members) repopulate += (repopulate.empty() ? "" : " ") + quotedWord(m);
  velk::RunResult added = co_await runoplive("add", repopulate);
  (void)added;
  co_return velk::Value(true);
}

}  // namespace cmds
