// Command: qadd
//
// Category: Quote Management
#include "cmds/quote_mgmt/qadd.h"

#include "cmds/quote_mgmt/groups.h"
#include "velk/log.h"

namespace cmds {

// Unites the group with the typed symbols that qualify; a missing group is
// created, also when nothing qualifies.
velk::Awaitable<velk::Value> IOpQuoteAppend::run() {
  const std::string group = get("group").asText();
  const velk::Value key = groupKey(group);
  std::optional<velk::Value> stored = cache->get(key);
  velk::Value members{velk::Set{}};
  if (std::optional<std::string> why = newGroupNameRefusal(group); why && noGroup(stored))
    co_return refuse(velk::log::Where(*why));
  if (noGroup(stored))
    velk::log::error("[{}] No quote group found. Creating new quote group!", group);
  else
    members = std::move(*stored);

  Classified result = co_await classifySymbols(&session(), wordList(get("symbols")));
  if (members.kind() != velk::Value::Kind::Set)
    throw velk::ValueError("[" + group + "] The stored quote group is not a set of symbols (" +
                           std::string(members.typeName()) + "); it stays as it is");
  for (const auto& sym : result.added) members.asSet().insert(velk::Value(sym));
  cache->set(key, members);
  co_return classifiedValue(result);
}

}  // namespace cmds
