// Command: qrestore
//
// Category: Quote Management
#include "cmds/quote_mgmt/qrestore.h"

#include <algorithm>

#include "cmds/quote_mgmt/groups.h"
#include "cmds/symbol_bound.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

// Hands every member to `add`, in runs of at most the symbols one request
// may name (a group saved larger is restored whole); true when the group had
// members.
velk::Awaitable<velk::Value> IOpQuoteRestore::run() {
  const std::string group = get("group").asText();
  const std::optional<velk::Value> record = cache->get(groupKey(group));
  const std::vector<std::string> members = noGroup(record) ? std::vector<std::string>{} : memberTexts(*record);
  if (members.empty()) {
    refuse("No quote group found for name: {}", velk::echoedWord(group));
    co_return velk::Value(false);
  }
  for (size_t from = 0; from < members.size(); from += kMostRequestSymbols) {
    const size_t to = std::min(members.size(), from + kMostRequestSymbols);
    std::string repopulate;
    for (size_t i = from; i < to; ++i) repopulate += (i == from ? "" : " ") + quotedWord(members[i]);
    velk::RunResult added = co_await runoplive("add", std::move(repopulate));
    (void)added;
  }
  co_return velk::Value(true);
}

}  // namespace cmds
