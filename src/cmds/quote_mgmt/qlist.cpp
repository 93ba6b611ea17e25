// Command: qlist
//
// Category: Quote Management
#include "cmds/quote_mgmt/qlist.h"

#include <algorithm>
#include <set>

#include "app/contracts/contracts_qualify.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"

namespace cmds {

using velk::Value;

std::optional<std::vector<tws::Contract>> snapshotContracts(const Value& record) {
  if (record.kind() != Value::Kind::Map) return std::nullopt;
  const Value* listed = record.asMap().findText("contracts");
  if (!listed || listed->kind() != Value::Kind::List) return std::nullopt;
  std::vector<tws::Contract> out;
  try {
    for (const Value& v : listed->asList()) out.push_back(app::contractFromValue(v));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> sortedNames(const Value& words) {
  std::vector<std::string> names = wordList(words);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<velk::DArg> IOpQuoteList::argmap() const {
  return {velk::DArg("*groups", {.desc = "optional groups to fetch. if not provided, return all groups and their members."})};
}

namespace {

std::vector<std::string> storedGroupNames(const velk::DiskCache& cache) {
  std::vector<std::string> names;
  for (const Value& key : cache.keys()) {
    const std::vector<Value>* parts = key.kind() == Value::Kind::Tuple  ? &key.asTuple().items
                                      : key.kind() == Value::Kind::List ? &key.asList()
                                                                        : nullptr;
    if (!parts || parts->size() < 2 || (*parts)[0] != Value("quotes")) continue;
    names.push_back((*parts)[1].kind() == Value::Kind::Text ? (*parts)[1].asText() : (*parts)[1].str());
  }
  std::stable_sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sortedTexts(std::vector<std::string> texts) {
  std::stable_sort(texts.begin(), texts.end());
  return texts;
}

Value textList(const std::vector<std::string>& texts) {
  velk::List out;
  for (const auto& t : texts) out.emplace_back(t);
  return Value(std::move(out));
}

// The members a record lists under "symbols".
std::vector<std::string> memberNames(const Value& found) {
  if (auto contracts = snapshotContracts(found)) {
    std::vector<std::string> names;
    for (const auto& c : *contracts) names.push_back(app::nameForContract(c));
    return sortedTexts(std::move(names));
  }
  if (found.kind() == Value::Kind::Set || found.kind() == Value::Kind::List) return sortedTexts(memberTexts(found));
  return {};
}

std::string blankless(std::string s) {
  std::erase(s, ' ');
  return s;
}

}  // namespace

// Logs and returns each chosen group's members and those of them live now.
velk::Awaitable<velk::Value> IOpQuoteList::run() {
  std::vector<std::string> groups = sortedNames(get("groups"));
  if (groups.empty()) groups = storedGroupNames(*cache);
  // The log line shows the first names of a long list (it would be cut at
  // its record's bound anyway): rendering 20,000 of them held the loop.
  velk::List shownNames;
  for (const auto& g : groups) {
    if (shownNames.size() == kGroupsPerTurn) {
      shownNames.emplace_back("... (" + std::to_string(groups.size() - kGroupsPerTurn) + " more)");
      break;
    }
    shownNames.emplace_back(g);
  }
  velk::log::info("Groups: {}", velk::pformat(Value(std::move(shownNames))));

  std::vector<Value> records;
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string& group = groups[i];
    if (i != 0 && i % kGroupsPerTurn == 0) co_await velk::yieldNow();
    Value found = cache->get(groupKey(group)).value_or(Value(velk::List{}));
    if (found.kind() == Value::Kind::List) found = textList(sortedTexts(memberTexts(found)));
    if (auto contracts = snapshotContracts(found)) {
      std::stable_sort(contracts->begin(), contracts->end(), [](const tws::Contract& a, const tws::Contract& b) {
        return blankless(a.localSymbol) < blankless(b.localSymbol);
      });
      std::string ids;
      for (const auto& c : *contracts) ids += (ids.empty() ? "" : " ") + std::to_string(c.conId);
      velk::log::info("[{}] Members (conIds): {}", group, ids);
    }
    velk::log::info("[{}] Members: {}", group, velk::pformat(found));
    records.push_back(std::move(found));
  }

  std::set<std::string> liveNames;
  for (const auto& [key, quote] : session().quoteState)
    if (quote && quote->ticker && quote->ticker->contract) liveNames.insert(app::nameForContract(*quote->ticker->contract));

  velk::Map byGroup;
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i != 0 && i % kGroupsPerTurn == 0) co_await velk::yieldNow();
    const std::vector<std::string> symbols = memberNames(records[i]);
    std::vector<std::string> live;
    for (const auto& s : symbols)
      if (liveNames.count(s)) live.push_back(s);
    velk::Map members;
    members.set(Value("symbols"), textList(symbols));
    members.set(Value("live"), textList(live));
    byGroup.set(Value(groups[i]), Value(std::move(members)));
  }
  // Built by moves: a map written as a braced list copies its values, and
  // the groups of a long list are tens of thousands of them.
  velk::Map listed;
  listed.set(Value("groups"), Value(std::move(byGroup)));
  velk::Map answer;
  answer.set(Value("result"), Value(std::move(listed)));
  co_return Value(std::move(answer));
}

}  // namespace cmds
