// The evict command on a real session and the in-process fake gateway: which
// positions are closed, with which side, size and order type, the delta
// filter, and the refusals that send nothing for any position.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"

using korvane::testing::CommandSession;
using korvane::testing::pumpUntil;
using velk::Value;

namespace {

constexpr int kAapl = 265598;    // long 100
constexpr int kEs = 495512563;   // long 2 ESH4
constexpr int kCall = 682004041; // short 2 ESH4 C4800, delta 0.4612
constexpr int kAaplCall = 676393112;  // long 1, no greeks ever arrive

korvane::testing::LiveSessionOptions evictScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "evict.json";
  return o;
}

struct Sent {
  std::string action;
  double qty = 0;
  std::string type;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << s.action << " " << s.qty << " " << s.type; }

// A record's fields as a map (the buy result holds the order and contract
// as maps or as records).
const velk::Map& fieldsOf(const Value& rec, Value& keep) {
  if (rec.kind() == Value::Kind::Map) return rec.asMap();
  keep = rec.asObject().fields(rec.asObject().ptr);
  return keep.asMap();
}

// The answer's closed positions as contract id -> order id of the buy's
// order, or -1 for a position whose buy refused.
std::map<int, int> answered(const Value& answer) {
  std::map<int, int> out;
  if (answer.kind() != Value::Kind::Map) return out;
  const Value* positions = answer.asMap().findText("positions");
  if (!positions) return out;
  for (const Value& row : positions->asList()) {
    const Value* result = row.asMap().findText("result");
    if (!result || result->kind() != Value::Kind::Map) {
      out[-static_cast<int>(out.size()) - 1] = -1;
      continue;
    }
    Value c, o;
    const int conId = static_cast<int>(fieldsOf(*result->asMap().findText("contract"), c).findText("conId")->asInt());
    out[conId] = static_cast<int>(fieldsOf(*result->asMap().findText("order"), o).findText("orderId")->asInt());
  }
  return out;
}

// The gateway's new orders as contract id -> order id.
std::map<int, int> placedIds(CommandSession& s) {
  s.live.settle();
  std::map<int, int> out;
  for (const auto& r : s.gateway().report().placements)
    if (!r.whatIf) out.emplace(r.contract.conId, r.orderId);
  return out;
}

class EvictTest : public ::testing::Test {
 protected:
  EvictTest() : s(evictScenario()) {}

  // Waits until the account's positions are known.
  void SetUp() override {
    ASSERT_TRUE(pumpUntil([&] { return s.session().ib->portfolio().size() >= 4; }, 10));
  }

  // The new orders the gateway received, by contract id.
  std::map<int, Sent> sent() {
    s.live.settle();
    std::map<int, Sent> out;
    for (const auto& r : s.gateway().report().placements)
      if (!r.whatIf) out.emplace(r.contract.conId, Sent{r.action, r.totalQuantity, r.orderType});
    return out;
  }

  velk::RunResult run(const std::string& line) { return s.run(line, 60); }

  CommandSession s;
};

// Every position is closed whole by its own buy; a future keeps its
// month (it is named as a future, not read as a stock).
TEST_F(EvictTest, AllPositionsCloseWithTheOppositeSide) {
  velk::RunResult r = run("evict * -1 0 MKT");
  ASSERT_EQ(r.status, velk::RunResult::Status::Ran);
  // The answer holds each position's buy: the very orders the gateway got.
  EXPECT_EQ(answered(r.value), placedIds(s)) << r.value.repr();
  EXPECT_EQ(answered(r.value).size(), 4u) << r.value.repr();
  const std::map<int, Sent> want{{kAapl, {"SELL", 100, "MKT"}},
                                 {kEs, {"SELL", 2, "MKT"}},
                                 {kCall, {"BUY", 2, "MKT"}},
                                 {kAaplCall, {"SELL", 1, "MKT"}}};
  EXPECT_EQ(sent(), want);
}

TEST(EvictSelection, PatternsQuantitiesDeltasAndAlgorithms) {
  struct Case {
    const char* line;
    std::map<int, Sent> want;
    bool matched = true;  // a position matched the name (else the run is refused)
  } cases[] = {
      {"evict AAPL 50 0 MKT", {{kAapl, {"SELL", 50, "MKT"}}}},
      {"evict AAPL 500 0 MKT", {{kAapl, {"SELL", 100, "MKT"}}}},  // at most the position
      {"evict AAPL -0.5 0 MKT", {{kAapl, {"SELL", 0.5, "MKT"}}}},
      {"evict /ESH* -1 0 MKT", {{kEs, {"SELL", 2, "MKT"}}, {kCall, {"BUY", 2, "MKT"}}}},
      {"evict ESH4 -1 0 MKT LMT", {{kEs, {"SELL", 2, "MKT"}}}},  // only the first algorithm word counts
      {"evict ESH4", {{kEs, {"SELL", 2, "MKT PRT"}}}},           // a future's own algorithm
      {"evict ES", {}, false},                                    // no wildcard: the whole name
      {"evict esh4*", {}, false},                                 // letter case counts
      {"evict ESH4C4800 -1 0.4612 MKT", {{kCall, {"BUY", 2, "MKT"}}}},  // |delta| equal to the bound
      {"evict ESH4C4800 -1 0.47 MKT", {}},
  };
  // Each case on a fresh session: closing changes the positions.
  for (const Case& c : cases) {
    CommandSession fresh(evictScenario());
    ASSERT_TRUE(pumpUntil([&] { return fresh.session().ib->portfolio().size() >= 4; }, 10));
    fresh.gateway().holdFills(true);
    velk::RunResult r = fresh.run(c.line, 60);
    ASSERT_EQ(r.status, c.matched ? velk::RunResult::Status::Ran : velk::RunResult::Status::Failed) << c.line;
    if (c.matched)
      EXPECT_EQ(answered(r.value), placedIds(fresh)) << c.line << ": " << r.value.repr();
    else
      EXPECT_TRUE(r.value.isNone()) << c.line;
    fresh.live.settle();
    std::map<int, Sent> got;
    for (const auto& p : fresh.gateway().report().placements)
      if (!p.whatIf) got.emplace(p.contract.conId, Sent{p.action, p.totalQuantity, p.orderType});
    EXPECT_EQ(got, c.want) << c.line;
  }
}

TEST_F(EvictTest, NothingMatchedOrFilteredSendsNothing) {
  velk::log::Capture cap;
  const velk::RunResult none = run("evict MSFT");
  EXPECT_TRUE(none.value.isNone());
  EXPECT_EQ(none.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(none.message, "No contracts found for: MSFT");
  EXPECT_EQ(korvane::testing::countLines(cap, "No contracts found for: MSFT"), 1u);
  const Value filtered = run("evict ESH4C* -1 0.5").value;  // |0.4612| < 0.5
  ASSERT_EQ(filtered.kind(), Value::Kind::Map) << filtered.repr();
  EXPECT_TRUE(filtered.asMap().findText("positions")->asList().empty()) << filtered.repr();
  EXPECT_TRUE(sent().empty());
  // The filter keeps the future (its model delta is 1) and skips the call.
  const Value kept = run("evict ESH4* -1 0.5 MKT").value;
  const std::map<int, Sent> want{{kEs, {"SELL", 2, "MKT"}}};
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(answered(kept), placedIds(s)) << kept.repr();
}

// The answer's row for the position named `name`, or null.
const velk::Map* rowFor(const Value& answer, const std::string& name) {
  if (answer.kind() != Value::Kind::Map) return nullptr;
  const Value* positions = answer.asMap().findText("positions");
  if (!positions) return nullptr;
  for (const Value& row : positions->asList())
    if (row.asMap().findText("symbol")->asText() == name) return &row.asMap();
  return nullptr;
}

// A buy that refuses its order is answered as that position's error; when no
// position placed an order the run could not do what was asked, and says so.
TEST_F(EvictTest, ARefusedBuyIsThatPositionsError) {
  const velk::RunResult r = run("evict AAPL -1 0 NOSUCHALGO");
  ASSERT_EQ(r.status, velk::RunResult::Status::Failed) << r.value.repr();
  EXPECT_NE(r.message.find("[AAPL] No order was placed: AAPL: "), std::string::npos) << r.message;
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(r.value.kind(), Value::Kind::Map) << r.value.repr();
  const velk::List& rows = r.value.asMap().findText("positions")->asList();
  ASSERT_EQ(rows.size(), 1u) << r.value.repr();
  const velk::Map& row = rows[0].asMap();
  EXPECT_EQ(row.findText("symbol")->asText(), "AAPL");
  EXPECT_EQ(row.findText("quantity")->asFloat(), -100.0);
  EXPECT_EQ(row.findText("algo")->asText(), "NOSUCHALGO");
  EXPECT_EQ(row.findText("result"), nullptr);
  ASSERT_NE(row.findText("error"), nullptr) << r.value.repr();
  EXPECT_FALSE(row.findText("error")->asText().empty());
}

// evict run as a task of its own, as a request is: its answer is not read.
velk::Awaitable<void> evictTask(CommandSession* s, std::string args) {
  velk::RunResult r = co_await s->live.session->dispatch->runop("evict", std::move(args), &s->state);
  (void)r;
}

// A buy that raises (the broker never answers the lookup of its instrument)
// is that position's error. The other positions' buys go on, and the answer
// keeps the ids of their working orders: a retry must not sell them twice.
TEST_F(EvictTest, AFailingBuyLeavesTheOtherPositionsOrdersInTheAnswer) {
  ASSERT_TRUE(pumpUntil([&] { return !s.session().restoringQuotes(); }, 10));
  s.live.settle();
  s.gateway().holdFills(true);
  s.gateway().withholdDetails(kEs);

  // While the buy waits for the lookup, a cancellation of evict itself (a
  // stop, taskcancel) ends it as cancelled, not as an answer.
  auto lookups = [&] {
    size_t n = 0;
    for (const auto& f : s.gateway().received()) n += f.msgId == tws::out::REQ_CONTRACT_DATA ? 1 : 0;
    return n;
  };
  const size_t lookupsBefore = lookups();
  velk::Task cancelled = velk::spawn("evict", evictTask(&s, "ESH4 -1 0 MKT"));
  ASSERT_TRUE(pumpUntil([&] { return lookups() > lookupsBefore; }));
  cancelled.cancel();
  ASSERT_TRUE(pumpUntil([&] { return cancelled.done(); }));
  EXPECT_TRUE(cancelled.cancelled());

  velk::TestClock clock;

  const velk::RunResult r = run("evict * -1 0 MKT");
  ASSERT_EQ(r.status, velk::RunResult::Status::Ran) << r.message;
  std::map<int, int> placed = placedIds(s);
  EXPECT_EQ(placed.count(kEs), 0u);
  EXPECT_EQ(placed.size(), 3u) << r.value.repr();
  std::map<int, int> ids = answered(r.value);
  std::erase_if(ids, [](const auto& row) { return row.first < 0; });  // the failed row
  EXPECT_EQ(ids, placed) << r.value.repr();
  const velk::Map* failed = rowFor(r.value, "/ESH4");
  ASSERT_NE(failed, nullptr) << r.value.repr();
  EXPECT_EQ(failed->findText("result"), nullptr);
  ASSERT_NE(failed->findText("error"), nullptr) << r.value.repr();
  EXPECT_FALSE(failed->findText("error")->asText().empty());
  EXPECT_EQ(failed->findText("quantity")->asFloat(), -2.0);

  // Only the failing position: nothing was placed, and the answer says why.
  const velk::RunResult alone = run("evict ESH4 -1 0 MKT");
  EXPECT_EQ(alone.status, velk::RunResult::Status::Failed) << alone.value.repr();
  EXPECT_NE(alone.message.find("[ESH4] No order was placed: /ESH4: "), std::string::npos) << alone.message;
  ASSERT_NE(rowFor(alone.value, "/ESH4"), nullptr) << alone.value.repr();
  EXPECT_EQ(placedIds(s).count(kEs), 0u);
}

TEST_F(EvictTest, BadArgumentsRunNothing) {
  for (const char* line : {"evict AAPL 0", "evict AAPL -5", "evict AAPL 50 MID", "evict AAPL -1 1.5"}) {
    velk::RunResult r = run(line);
    EXPECT_TRUE(r.value.isNone()) << line;
  }
  EXPECT_TRUE(sent().empty());
}

// One unusable quote ends the run before any position is closed.
TEST_F(EvictTest, AZeroBidStopsEveryClose) {
  tws::Contract c = s.live.qualified(tws::Stock("AAPL", "SMART", "USD"));
  s.session().addQuoteFromContract(c);
  s.live.settle();
  s.gateway().injectTick(kAapl, fakegw::tick::BID, 0, 0);
  ASSERT_TRUE(pumpUntil([&] {
    auto q = s.session().currentQuote(*app::lookupKey(c), false);
    return !app::isSet(q.first);
  }, 5));
  EXPECT_ANY_THROW(run("evict * -1 0 MKT"));
  EXPECT_TRUE(sent().empty());
}

// An option whose greeks never arrive: the filter gives up with an error
// naming it instead of waiting for ever, and nothing is sent for any
// position, not even those examined before it.
TEST_F(EvictTest, NoDeltaEndsTheRunBeforeAnyBuy) {
  velk::TestClock clock;
  try {
    run("evict * -1 0.3 MKT");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("No model delta"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(sent().empty());
}

}  // namespace
