// Orders through broker notices and outages on a real session and the
// in-process fake gateway, with the service's whole start-up: a notice before
// the first acknowledgement hides nothing, a walk whose entry filled while
// the connection was down answers the broker's quantity under the trader's
// order id, and scale runs go on after fills made while down, two of them on
// one contract each to its own goal, and a scale run whose armed slice's
// trigger a trader removes ends, saying why.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/value.h"

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

namespace {

constexpr int kMsft = 272093;  // buy.json: not held

korvane::testing::LiveSessionOptions wholeStartUp() {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  o.prepare = true;
  return o;
}

class OutageTest : public ::testing::Test {
 protected:
  OutageTest() : s(wholeStartUp()) {
    korvane::testing::pumpUntil([&] { return s.session().connected && !s.session().restoringQuotes(); }, 20);
    msft = s.live.qualified(tws::Stock("MSFT", "SMART", "USD"));
  }
  ~OutageTest() override {
    for (auto& t : tasks) {
      t->cancel();
      korvane::testing::pumpUntil([&] { return t->done(); }, 5);
    }
    for (auto& t : s.session().tasks->list()) s.session().task_stop(*t);
    korvane::testing::pumpUntil([] { return false; }, 0.1);
  }

  bool until(const std::function<bool()>& done, double seconds = 30) {
    return korvane::testing::pumpUntil(done, seconds, 0.001);
  }

  void quote(double bid, double ask) {
    const app::LookupKey key = s.session().addQuoteFromContract(msft);
    s.live.settle();
    s.gateway().injectTick(kMsft, fakegw::tick::BID, bid, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, ask, 10);
    ASSERT_TRUE(until([&] {
      const app::ITicker* t = s.session().hostTicker(key);
      return t && t->quote().bid == bid && t->quote().ask == ask;
    }, 10));
  }

  // Runs one command as a task; its result lands in `results[name]`.
  void start(const std::string& name, const std::string& cmd, const std::string& args) {
    auto work = [](CommandSession* s, std::string c, std::string a,
                   std::optional<velk::RunResult>* out) -> velk::Awaitable<void> {
      *out = co_await s->live.session->dispatch->runop(std::move(c), std::move(a), &s->state);
    };
    tasks.push_back(std::make_unique<velk::Task>(velk::spawn(name, work(&s, cmd, args, &results[name]))));
  }

  void reconnected(int64_t before) {
    ASSERT_TRUE(until([&] {
      return s.session().connections > before && !s.session().reconnecting() && !s.session().restoringQuotes();
    }, 60)) << debugLines();
  }

  std::vector<fakegw::OrderRecord> placements() {
    std::vector<fakegw::OrderRecord> out;
    for (const auto& r : s.gateway().report().placements)
      if (!r.whatIf) out.push_back(r);
    return out;
  }

  size_t lines(const std::string& text) const { return countLines(cap, text); }
  std::string debugLines() const {
    std::string out;
    for (const auto& [name, r] : results)
      if (r) out += name + ": " + r->value.repr().substr(0, 600) + "\n";
    for (const auto& t : cap.texts())
      if (t.find("Waiting") == std::string::npos && t.find("status update") == std::string::npos)
        out += t.substr(0, 300) + "\n";
    return out;
  }

  CommandSession s;
  tws::Contract msft;
  velk::log::Capture cap{velk::log::INFO};
  std::map<std::string, std::optional<velk::RunResult>> results;
  std::vector<std::unique_ptr<velk::Task>> tasks;
};

// The broker's notice comes before its acknowledgement (answers stalled, the
// notice, then traffic again): the order works on, the session lists it,
// and a trader's cancel finds it.
TEST_F(OutageTest, ANoticeBeforeTheAcknowledgementLeavesTheOrderListedAndCancellable) {
  quote(1.00, 2.00);
  ASSERT_TRUE(s.run("buy MSFT 1 LMT @ 1.05").ran());  // the instrument's details are known
  s.gateway().stall(true);
  velk::RunResult placed = s.run("buy MSFT 3 LMT @ 1.10");
  ASSERT_EQ(placed.value.kind(), Value::Kind::Map) << placed.value.repr();
  const int id = int(placed.value.asMap().find(Value("order"))->asMap().find(Value("orderId"))->asInt());
  s.gateway().sendError(id, 10349, "Order TIF was set to DAY based on order preset.");
  s.gateway().stall(false);
  ASSERT_TRUE(until([&] {
    auto t = s.session().ib->wrapper.trades.find(s.session().ib->wrapper.orderKey(s.session().clientId, id, 0));
    return t != s.session().ib->wrapper.trades.end() && t->second->orderStatus.status == "Submitted";
  })) << debugLines();
  bool listed = false;
  for (const auto& t : s.session().ib->openTrades()) listed = listed || t->order.orderId == id;
  EXPECT_TRUE(listed);
  velk::RunResult orders = s.run("orders");
  EXPECT_NE(orders.value.repr().find(std::to_string(id)), std::string::npos) << orders.value.repr();
  velk::RunResult cancelled = s.run("cancel " + std::to_string(id));
  EXPECT_NE(cancelled.value.repr().find(std::to_string(id)), std::string::npos) << cancelled.value.repr();
  ASSERT_TRUE(until([&] { return s.gateway().orders().at(s.session().clientId, id).status == "Cancelled"; }));
}

// The walk's entry fills while the connection is down and the executions
// reload is never answered: the walk answers the broker's quantity under the
// trader's order id, and says its fills are not loaded rather than giving a
// price of 0.
TEST_F(OutageTest, AFillWhileDownWithoutItsExecutionsAnswersTheBrokersQuantity) {
  s.session().executionsTimeout = 1;
  s.gateway().holdFills(true);
  quote(1.00, 2.00);
  start("walk", "buy", "MSFT 10 AF");
  ASSERT_TRUE(until([&] { return lines("Submitting order update to:") >= 1; })) << debugLines();
  const int entryId = placements().front().orderId;
  s.gateway().stall(true);
  s.gateway().withholdReplies(7, true);  // the executions request
  const int64_t before = s.session().connections;
  s.gateway().dropConnections();
  s.gateway().releaseFills();
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, s.gateway().orders().at(entryId).order.lmtPrice, 10);
  ASSERT_EQ(s.gateway().orders().at(entryId).status, "Filled");
  const double price = s.gateway().orders().at(entryId).avgFillPrice;
  s.gateway().stall(false);
  reconnected(before);
  ASSERT_TRUE(until([&] { return results["walk"].has_value(); }, 60)) << debugLines();
  const Value& answer = results["walk"]->value;
  ASSERT_EQ(answer.kind(), Value::Kind::Map) << debugLines();
  const velk::Map& status = answer.asMap().find(Value("status"))->asMap();
  EXPECT_EQ(status.find(Value("status"))->asText(), "Filled") << answer.repr();
  EXPECT_EQ(status.find(Value("orderId"))->asInt(), entryId) << answer.repr();
  EXPECT_EQ(status.find(Value("filled"))->asFloat(), 10) << answer.repr();
  EXPECT_EQ(status.find(Value("remaining"))->asFloat(), 0) << answer.repr();
  EXPECT_TRUE(status.find(Value("avgFillPrice"))->isNone()) << answer.repr();
  ASSERT_NE(answer.asMap().find(Value("fillsNote")), nullptr) << answer.repr();
  EXPECT_EQ(answer.asMap().find(Value("order"))->asMap().find(Value("orderId"))->asInt(), entryId);

  // Once the executions come, the record has the price.
  s.gateway().withholdReplies(7, false);
  ASSERT_TRUE(s.run("executions :refresh").ran());
  auto held = s.session().ib->wrapper.trades.find(s.session().ib->wrapper.orderKey(s.session().clientId, entryId, 0));
  ASSERT_NE(held, s.session().ib->wrapper.trades.end());
  EXPECT_DOUBLE_EQ(held->second->orderStatus.avgFillPrice, price);
}

// The scale run's opening purchase fills while the connection is down: after
// the reconnect the purchase answers its fill and the run arms its next
// slice around that fill.
TEST_F(OutageTest, AScaleSliceFilledWhileDownArmsTheNextSlice) {
  s.gateway().holdFills(true);
  quote(1.00, 2.00);
  ASSERT_TRUE(s.run("scale MSFT 10 AF").ran());
  ASSERT_TRUE(until([&] { return lines("Submitting order update to:") >= 1; })) << debugLines();
  const int entryId = placements().front().orderId;
  s.gateway().stall(true);
  const int64_t before = s.session().connections;
  s.gateway().dropConnections();
  s.gateway().releaseFills();
  const double limit = s.gateway().orders().at(entryId).order.lmtPrice;
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, limit, 10);
  ASSERT_EQ(s.gateway().orders().at(entryId).status, "Filled");
  s.gateway().stall(false);
  reconnected(before);
  ASSERT_TRUE(until([&] { return lines("[MSFT] Building predicate for next acquisition: ") == 1; }, 60))
      << debugLines();
  EXPECT_EQ(lines("[MSFT] Building predicate for next acquisition: if ('MSFT' mid <= " + velk::floatRepr(limit) +
                  " - 0.25)"),
            1u)
      << debugLines();
  // The filled notice of the order was given once.
  EXPECT_EQ(lines("Order filled while the connection was down"), 1u) << debugLines();
}

// Two scale runs on one contract: each counts the fills of its own orders,
// holds at most one armed slice, and reaches its own goal of 4.
TEST_F(OutageTest, TwoScaleRunsOnOneContractEachReachTheirGoal) {
  quote(10.00, 10.01);
  ASSERT_TRUE(s.run("scale MSFT 4 AF").ran());
  ASSERT_TRUE(until([&] { return lines("[MSFT] Building predicate for next acquisition: ") == 1; })) << debugLines();
  ASSERT_TRUE(s.run("scale MSFT 4 AF").ran());
  ASSERT_TRUE(until([&] { return lines("[MSFT] Building predicate for next acquisition: ") == 2; })) << debugLines();
  // The midpoint leaves the band again and again: every armed slice fires.
  // Within a tenth of the average cost, as the buy's safety bounds want.
  size_t most = 0;
  for (int step = 0; step < 40 && lines("Goal is reached") < 2; ++step) {
    const double ask = step % 2 ? 10.01 : 10.31;
    s.gateway().injectTick(kMsft, fakegw::tick::BID, ask - 0.01, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, ask, 10);
    until([&] { return false; }, 0.4);
    most = std::max(most, s.session().predicateClaims.size());
  }
  EXPECT_EQ(lines("Goal is reached. No more active trade management for purchasing!"), 2u) << debugLines();
  EXPECT_LE(most, 2u);  // one armed slice per run at most
  // Each run bought its goal: 2 + 1 + 1, twice.
  std::set<int> ids;
  for (const auto& p : placements()) ids.insert(p.orderId);
  double total = 0;
  for (int id : ids) total += s.gateway().orders().at(s.session().clientId, id).filled;
  EXPECT_EQ(total, 8) << debugLines();
}

// A trader removes (or stops) the trigger of a scale run's armed slice: the
// run ends at once, its task leaves the task list, the run log says why, a
// stopped trigger is removed with it, and nothing more is placed when the
// price then leaves the band.
TEST_F(OutageTest, AScaleRunWhoseSliceTriggerIsRemovedEnds) {
  struct Case {
    std::string command;  // "{}" stands for the trigger's id
    std::string why;
  };
  const std::vector<Case> cases = {
      {"ifrm {}", "removed"},
      {"ifclear everything", "removed"},
      {"ifclear", "stopped"},
  };
  auto scaleTasks = [&] {
    size_t n = 0;
    for (const auto& t : s.session().tasks->list()) n += t->name == "[MSFT] Scale-In Automation";
    return n;
  };
  quote(10.00, 10.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t built = lines("[MSFT] Building predicate for next acquisition: ");
    ASSERT_TRUE(s.run("scale MSFT 10 AF").ran());
    ASSERT_TRUE(until([&] {
      return lines("[MSFT] Building predicate for next acquisition: ") == built + 1 &&
             s.session().predicateClaims.size() == 1;
    })) << debugLines();
    ASSERT_EQ(scaleTasks(), 1u);
    const int64_t pid = s.session().predicateClaims.begin()->first;
    const size_t placed = placements().size();
    std::string command = c.command;
    if (auto at = command.find("{}"); at != std::string::npos) command.replace(at, 2, std::to_string(pid));
    ASSERT_TRUE(s.run(command).ran());
    const std::string said = "[MSFT] Scale-In Automation stopped: the trigger of its next slice (id " +
                             std::to_string(pid) + ") was " + c.why;
    ASSERT_TRUE(until([&] { return lines(said) == 1 && scaleTasks() == 0; }, 5)) << debugLines();
    EXPECT_TRUE(s.session().predicateClaims.empty());
    // A stopped slice is not kept either: activated again, it would buy with
    // no run to follow it.
    EXPECT_FALSE(s.session().ifthenRuntime->predicates.contains(pid)) << debugLines();
    // The midpoint leaves the band: had the slice survived, it would buy now.
    s.gateway().injectTick(kMsft, fakegw::tick::BID, 10.30, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, 10.31, 10);
    until([&] { return false; }, 1.5);
    EXPECT_EQ(placements().size(), placed) << debugLines();
    EXPECT_EQ(lines(said), 1u);
    EXPECT_EQ(lines("[MSFT] Building predicate for next acquisition: "), built + 1) << debugLines();
    ASSERT_TRUE(s.run("ifclear everything").ran());
    quote(10.00, 10.01);
  }
}

// A trader cancels the task of a fired slice's purchase while its order
// works. The walk answers with its order, which the run waits on: the run
// does not take the purchase for one that placed nothing and arm its slice
// again, which could buy twice.
TEST_F(OutageTest, AScaleRunWhoseFiredSlicesPurchaseIsCancelledBuysNothingMore) {
  struct Case {
    std::string cutIn;  // the walk's line that the cancel follows
    std::string said;   // then said by the run
  };
  const std::vector<Case> cases = {
      {"s for next update...", "[MSFT] Waiting for order "},
      {"Received first Submitted status update... pausing", "[MSFT] Waiting for order "},
  };
  s.gateway().holdFills(true);
  quote(10.00, 10.01);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutIn);
    const size_t built = lines("[MSFT] Building predicate for next acquisition: ");
    ASSERT_TRUE(s.run("scale MSFT 10 AF").ran());
    // The run's opening purchase fills; its first slice is armed.
    ASSERT_TRUE(until([&] { return placements().size() > 0 && lines("[MSFT] Running: buy") > 0; })) << debugLines();
    s.gateway().holdFills(false);
    ASSERT_TRUE(until([&] {
      return lines("[MSFT] Building predicate for next acquisition: ") == built + 1 &&
             s.session().predicateClaims.size() == 1;
    })) << debugLines();
    s.gateway().holdFills(true);
    const int64_t pid = s.session().predicateClaims.begin()->first;
    const std::string taskName = "[" + std::to_string(pid) + "] predicate command execution";
    auto purchaseTask = [&]() -> std::string {
      for (const auto& t : s.session().tasks->list())
        if (t->name == taskName) return t->id;
      return {};
    };
    const size_t placed = placements().size(), cutLines = lines(c.cutIn), saidLines = lines(c.said);
    // The midpoint leaves the band: the slice fires, and its purchase places
    // an order that does not fill.
    s.gateway().injectTick(kMsft, fakegw::tick::BID, 10.30, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, 10.31, 10);
    ASSERT_TRUE(until([&] { return lines(c.cutIn) > cutLines && !purchaseTask().empty(); })) << debugLines();
    ASSERT_TRUE(s.run("taskcancel " + purchaseTask()).ran());
    ASSERT_TRUE(until([&] { return lines(c.said) > saidLines; }, 5)) << debugLines();
    // The midpoint back in the band and out again, past the 5 s a purchase
    // that placed nothing waits before it is tried again.
    s.gateway().injectTick(kMsft, fakegw::tick::BID, 10.00, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, 10.01, 10);
    until([&] { return false; }, 1);
    s.gateway().injectTick(kMsft, fakegw::tick::BID, 10.60, 10);
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, 10.61, 10);
    until([&] { return false; }, 5.5);
    EXPECT_EQ(lines("The purchase placed no order"), 0u) << debugLines();
    EXPECT_EQ(lines("[MSFT] Building predicate for next acquisition: "), built + 1) << debugLines();
    // One order since the slice fired: the cancelled purchase's (its price
    // steps before the cancel are changes of that order).
    std::set<int> orders;
    for (size_t i = placed; i < placements().size(); ++i) orders.insert(placements()[i].orderId);
    EXPECT_EQ(orders.size(), 1u) << debugLines();
    for (auto& t : s.session().tasks->list()) s.session().task_stop(*t);
    ASSERT_TRUE(s.run("ifclear everything").ran());
    quote(10.00, 10.01);
  }
  s.gateway().holdFills(false);
}

// A claimed trigger's command hands its answer over. Cut short before it
// answers (its task cancelled while it waits on the broker), it has none:
// the claim hears that instead, never an empty answer that would read as
// "nothing was placed".
TEST_F(OutageTest, AClaimedCommandCutShortSaysSoToItsClaim) {
  struct Heard {
    std::optional<Value> answer;
    std::optional<std::string> gone;
  };
  auto claimFor = [](std::shared_ptr<Heard> heard) {
    app::DEREVerizadUvo::TriggerClaim claim;
    claim.answered = [heard](Value v) { heard->answer = std::move(v); };
    claim.gone = [heard](std::string why) { heard->gone = std::move(why); };
    return claim;
  };

  auto done = std::make_shared<Heard>();
  velk::Task answered = velk::spawn("claimed", s.session().runClaimedCommand("math 1 + 2", claimFor(done)));
  ASSERT_TRUE(until([&] { return answered.done(); }, 5));
  ASSERT_TRUE(done->answer.has_value());
  EXPECT_FALSE(done->gone.has_value());

  // The broker reads nothing: the lookup of an unknown symbol waits.
  s.gateway().stall(true);
  auto cut = std::make_shared<Heard>();
  velk::Task waiting = velk::spawn("claimed", s.session().runClaimedCommand("qualify ZZZQ", claimFor(cut)));
  until([&] { return false; }, 0.3);
  ASSERT_FALSE(waiting.done());
  waiting.cancel();
  ASSERT_TRUE(until([&] { return waiting.done(); }, 5));
  s.gateway().stall(false);
  EXPECT_FALSE(cut->answer.has_value()) << cut->answer->repr();
  ASSERT_TRUE(cut->gone.has_value());
  EXPECT_EQ(cut->gone->rfind("fired, but its purchase was cut short before it answered", 0), 0u) << *cut->gone;
}

}  // namespace
