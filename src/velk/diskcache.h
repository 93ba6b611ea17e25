// A persistent keyed store in a directory of its own, on SQLite 3 (WAL,
// synchronous=NORMAL: a killed process loses no acknowledged write). Keys and
// values are Values, kept in a compact binary form that round-trips every
// kind exactly (Decimal digits and exponent, tuples apart from lists, sets,
// date-times with their zone); program object handles are refused.
// Every get reads the disk; entries may carry an expiry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velk {

// The store cannot be opened, read or written; the text names the database path.
struct DiskCacheError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Python's KeyError: the text is the key's repr.
struct KeyError : ValueTypeError {
  explicit KeyError(const std::string& what) : ValueTypeError("KeyError", what) {}
};

// A stored entry that no longer decodes; the store stays usable and the
// caller decides (usually: delete the key).
struct CacheEntryError : ValueTypeError {
  CacheEntryError(const std::string& what, std::string rawKey)
      : ValueTypeError("ValueError", what), rawKey(std::move(rawKey)) {}
  std::string rawKey;  // the key as stored, for removeRaw()
};

// A value the store cannot keep (an Object handle); nothing was written.
struct CacheValueError : ValueTypeError {
  explicit CacheValueError(const std::string& what) : ValueTypeError("TypeError", what) {}
};

// The binary form of a value; raises CacheValueError for an Object handle.
std::string encodeValue(const Value& v);
// Raises CacheEntryError (rawKey empty) on bytes that are not a value.
Value decodeValue(std::string_view bytes);

class DiskCache {
 public:
  // Opens (creating the directory and database when missing). A database
  // that is unreadable or corrupt raises DiskCacheError naming its path; it is
  // never emptied or replaced.
  explicit DiskCache(std::string directory);
  ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  const std::string& directory() const { return directory_; }
  const std::string& databasePath() const { return dbPath_; }

  // The value, or none when missing or expired; CacheEntryError when the
  // stored value no longer decodes.
  std::optional<Value> get(const Value& key) const;
  // Stores under `key`; with `expireSeconds` the entry vanishes that many
  // seconds from now. The value is encoded before anything is written.
  void set(const Value& key, const Value& value, std::optional<double> expireSeconds = std::nullopt);
  // Stores every pair in one transaction: all of them are kept, or (the
  // write raising) none. Every value is encoded before anything is written.
  void setMany(const std::vector<std::pair<Value, Value>>& entries);
  // True when an entry was removed.
  bool del(const Value& key);
  bool contains(const Value& key) const;
  size_t size() const;  // live entries
  bool empty() const { return size() == 0; }
  void clear();

  // One stored entry as iteration sees it: a key or value that no longer
  // decodes comes with its error text instead.
  struct Entry {
    std::string rawKey;
    std::optional<Value> key;
    std::optional<Value> value;
    std::string error;  // empty when both decoded
  };
  // Live entries in the store's order (the order keys were first written;
  // a delete followed by a write moves a key to the end).
  void forEach(const std::function<void(const Entry&)>& fn) const;
  std::vector<Value> keys() const;  // keys that decode, in the store's order
  bool removeRaw(std::string_view rawKey);

  // Keeps every value read or written in memory, with its expiry, so that
  // reading it again needs no query: for a store this instance alone writes
  // (every write, delete and clear through it updates what is kept). A write
  // the disk refuses still raises, yet memory answers the new value for the
  // life of the instance: for reference data that can be fetched again, where
  // an older stored answer must not come back. Off by default.
  void rememberReads(bool on);

  // The raw layer under the Value methods (benchmarks, tests).
  std::optional<std::string> getRaw(std::string_view rawKey) const;
  void setRaw(std::string_view rawKey, std::string_view rawValue, std::optional<double> expireSeconds = std::nullopt);

 private:
  [[noreturn]] void fail(const std::string& what) const;
  sqlite3_stmt* prepare(const char* sql);
  void exec(const char* sql);

  std::string directory_;
  std::string dbPath_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* set_ = nullptr;
  sqlite3_stmt* del_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* all_ = nullptr;
  sqlite3_stmt* clear_ = nullptr;
  // What rememberReads keeps: the stored bytes by raw key and when they expire.
  struct Remembered {
    std::string raw;
    std::optional<double> expireAt;
  };
  bool remember_ = false;
  mutable std::unordered_map<std::string, Remembered> remembered_;
};

}  // namespace velk
