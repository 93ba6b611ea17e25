// The memory-and-disk cache: directories, reload, memory-only reads,
// checkDisk, the destroy guard and the per-key fetch protocol.
#include "velk/dualcache.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "support/scratch.h"
#include "velk/dispatch.h"

using velk::DualCache;
using velk::Value;

namespace {

// Each scratch folder goes, with everything in it, when the test program ends.
std::string freshRoot(const std::string& tag) {
  static std::vector<std::unique_ptr<korvane::testing::ScopedTempDir>> made;
  made.push_back(std::make_unique<korvane::testing::ScopedTempDir>("fw-dual-" + tag));
  return made.back()->path;
}

std::vector<std::string> texts(const std::vector<Value>& vs) {
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.repr());
  return out;
}

}  // namespace

TEST(DualCache, DirectoryNames) {
  const std::string root = freshRoot("names");
  struct Case {
    std::string name, prefix, dir;
  };
  const std::vector<Case> cases = {
      {"Executed-Positions", root + "/positions-", root + "/positions-Executed-Positions"},
      {"a b c", root + "/cache-", root + "/cache-a-b-c"},
      {"demo", root + "/x", root + "/xdemo"},
  };
  for (const auto& c : cases) {
    DualCache cache(c.name, c.prefix);
    EXPECT_EQ(cache.directory(), c.dir);
    EXPECT_TRUE(std::filesystem::is_directory(c.dir));
  }
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root);
  {
    DualCache relative("demo");
    EXPECT_EQ(relative.directory(), "./cache-demo");
    EXPECT_EQ(relative.cacheName, "demo");
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/cache-demo"));
}

TEST(DualCache, ASecondObjectReloadsEverythingInOrder) {
  const std::string prefix = freshRoot("reload") + "/cache-";
  {
    DualCache first("store", prefix);
    first.set(Value("b"), Value(1));
    first.set(Value(velk::Tuple{{Value("AAPL"), Value("STK")}}), Value(velk::List{Value(1.5)}));
    first.set(Value(42), Value("rule"));
    first.set(Value("b"), Value(2));  // keeps its place
    DualCache second("store", prefix);
    EXPECT_EQ(texts(second.keys()), texts(first.keys()));
    EXPECT_EQ(texts(second.values()), texts(first.values()));
    EXPECT_EQ(second.at(Value("b")).asInt(), 2);
    EXPECT_TRUE(second.contains(Value(42)));
  }
  DualCache later("store", prefix);
  EXPECT_EQ(texts(later.keys()), (std::vector<std::string>{"'b'", "('AAPL', 'STK')", "42"}));
}

TEST(DualCache, WritesOfOneProcessAreLoadedByTheNext) {
  const std::string prefix = freshRoot("restart") + "/positions-";
  ASSERT_TRUE(korvane::testing::ranInChild([&] {
    DualCache c("Executed Positions", prefix);
    c.set(Value(1), Value(velk::Decimal::fromString("100.250")));
    c.set(Value(2), Value("gone soon"));
    c.erase(Value(2));
  }));
  DualCache c("Executed Positions", prefix);
  EXPECT_EQ(c.directory(), prefix + "Executed-Positions");
  EXPECT_EQ(texts(c.keys()), std::vector<std::string>{"1"});
  EXPECT_EQ(c.at(Value(1)).repr(), "Decimal('100.250')");
}

TEST(DualCache, ReadsComeFromMemoryUntilCheckDisk) {
  const std::string prefix = freshRoot("memory") + "/cache-";
  DualCache mine("shared", prefix);
  DualCache other("shared", prefix);
  other.set(Value("late"), Value("from disk"));
  EXPECT_THROW(mine.at(Value("late")), velk::KeyError);
  EXPECT_EQ(mine.get(Value("late"), Value("dflt")).asText(), "dflt");
  EXPECT_FALSE(mine.contains(Value("late")));
  EXPECT_EQ(mine.checkDisk(Value("late"))->asText(), "from disk");
  EXPECT_EQ(mine.at(Value("late")).asText(), "from disk");

  struct Falsy {
    const char* key;
    Value stored;
  };
  const Falsy falsy[] = {{"zero", Value(0)}, {"false", Value(false)}, {"empty", Value("")}, {"list", Value(velk::List{})}};
  for (const auto& f : falsy) {
    other.set(Value(f.key), f.stored);
    EXPECT_FALSE(mine.checkDisk(Value(f.key)).has_value()) << f.key;
    EXPECT_FALSE(mine.contains(Value(f.key))) << f.key;
  }
  EXPECT_FALSE(mine.checkDisk(Value("never")).has_value());
}

TEST(DualCache, DeleteClearAndRefusedValues) {
  const std::string prefix = freshRoot("delete") + "/cache-";
  DualCache c("d", prefix);
  DualCache other("d", prefix);
  other.set(Value("disk only"), Value(1));
  EXPECT_THROW(c.erase(Value("disk only")), velk::KeyError);
  EXPECT_TRUE(c.cacheDisk().contains(Value("disk only")));  // untouched

  c.set(Value("k"), Value(1));
  c.cacheDisk().del(Value("k"));
  EXPECT_THROW(c.erase(Value("k")), velk::KeyError);  // memory entry already gone
  EXPECT_FALSE(c.contains(Value("k")));

  velk::Object o;
  o.ptr = std::make_shared<int>(3);
  o.type = &typeid(int);
  c.set(Value("obj"), Value("before"));
  EXPECT_THROW(c.set(Value("obj"), Value(o)), velk::CacheValueError);
  EXPECT_EQ(c.at(Value("obj")).asText(), "before");  // both layers unchanged
  EXPECT_EQ(c.cacheDisk().get(Value("obj"))->asText(), "before");

  velk::runUntilComplete(c.lock(Value("busy")));
  c.clear();
  EXPECT_EQ(c.memorySize(), 0u);
  EXPECT_TRUE(c.cacheDisk().empty());
  EXPECT_EQ(c.events.count(Value("busy")), 1u);
}

TEST(DualCache, AnUnreadableStoredEntryFailsConstructionNamingThePath) {
  const std::string prefix = freshRoot("corrupt") + "/cache-";
  std::string path;
  {
    DualCache c("bad", prefix);
    c.set(Value("ok"), Value(1));
    c.cacheDisk().setRaw(velk::encodeValue(Value("broken")), "\x63");
    path = c.cacheDisk().databasePath();
  }
  try {
    DualCache again("bad", prefix);
    FAIL() << "constructed";
  } catch (const velk::DiskCacheError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("'broken'"), std::string::npos) << e.what();
  }
  velk::DiskCache raw(prefix + "bad");
  EXPECT_EQ(raw.size(), 2u);  // nothing was removed
}

TEST(DualCache, DestroyRemovesTheDirectoryButNotGuardedOnes) {
  const std::string root = freshRoot("destroy");
  {
    DualCache c("temp", root + "/positions-");
    c.set(Value(1), Value(2));
    c.destroy();
    EXPECT_FALSE(std::filesystem::exists(root + "/positions-temp"));
    EXPECT_EQ(c.at(Value(1)).asInt(), 2);  // memory is left alone
  }
  const std::string home = root + "/home";
  std::filesystem::create_directories(home);
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome ? savedHome : "";
  setenv("HOME", home.c_str(), 1);
  struct Case {
    std::string name, prefix;
  };
  // The home directory as written and as a path that leads to it.
  const std::vector<Case> guarded = {{"home", root + "/"}, {"", home + "/"}, {".", home + "/"}};
  for (const auto& g : guarded) {
    DualCache c(g.name, g.prefix);
    EXPECT_THROW(c.destroy(), velk::AssertionError) << c.directory();
    EXPECT_TRUE(std::filesystem::exists(home));
  }
  if (savedHome)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(DualCache, LockLockedAndUnlock) {
  const std::string prefix = freshRoot("lock") + "/cache-";
  DualCache c("locks", prefix);
  auto main = [](DualCache* c) -> velk::Awaitable<void> {
    bool otherRan = false;
    auto other = [](bool* ran) -> velk::Awaitable<void> {
      *ran = true;
      co_return;
    };
    velk::Task t = velk::spawn("other", other(&otherRan));
    co_await c->lock(Value("k"));  // free: registers without giving way
    co_await c->locked(Value("free"));
    EXPECT_FALSE(otherRan);
    EXPECT_EQ(c->events.count(Value("k")), 1u);

    std::vector<std::string> log;
    auto waiter = [](DualCache* c, std::vector<std::string>* log, bool viaLock) -> velk::Awaitable<void> {
      if (viaLock)
        co_await c->lock(Value("k"));
      else
        co_await c->locked(Value("k"));
      log->push_back(viaLock ? "lock" : "locked");
    };
    velk::Task w1 = velk::spawn("w1", waiter(c, &log, false));
    velk::Task w2 = velk::spawn("w2", waiter(c, &log, true));
    co_await velk::sleep(0.005);
    EXPECT_TRUE(log.empty());
    c->unlock(Value("k"));
    EXPECT_EQ(c->events.count(Value("k")), 0u);
    co_await w1.join();
    co_await w2.join();
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(c->events.count(Value("k")), 0u);  // lock on a registered key does not register again
    c->unlock(Value("never"));
    co_await t.join();
  };
  velk::runUntilComplete(main(&c));
}

// Two tasks follow the fetch protocol for one key: one fetch happens and the
// other task finds the entry in memory when it resumes.
TEST(DualCache, FetchProtocolFetchesOnce) {
  const std::string prefix = freshRoot("fetch") + "/cache-";
  DualCache c("rules", prefix);
  int fetches = 0;
  auto fetchOnce = [](DualCache* c, int* fetches, Value key) -> velk::Awaitable<Value> {
    co_await c->locked(key);
    if (const Value* v = c->find(key); v && v->truthy()) co_return *v;
    if (auto v = c->checkDisk(key)) co_return *v;
    co_await c->lock(key);
    ++*fetches;
    co_await velk::sleep(0.01);  // the broker round trip
    c->set(key, Value("rule 26"));
    c->unlock(key);
    co_return c->at(key);
  };
  auto main = [](DualCache* c, int* fetches, decltype(fetchOnce) fetch) -> velk::Awaitable<void> {
    std::vector<velk::Awaitable<Value>> parts;
    parts.push_back(fetch(c, fetches, Value(26)));
    parts.push_back(fetch(c, fetches, Value(26)));
    std::vector<Value> got = co_await velk::gather(std::move(parts));
    EXPECT_EQ(got[0].asText(), "rule 26");
    EXPECT_EQ(got[1].asText(), "rule 26");
  };
  velk::runUntilComplete(main(&c, &fetches, fetchOnce));
  EXPECT_EQ(fetches, 1);
}
