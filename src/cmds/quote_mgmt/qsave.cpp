// Command: qsave
//
// Category: Quote Management
#include "cmds/quote_mgmt/qsave.h"

#include "cmds/quote_mgmt/groups.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace cmds {

// Replaces the group with the typed symbols that qualify (none given, or
// none qualifying: an empty group).
velk::Awaitable<velk::Value> IOpQuoteSave::run() {
  const std::string group = get("group").asText();
  if (std::optional<std::string> why = newGroupNameRefusal(group); why && noGroup(cache->get(groupKey(group))))
    co_return refuse(velk::log::Where(*why));
  Classified result = co_await classifySymbols(&session(), wordList(get("symbols")));
  velk::Set members;
  velk::List shown;
  for (const auto& sym : result.added) {
    members.insert(velk::Value(sym));
    shown.emplace_back(sym);
  }
  cache->set(groupKey(group), velk::Value(std::move(members)));
  velk::log::info("[{}] {}", group, velk::Value(std::move(shown)).repr());
  co_return classifiedValue(result);
}

}  // namespace cmds
