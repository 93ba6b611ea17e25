// A keyed store with two layers: a map in memory that answers every read,
// and a DiskCache in a directory of its own that receives every write,
// delete and clear and is loaded whole into memory at construction. Per-key
// events let one task register the fetch of a missing key while later tasks
// wait for it (lock / locked / unlock).
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/diskcache.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace velk {

struct ValueHash {
  size_t operator()(const Value& v) const { return v.hash(); }
};

class DualCache {
 public:
  using Entry = std::pair<Value, Value>;

  // The directory is cachePrefix + cacheName (blanks in the name become "-");
  // an empty prefix means "./cache-". Raises DiskCacheError when the store
  // cannot be opened or one of its entries cannot be read.
  explicit DualCache(std::string cacheName, std::string cachePrefix = "");
  virtual ~DualCache() = default;
  DualCache(const DualCache&) = delete;
  DualCache& operator=(const DualCache&) = delete;

  std::string cacheName;
  std::string cachePrefix;
  std::unordered_map<Value, std::shared_ptr<Event>, ValueHash> events;

  const std::string& directory() const { return disk_->directory(); }
  DiskCache& cacheDisk() { return *disk_; }

  // Reads: memory only.
  const Value& at(const Value& who) const;  // KeyError naming the key when missing
  const Value& operator[](const Value& who) const { return at(who); }
  Value get(const Value& who, Value dflt = Value()) const;
  const Value* find(const Value& who) const;  // null when missing; no copy
  bool contains(const Value& who) const { return index_.count(who) != 0; }

  // Memory, then disk. A value the disk store cannot keep is refused before
  // either layer changes (CacheValueError).
  void set(const Value& who, Value what);
  // KeyError when memory lacks the key (disk untouched); KeyError after the
  // memory entry is gone when only the disk lacks it.
  void erase(const Value& who);
  // Empties memory, then disk; events stay.
  void clear();

  // The memory map in order: keys loaded at construction in the store's
  // order, then keys added since, in the order of their addition.
  const std::list<Entry>& items() const { return mem_; }
  std::vector<Value> keys() const;
  std::vector<Value> iterkeys() const { return keys(); }
  std::vector<Value> values() const;
  size_t memorySize() const { return mem_.size(); }

  // Reads the disk: a stored value that counts as true replaces memory's and
  // is returned; otherwise none and memory is left alone.
  std::optional<Value> checkDisk(const Value& who);

  // Removes the directory and everything below it; refuses (AssertionError)
  // "", "/", "/usr", "/tmp" and the home directory. Memory is left alone.
  void destroy();

  // The fetch protocol: locked() waits while a fetch of `key` is registered;
  // lock() waits for a registered fetch, or registers one without waiting;
  // unlock() releases the waiters and frees the key.
  Awaitable<void> lock(Value key);
  Awaitable<void> locked(Value key);
  void unlock(const Value& key);

 private:
  void putMemory(const Value& who, Value what);

  std::unique_ptr<DiskCache> disk_;
  std::list<Entry> mem_;
  std::unordered_map<Value, std::list<Entry>::iterator, ValueHash> index_;
};

}  // namespace velk
