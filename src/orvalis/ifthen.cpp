#include "orvalis/ifthen.h"

#include <atomic>

namespace orvalis {

namespace {
// Ids are never reused in a process, so an id left behind in the index or
// the once marks can never name a newer entry.
std::atomic<PredicateId> nextId{1};
}  // namespace

CheckableRuntime::CheckableRuntime() : id_(nextId.fetch_add(1)) {}

void PredicateMap::insert_or_assign(PredicateId id, std::shared_ptr<CheckableRuntime> entry) {
  if (auto it = index_.find(id); it != index_.end()) {
    it->second->second = std::move(entry);
    return;
  }
  order_.emplace_back(id, std::move(entry));
  index_[id] = std::prev(order_.end());
}

std::shared_ptr<CheckableRuntime> PredicateMap::find(PredicateId id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : it->second->second;
}

std::shared_ptr<CheckableRuntime> PredicateMap::erase(PredicateId id) {
  auto it = index_.find(id);
  if (it == index_.end()) return nullptr;
  auto entry = std::move(it->second->second);
  order_.erase(it->second);
  index_.erase(it);
  return entry;
}

void PredicateMap::clear() {
  index_.clear();
  order_.clear();
}

}  // namespace orvalis
