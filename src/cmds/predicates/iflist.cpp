// Command: iflist
//
// Category: Predicate Management
#include "cmds/predicates/iflist.h"

#include <set>

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/words.h"
#include "orvalis/ifthen.h"
#include "velk/log.h"
#include "velk/pformat.h"

namespace cmds {

std::vector<velk::DArg> IOpPredicateList::argmap() const {
  return {velk::DArg("*pids", {.convert = typedIdList})};
}

velk::Awaitable<velk::Value> IOpPredicateList::run() {
  // Named references, not a structured binding: the listing's lambdas use them.
  const auto report = session().ifthenRuntime->report();
  const orvalis::PredicateMap& predicates = report.first;
  const std::set<orvalis::PredicateId>& active = report.second;
  const std::vector<TypedId> pids = typedIds(get("pids"));
  // The answer holds the rows the log lines show: one per id asked, or
  // every stored entry with the active ids.
  velk::List rows;
  if (!pids.empty()) {
    size_t found = 0;
    for (const TypedId& pid : pids) {
      const bool isActive = pid.id && active.count(*pid.id);
      std::shared_ptr<orvalis::CheckableRuntime> entry = pid.id ? predicates.find(*pid.id) : nullptr;
      if (entry) ++found;
      velk::log::info("[{}] Found ({}): {}", pid.text, isActive ? "ACTIVE" : "NOT ACTIVE",
                      velk::PrettyText([&] { return entryValue(entry); }));
      rows.push_back(listedEntry(pid.id ? velk::Value(*pid.id) : velk::Value(pid.text), isActive, entry));
    }
    if (!found) co_return refuse("No such predicate: {}", idListText(pids));
    velk::Map answer;
    answer.set(velk::Value("predicates"), velk::Value(std::move(rows)));
    co_return velk::Value(std::move(answer));
  }
  std::vector<TypedId> activeIds;
  for (orvalis::PredicateId id : active) activeIds.push_back(TypedId{std::to_string(id), id});
  velk::log::info("Active Predicates ({}): {}", static_cast<int64_t>(active.size()), idListText(activeIds));
  velk::log::info("All Predicates ({}):", static_cast<int64_t>(predicates.size()));
  velk::log::info("{}", velk::PrettyText([&] {
                    velk::Map all;
                    for (const auto& [id, entry] : predicates) all.set(velk::Value(id), entryValue(entry));
                    return velk::Value(std::move(all));
                  }));
  velk::List activeList;
  for (orvalis::PredicateId id : active) activeList.push_back(velk::Value(id));
  for (const auto& [id, entry] : predicates) rows.push_back(listedEntry(velk::Value(id), active.count(id) != 0, entry));
  velk::Map answer;
  answer.set(velk::Value("active"), velk::Value(std::move(activeList)));
  answer.set(velk::Value("predicates"), velk::Value(std::move(rows)));
  co_return velk::Value(std::move(answer));
}

}  // namespace cmds
