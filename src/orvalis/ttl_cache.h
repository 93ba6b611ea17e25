// A memo of bounded size whose entries live a fixed time from when they were
// stored: reading does not extend an entry's life, and when the memo is full
// the expired entries go first, then the least recently used one.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace orvalis {

// Ages are seconds of whatever clock the caller passes as `now` (the
// calendar's monotonic clock in this code base).
template <class Key, class V, class Hash = std::hash<Key>>
class TtlCache {
 public:
  TtlCache(size_t capacity, double ttl) : capacity_(capacity), ttl_(ttl) {}

  // The live entry under key (marked as just used), or null.
  const V* get(const Key& key, double now) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    if (now - it->second->stored >= ttl_) {
      order_.erase(it->second);
      index_.erase(it);
      return nullptr;
    }
    order_.splice(order_.end(), order_, it->second);
    return &it->second->value;
  }

  // Stores value under key (replacing an entry there), making room first.
  const V& put(const Key& key, V value, double now) {
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    for (auto it = order_.begin(); it != order_.end() && order_.size() >= capacity_;) {
      if (now - it->stored >= ttl_) {
        index_.erase(it->key);
        it = order_.erase(it);
      } else {
        ++it;
      }
    }
    while (!order_.empty() && order_.size() >= capacity_) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
    order_.push_back({key, std::move(value), now});
    index_[key] = std::prev(order_.end());
    return order_.back().value;
  }

  // The cached value under key, else what make() returns, stored.
  template <class Make>
  const V& getOr(const Key& key, double now, Make&& make) {
    if (const V* hit = get(key, now)) return *hit;
    return put(key, make(), now);
  }

  size_t size() const { return order_.size(); }
  void clear() {
    order_.clear();
    index_.clear();
  }

 private:
  struct Item {
    Key key;
    V value;
    double stored;
  };
  size_t capacity_;
  double ttl_;
  std::list<Item> order_;
  std::unordered_map<Key, typename std::list<Item>::iterator, Hash> index_;
};

}  // namespace orvalis
