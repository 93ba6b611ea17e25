// Command: qremove (alias qrm)
//
// Category: Quote Management
#include "cmds/quote_mgmt/qremove.h"

#include <set>

#include "app/contracts/contracts_qualify.h"
#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "velk/glob.h"
#include "velk/log.h"

namespace cmds {

using velk::Value;

namespace {

void keep(std::vector<Dropped>& dropped, Dropped d) {
  for (const auto& seen : dropped)
    if (seen == d) return;
  dropped.push_back(std::move(d));
}

// Texts: the set of the members that did not match.
GroupEdit matchTexts(const std::vector<std::string>& texts, const std::vector<std::string>& patterns) {
  GroupEdit edit;
  for (const auto& pattern : patterns) {
    const velk::Glob glob(pattern);
    for (const auto& text : texts)
      if (glob.matches(text)) {
        velk::log::info("Dropping quote: {}", text);
        keep(edit.dropped, Dropped{text, std::nullopt});
      }
  }
  std::set<std::string> gone;
  for (const auto& d : edit.dropped) gone.insert(d.name);
  velk::Set left;
  for (const auto& text : texts)
    if (!gone.count(text)) left.insert(Value(text));
  edit.rewritten = Value(std::move(left));
  return edit;
}

// A snapshot's contracts: matched by symbol; the matched contracts leave the
// list, with any other contract that carries one of their ids.
GroupEdit matchContracts(const Value& record, const std::vector<std::string>& patterns) {
  GroupEdit edit;
  const velk::List& stored = record.asMap().findText("contracts")->asList();
  std::vector<tws::Contract> contracts;
  try {
    for (const Value& v : stored) contracts.push_back(app::contractFromValue(v));
  } catch (const std::exception&) {
    return edit;  // not a snapshot this program can read: no members
  }
  std::vector<bool> matched(contracts.size(), false);
  for (const auto& pattern : patterns) {
    const velk::Glob glob(pattern);
    for (size_t i = 0; i < contracts.size(); ++i) {
      const tws::Contract& c = contracts[i];
      if (!glob.matches(c.symbol)) continue;
      velk::log::info("Dropping quote: {}", c.symbol);
      matched[i] = true;
      keep(edit.dropped, Dropped{c.symbol, c.conId != 0 ? std::optional<int64_t>(c.conId) : std::nullopt});
    }
  }
  std::set<int64_t> ids;
  for (const auto& d : edit.dropped)
    if (d.conId) ids.insert(*d.conId);
  velk::List left;
  for (size_t i = 0; i < contracts.size(); ++i)
    if (!matched[i] && !(contracts[i].conId != 0 && ids.count(contracts[i].conId))) left.push_back(stored[i]);
  velk::Map rewritten = record.asMap();
  rewritten.set(Value("contracts"), Value(std::move(left)));
  edit.rewritten = Value(std::move(rewritten));
  return edit;
}

}  // namespace

GroupEdit matchGroupMembers(const Value& record, const std::vector<std::string>& patterns) {
  switch (record.kind()) {
    case Value::Kind::Set:
      return matchTexts(memberTexts(record), patterns);
    case Value::Kind::List: {
      std::vector<std::string> once;
      std::set<std::string> seen;
      for (auto& t : memberTexts(record))
        if (seen.insert(t).second) once.push_back(t);
      return matchTexts(once, patterns);
    }
    case Value::Kind::Map: {
      const Value* listed = record.asMap().findText("contracts");
      if (listed && listed->kind() == Value::Kind::List) return matchContracts(record, patterns);
      return {};
    }
    default:
      return {};
  }
}

// Takes the matching members out of the group; members that are contracts
// leave the live list too. Without a group the live text keys stand in.
velk::Awaitable<velk::Value> IOpQuoteRemove::run() {
  const std::string group = get("group").asText();
  const std::vector<std::string> patterns = wordList(get("symbols"));
  const Value key = groupKey(group);
  const std::optional<Value> record = cache->get(key);

  std::vector<Dropped> dropped;
  if (noGroup(record)) {
    velk::log::error("[{}] No quote group found so using live quote list...", group);
    for (const auto& pattern : patterns) {
      const velk::Glob glob(pattern);
      for (const auto& [k, quote] : session().quoteState) {
        const auto* text = std::get_if<std::string>(&k);
        if (!text || !glob.matches(*text)) continue;
        velk::log::info("Dropping quote: {}", *text);
        std::optional<int64_t> id;
        if (quote && quote->ticker && quote->ticker->contract && quote->ticker->contract->conId != 0)
          id = quote->ticker->contract->conId;
        keep(dropped, Dropped{*text, id});
      }
    }
  } else {
    GroupEdit edit = matchGroupMembers(*record, patterns);
    cache->set(key, edit.rewritten ? *edit.rewritten : *record);
    dropped = std::move(edit.dropped);
  }

  if (dropped.empty()) {
    co_return refuseAt("WARNING", "No matching symbols found?");
  }
  std::string pairs, ids;
  for (const auto& d : dropped) {
    if (!d.conId) continue;
    pairs += (pairs.empty() ? "" : ", ") + d.name + " -> " + std::to_string(*d.conId);
    ids += (ids.empty() ? "" : " ") + std::to_string(*d.conId);
  }
  if (ids.empty()) co_return Value();
  velk::log::info("Removing quotes: {}", pairs);
  velk::log::info("rm {}", ids);
  velk::RunResult removed = co_await runoplive("remove", ids);
  (void)removed;
  co_return Value();
}

}  // namespace cmds
