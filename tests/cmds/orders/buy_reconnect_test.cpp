// A walked buy across a lost broker connection, on the service's whole
// start-up (its reconnect loop and start-up market data): the walk's quote
// is subscribed again, the walk follows its order to the records the
// reconnect builds and goes on with the same orders, and a placement whose
// answer never came is seen live after the reconnect.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "cmds/orders/buy.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/value.h"

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

namespace {

constexpr int kMsft = 272093;  // not held; not among the start-up quotes

constexpr const char* kStep = "Submitting order update to:";

korvane::testing::LiveSessionOptions reconnectingScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  o.prepare = true;  // the reconnect loop and the start-up market data run
  return o;
}

class WalkReconnectTest : public ::testing::Test {
 protected:
  WalkReconnectTest() : s(reconnectingScenario()) {
    s.gateway().holdFills(true);
    // The start-up market data has saved its snapshot before MSFT is added.
    korvane::testing::pumpUntil([&] { return !s.session().restoringQuotes(); }, 10);
  }
  ~WalkReconnectTest() override {
    if (!task) return;
    task->cancel();
    korvane::testing::pumpUntil([&] { return task->done(); }, 5);
  }

  void quote(double bid, double ask) {
    tws::Contract c = s.live.qualified(tws::Stock("MSFT", "SMART", "USD"));
    key = s.session().addQuoteFromContract(c);
    s.live.settle();
    s.gateway().injectTick(kMsft, fakegw::tick::BID, bid, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, ask, 10);
    ASSERT_TRUE(korvane::testing::pumpUntil([&] {
      const app::ITicker* t = s.session().hostTicker(key);
      return t && t->quote().bid == bid && t->quote().ask == ask;
    }, 10));
  }

  void start(const std::string& args) {
    auto work = [](CommandSession* s, std::string a, std::optional<velk::RunResult>* out,
                   std::string* failure) -> velk::Awaitable<void> {
      try {
        *out = co_await s->live.session->dispatch->runop("buy", std::move(a), &s->state);
      } catch (const std::exception& e) {
        *failure = e.what();
      }
    };
    task = std::make_unique<velk::Task>(velk::spawn("walk", work(&s, args, &result, &failure)));
  }

  bool until(const std::function<bool()>& done, double seconds = 30) {
    return korvane::testing::pumpUntil(done, seconds, 0.002);
  }

  // Drops every connection and waits until the session is connected again
  // and its quotes are back.
  void dropAndReconnect() {
    const int64_t before = s.session().connections;
    s.gateway().dropConnections();
    ASSERT_TRUE(until([&] {
      return s.session().connections > before && !s.session().reconnecting() && !s.session().restoringQuotes();
    })) << debugLines();
  }

  bool msftSubscribed() {
    for (const auto& m : s.gateway().report().marketData)
      if (m.conId == kMsft) return true;
    return false;
  }

  // The orders the gateway keeps for this session's client.
  size_t ownOrders() {
    size_t n = 0;
    for (const auto& o : s.gateway().report().orders) n += o.clientId == s.session().clientId;
    return n;
  }

  std::vector<fakegw::OrderRecord> placements() {
    std::vector<fakegw::OrderRecord> out;
    for (const auto& r : s.gateway().report().placements)
      if (!r.whatIf) out.push_back(r);
    return out;
  }

  size_t lines(const std::string& text) const { return countLines(cap, text); }
  std::string debugLines() const {
    std::string out = failure + "\n";
    out += result ? "result: " + result->value.repr() + "\n" : "";
    for (const auto& t : cap.texts())
      if (t.find("Waiting") == std::string::npos) out += t.substr(0, 300) + "\n";
    return out;
  }

  const velk::Map& answer() const { return result->value.asMap(); }
  std::string answerStatus() const {
    return answer().find(Value("status"))->asMap().find(Value("status"))->asText();
  }

  CommandSession s;
  velk::log::Capture cap{velk::log::INFO};
  app::LookupKey key;
  std::optional<velk::RunResult> result;
  std::string failure;
  std::unique_ptr<velk::Task> task;
};

// A drop in the middle of a walked bracket: MSFT (live, never in a snapshot)
// is subscribed again and that is logged once, the walk goes on re-pricing
// the same three orders and ends with the fill; no order is placed twice.
TEST_F(WalkReconnectTest, ADropMidWalkRestoresTheQuoteAndTheWalkGoesOn) {
  quote(1.00, 2.00);
  start("MSFT 100 AF @ live +10% -10%");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
  const int entryId = placements()[0].orderId;

  cap.clear();
  dropAndReconnect();
  EXPECT_TRUE(msftSubscribed());
  EXPECT_EQ(lines("[quotes] Restored 1 quote(s) live before reconnecting: MSFT"), 1u) << debugLines();
  ASSERT_FALSE(result.has_value()) << debugLines();

  // The walk steps again after the reconnect, on the order it had.
  const size_t sent = placements().size();
  ASSERT_TRUE(until([&] { return placements().size() >= sent + 3; })) << debugLines();
  EXPECT_EQ(placements().back().orderId, entryId);

  // The market comes to the entry's limit and it fills.
  s.gateway().releaseFills();
  const double limit = s.gateway().orders().at(entryId).order.lmtPrice;
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, limit, 10);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << debugLines();
  EXPECT_EQ(answerStatus(), "Filled") << debugLines();

  EXPECT_EQ(ownOrders(), 3u);  // the entry and its two exits, each once
  EXPECT_TRUE(s.gateway().report().cancels.empty());
}

// The exits stay children of the entry through the walk's modifications
// across the drop. Holds once the walk's modified exits keep their parent
// (the modification builder's mend on the orders work).
TEST_F(WalkReconnectTest, DISABLED_TheExitsStayChildrenOfTheEntryAcrossADrop) {
  quote(1.00, 2.00);
  start("MSFT 100 AF @ live +10% -10%");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
  dropAndReconnect();
  const size_t sent = placements().size();
  ASSERT_TRUE(until([&] { return placements().size() >= sent + 3; })) << debugLines();
  const int entryId = placements()[0].orderId;
  for (const auto& r : placements())
    if (r.orderId != entryId) EXPECT_EQ(r.parentId, entryId) << r.orderId;
}

// The placement's answer never comes; after a drop the reconnect tells the
// order is live ("Submitted"), the walk sees it and re-prices that order.
// Cancelled then, the run answers why and the live order's id.
TEST_F(WalkReconnectTest, AWithheldPlacementAnswerThenADrop) {
  quote(1.00, 2.00);
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return placements().size() == 1 && lines("Starting with trade status:") == 1; }))
      << debugLines();
  const int entryId = placements()[0].orderId;

  dropAndReconnect();
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; })) << debugLines();
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
  auto got = placements();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].orderId, entryId);  // a modification, not a second order
  EXPECT_EQ(ownOrders(), 1u);

  task->cancel();
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << debugLines();
  EXPECT_EQ(answer().find(Value("stopped"))->asText(), "cancelled");
  const velk::Map& entry = answer().find(Value("orders"))->asList().front().asMap();
  EXPECT_EQ(entry.find(Value("orderId"))->asInt(), entryId);
  EXPECT_EQ(entry.find(Value("status"))->asText(), "Submitted");
}

// Placement answers delayed two seconds: a step waits for the answer to the
// one before it, the entry fills while a modification's answer is on its
// way, and that late answer (the order as it was before the fill) does not
// make it live again: nothing more is sent, the broker refuses nothing, and
// the run answers the fill.
TEST_F(WalkReconnectTest, DelayedAnswersSendNothingAfterTheFill) {
  quote(1.00, 2.00);
  s.gateway().delayReplies(tws::out::PLACE_ORDER, std::chrono::milliseconds(2000));
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1 && placements().size() == 2; })) << debugLines();
  const int entryId = placements()[0].orderId;
  s.gateway().releaseFills();
  const double limit = s.gateway().orders().at(entryId).order.lmtPrice;
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, limit, 10);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  const size_t sent = placements().size();
  // The step's late answer arrives after the fill.
  ASSERT_TRUE(until([&] { return lines("[Filled -> Submitted]") >= 1; })) << debugLines();
  s.live.settle();
  EXPECT_EQ(placements().size(), sent);
  EXPECT_EQ(placements().back().orderId, entryId);
  EXPECT_EQ(lines("Cannot modify a filled order"), 0u) << debugLines();
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << debugLines();
  EXPECT_EQ(answerStatus(), "Filled") << debugLines();
}

}  // namespace
