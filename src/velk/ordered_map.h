// OrderedMap: a map of any key type that iterates in insertion order, with
// lookup by key through a hash index (Python's dict for keys that are not
// Values; velk::Map is the one for Values).
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace velk {

// Entries live in a list in the order their keys were first inserted; an
// index from key to list node gives constant-time lookup and erasure.
// Assigning to a present key keeps its place; an erased key that comes back
// goes to the end. Iterators and references stay valid until their own entry
// is erased, as with std::map.
template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class OrderedMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<const K, V>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& e : entries) insert_or_assign(e.first, e.second);
  }
  OrderedMap(const OrderedMap& other) {
    for (const auto& e : other) insert_or_assign(e.first, e.second);
  }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      OrderedMap copy(other);
      swap(copy);
    }
    return *this;
  }
  // A moved list keeps its nodes, so the index stays right.
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  iterator find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : it->second;
  }
  const_iterator find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.cend() : const_iterator(it->second);
  }
  // By any key the hash and equality take alongside K (both transparent),
  // without making a K of it.
  template <class Q>
    requires(!std::is_same_v<std::remove_cvref_t<Q>, K> && requires {
      typename Hash::is_transparent;
      typename Eq::is_transparent;
    })
  iterator find(const Q& key) {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.end() : it->second;
  }
  template <class Q>
    requires(!std::is_same_v<std::remove_cvref_t<Q>, K> && requires {
      typename Hash::is_transparent;
      typename Eq::is_transparent;
    })
  const_iterator find(const Q& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.cend() : const_iterator(it->second);
  }
  bool contains(const K& key) const { return index_.count(key) != 0; }
  size_t count(const K& key) const { return index_.count(key); }

  // std::out_of_range when the key is missing.
  V& at(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) throw std::out_of_range("OrderedMap::at: no such key");
    return it->second->second;
  }
  const V& at(const K& key) const { return const_cast<OrderedMap*>(this)->at(key); }

  // The value of `key`, a default one added at the end when it is missing.
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  // Adds `key` at the end with a value made from `args` unless it is present;
  // true when it was added.
  template <class... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    auto found = index_.find(key);
    if (found != index_.end()) return {found->second, false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    iterator added = std::prev(entries_.end());
    try {
      index_.emplace(key, added);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
    return {added, true};
  }

  // Replaces the value of a present key in its place, else adds it at the end.
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const K& key, M&& value) {
    auto [it, added] = try_emplace(key, std::forward<M>(value));
    if (!added) it->second = std::forward<M>(value);
    return {it, added};
  }

  // Removes the entry; the others keep their order. Returns how many went (0 or 1).
  size_t erase(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return 0;
    iterator node = found->second;
    index_.erase(found);
    entries_.erase(node);
    return 1;
  }
  // Removes the entry at `pos`; returns the one after it.
  iterator erase(const_iterator pos) {
    index_.erase(pos->first);
    return entries_.erase(pos);
  }

  void clear() {
    index_.clear();
    entries_.clear();
  }

  void swap(OrderedMap& other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
  }

  // Same entries in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    auto j = b.begin();
    for (auto i = a.begin(); i != a.end(); ++i, ++j)
      if (!Eq()(i->first, j->first) || !(i->second == j->second)) return false;
    return true;
  }

 private:
  std::list<value_type> entries_;
  std::unordered_map<K, iterator, Hash, Eq> index_;
};

}  // namespace velk
