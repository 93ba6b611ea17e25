// The prequalify command on the fake gateway's option chains, on a test
// clock fixed at 10:00 US/Eastern on Friday 2026-12-18; the chain holds the
// expirations 20261218 (3 strikes), 20261224 (2) and 20270115 (3).
#include "cmds/quotes/prequalify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <date/tz.h>

#include "app/contracts/contracts_qualify.h"
#include "support/full_disk.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/unicode.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

constexpr int kContractData = tws::out::REQ_CONTRACT_DATA;

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh) {
  return date::make_zoned("US/Eastern", date::local_days{date::year{y} / m / d} + std::chrono::hours(hh)).get_sys_time();
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

struct PrequalifySession {
  CommandSession s{quotesScenario()};
  velk::TestClock clock{eastern(2026, 12, 18, 10)};
};

TEST(StrikeCode, RoundedToWholeThousandths) {
  const std::pair<double, const char*> cases[] = {{5000, "05000000"}, {2.5, "00002500"},   {0.5, "00000500"},
                                                  {100000, "100000000"}, {32.3, "00032300"}, {2.01, "00002010"},
                                                  {152.5, "00152500"}, {110.5, "00110500"}};
  for (const auto& [strike, code] : cases) EXPECT_EQ(cmds::strikeCode(strike), code) << strike;
}

TEST(Prequalify, QualifiesTheExpirationsInsideTheWindow) {
  struct Case {
    std::string args;
    std::vector<std::string> qualified;  // "[NVDA :: date] Qualifying N contracts (overwrite: X)..."
  };
  const Case cases[] = {
      {"nvda 6", {"[NVDA :: 20261218] Qualifying 6 contracts (overwrite: False)...",
                  "[NVDA :: 20261224] Qualifying 4 contracts (overwrite: False)..."}},
      {"NVDA 0", {"[NVDA :: 20261218] Qualifying 6 contracts (overwrite: False)..."}},
      {"NVDA 5", {"[NVDA :: 20261218] Qualifying 6 contracts (overwrite: False)..."}},
      {"NVDA -1", {}},
      {"NVDA", {"[NVDA :: 20261218] Qualifying 6 contracts (overwrite: False)...",
                "[NVDA :: 20261224] Qualifying 4 contracts (overwrite: False)..."}},
      {"NVDA 28 0 yes", {"[NVDA :: 20261218] Qualifying 6 contracts (overwrite: True)...",
                         "[NVDA :: 20261224] Qualifying 4 contracts (overwrite: True)...",
                         "[NVDA :: 20270115] Qualifying 6 contracts (overwrite: True)..."}},
  };
  for (const auto& c : cases) {
    PrequalifySession p;
    velk::log::Capture cap;
    const velk::RunResult r = p.s.run("prequalify " + c.args);
    ASSERT_TRUE(r.ran()) << c.args << ": " << r.message;
    EXPECT_TRUE(r.value.isNone());
    std::vector<std::string> got;
    for (const auto& t : cap.texts())
      if (t.find("] Qualifying ") != std::string::npos && t.find(" contracts (overwrite: ") != std::string::npos)
        got.push_back(t.substr(t.find("[NVDA ::"), t.find("...") + 3 - t.find("[NVDA ::")));
    EXPECT_EQ(got, c.qualified) << c.args;
    EXPECT_EQ(korvane::testing::countLines(cap, "[NVDA] Qualifying contracts for dates between 2026-12-18 and "), 1u)
        << c.args;
    // Every qualified put and call is in the contract cache.
    EXPECT_EQ(p.s.session().conIdCache->contains(Value(700000001)), !c.qualified.empty()) << c.args;
    EXPECT_TRUE(p.s.live.frames(tws::out::PLACE_ORDER).empty());
  }
}

TEST(Prequalify, CachedContractsAreNotAskedAgainUnlessOverwritten) {
  PrequalifySession p;
  ASSERT_TRUE(p.s.run("prequalify NVDA 6").ran());
  size_t from = p.s.live.mark();
  ASSERT_TRUE(p.s.run("prequalify NVDA 6").ran());
  EXPECT_TRUE(p.s.live.frames(kContractData, from).empty());
  from = p.s.live.mark();
  velk::log::Capture cap;
  ASSERT_TRUE(p.s.run("prequalify NVDA 6 no yes").ran());
  EXPECT_EQ(p.s.live.frames(kContractData, from).size(), 10u);
  // "no" is a word, so verbose is on: each expiration's result list is logged.
  EXPECT_EQ(korvane::testing::countLines(cap, "Option(conId=7000000"), 2u);
}

// On a full disk an overwrite still asks the broker, and the contract cache
// answers the broker's new contract for the rest of the session, not the
// older one the disk keeps.
TEST(Prequalify, AnOverwriteOnAFullDiskServesTheNewAnswer) {
  PrequalifySession p;
  ASSERT_TRUE(p.s.run("prequalify NVDA 6").ran());
  velk::DiskCache& cache = *p.s.session().conIdCache;
  const std::optional<Value> fresh = cache.get(Value(700000001));
  ASSERT_TRUE(fresh);
  const tws::Contract answer = app::contractFromValue(*fresh);
  tws::Contract stale = answer;
  stale.primaryExchange = "STALE";
  cache.set(Value(700000001), app::contractToValue(stale), 86400.0);
  korvane::testing::refuseWrites(cache.databasePath());

  velk::log::Capture cap(velk::log::WARNING);
  const size_t from = p.s.live.mark();
  ASSERT_TRUE(p.s.run("prequalify NVDA 6 0 yes").ran());
  EXPECT_EQ(p.s.live.frames(kContractData, from).size(), 10u);
  EXPECT_GE(korvane::testing::countLines(cap, "not kept on disk"), 1u);
  const std::optional<Value> served = cache.get(Value(700000001));
  ASSERT_TRUE(served);
  EXPECT_EQ(app::contractFromValue(*served).primaryExchange, answer.primaryExchange);
  // The disk still holds the older answer: a later session asks the broker again.
  EXPECT_EQ(app::contractFromValue(*velk::DiskCache(cache.directory()).get(Value(700000001))).primaryExchange, "STALE");
}

// Nothing to qualify: the run answers chain's reason (a fetch that failed,
// a symbol without options, a symbol chain takes as its flag word).
TEST(Prequalify, NoChainIsARefusal) {
  PrequalifySession p;
  p.s.gateway().withholdReplies(kContractData, true);
  const velk::RunResult failed = p.s.run("prequalify NVDA 6", 400);
  EXPECT_EQ(failed.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(failed.message, "Could not fetch the option chain for NVDA: no answer within 180 seconds");
  p.s.gateway().withholdReplies(kContractData, false);
  const velk::RunResult none = p.s.run("prequalify AMZN");
  EXPECT_EQ(none.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(none.message, "No option chain found for: AMZN");
  for (const char* word : {"PREVIEW", "refresh"}) {
    const size_t from = p.s.live.mark();
    const velk::RunResult r = p.s.run(std::string("prequalify ") + word);
    EXPECT_EQ(r.status, velk::RunResult::Status::Failed) << word;
    EXPECT_NE(r.message.find(velk::pyUpper(word)), std::string::npos) << r.message;
    EXPECT_TRUE(p.s.live.frames(kContractData, from).empty()) << word;
  }
  EXPECT_EQ(p.s.run("prequalify").status, velk::RunResult::Status::Invalid);
  EXPECT_EQ(p.s.run("prequalify NVDA x").status, velk::RunResult::Status::Invalid);
}

}  // namespace
