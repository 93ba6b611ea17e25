// A trader's order beside bulk work, on a real session and the in-process
// fake gateway under the test clock (so the broker's pacing, 45 messages a
// second, passes virtually and exactly): a buy sent half a second into a
// 1,000-symbol lookup answers as fast as the same buy alone, every message
// on its path leaving in the orders lane, while the bulk work never fills
// more of a window than it may.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "tws/ib.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/loop.h"
#include "velk/value.h"

using korvane::testing::CommandSession;
using korvane::testing::pumpUntil;
using velk::Value;

namespace {

korvane::testing::LiveSessionOptions buyScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  return o;
}

velk::Awaitable<void> runInBackground(CommandSession* s, std::string line) {
  try {
    co_await s->live.session->dispatch->runop("qsave", std::move(line), &s->state);
  } catch (const std::exception&) {
  }
}

struct TimedBuy {
  double seconds = 0;  // on the test clock
  Value answer;
  tws::Client::LaneStats orders;
  bool bulkDone = false;  // whether the bulk command had ended when the buy answered
  std::size_t bulkSent = 0;
};

// A buy of an instrument the session does not know yet (its lookup, its
// contract details and market rule, then the placement), on a fresh session,
// sent half a second into a qsave of a thousand unknown symbols or alone.
TimedBuy timedBuy(bool besideBulk) {
  CommandSession s(buyScenario());
  s.gateway().holdFills(true);
  tws::Client& client = s.session().ib->client;
  velk::TestClock clock;
  std::optional<velk::Task> bulk;
  if (besideBulk) {
    std::string symbols;
    for (int i = 0; i < 1000; ++i) symbols += " ZZ" + std::to_string(i);
    bulk = velk::spawn("qsave", runInBackground(&s, "bulkgroup" + symbols));
  }
  velk::runUntilComplete(velk::sleep(0.5));
  const double start = velk::monoSeconds();
  velk::RunResult r = s.run("buy MSFT 1 LMT @ 370.00");
  TimedBuy out;
  out.seconds = velk::monoSeconds() - start;
  out.answer = r.value;
  out.orders = client.laneStats(tws::Lane::Orders);
  out.bulkDone = bulk && bulk->done();
  out.bulkSent = client.laneStats(tws::Lane::Bulk).sent;
  EXPECT_EQ(r.status, velk::RunResult::Status::Ran) << r.message;
  if (bulk) {
    bulk->cancel();
    pumpUntil([&] { return bulk->done(); }, 5);
  }
  return out;
}

int64_t orderIdOf(const Value& v) {
  if (v.kind() != Value::Kind::Map) return 0;
  const Value* order = v.asMap().find(Value("order"));
  return order ? order->asMap().at(Value("orderId")).asInt() : 0;
}

TEST(OrderPacing, ABuyBesideAThousandSymbolLookupAnswersAsFastAsAlone) {
  const TimedBuy alone = timedBuy(false);
  const TimedBuy beside = timedBuy(true);
  ASSERT_NE(orderIdOf(alone.answer), 0) << alone.answer.repr();
  ASSERT_NE(orderIdOf(beside.answer), 0) << beside.answer.repr();
  // The bulk work was under way all along, most of its lookups still to come.
  EXPECT_FALSE(beside.bulkDone);
  EXPECT_GT(beside.bulkSent, 0u);
  EXPECT_LT(beside.bulkSent, 200u);
  // It waits for no window at all: waiting for the next one, half a second
  // away when it was sent, would make it 0.5 s slower.
  EXPECT_LT(beside.seconds - alone.seconds, 0.25) << "alone " << alone.seconds << " s, beside " << beside.seconds;
  // Its lookup, contract details, market rule and placement went in the
  // orders lane and none of them waited for a window.
  EXPECT_GE(beside.orders.sent, 4u);
  EXPECT_LT(beside.orders.longestWait, std::chrono::milliseconds(100));
}

// A bulk lookup of a thousand symbols sends at most 35 messages in any
// second, its pace within the broker's 45.
TEST(OrderPacing, BulkWorkSendsAtMostItsShareOfEveryWindow) {
  CommandSession s(buyScenario());
  tws::Client& client = s.session().ib->client;
  velk::TestClock clock;
  clock.advance(2);
  std::string symbols;
  for (int i = 0; i < 1000; ++i) symbols += " ZZ" + std::to_string(i);
  velk::Task bulk = velk::spawn("qsave", runInBackground(&s, "bulkgroup" + symbols));
  // The seconds counted fall between the instants the pacing sends at.
  velk::runUntilComplete(velk::sleep(0.25));
  std::size_t before = client.laneStats(tws::Lane::Bulk).sent;
  for (int second = 0; second < 5; ++second) {
    velk::runUntilComplete(velk::sleep(1.0));
    const std::size_t now = client.laneStats(tws::Lane::Bulk).sent;
    EXPECT_LE(now - before, 35u) << "second " << second;
    EXPECT_GE(now - before, 30u) << "second " << second;  // and it keeps going
    before = now;
  }
  bulk.cancel();
  pumpUntil([&] { return bulk.done(); }, 5);
}

}  // namespace
