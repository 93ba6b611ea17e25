// The SQLite store: exact round trips, expiry, refused and corrupt entries,
// a damaged database, and what survives a restart or a killed writer.
#include "velk/diskcache.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/full_disk.h"
#include "support/scratch.h"

using velk::DiskCache;
using velk::Value;

namespace {

using korvane::testing::ranInChild;

// Each scratch folder goes, with everything in it, when the test program ends.
std::string freshDir(const std::string& tag) {
  static std::vector<std::unique_ptr<korvane::testing::ScopedTempDir>> made;
  made.push_back(std::make_unique<korvane::testing::ScopedTempDir>("fw-" + tag));
  return made.back()->path + "/cache-" + tag;
}

velk::Decimal dec(const char* s) { return velk::Decimal::fromString(s); }

velk::DateTime eastern(int64_t micros) {
  return velk::DateTime{std::chrono::sys_time<std::chrono::microseconds>(std::chrono::microseconds(micros)),
                        "US/Eastern"};
}

// Kind and repr, recursively the same: tuples stay tuples, 1.50 keeps its zero.
void expectSame(const Value& a, const Value& b, const std::string& what) {
  EXPECT_EQ(a.kind(), b.kind()) << what;
  EXPECT_EQ(a.repr(), b.repr()) << what;
}

}  // namespace

TEST(DiskCache, EveryKindRoundTripsExactly) {
  DiskCache c(freshDir("kinds"));
  velk::Map nested;
  nested.set(Value("a"), Value(velk::List{Value(1), Value(velk::Tuple{{Value("x"), Value(2.5)}})}));
  nested.set(Value(7), Value(dec("1.50")));
  nested.set(Value(velk::Tuple{{Value("AAPL"), Value("STK")}}), Value());
  const std::vector<std::pair<std::string, Value>> cases = {
      {"none", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"zero", Value(0)},
      {"int min", Value(std::numeric_limits<int64_t>::min())},
      {"int max", Value(std::numeric_limits<int64_t>::max())},
      {"float", Value(0.1)},
      {"negative zero", Value(-0.0)},
      {"infinity", Value(std::numeric_limits<double>::infinity())},
      {"decimal 1.50", Value(dec("1.50"))},
      {"decimal -0", Value(dec("-0"))},
      {"decimal exponent", Value(dec("1.2E+7"))},
      {"decimal snan", Value(dec("-sNaN123"))},
      {"decimal inf", Value(dec("-Infinity"))},
      {"decimal long", Value(dec("123456789012345678901234567890.123456789"))},
      {"text", Value("h\xC3\xA9llo \"q\" \n")},
      {"empty text", Value("")},
      {"list", Value(velk::List{Value(1), Value("two"), Value(velk::List{})})},
      {"tuple", Value(velk::Tuple{{Value(1), Value("two")}})},
      {"empty tuple", Value(velk::Tuple{})},
      {"set", Value(velk::Set{Value("b"), Value("a"), Value(3)})},
      {"map", Value(nested)},
      {"datetime", Value(eastern(1709908200123456))},
      {"duration", Value(std::chrono::microseconds(-90061500001))},
      {"duration max", Value(std::chrono::microseconds::max())},
  };
  for (const auto& [name, v] : cases) {
    c.set(Value(name), v);
    auto back = c.get(Value(name));
    ASSERT_TRUE(back.has_value()) << name;
    expectSame(*back, v, name);
    expectSame(velk::decodeValue(velk::encodeValue(v)), v, name);
  }
  // Keys of every hashable kind, and a tuple key apart from a list-like text.
  const std::vector<Value> keys = {Value(5), Value("5"), Value(velk::Tuple{{Value("ES"), Value("FUT")}}),
                                   Value(dec("2.5")), Value(true), Value(std::chrono::seconds(5))};
  for (size_t i = 0; i < keys.size(); ++i) c.set(keys[i], Value(static_cast<int64_t>(i)));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(c.get(keys[i])->asInt(), static_cast<int64_t>(i));
  std::string nanBits = velk::encodeValue(Value(std::nan("")));
  EXPECT_TRUE(std::isnan(velk::decodeValue(nanBits).asFloat()));
}

TEST(DiskCache, ObjectHandlesAreRefusedAtWriteTime) {
  DiskCache c(freshDir("object"));
  c.set(Value("k"), Value("old"));
  velk::Object o;
  o.ptr = std::make_shared<int>(1);
  o.type = &typeid(int);
  EXPECT_THROW(c.set(Value("k"), Value(o)), velk::CacheValueError);
  EXPECT_THROW(c.set(Value("list"), Value(velk::List{Value(o)})), velk::CacheValueError);
  EXPECT_EQ(c.get(Value("k"))->asText(), "old");
  EXPECT_FALSE(c.contains(Value("list")));
  EXPECT_EQ(c.size(), 1u);
}

TEST(DiskCache, SetGetDeleteContainsSizeClearAndOrder) {
  DiskCache c(freshDir("basic"));
  EXPECT_TRUE(c.empty());
  EXPECT_FALSE(c.get(Value("missing")).has_value());
  for (const char* k : {"b", "a", "c"}) c.set(Value(k), Value(std::string(k) + "!"));
  c.set(Value("b"), Value("again"));  // keeps its place
  EXPECT_EQ(c.size(), 3u);
  EXPECT_TRUE(c.contains(Value("a")));
  EXPECT_TRUE(c.del(Value("a")));
  EXPECT_FALSE(c.del(Value("a")));
  c.set(Value("a"), Value(1));  // a delete then a write moves it to the end
  std::vector<std::string> order;
  for (const Value& k : c.keys()) order.push_back(k.asText());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(c.get(Value("b"))->asText(), "again");
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(c.keys().empty());
}

TEST(DiskCache, EntriesExpire) {
  const std::string dir = freshDir("expiry");
  {
    DiskCache c(dir);
    c.set(Value("short"), Value(1), 0.03);
    c.set(Value("long"), Value(2), 90 * 86400.0);
    c.set(Value("forever"), Value(3));
    EXPECT_TRUE(c.contains(Value("short")));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(c.get(Value("short")).has_value());
    EXPECT_FALSE(c.contains(Value("short")));
    EXPECT_EQ(c.size(), 2u);
    c.set(Value("short"), Value(4));  // a new write restarts it, here without expiry
    EXPECT_EQ(c.get(Value("short"))->asInt(), 4);
  }
  DiskCache again(dir);
  EXPECT_EQ(again.size(), 3u);
}

// Reads kept in memory answer as the store would after every change made
// through the same instance: a rewrite, a delete, a clear and an expiry.
TEST(DiskCache, RememberedReadsFollowEveryChangeAndExpiry) {
  DiskCache c(freshDir("remember"));
  c.rememberReads(true);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<int64_t> want;  // what "k" reads after the change
  };
  const std::vector<Step> steps = {
      {"first write", [&] { c.set(Value("k"), Value(1)); }, 1},
      {"read again", [] {}, 1},
      {"rewrite", [&] { c.set(Value("k"), Value(2)); }, 2},
      {"delete", [&] { c.del(Value("k")); }, std::nullopt},
      {"write back", [&] { c.set(Value("k"), Value(3)); }, 3},
      {"clear", [&] { c.clear(); }, std::nullopt},
      {"short-lived write", [&] { c.set(Value("k"), Value(4), 0.03); }, 4},
      {"past its expiry", [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }, std::nullopt},
  };
  for (const Step& s : steps) {
    s.change();
    for (int read = 0; read < 2; ++read) {  // the first read may query, the second is kept
      std::optional<Value> got = c.get(Value("k"));
      ASSERT_EQ(got.has_value(), s.want.has_value()) << s.what;
      if (s.want) {
        EXPECT_EQ(got->asInt(), *s.want) << s.what;
      }
    }
  }
}

// A write the disk refuses (a full disk) raises either way. A store that
// remembers its values (reference data fetched again at will) answers the new
// value for the rest of its life, never the older one the disk still holds;
// any other store goes on answering what the disk holds.
// A batch is one transaction: every entry is kept, or none when a value
// cannot be encoded or the disk refuses any one of them.
TEST(DiskCache, ManyEntriesAreWrittenAllOrNone) {
  velk::Object handle;
  handle.ptr = std::make_shared<int>(1);
  handle.type = &typeid(int);
  struct Case {
    const char* name;
    bool handleInBatch;  // the last value is a program object
    bool refuseLast;     // the disk refuses the write of the last key
    bool kept;
  } cases[] = {{"written", false, false, true},
               {"a value that cannot be stored", true, false, false},
               {"the disk refuses the last write", false, true, false}};
  for (const Case& c : cases) {
    DiskCache store(freshDir(std::string("many-") + std::to_string(c.handleInBatch) + std::to_string(c.refuseLast)));
    store.set(Value("a"), Value("old"));
    if (c.refuseLast) {
      // Value("c") is stored as tag 6, length 1, "c".
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(store.databasePath().c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db,
                             "CREATE TRIGGER full_c BEFORE INSERT ON entries WHEN NEW.key = X'060163' "
                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    const std::vector<std::pair<Value, Value>> batch{
        {Value("a"), Value("new")}, {Value("b"), Value(2)}, {Value("c"), c.handleInBatch ? Value(handle) : Value(3)}};
    if (c.kept) {
      store.setMany(batch);
    } else if (c.handleInBatch) {
      EXPECT_THROW(store.setMany(batch), velk::CacheValueError) << c.name;
    } else {
      EXPECT_THROW(store.setMany(batch), velk::DiskCacheError) << c.name;
    }
    DiskCache again(store.directory());
    EXPECT_EQ(again.get(Value("a"))->asText(), c.kept ? "new" : "old") << c.name;
    EXPECT_EQ(again.contains(Value("b")), c.kept) << c.name;
    EXPECT_EQ(again.size(), c.kept ? 3u : 1u) << c.name;
    // The store goes on taking writes.
    store.set(Value("d"), Value(4));
    EXPECT_EQ(again.get(Value("d"))->asInt(), 4) << c.name;
  }
}

TEST(DiskCache, AWriteTheDiskRefusesRaisesAndARememberingStoreAnswersItsNewValue) {
  struct Case {
    const char* name;
    bool remember;
    int64_t answer;  // what "k" reads after the refused write of 2
  } cases[] = {{"remembering store", true, 2}, {"plain store", false, 1}};
  for (const Case& c : cases) {
    DiskCache store(freshDir(std::string("refused-") + (c.remember ? "remember" : "plain")));
    store.rememberReads(c.remember);
    store.set(Value("k"), Value(1), 3600.0);
    store.set(Value("other"), Value(1));
    ASSERT_EQ(store.get(Value("k"))->asInt(), 1) << c.name;
    korvane::testing::refuseWrites(store.databasePath());
    try {
      store.set(Value("k"), Value(2), 3600.0);
      ADD_FAILURE() << c.name << ": the refused write did not raise";
    } catch (const velk::DiskCacheError& e) {
      EXPECT_NE(std::string(e.what()).find("database or disk is full"), std::string::npos) << e.what();
    }
    for (int read = 0; read < 2; ++read) EXPECT_EQ(store.get(Value("k"))->asInt(), c.answer) << c.name;
    EXPECT_EQ(store.get(Value("other"))->asInt(), 1) << c.name;
    // The disk kept the older value: a new instance reads it.
    DiskCache again(store.directory());
    EXPECT_EQ(again.get(Value("k"))->asInt(), 1) << c.name;
  }
}

TEST(DiskCache, AnEntryThatNoLongerDecodesIsReportedForItsKey) {
  const std::string dir = freshDir("corrupt-entry");
  {
    DiskCache c(dir);
    c.set(Value("good"), Value("fine"));
    c.setRaw(velk::encodeValue(Value("bad")), std::string("\x63garbage", 8));
    c.setRaw(std::string("\x7f", 1), velk::encodeValue(Value(1)));  // a key that is no value
  }
  DiskCache c(dir);  // opening never fails on an entry
  EXPECT_EQ(c.get(Value("good"))->asText(), "fine");
  try {
    c.get(Value("bad"));
    FAIL() << "no error";
  } catch (const velk::CacheEntryError& e) {
    EXPECT_NE(std::string(e.what()).find("'bad'"), std::string::npos) << e.what();
    EXPECT_EQ(e.rawKey, velk::encodeValue(Value("bad")));
  }
  std::vector<std::string> seen;
  c.forEach([&](const DiskCache::Entry& e) {
    seen.push_back((e.key ? e.key->repr() : std::string("?")) + (e.error.empty() ? "" : " error"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"'good'", "'bad' error", "? error"}));
  EXPECT_TRUE(c.del(Value("bad")));
  EXPECT_TRUE(c.removeRaw(std::string("\x7f", 1)));
  EXPECT_EQ(c.size(), 1u);
}

// Bytes that read as a map keyed by a list are as undecodable as any other:
// the one entry error, so that a store with such an entry still opens.
TEST(DiskCache, AMapKeyedByAListIsAnEntryError) {
  const std::string mapWithListKey("\x09\x01\x09\x01\x07\x00\x00\x06", 8);
  EXPECT_THROW(velk::decodeValue(mapWithListKey), velk::CacheEntryError);
  const std::string dir = freshDir("list-key");
  {
    DiskCache c(dir);
    c.set(Value("good"), Value("fine"));
    c.setRaw(velk::encodeValue(Value("bad")), mapWithListKey);
  }
  DiskCache c(dir);
  std::vector<std::string> seen;
  c.forEach([&](const DiskCache::Entry& e) { seen.push_back(e.key->repr() + (e.error.empty() ? "" : " error")); });
  EXPECT_EQ(seen, (std::vector<std::string>{"'good'", "'bad' error"}));
  EXPECT_THROW(c.get(Value("bad")), velk::CacheEntryError);
}

TEST(DiskCache, ADamagedDatabaseFailsNamingItsPathAndIsLeftAlone) {
  const std::string dir = freshDir("damaged");
  std::string path;
  {
    DiskCache c(dir);
    for (int i = 0; i < 50; ++i) c.set(Value(i), Value(std::string(200, 'x')));
    path = c.databasePath();
  }
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
  };
  const Case cases[] = {
      {"not a database", [](const std::string& p) { std::ofstream(p, std::ios::trunc) << std::string(8192, 'z'); }},
      {"a page header overwritten",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096);  // the second page: the entries table
         f << std::string(64, '\x5a');
       }},
  };
  for (const auto& c : cases) {
    for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(path + tail);
    {
      DiskCache fresh(dir);  // a good file first
      for (int i = 0; i < 50; ++i) fresh.set(Value(i), Value(std::string(200, 'x')));
    }
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
    c.damage(path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream before;
    before << in.rdbuf();
    try {
      DiskCache broken(dir);
      FAIL() << c.what << ": opened";
    } catch (const velk::DiskCacheError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    std::ifstream again(path, std::ios::binary);
    std::stringstream after;
    after << again.rdbuf();
    EXPECT_EQ(before.str(), after.str()) << c.what << ": the file was changed";
  }
}

TEST(DiskCache, WritesOfOneProcessAreReadByTheNext) {
  const std::string dir = freshDir("restart");
  ASSERT_TRUE(ranInChild([&] {
    DiskCache c(dir);
    c.set(Value("group"), Value(velk::List{Value("AAPL"), Value("MSFT")}));
    c.set(Value(265598), Value(velk::Tuple{{Value("AAPL"), Value(dec("0.01"))}}), 90 * 86400.0);
    c.set(Value("gone"), Value(1), 0.001);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  DiskCache c(dir);
  EXPECT_EQ(c.get(Value("group"))->repr(), "['AAPL', 'MSFT']");
  EXPECT_EQ(c.get(Value(265598))->repr(), "('AAPL', Decimal('0.01'))");
  EXPECT_FALSE(c.contains(Value("gone")));
}

TEST(DiskCache, AKilledWriterLosesNothingItAcknowledged) {
  const std::string dir = freshDir("killed");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    DiskCache c(dir);
    for (int64_t i = 0;; ++i) {
      c.set(Value(i), Value("value " + std::to_string(i)));
      const int64_t ack = i;
      if (write(fds[1], &ack, sizeof ack) != sizeof ack) _exit(2);
    }
  }
  close(fds[1]);
  int64_t last = -1, ack = 0;
  while (last < 300 && read(fds[0], &ack, sizeof ack) == sizeof ack) last = ack;
  kill(pid, SIGKILL);
  // Acknowledgements already in the pipe count as well.
  while (read(fds[0], &ack, sizeof ack) == sizeof ack) last = ack;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  DiskCache c(dir);
  for (int64_t i = 0; i <= last; ++i) {
    auto v = c.get(Value(i));
    ASSERT_TRUE(v.has_value()) << "acknowledged write " << i << " of " << last << " lost";
    EXPECT_EQ(v->asText(), "value " + std::to_string(i));
  }
}
