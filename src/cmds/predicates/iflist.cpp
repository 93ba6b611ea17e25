// Command: iflist
//
// Category: Predicate Management
#include "cmds/predicates/iflist.h"

#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/words.h"
#include "orvalis/ifthen.h"
#include "velk/clip.h"
#include "velk/line_budget.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"

namespace cmds {

std::vector<velk::DArg> IOpPredicateList::argmap() const {
  return {velk::DArg("*pids", {.convert = typedIdList})};
}

namespace {

struct Listed {
  velk::Value id;
  bool active = false;
  std::shared_ptr<orvalis::CheckableRuntime> entry;
};

// The listing's rows, made a few milliseconds' worth a loop turn: a large
// trigger prints as a text of some hundred KB, and hundreds of them took
// seconds. The entries are held, so one removed meanwhile is listed as it
// was. `logFound` logs each row as it is made, the texts in full while the
// logged texts are within one log record's bound, cut after that. Past the
// answer's bound no more rows are made: none.
velk::Awaitable<std::optional<velk::List>> listedRows(std::vector<Listed> items, bool logFound) {
  velk::List rows;
  size_t answerBytes = 0, loggedBytes = 0;
  auto sliceStart = std::chrono::steady_clock::now();
  for (Listed& item : items) {
    velk::Value row = listedEntry(item.id, item.active, item.entry);
    const velk::Value* text = row.asMap().findText("text");
    const size_t size = text && text->kind() == velk::Value::Kind::Text ? text->asText().size() : 0;
    if (logFound) {
      const std::string shown = !text || text->isNone() ? std::string("None")
                                : loggedBytes < velk::kLogRecordBytes ? text->asText()
                                                                      : velk::clipped(text->asText(), 256);
      loggedBytes += shown.size();
      velk::log::info("[{}] Found ({}): {}", item.id.str(), item.active ? "ACTIVE" : "NOT ACTIVE", shown);
    }
    answerBytes += size + 64;
    if (answerBytes > velk::kMostAnswerBytes) co_return std::nullopt;
    rows.push_back(std::move(row));
    if (std::chrono::steady_clock::now() - sliceStart >= std::chrono::milliseconds(5)) {
      co_await velk::yieldNow();
      sliceStart = std::chrono::steady_clock::now();
    }
  }
  co_return rows;
}

}  // namespace

velk::Awaitable<velk::Value> IOpPredicateList::run() {
  // Named references, not a structured binding: the listing's lambdas use them.
  const auto report = session().ifthenRuntime->report();
  const orvalis::PredicateMap& predicates = report.first;
  const std::set<orvalis::PredicateId>& active = report.second;
  const std::vector<TypedId> pids = typedIds(get("pids"));
  // The answer holds the rows the log lines show: one per id asked, or
  // every stored entry with the active ids.
  std::vector<Listed> items;
  if (!pids.empty()) {
    size_t found = 0;
    for (const TypedId& pid : pids) {
      const bool isActive = pid.id && active.count(*pid.id);
      std::shared_ptr<orvalis::CheckableRuntime> entry = pid.id ? predicates.find(*pid.id) : nullptr;
      if (entry) ++found;
      items.push_back(Listed{pid.id ? velk::Value(*pid.id) : velk::Value(pid.text), isActive, std::move(entry)});
    }
    if (!found) {
      for (const Listed& item : items) velk::log::info("[{}] Found (NOT ACTIVE): None", item.id.str());
      co_return refuse("No such predicate: {}", idListText(pids));
    }
    auto making = listedRows(std::move(items), true);
    std::optional<velk::List> rows = co_await std::move(making);
    if (!rows) co_return refuse("{}", velk::answerBoundText());
    velk::Map answer;
    answer.set(velk::Value("predicates"), velk::Value(std::move(*rows)));
    co_return velk::Value(std::move(answer));
  }
  std::vector<TypedId> activeIds;
  for (orvalis::PredicateId id : active) activeIds.push_back(TypedId{std::to_string(id), id});
  velk::log::info("Active Predicates ({}): {}", static_cast<int64_t>(active.size()), idListText(activeIds));
  velk::log::info("All Predicates ({}):", static_cast<int64_t>(predicates.size()));
  // The log shows the first entries, as many as one log record holds.
  velk::Map shown;
  size_t shownBytes = 0;
  for (const auto& [id, entry] : predicates) {
    if (shownBytes >= velk::kLogRecordBytes) break;
    shownBytes += entry ? entry->repr().size() : 4;
    shown.set(velk::Value(id), entryValue(entry));
  }
  const size_t unshown = predicates.size() - shown.size();
  velk::log::info("{}{}", velk::PrettyText([&shown] { return velk::Value(shown); }),
                  unshown ? " ... (" + std::to_string(unshown) + " more not shown)" : std::string());
  velk::List activeList;
  for (orvalis::PredicateId id : active) activeList.push_back(velk::Value(id));
  for (const auto& [id, entry] : predicates) items.push_back(Listed{velk::Value(id), active.count(id) != 0, entry});
  auto making = listedRows(std::move(items), false);
  std::optional<velk::List> rows = co_await std::move(making);
  if (!rows) co_return refuse("{}", velk::answerBoundText());
  velk::Map answer;
  answer.set(velk::Value("active"), velk::Value(std::move(activeList)));
  answer.set(velk::Value("predicates"), velk::Value(std::move(*rows)));
  co_return velk::Value(std::move(answer));
}

}  // namespace cmds
