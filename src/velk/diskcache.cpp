// The SQLite store behind the caches, and the binary form of values.
#include "velk/diskcache.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace velk {

// ---- the binary form ------------------------------------------------------------
//
// One tag byte per value, then:
//   None/False/True: nothing          Int: zigzag varint
//   Float: 8 bytes, the IEEE bits, little-endian
//   Decimal: its to-sci-string text (exact: digits, exponent, sign, NaN payload)
//   Text: varint length + bytes       List/Tuple/Set: varint count + items
//   Map: varint count + key, value pairs in order
//   DateTime: zigzag varint microseconds since the epoch + zone as Text
//   Duration: zigzag varint microseconds

namespace {

// These numbers are written to disk and also begin each stored key, so renumbering one would make
// existing entries decode as another kind and lookups miss. A new kind takes an unused number and
// needs a case in both encodeInto and Reader::value.
enum Tag : uint8_t {
  kNone = 0, kFalse = 1, kTrue = 2, kInt = 3, kFloat = 4, kDecimal = 5, kText = 6,
  kList = 7, kTuple = 8, kMap = 9, kSet = 10, kDateTime = 11, kDuration = 12,
};

// Seven bits go out per byte, lowest group first, and the high bit says that another byte follows.
// 300 becomes 0xAC 0x02: its low seven bits are 44, with 0x80 added, and 300 >> 7 leaves 2. Zero
// still writes one byte.
void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Zigzag moves the sign into the lowest bit so that small negative numbers stay short: -1 becomes
// 1, 1 becomes 2, -2 becomes 3. For a negative number v >> 63 is all ones, which flips the other
// bits.
void putSigned(std::string& out, int64_t v) {
  putVarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void putText(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out.append(s);
}

// Appends one tagged value, calling itself for the items of a container. The bytes also serve as
// the lookup key, so the integer 1 and the float 1.0 are different keys: their tags are 3 and 4.
// An Object at any depth throws and leaves out half written; encodeValue discards it.
void encodeInto(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: out += static_cast<char>(kNone); return;
    case Value::Kind::Bool: out += static_cast<char>(v.asBool() ? kTrue : kFalse); return;
    case Value::Kind::Int:
      out += static_cast<char>(kInt);
      putSigned(out, v.asInt());
      return;
    case Value::Kind::Float: {
      out += static_cast<char>(kFloat);
      const double d = v.asFloat();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
      return;
    }
    case Value::Kind::Decimal:
      out += static_cast<char>(kDecimal);
      putText(out, v.asDecimal().toString());
      return;
    case Value::Kind::Text:
      out += static_cast<char>(kText);
      putText(out, v.asText());
      return;
    case Value::Kind::List:
      out += static_cast<char>(kList);
      putVarint(out, v.asList().size());
      for (const Value& item : v.asList()) encodeInto(out, item);
      return;
    case Value::Kind::Tuple:
      out += static_cast<char>(kTuple);
      putVarint(out, v.asTuple().items.size());
      for (const Value& item : v.asTuple().items) encodeInto(out, item);
      return;
    case Value::Kind::Map:
      out += static_cast<char>(kMap);
      putVarint(out, v.asMap().size());
      for (const auto& [k, item] : v.asMap()) {
        encodeInto(out, k);
        encodeInto(out, item);
      }
      return;
    case Value::Kind::Set:
      out += static_cast<char>(kSet);
      putVarint(out, v.asSet().size());
      for (const Value& item : v.asSet()) encodeInto(out, item);
      return;
    case Value::Kind::DateTime:
      out += static_cast<char>(kDateTime);
      putSigned(out, v.asDateTime().utc.time_since_epoch().count());
      putText(out, v.asDateTime().zone);
      return;
    case Value::Kind::Duration:
      out += static_cast<char>(kDuration);
      putSigned(out, v.asDuration().count());
      return;
    case Value::Kind::Object:
      throw CacheValueError("a program object (" + v.repr() + ") cannot be stored in a disk cache");
  }
  throw CacheValueError("a value of unknown kind cannot be stored in a disk cache");
}

// A cursor over one encoded value. Each read checks what is left first, so pos_ never passes the
// end of b_, and the subtraction in text and count relies on that. The view is not a copy: the
// bytes must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  bool atEnd() const { return pos_ == b_.size(); }

  [[noreturn]] static void bad(const std::string& why) { throw CacheEntryError("undecodable cache entry: " + why, ""); }

  uint8_t byte() {
    if (pos_ >= b_.size()) bad("truncated");
    return static_cast<uint8_t>(b_[pos_++]);
  }
  uint64_t varint() {
    uint64_t v = 0;
    // Ten groups at most, shifts 0 to 63, are what a 64-bit number needs. A tenth byte that still
    // asks for more is refused, so damaged bytes cannot push the shift past the width of v.
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t c = byte();
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) return v;
    }
    bad("overlong number");
  }
  int64_t signedVarint() {
    const uint64_t z = varint();
    // Undoes putSigned: the right-hand side is zero for an even z and all ones for an odd one. For
    // z = 3, 1 xor all ones gives -2.
    return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  std::string_view text() {
    const uint64_t n = varint();
    // Compared with what is left instead of adding n to pos_, since a damaged length near the top
    // of the 64-bit range would wrap the sum and pass. The returned view points into the input, so
    // a caller that keeps the text must copy it.
    if (n > b_.size() - pos_) bad("truncated text");
    std::string_view s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  // This bound lets value call reserve with the count: a ten-byte entry that claims a billion
  // items is refused before memory is asked for.
  size_t count() {
    const uint64_t n = varint();
    if (n > b_.size() - pos_) bad("impossible item count");  // every item takes a byte at least
    return static_cast<size_t>(n);
  }

  // Reads one value and leaves pos_ just after it. The outermost value has depth 0 and each
  // container adds one, so depth 200 is accepted and 201 refused. Without the limit, nested
  // one-item lists, at two bytes a level, could exhaust the stack.
  Value value(int depth = 0) {
    if (depth > 200) bad("nested too deeply");
    switch (byte()) {
      case kNone: return Value();
      case kFalse: return Value(false);
      case kTrue: return Value(true);
      case kInt: return Value(signedVarint());
      case kFloat: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(byte()) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Value(d);
      }
      case kDecimal: {
        std::string_view t = text();
        auto d = Decimal::tryFromString(t);
        if (!d) bad("bad decimal text");
        return Value(*d);
      }
      case kText: return Value(std::string(text()));
      case kList: {
        const size_t n = count();
        List items;
        items.reserve(n);
        for (size_t i = 0; i < n; ++i) items.push_back(value(depth + 1));
        return Value(std::move(items));
      }
      case kTuple: {
        const size_t n = count();
        Tuple t;
        t.items.reserve(n);
        for (size_t i = 0; i < n; ++i) t.items.push_back(value(depth + 1));
        return Value(std::move(t));
      }
      case kMap: {
        const size_t n = count();
        Map m;
        for (size_t i = 0; i < n; ++i) {
          // Key and item are read in two statements because C++ leaves the evaluation order of
          // function arguments open, and the key comes first in the bytes.
          Value k = value(depth + 1);
          Value item = value(depth + 1);
          m.set(std::move(k), std::move(item));
        }
        return Value(std::move(m));
      }
      case kSet: {
        const size_t n = count();
        Set s;
        for (size_t i = 0; i < n; ++i) s.insert(value(depth + 1));
        return Value(std::move(s));
      }
      case kDateTime: {
        const int64_t us = signedVarint();
        DateTime t;
        t.utc = std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(us));
        t.zone = std::string(text());
        return Value(std::move(t));
      }
      case kDuration: return Value(std::chrono::microseconds(signedVarint()));
      default: bad("unknown tag");
    }
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

}  // namespace

std::string encodeValue(const Value& v) {
  std::string out;
  encodeInto(out, v);
  return out;
}

Value decodeValue(std::string_view bytes) {
  // Every way stored bytes can fail to be a value is the entry's fault (a
  // map keyed by a list, say): one error kind, which readers of the store
  // catch per entry.
  try {
    Reader r(bytes);
    Value v = r.value();
    if (!r.atEnd()) Reader::bad("trailing bytes");
    return v;
  } catch (const CacheEntryError&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the stored bytes, so it must not look like a bad
    // entry that a caller might delete.
    throw;
  } catch (const std::exception& e) {
    throw CacheEntryError(std::string("undecodable cache entry: ") + e.what(), "");
  }
}

// ---- the store ----------------------------------------------------------------------

namespace {

constexpr int kFormatVersion = 1;
constexpr const char* kFileName = "cache.sqlite3";

// Wall-clock time and not a steady clock, because expiry times are stored and compared again by
// later processes.
double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Resets a statement when the scope ends, whatever happened.
struct Use {
  sqlite3_stmt* s;
  explicit Use(sqlite3_stmt* st) : s(st) {}
  // A SELECT stepped to a row and not reset keeps its read transaction open, and SQLite refuses
  // new bindings until the reset. Clearing keeps one call's values from reaching the next.
  ~Use() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

// Finalizes a one-off statement when the scope ends.
struct Owned {
  sqlite3_stmt* s;
  explicit Owned(sqlite3_stmt* st) : s(st) {}
  ~Owned() { sqlite3_finalize(s); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

std::string columnBlob(sqlite3_stmt* s, int col) {
  // The blob is fetched before its length, the order SQLite advises. A zero-length blob comes back
  // as a null pointer and becomes an empty string.
  const void* p = sqlite3_column_blob(s, col);
  const int n = sqlite3_column_bytes(s, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void bindBlob(sqlite3_stmt* s, int idx, std::string_view b) {
  // A zero-length blob must still be a blob, not NULL.
  sqlite3_bind_blob(s, idx, b.empty() ? "" : b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

}  // namespace

// The order matters: the table is created and expired rows are purged after the integrity and
// version checks have passed, so a database of another format keeps its rows. NOMUTEX means SQLite
// does no locking for this connection, and remembered_ has none either, so two threads must not
// use one instance at once.
DiskCache::DiskCache(std::string directory) : directory_(std::move(directory)) {
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) throw DiskCacheError("cannot create the cache directory " + directory_ + ": " + ec.message());
  dbPath_ = (std::filesystem::path(directory_) / kFileName).string();

  if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DiskCacheError("cannot open the cache database " + dbPath_ + ": " + why);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // A damaged file is refused here rather than failing later or being overwritten.
    {
      Owned check(prepare("PRAGMA quick_check"));
      if (sqlite3_step(check.s) != SQLITE_ROW) fail("integrity check failed");
      const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.s, 0));
      if (!verdict || std::strcmp(verdict, "ok") != 0)
        throw DiskCacheError("the cache database " + dbPath_ + " is corrupt: " + (verdict ? verdict : "?"));
    }
    // Zero is what SQLite reports when user_version was never set, so it stands for a new
    // database.
    int version = 0;
    {
      Owned v(prepare("PRAGMA user_version"));
      if (sqlite3_step(v.s) == SQLITE_ROW) version = sqlite3_column_int(v.s, 0);
    }
    if (version != 0 && version != kFormatVersion)
      throw DiskCacheError("the cache database " + dbPath_ + " has format version " + std::to_string(version) +
                           ", this program reads version " + std::to_string(kFormatVersion));
    // expire holds seconds since the epoch, and NULL means no expiry. The table keeps its implicit
    // rowid, which all_ sorts by.
    exec("CREATE TABLE IF NOT EXISTS entries (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL, expire REAL)");
    if (version == 0) exec("PRAGMA user_version=1");
    // An entry whose expire equals the current time counts as gone. count_ and all_ use the same
    // test and the purge below its exact opposite, so change them together.
    get_ = prepare("SELECT value, expire FROM entries WHERE key = ?1 AND (expire IS NULL OR expire > ?2)");
    // Updates a known key's row in place. INSERT OR REPLACE would delete it and insert it under a
    // new rowid, moving the key to the end of forEach's order.
    set_ = prepare(
        "INSERT INTO entries (key, value, expire) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value, expire = excluded.expire");
    del_ = prepare("DELETE FROM entries WHERE key = ?1");
    count_ = prepare("SELECT count(*) FROM entries WHERE expire IS NULL OR expire > ?1");
    all_ = prepare("SELECT key, value FROM entries WHERE expire IS NULL OR expire > ?1 ORDER BY rowid");
    clear_ = prepare("DELETE FROM entries");
    // Entries past their expiry are dropped once per open.
    Owned purge(prepare("DELETE FROM entries WHERE expire IS NOT NULL AND expire <= ?1"));
    sqlite3_bind_double(purge.s, 1, nowSeconds());
    if (sqlite3_step(purge.s) != SQLITE_DONE) fail("cannot drop expired entries");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the cleanup is repeated here.
    // Statements not yet prepared are null, which sqlite3_finalize ignores.
    for (sqlite3_stmt* s : {get_, set_, del_, count_, all_, clear_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

DiskCache::~DiskCache() {
  for (sqlite3_stmt* s : {get_, set_, del_, count_, all_, clear_}) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

void DiskCache::fail(const std::string& what) const {
  throw DiskCacheError("cache database " + dbPath_ + ": " + what + ": " + sqlite3_errmsg(db_));
}

sqlite3_stmt* DiskCache::prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(std::string("cannot prepare ") + sql);
  return s;
}

void DiskCache::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw DiskCacheError("cannot open the cache database " + dbPath_ + ": " + why);
  }
}

void DiskCache::rememberReads(bool on) {
  remember_ = on;
  remembered_.clear();
}

// Answers from remembered_ if it can, otherwise from the disk. Hits alone are remembered: a
// missing key is queried again each time.
std::optional<std::string> DiskCache::getRaw(std::string_view rawKey) const {
  const double now = nowSeconds();
  if (remember_) {
    auto it = remembered_.find(std::string(rawKey));
    if (it != remembered_.end()) {
      if (!it->second.expireAt || *it->second.expireAt > now) return it->second.raw;
      remembered_.erase(it);  // expired here as in the store
      return std::nullopt;
    }
  }
  Use u(get_);
  bindBlob(get_, 1, rawKey);
  sqlite3_bind_double(get_, 2, now);
  const int rc = sqlite3_step(get_);
  if (rc == SQLITE_ROW) {
    std::string raw = columnBlob(get_, 0);
    if (remember_) {
      std::optional<double> expireAt;
      if (sqlite3_column_type(get_, 1) != SQLITE_NULL) expireAt = sqlite3_column_double(get_, 1);
      remembered_[std::string(rawKey)] = Remembered{raw, expireAt};
    }
    return raw;
  }
  if (rc != SQLITE_DONE) fail("read failed");
  return std::nullopt;
}

void DiskCache::setRaw(std::string_view rawKey, std::string_view rawValue, std::optional<double> expireSeconds) {
  // The lifetime becomes an absolute time once, so memory and disk agree on the moment. With 60 at
  // clock 1000 the entry lives until 1060; with 0 it is written but already counts as expired.
  const std::optional<double> expireAt =
      expireSeconds ? std::optional<double>(nowSeconds() + *expireSeconds) : std::nullopt;
  // Memory takes the new value first: should the disk refuse it (a full
  // disk), the session still answers what was written last, never the older
  // value the disk keeps.
  if (remember_) remembered_[std::string(rawKey)] = Remembered{std::string(rawValue), expireAt};
  Use u(set_);
  bindBlob(set_, 1, rawKey);
  bindBlob(set_, 2, rawValue);
  if (expireAt)
    sqlite3_bind_double(set_, 3, *expireAt);
  else
    sqlite3_bind_null(set_, 3);
  if (sqlite3_step(set_) != SQLITE_DONE) fail("write failed");
}

bool DiskCache::removeRaw(std::string_view rawKey) {
  if (remember_) remembered_.erase(std::string(rawKey));
  Use u(del_);
  bindBlob(del_, 1, rawKey);
  if (sqlite3_step(del_) != SQLITE_DONE) fail("delete failed");
  // An expired row that has not been purged yet still counts as removed.
  return sqlite3_changes(db_) > 0;
}

std::optional<Value> DiskCache::get(const Value& key) const {
  const std::string rawKey = encodeValue(key);
  std::optional<std::string> raw = getRaw(rawKey);
  if (!raw) return std::nullopt;
  try {
    return decodeValue(*raw);
  } catch (const CacheEntryError& e) {
    // The new error carries rawKey, which decodeValue could not know, so that the caller can pass
    // it to removeRaw.
    throw CacheEntryError(std::string(e.what()) + " (key " + key.repr() + " in " + dbPath_ + ")", rawKey);
  }
}

void DiskCache::set(const Value& key, const Value& value, std::optional<double> expireSeconds) {
  const std::string rawKey = encodeValue(key);
  const std::string rawValue = encodeValue(value);
  setRaw(rawKey, rawValue, expireSeconds);
}

void DiskCache::setMany(const std::vector<std::pair<Value, Value>>& entries) {
  std::vector<std::pair<std::string, std::string>> raw;
  raw.reserve(entries.size());
  for (const auto& [key, value] : entries) raw.emplace_back(encodeValue(key), encodeValue(value));
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not midway through the pairs. SQLite refuses a BEGIN inside an open transaction, so calls
  // cannot be nested. A key given twice keeps its last value.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail("write failed");
  try {
    for (const auto& [key, value] : raw) setRaw(key, value);
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("write failed");
  } catch (...) {
    // By now fail has copied the message of the failed write, so the rollback cannot replace it.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

bool DiskCache::del(const Value& key) { return removeRaw(encodeValue(key)); }

// Does not decode the value, so it can be true for an entry on which get throws.
bool DiskCache::contains(const Value& key) const { return getRaw(encodeValue(key)).has_value(); }

size_t DiskCache::size() const {
  Use u(count_);
  sqlite3_bind_double(count_, 1, nowSeconds());
  if (sqlite3_step(count_) != SQLITE_ROW) fail("count failed");
  return static_cast<size_t>(sqlite3_column_int64(count_, 0));
}

void DiskCache::clear() {
  remembered_.clear();
  Use u(clear_);
  if (sqlite3_step(clear_) != SQLITE_DONE) fail("clear failed");
}

void DiskCache::forEach(const std::function<void(const Entry&)>& fn) const {
  // Rows are read completely before the callback runs, so it may write.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // The inner scope resets all_ before the first callback, so a callback may itself call
    // forEach. Callbacks see a snapshot: an entry deleted by one is still delivered later, and an
    // added one is not.
    Use u(all_);
    sqlite3_bind_double(all_, 1, nowSeconds());
    int rc;
    while ((rc = sqlite3_step(all_)) == SQLITE_ROW) rows.emplace_back(columnBlob(all_, 0), columnBlob(all_, 1));
    if (rc != SQLITE_DONE) fail("iteration failed");
  }
  for (auto& [rawKey, rawValue] : rows) {
    Entry e;
    e.rawKey = rawKey;
    try {
      // When the key fails, the value is not tried and both stay unset.
      e.key = decodeValue(rawKey);
    } catch (const CacheEntryError& err) {
      e.error = std::string("key: ") + err.what();
    }
    if (e.key) {
      try {
        e.value = decodeValue(rawValue);
      } catch (const CacheEntryError& err) {
        e.error = std::string(err.what()) + " (key " + e.key->repr() + ")";
      }
    }
    fn(e);
  }
}

std::vector<Value> DiskCache::keys() const {
  std::vector<Value> out;
  forEach([&](const Entry& e) {
    if (e.key) out.push_back(*e.key);
  });
  return out;
}

}  // namespace velk
