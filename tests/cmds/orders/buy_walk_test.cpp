// The live limit walk of a buy on the test clock, with the entry's status
// scripted through the session's broker wrapper (as the broker's status
// messages arrive): which status changes wake it, the pause after going
// live, the guard against wake-ups in quick succession, steps outside the
// position bounds, a fill while waiting, a live entry with nothing left, a
// live price equal to the limit, and the order a bracket's step sends its
// three orders in; what a walk that stops early answers, and a walk across
// a lost broker connection on the service's whole start-up (its quote
// subscribed again, its order followed to the reconnect's records, late
// answers after the fill).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contracts/helpers.h"
#include "cmds/orders/buy.h"
#include "support/notice_steps.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/value.h"

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

namespace {

constexpr int kAapl = 265598;  // held: 100 at an average cost of 150.25
constexpr int kMsft = 272093;  // not held

constexpr const char* kStep = "Submitting order update to:";
constexpr const char* kDownLine = "Waiting for the broker connection to come back";

// The CPU time this process has used, in seconds.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// With `wholeStartUp`, the service's reconnect loop and start-up market
// data run as well.
korvane::testing::LiveSessionOptions buyScenario(bool wholeStartUp = false) {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  o.prepare = wholeStartUp;
  return o;
}

class WalkTest : public ::testing::Test {
 protected:
  explicit WalkTest(bool wholeStartUp = false) : s(buyScenario(wholeStartUp)) { s.gateway().holdFills(true); }
  // A run still going is ended before its session goes.
  ~WalkTest() override {
    if (!task) return;
    task->cancel();
    korvane::testing::pumpUntil([&] { return task->done(); }, 5);
  }

  void quote(const std::string& sym, int conId, double bid, double ask) {
    tws::Contract c = s.live.qualified(tws::Stock(sym, "SMART", "USD"));
    const app::LookupKey key = s.session().addQuoteFromContract(c);
    s.live.settle();
    s.gateway().injectTick(conId, fakegw::tick::BID, bid, 10);
    s.gateway().injectTick(conId, fakegw::tick::ASK, ask, 10);
    ASSERT_TRUE(korvane::testing::pumpUntil([&] {
      const app::ITicker* t = s.session().hostTicker(key);
      if (!t) return false;
      auto q = t->quote();
      return q.bid == bid && q.ask == ask;
    }, 5));
  }

  // Starts the buy as a task; its result lands in `result` when it ends.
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

  // Runs the loop in millisecond steps of the test clock until `done`.
  bool until(const std::function<bool()>& done, double seconds = 20) {
    return korvane::testing::pumpUntil(done, seconds, 0.001);
  }

  // The session's trade of the entry (the first parent order placed).
  std::shared_ptr<tws::Trade> entry() {
    std::shared_ptr<tws::Trade> first;
    for (const auto& [key, t] : s.session().ib->wrapper.trades)
      if (t->order.parentId == 0 && (!first || t->order.orderId < first->order.orderId)) first = t;
    return first;
  }

  // One status message of the entry, as the broker would send it.
  void status(const std::string& st, double filled, double remaining, double avgFillPrice = 0) {
    std::shared_ptr<tws::Trade> t = entry();
    ASSERT_TRUE(t);
    s.session().ib->wrapper.orderStatus(t->order.orderId, st, filled, remaining, avgFillPrice, t->order.permId, 0,
                                        avgFillPrice, t->order.clientId, "", 0);
  }

  // A notice on the entry, as the broker sends one on a placement or change.
  void notice() {
    std::shared_ptr<tws::Trade> t = entry();
    ASSERT_TRUE(t);
    s.session().ib->wrapper.error(t->order.orderId, 2109,
                                  "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based "
                                  "on the order type and destination. PlaceOrder is now processed.",
                                  "");
  }

  // One live execution of the entry.
  void execution(const std::string& execId, double shares, double price) {
    std::shared_ptr<tws::Trade> t = entry();
    ASSERT_TRUE(t);
    tws::Execution e;
    e.execId = execId;
    e.orderId = t->order.orderId;
    e.clientId = t->order.clientId;
    e.permId = t->order.permId;
    e.side = t->order.action == "BUY" ? "BOT" : "SLD";
    e.shares = shares;
    e.price = price;
    s.session().ib->wrapper.execDetails(-1, t->contract, e);
  }

  // The answer's status record of the entry.
  const velk::Map& answeredStatus() {
    static const velk::Map none;
    if (!result || result->value.kind() != Value::Kind::Map) return none;
    const Value* st = result->value.asMap().find(Value("status"));
    return st && st->kind() == Value::Kind::Map ? st->asMap() : none;
  }

  size_t lines(const std::string& text) const { return countLines(cap, text); }
  std::string debugLines() const {
    std::string out = failure + "\n";
    out += result ? "result: " + std::to_string(int(result->status)) + " " + result->value.repr() + "\n" : "";
    for (const auto& t : cap.texts())
      if (t.rfind("INFO|[", 0) != 0 || t.find("Waiting") == std::string::npos) out += t.substr(0, 300) + "\n";
    return out;
  }

  // Live placements and modifications the gateway received.
  std::vector<fakegw::OrderRecord> placements() {
    std::vector<fakegw::OrderRecord> out;
    for (const auto& r : s.gateway().report().placements)
      if (!r.whatIf) out.push_back(r);
    return out;
  }

  // A walk that stopped early answers why, and its entry: the id the broker
  // has and the status the client last saw.
  void expectStopped(const std::string& why, int entryId, const std::string& status = "Submitted") {
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->value.kind(), Value::Kind::Map) << result->value.repr();
    const velk::Map& m = result->value.asMap();
    ASSERT_NE(m.find(Value("stopped")), nullptr) << result->value.repr();
    EXPECT_EQ(m.find(Value("stopped"))->asText(), why);
    const Value* orders = m.find(Value("orders"));
    ASSERT_NE(orders, nullptr);
    ASSERT_FALSE(orders->asList().empty());
    const velk::Map& entry = orders->asList().front().asMap();
    EXPECT_EQ(entry.find(Value("role"))->asText(), "entry");
    EXPECT_EQ(entry.find(Value("orderId"))->asInt(), entryId);
    EXPECT_EQ(entry.find(Value("status"))->asText(), status);
  }

  CommandSession s;
  velk::log::Capture cap{velk::log::INFO};
  std::optional<velk::RunResult> result;
  std::string failure;  // what the run raised
  std::unique_ptr<velk::Task> task;
};

// Before it is live nothing is priced: "PreSubmitted" waits on, a
// "ValidationError" wakes nothing and leaves the broker's "PreSubmitted" the
// previous status, and the step that sees "Submitted" announces the pause
// that keeps the first price step 1.25 s away.
TEST_F(WalkTest, WaitsUntilLiveThenPausesBeforeTheFirstStep) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);  // the statuses come from the script
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return entry() && lines("Starting with trade status:") == 1; }));

  status("PreSubmitted", 0, 100);
  ASSERT_TRUE(until([&] { return lines("Order is marked as not live yet!") == 1; }));

  status("ValidationError", 0, 100);
  ASSERT_TRUE(until([&] { return lines("Not triggering status update event") == 1; }));
  clock.advance(5);
  until([] { return false; }, 0.1);  // time passes; nothing wakes the walk
  EXPECT_EQ(lines("Received status update in wait cycle"), 1u);  // only the PreSubmitted one
  EXPECT_EQ(lines(kStep), 0u);

  status("Submitted", 0, 100);
  ASSERT_TRUE(until([&] { return lines("[PreSubmitted -> Submitted] Status updated!") == 1; }));
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update... pausing 1.25 seconds") == 1; }));
  const double live = velk::monoSeconds();  // at most one pump step after the check
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; }));
  EXPECT_GE(velk::monoSeconds() - live, 1.25 - 0.002);
  EXPECT_LT(velk::monoSeconds() - live, 1.25 + 0.05);
  EXPECT_EQ(lines("BUG: Why isn't status Submitted here?"), 0u);
  EXPECT_FALSE(result.has_value());
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
}

// A wake-up right after a step's check is too fast: the step pauses a third
// of a second and goes on.
TEST_F(WalkTest, AWakeUpRightAfterAStepPausesThenGoesOn) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; }));
  const double paused = velk::monoSeconds();
  status("ApiUpdate", 0, 100);  // a change of status wakes the walk at once
  ASSERT_TRUE(until([&] { return lines("We don't support updates this fast!") == 1; }));
  ASSERT_TRUE(until([&] { return lines(kStep) == 2; }));
  EXPECT_GE(velk::monoSeconds() - paused, 0.333 - 1e-6);
  EXPECT_FALSE(result.has_value());
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
}

// Notices on a walk's entry are counted in the walk's lines as in the broker
// client's: each (code, text) is told once ("Got status update", "Not
// triggering ...", "New message"), then at most once per 10 s, however
// other notices come between. Steps: A and B two notices, +10 ten seconds
// passing; each row's notices have texts of their own.
TEST_F(WalkTest, NoticesOnTheEntryAreToldOnceThenCounted) {
  const struct {
    const char* steps;
    size_t told;      // "Got status update" and "Not triggering" lines, each
    size_t messages;  // "New message" lines
  } cases[] = {
      {"A*200", 1, 1},
      {"AB*100", 2, 2},
      {"A*100 +10 A", 2, 1},
      {"A*3 +10 A*3 +10 A", 3, 1},
  };
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
  const int id = entry()->order.orderId;
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    ++row;
    const std::string a = "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored (" +
                          std::to_string(row) + ").";
    const std::string b = "Order TIF was set to DAY based on order preset (" + std::to_string(row) + ").";
    const size_t got0 = lines("Got status update:"), not0 = lines("Not triggering status update event"),
                 new0 = lines("] New message: Warning ");
    korvane::testing::runNoticeSteps(c.steps, clock, [&](char what) {
      s.session().ib->wrapper.error(id, what == 'A' ? 2109 : 10349, what == 'A' ? a : b, "");
    });
    EXPECT_EQ(lines("Got status update:") - got0, c.told);
    EXPECT_EQ(lines("Not triggering status update event") - not0, c.told);
    EXPECT_EQ(lines("] New message: Warning ") - new0, c.messages);
  }
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
}

// Held at 150.25, a buy may not be priced above 110 % of it (165.275): the
// walk goes 163.00, 165.10, and then skips its steps, sending nothing more.
TEST_F(WalkTest, StepsOutsideThePositionBoundsSendNothing) {
  quote("AAPL", kAapl, 160.00, 170.00);
  velk::TestClock clock;
  start("AAPL 100 AF");
  ASSERT_TRUE(until([&] { return lines("Safe bounds (0.1) exceeded") >= 3; }, 30));
  EXPECT_EQ(lines(kStep), 1u);
  auto got = placements();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].lmtPrice, 163.00);
  EXPECT_EQ(got[1].lmtPrice, 165.10);
  EXPECT_FALSE(result.has_value());
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
}

// A fill while waiting ends the walk, nothing re-priced, with the placement's
// result showing the entry as it ended (filled), not as it was placed.
TEST_F(WalkTest, AFillWhileWaitingReturnsTheFinalState) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; }));
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  EXPECT_EQ(lines("Order is marked as complete! Not running further price updates."), 1u);
  EXPECT_EQ(lines(kStep), 0u);
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << result->value.repr();
  const Value* st = result->value.asMap().find(Value("status"));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->asMap().find(Value("status"))->asText(), "Filled");
  EXPECT_EQ(st->asMap().find(Value("filled"))->asFloat(), 100);
  EXPECT_EQ(result->value.asMap().find(Value("stopped")), nullptr);
  EXPECT_EQ(placements().size(), 1u);
}

// A fill that leaves the status as it was wakes nothing; the step that
// falls due finds nothing remaining and takes no price step: the walk waits
// for the broker's final status and answers the fill with it, or, when none
// comes within 5 s, answers the fills it holds as Filled. So does a step
// whose too-fast pause the fill came in.
TEST_F(WalkTest, ALiveEntryWithNothingRemainingAnswersItsFill) {
  const struct {
    const char* name;
    bool finalStatus;  // the broker's Filled comes 2 s after the step fell due
    bool inThePause;   // the fill comes while a step pauses after a wake-up right after the last
    const char* execIds;
  } cases[] = {{"then Filled", true, false, "0001"},
               {"no final status", false, false, "0002"},
               {"in a step's pause, then Filled", true, true, "0003"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quote("MSFT", kMsft, 1.00, 2.00);
    velk::TestClock clock;
    const size_t sent = placements().size();
    start("MSFT 100 AF");
    ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; })) << debugLines();
    const size_t steps = c.inThePause ? 1 : 0;
    if (c.inThePause) {
      ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
      status("ApiUpdate", 0, 100);  // a change of status right after the step's check
      ASSERT_TRUE(until([&] { return lines("We don't support updates this fast!") == 1; })) << debugLines();
    }
    const size_t woken = lines("Received status update in wait cycle");
    execution(std::string(c.execIds) + ".01", 60, 1.30);
    execution(std::string(c.execIds) + ".02", 40, 1.35);
    status("Submitted", 100, 0, 1.32);
    ASSERT_TRUE(until([&] { return lines("Nothing remaining but the order is not final yet") == 1; })) << debugLines();
    const double due = velk::monoSeconds();
    EXPECT_EQ(lines("Received status update in wait cycle"), woken + (c.inThePause ? 1 : 0));
    if (c.finalStatus) {
      until([&] { return velk::monoSeconds() - due >= 2; });
      ASSERT_FALSE(result.has_value()) << debugLines();
      status("Filled", 100, 0, 1.32);
    }
    ASSERT_TRUE(until([&] { return result.has_value(); }, 30)) << debugLines();
    if (!c.finalStatus) {
      EXPECT_GE(velk::monoSeconds() - due, 5.0 - 0.01);
    }
    EXPECT_EQ(lines(kStep), steps);
    EXPECT_EQ(placements().size(), sent + 1 + steps);
    ASSERT_EQ(result->value.kind(), Value::Kind::Map) << result->value.repr();
    EXPECT_NE(result->value.asMap().find(Value("order")), nullptr) << result->value.repr();
    EXPECT_EQ(result->value.asMap().find(Value("stopped")), nullptr) << result->value.repr();
    const velk::Map& st = answeredStatus();
    ASSERT_NE(st.find(Value("status")), nullptr) << result->value.repr();
    EXPECT_EQ(st.find(Value("status"))->asText(), "Filled");
    EXPECT_EQ(st.find(Value("filled"))->asFloat(), 100);
    EXPECT_NEAR(st.find(Value("avgFillPrice"))->asFloat(), 1.32, 1e-9);
    status("Filled", 100, 0, 1.32);
    s.live.settle();
    s.session().ib->wrapper.trades.clear();
    task.reset();
    result.reset();
    cap.clear();
  }
}

// What wakes the walk between its price steps: a change of the broker's own
// status. A notice marks the record "ValidationError" and wakes nothing, and
// the broker's status before it stays the previous one, so the same status
// again after it (the broker's word on the walk's own step) wakes nothing
// either.
struct WakeCase {
  const char* name;
  const char* before;  // the broker's status before the notice
  const char* after;   // the one after it
  bool wakes;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class WalkWakeTest : public WalkTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(WalkWakeTest, OnlyAChangeOfTheBrokersStatusWakesTheWalk) {
  const WakeCase& c = GetParam();
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);  // the statuses come from the script
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return entry() && lines("Starting with trade status:") == 1; })) << debugLines();
  status(c.before, 0, 100);
  const std::string settled = std::string(c.before) == "Submitted" ? "Received first Submitted status update"
                                                                    : "Order is marked as not live yet!";
  ASSERT_TRUE(until([&] { return lines(settled) == 1; })) << debugLines();
  const size_t woken = lines("Received status update in wait cycle");
  notice();
  ASSERT_EQ(entry()->orderStatus.status, tws::OrderStatus::ValidationError);
  const double noticed = velk::monoSeconds();
  until([&] { return velk::monoSeconds() - noticed >= 0.05; });
  EXPECT_EQ(lines("Received status update in wait cycle"), woken) << "the notice woke the walk";

  const bool filled = std::string(c.after) == "Filled";
  const double at = velk::monoSeconds();
  status(c.after, filled ? 100 : 0, filled ? 0 : 100);
  // Well inside the 1.25 s after the last check, when a step falls due by time.
  until([&] { return lines("Received status update in wait cycle") > woken || velk::monoSeconds() - at >= 0.5; });
  EXPECT_EQ(lines("Received status update in wait cycle") > woken, c.wakes) << debugLines();
  EXPECT_EQ(lines(kStep), 0u) << debugLines();
  if (filled) {
    ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
    EXPECT_EQ(answeredStatus().find(Value("status"))->asText(), "Filled");
    return;
  }
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
}

INSTANTIATE_TEST_SUITE_P(Sequences, WalkWakeTest,
                         ::testing::Values(WakeCase{"SubmittedNoticeSubmitted", "Submitted", "Submitted", false},
                                           WakeCase{"PreSubmittedNoticeSubmitted", "PreSubmitted", "Submitted", true},
                                           WakeCase{"SubmittedNoticeFilled", "Submitted", "Filled", true}),
                         [](const ::testing::TestParamInfo<WakeCase>& i) { return std::string(i.param.name); });

// A one-sided market: with no bid the live price is the ask as it stands.
// A sell resting at 1.70 (three tenths below the 2.00 ask) whose market loses
// its bid while the ask comes down to 1.70 gets no new price: the walk ends
// false and the order stays at the broker as it was.
TEST_F(WalkTest, AnAskAtTheLimitWithoutABidEndsTheWalk) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT -100 AF");
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; })) << debugLines();
  ASSERT_EQ(placements().size(), 1u);
  EXPECT_EQ(placements()[0].action, "SELL");
  EXPECT_EQ(placements()[0].lmtPrice, 1.70);

  s.gateway().injectTick(kMsft, fakegw::tick::BID, 0, 0);  // no size: no bid
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, 1.70, 10);
  const app::LookupKey key = *app::lookupKey(entry()->contract);
  ASSERT_TRUE(until([&] {
    const app::ITicker* t = s.session().hostTicker(key);
    return t && !t->quote().bid && t->quote().ask == 1.70;
  }));
  EXPECT_EQ(lines("Adjusting price for more aggressive fills..."), 0u);  // the quote changed inside the pause

  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  EXPECT_EQ(lines("Price changing from 1.70 to 1.70 (difference 0.00)"), 1u) << debugLines();
  EXPECT_EQ(lines("Not submitting order update because no price change? Order still active!"), 1u);
  expectStopped("price unchanged", placements()[0].orderId);
  EXPECT_EQ(lines(kStep), 0u);
  EXPECT_EQ(placements().size(), 1u);
  EXPECT_TRUE(s.gateway().report().cancels.empty());
}

// With both exits, a step sends the profit exit, the loss exit (new limit
// and stop), then the entry, each priced anew from the entry's new limit.
TEST_F(WalkTest, ABracketStepSendsProfitThenLossThenEntry) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF @ live +10% -10%");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
  ASSERT_TRUE(until([&] { return placements().size() >= 6; }));
  auto got = placements();  // the placement's three, then the first step's
  const int entryId = got[0].orderId;
  EXPECT_EQ(got[0].lmtPrice, 1.30);
  EXPECT_EQ(got[1].lmtPrice, 1.43);
  EXPECT_EQ(got[2].auxPrice, 1.17);
  EXPECT_EQ(got[3].orderId, got[1].orderId);
  EXPECT_EQ(got[3].lmtPrice, 1.66);
  EXPECT_EQ(got[4].orderId, got[2].orderId);
  EXPECT_EQ(got[4].lmtPrice, 1.36);
  EXPECT_EQ(got[4].auxPrice, 1.36);
  EXPECT_EQ(got[5].orderId, entryId);
  EXPECT_EQ(got[5].lmtPrice, 1.51);
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  EXPECT_TRUE(s.gateway().report().cancels.empty());
}

// Through every step the exits stay the entry's children at the broker: each
// re-sent exit names the entry as its parent, and none works before the entry
// fills. After the fill exactly the two exits work, and the first to fill
// cancels the other.
TEST_F(WalkTest, BracketExitsStayTheEntrysChildrenThroughTheWalk) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF @ live +10% -10%");
  ASSERT_TRUE(until([&] { return placements().size() >= 3; })) << debugLines();
  const int entryId = placements()[0].orderId;
  const int profitId = placements()[1].orderId;
  const int lossId = placements()[2].orderId;
  const int client = placements()[0].clientId;
  auto gw = [&](int id) { return s.gateway().orders().find(client, id); };
  for (size_t step = 1; step <= 3; ++step) {
    ASSERT_TRUE(until([&] { return lines(kStep) == step && placements().size() == 3 + 3 * step; })) << debugLines();
    const auto got = placements();
    for (size_t i = 3 * step; i < got.size(); ++i) {
      if (got[i].orderId == entryId) continue;
      EXPECT_EQ(got[i].parentId, entryId) << "step " << step << " order " << got[i].orderId;
      EXPECT_TRUE(got[i].transmit) << "step " << step;
    }
    for (int exit : {profitId, lossId}) {
      ASSERT_TRUE(gw(exit));
      EXPECT_EQ(gw(exit)->parentId, entryId) << "step " << step;
      EXPECT_EQ(gw(exit)->whyHeld, "child") << "step " << step;
      EXPECT_EQ(gw(exit)->status, "PreSubmitted") << "step " << step;
    }
  }

  // A market at the entry's limit, inside both exits: the entry fills.
  const double entryLimit = *gw(entryId)->lmtPrice;
  const double stop = *gw(lossId)->auxPrice;
  const double target = *gw(profitId)->lmtPrice;
  ASSERT_LT(stop, entryLimit - 0.01);
  ASSERT_GT(target, entryLimit);
  s.gateway().injectTick(kMsft, fakegw::tick::BID, entryLimit - 0.01, 10);
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, entryLimit, 10);
  s.gateway().releaseFills();
  ASSERT_EQ(gw(entryId)->status, "Filled");
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  size_t working = 0;
  for (const auto& [key, o] : s.gateway().orders().all) working += key.first == client && o.status == "Submitted";
  EXPECT_EQ(working, 2u);  // this client's: the two exits
  EXPECT_EQ(gw(profitId)->status, "Submitted");
  EXPECT_EQ(gw(lossId)->status, "Submitted");

  // The take-profit fills; the stop goes with it.
  s.gateway().injectTick(kMsft, fakegw::tick::BID, target + 0.01, 10);
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, target + 0.02, 10);
  EXPECT_EQ(gw(profitId)->status, "Filled");
  EXPECT_EQ(gw(lossId)->status, "Cancelled");
  EXPECT_EQ(gw(lossId)->filled, 0);
}

// A walk that stops before its entry is done answers why and the orders it
// leaves at the broker: the quote gone (no live price), or the run cancelled
// while it waits. Nothing is cancelled at the broker.
TEST_F(WalkTest, AnEarlyStopAnswersTheLiveOrderAndWhy) {
  enum class Stop { QuoteGone, RunCancelled };
  const struct {
    const char* name;
    Stop stop;
    const char* why;
  } cases[] = {
      {"quote gone", Stop::QuoteGone, "no live price"},
      {"run cancelled", Stop::RunCancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quote("MSFT", kMsft, 1.00, 2.00);
    velk::TestClock clock;
    start("MSFT 100 AF");
    ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") >= 1; })) << debugLines();
    const int entryId = entry()->order.orderId;
    if (c.stop == Stop::QuoteGone)
      s.session().quoteState.erase(*app::lookupKey(entry()->contract));
    else
      task->cancel();
    ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
    expectStopped(c.why, entryId);
    EXPECT_EQ(placements().back().orderId, entryId);  // its placement, nothing after it
    EXPECT_TRUE(s.gateway().report().cancels.empty());
    status("Filled", 100, 0);  // done with this entry before the next case
    s.live.settle();
    s.session().ib->wrapper.trades.clear();
    task.reset();
    result.reset();
    cap.clear();
  }
}

// A late message of an earlier state after the fill (answers delayed and
// out of order) does not make the entry live again: the walk ends with the
// filled entry and sends no modification for it.
TEST_F(WalkTest, AStatusAfterTheFillSendsNothingAndAnswersTheFill) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; }));
  status("Filled", 100, 0);
  status("Submitted", 0, 100);  // the late answer of an earlier message
  ASSERT_TRUE(until([&] { return result.has_value(); }, 5)) << debugLines();
  clock.advance(5);
  s.live.settle();
  EXPECT_EQ(lines(kStep), 0u);
  EXPECT_EQ(placements().size(), 1u);
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << result->value.repr();
  const Value* st = result->value.asMap().find(Value("status"));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->asMap().find(Value("status"))->asText(), "Filled");
  EXPECT_EQ(st->asMap().find(Value("filled"))->asFloat(), 100);
}

// The broker client may build a new record of the order (a reconnect does):
// the walk follows the order to it, sees its statuses, and re-prices that
// same order (a modification, never a second order).
TEST_F(WalkTest, ANewRecordOfTheEntryIsFollowed) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);  // the statuses come from the script
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return entry() && lines("Starting with trade status:") == 1; }));
  std::shared_ptr<tws::Trade> placed = entry();
  auto fresh = std::make_shared<tws::Trade>();  // as the client builds one from an open order
  fresh->contract = placed->contract;
  fresh->order = placed->order;
  fresh->orderStatus.orderId = placed->order.orderId;
  for (auto& [key, t] : s.session().ib->wrapper.trades)
    if (t == placed) t = fresh;
  ASSERT_EQ(entry(), fresh);

  status("Submitted", 0, 100);
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; })) << debugLines();
  // The step's modification reaches the broker on a later turn of the loop.
  ASSERT_TRUE(until([&] { return lines(kStep) == 1 && placements().size() >= 2; })) << debugLines();
  auto got = placements();
  ASSERT_EQ(got.size(), 2u) << debugLines();
  EXPECT_EQ(got[1].orderId, got[0].orderId);
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  const Value* st = result->value.asMap().find(Value("status"));
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->asMap().find(Value("status"))->asText(), "Filled");
}

// The walk on the service's whole start-up, in real time: the broker
// connection is lost in the middle of a walk.
class WalkReconnectTest : public WalkTest {
 protected:
  WalkReconnectTest() : WalkTest(true) {
    // The start-up market data has saved its snapshot before MSFT is added.
    korvane::testing::pumpUntil([&] { return !s.session().restoringQuotes(); }, 10);
  }

  // Drops every connection and waits until the session is connected again
  // and its quotes are back.
  void dropAndReconnect() {
    const int64_t before = s.session().connections;
    s.gateway().dropConnections();
    ASSERT_TRUE(until([&] {
      return s.session().connections > before && !s.session().reconnecting() && !s.session().restoringQuotes();
    }, 60)) << debugLines();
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

  const velk::Map& answer() const { return result->value.asMap(); }
  std::string answerStatus() const {
    return answer().find(Value("status"))->asMap().find(Value("status"))->asText();
  }
};

// A drop in the middle of a walked bracket: MSFT (live, never in a snapshot)
// is subscribed again and that is logged once, the walk goes on re-pricing
// the same three orders and ends with the fill; no order is placed twice.
TEST_F(WalkReconnectTest, ADropMidWalkRestoresTheQuoteAndTheWalkGoesOn) {
  quote("MSFT", kMsft, 1.00, 2.00);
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
// across the drop.
TEST_F(WalkReconnectTest, TheExitsStayChildrenOfTheEntryAcrossADrop) {
  quote("MSFT", kMsft, 1.00, 2.00);
  start("MSFT 100 AF @ live +10% -10%");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1; })) << debugLines();
  dropAndReconnect();
  const size_t sent = placements().size();
  ASSERT_TRUE(until([&] { return placements().size() >= sent + 3; })) << debugLines();
  const int entryId = placements()[0].orderId;
  for (const auto& r : placements())
    if (r.orderId != entryId) {
      EXPECT_EQ(r.parentId, entryId) << r.orderId;
    }
}

// The placement's answer never comes; after a drop the reconnect tells the
// order is live ("Submitted"), the walk sees it and re-prices that order.
// Cancelled then, the run answers why and the live order's id.
TEST_F(WalkReconnectTest, AWithheldPlacementAnswerThenADrop) {
  quote("MSFT", kMsft, 1.00, 2.00);
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return placements().size() == 1 && lines("Starting with trade status:") == 1; }))
      << debugLines();
  const int entryId = placements()[0].orderId;

  dropAndReconnect();
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") == 1; })) << debugLines();
  // The step's modification reaches the broker on a later turn of the loop.
  ASSERT_TRUE(until([&] { return lines(kStep) == 1 && placements().size() >= 2; })) << debugLines();
  auto got = placements();
  ASSERT_EQ(got.size(), 2u) << debugLines();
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
  quote("MSFT", kMsft, 1.00, 2.00);
  s.gateway().delayReplies(tws::out::PLACE_ORDER, std::chrono::milliseconds(2000));
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines(kStep) == 1 && placements().size() == 2; })) << debugLines();
  const int entryId = placements()[0].orderId;
  s.gateway().releaseFills();
  const double limit = s.gateway().orders().at(entryId).order.lmtPrice;
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, limit, 10);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  const size_t sent = placements().size();
  // The step's late answer arrives after the fill; the filled record does
  // not take it.
  ASSERT_TRUE(until([&] { return lines("stays Filled; not taking the later status Submitted") >= 1; }))
      << debugLines();
  s.live.settle();
  EXPECT_EQ(placements().size(), sent);
  EXPECT_EQ(placements().back().orderId, entryId);
  EXPECT_EQ(lines("Cannot modify a filled order"), 0u) << debugLines();
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << debugLines();
  EXPECT_EQ(answerStatus(), "Filled") << debugLines();
}

// A walk the service stops (its shutdown) answers its entry's id and status,
// and that the order is left working at the broker.
TEST_F(WalkTest, AWalkEndedByTheServiceStoppingAnswersItsLiveOrder) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") >= 1; })) << debugLines();
  const int entryId = entry()->order.orderId;
  s.session().exiting = true;
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  s.session().exiting = false;
  expectStopped("service stopping", entryId);
  const Value* note = result->value.asMap().find(Value("note"));
  ASSERT_NE(note, nullptr) << result->value.repr();
  EXPECT_EQ(note->asText(), "The order is left working at the broker as it stands.");
  EXPECT_TRUE(s.gateway().report().cancels.empty());
  status("Filled", 100, 0);
}

// A price change the broker refuses (an error on the working entry) ends the
// walk: nothing more is sent, the order is the broker's (its price, working),
// and the answer says why with the refusal's text.
TEST_F(WalkTest, ARefusedPriceChangeEndsTheWalkWithTheBrokersOrder) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") >= 1; })) << debugLines();
  const int entryId = entry()->order.orderId;
  s.gateway().refuseModifications(entryId, 201, "Order rejected - reason:price too far from the market");
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  clock.advance(5);
  s.live.settle();
  ASSERT_EQ(placements().size(), 2u) << debugLines();  // the placement and the one refused change
  expectStopped("the broker refused the price change: Error 201: Order rejected - reason:price too far from the market",
                entryId);
  const double held = s.gateway().orders().at(entryId).order.lmtPrice;
  EXPECT_EQ(held, 1.30);
  EXPECT_EQ(entry()->order.lmtPrice, held);
  EXPECT_EQ(result->value.asMap().find(Value("order"))->asMap().find(Value("lmtPrice"))->asFloat(), held);
  EXPECT_EQ(entry()->orderStatus.status, "Submitted");
  s.gateway().acceptModifications(entryId);
  status("Filled", 100, 0);
}

// A bracket's stop-loss whose change the broker refuses stays as the broker
// holds it (price and status), and later steps move only the others.
TEST_F(WalkTest, ARefusedExitKeepsTheBrokersPriceAndIsNotMovedAgain) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF @ live +10% -10%");
  ASSERT_TRUE(until([&] { return placements().size() >= 3; })) << debugLines();
  const int lossId = placements()[2].orderId;
  s.gateway().refuseModifications(lossId, 201, "Order rejected - reason:stop price too close");
  ASSERT_TRUE(until([&] { return lines(kStep) >= 3; }, 30)) << debugLines();
  size_t lossSends = 0;
  for (const auto& r : placements()) lossSends += r.orderId == lossId;
  EXPECT_EQ(lossSends, 2u);  // its placement and the one refused change
  std::shared_ptr<tws::Trade> loss;
  for (const auto& [key, t] : s.session().ib->wrapper.trades)
    if (t->order.orderId == lossId) loss = t;
  ASSERT_TRUE(loss);
  const auto& held = s.gateway().orders().at(lossId);
  EXPECT_EQ(loss->order.lmtPrice, held.order.lmtPrice);
  EXPECT_EQ(loss->order.auxPrice, held.order.auxPrice);
  EXPECT_EQ(loss->orderStatus.status, held.status);
  EXPECT_FALSE(loss->isDone());
  s.gateway().acceptModifications(lossId);
  status("Filled", 100, 0);
}

// The first answer of a placed order (no status from the broker yet) shows
// all of it remaining.
TEST_F(WalkTest, APlacedOrdersFirstAnswerShowsItsQuantityRemaining) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);
  start("MSFT 25 LMT @ 1.10");
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  const velk::Map& st = result->value.asMap().find(Value("status"))->asMap();
  EXPECT_EQ(st.find(Value("status"))->asText(), "PendingSubmit");
  EXPECT_EQ(st.find(Value("remaining"))->asFloat(), 25);
}

// The entry fills while the connection is down (answers held, then the
// drop, then the fill): after the reconnect the walk takes what the broker
// replays (the completed order, the reloaded executions) and answers the
// fill; nothing is modified after the drop, a bracket's exits not moved.
TEST_F(WalkReconnectTest, AnEntryFilledWhileTheConnectionIsDownAnswersTheFill) {
  // The second buy's prices stay inside the bounds the first one's fill sets.
  const struct {
    const char* order;
    double ask;
  } cases[] = {{"MSFT 100 AF", 2.00}, {"MSFT 100 AF @ live +10% -10%", 1.40}};
  for (const auto& [order, ask] : cases) {
    SCOPED_TRACE(order);
    quote("MSFT", kMsft, 1.00, ask);
    const size_t before = placements().size();
    start(order);
    ASSERT_TRUE(until([&] { return lines(kStep) >= 1; })) << debugLines();
    s.gateway().stall(true);
    const size_t sent = placements().size();
    const int entryId = placements()[before].orderId;
    s.gateway().dropConnections();
    s.gateway().releaseFills();
    const double limit = s.gateway().orders().at(entryId).order.lmtPrice;
    s.gateway().injectTick(kMsft, fakegw::tick::ASK, limit, 10);
    ASSERT_EQ(s.gateway().orders().at(entryId).status, "Filled");
    s.gateway().stall(false);
    ASSERT_TRUE(until([&] { return result.has_value(); }, 60)) << debugLines();
    EXPECT_EQ(placements().size(), sent) << debugLines();
    ASSERT_EQ(result->value.kind(), Value::Kind::Map) << debugLines();
    EXPECT_EQ(answerStatus(), "Filled") << debugLines();
    EXPECT_EQ(answer().find(Value("status"))->asMap().find(Value("filled"))->asFloat(), 100);
    EXPECT_EQ(answer().find(Value("order"))->asMap().find(Value("orderId"))->asInt(), entryId);
    const Value* fills = answer().find(Value("fills"));
    ASSERT_NE(fills, nullptr) << debugLines();
    EXPECT_FALSE(fills->asList().empty());
    EXPECT_EQ(lines("Cannot modify a filled order"), 0u) << debugLines();
    s.gateway().holdFills(true);
    task.reset();
    result.reset();
    cap.clear();
  }
}

// The placement never reaches the broker (its reading stalled, then the
// drop): after the reconnect the walk ends, saying the broker holds no such
// order; the next order gets an id never used before.
TEST_F(WalkReconnectTest, APlacementLostInADropEndsTheWalkAndItsIdIsNotUsedAgain) {
  quote("MSFT", kMsft, 1.00, 2.00);
  start("MSFT 1 LMT @ 1.05");  // the instrument's details are known before the broker stops reading
  ASSERT_TRUE(until([&] { return result.has_value() && placements().size() == 1; })) << debugLines();
  task.reset();
  result.reset();
  s.gateway().stall(true);
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines("Starting with trade status:") == 1; })) << debugLines();
  int lostId = 0;  // the newest order: the walk's
  for (const auto& [key, t] : s.session().ib->wrapper.trades) lostId = std::max(lostId, t->order.orderId);
  s.gateway().dropConnections();
  s.gateway().stall(false);
  ASSERT_TRUE(until([&] { return result.has_value(); }, 60)) << debugLines();
  // The broker's word for an order it does not work; the session's own
  // record is not changed by the walk.
  expectStopped("the broker holds no working order " + std::to_string(lostId) + " and no fills for it", lostId,
                "Inactive");
  EXPECT_EQ(answerStatus(), "Inactive");
  EXPECT_EQ(answer().find(Value("note")), nullptr) << debugLines();
  EXPECT_EQ(placements().size(), 1u);  // the first order only
  ASSERT_TRUE(until([&] { return !s.session().restoringQuotes() && s.session().connected; }, 30));

  task.reset();
  result.reset();
  start("MSFT 5 LMT @ 1.10");
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  // The buy answers once it has sent the order; the gateway reads it a moment later.
  ASSERT_TRUE(until([&] { return placements().size() >= 2; })) << debugLines();
  ASSERT_EQ(placements().size(), 2u) << debugLines();
  EXPECT_GT(placements()[1].orderId, lostId);
  EXPECT_EQ(placements()[1].lmtPrice, 1.10);  // the new order, as given: nothing re-priced it
}

}  // namespace

namespace {

// Back in a waiting status after a step (the broker holds the order), the
// walk waits for the entry's next status: over 6 s (real time: a poll would
// hold the test clock still) it spends next to no CPU, one line every 5 s
// says it waits, nothing is sent, and the next status wakes it into its
// next step.
TEST_F(WalkTest, AnEntryHeldAfterAStepWaitsForItsNextStatus) {
  quote("MSFT", kMsft, 1.00, 2.00);
  start("MSFT 100 AF");
  // The gateway answers the step's change with a Submitted of its own: that
  // answer is in before the test's PreSubmitted, or it would wake the walk.
  ASSERT_TRUE(until([&] {
    return lines(kStep) == 1 && placements().size() == 2 && lines("Got status update:") == 2;
  })) << debugLines();
  status("PreSubmitted", 0, 100);
  ASSERT_TRUE(until([&] { return lines("Order is marked as not live yet!") == 1; })) << debugLines();
  const size_t steps = lines(kStep), sent = placements().size(), walking = lines("for next update");
  const double cpu = cpuSeconds();
  korvane::testing::pumpUntil([] { return false; }, 6, 0.02);
  EXPECT_LT(cpuSeconds() - cpu, 1.0);
  EXPECT_GE(lines("Waiting for the order to go live"), 1u);
  EXPECT_LE(lines("Waiting for the order to go live"), 2u);
  EXPECT_EQ(lines("for next update"), walking);
  EXPECT_EQ(lines(kStep), steps);
  EXPECT_EQ(placements().size(), sent);
  EXPECT_FALSE(result.has_value());

  status("Submitted", 0, 100);
  ASSERT_TRUE(until([&] { return lines(kStep) > steps; })) << debugLines();
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
}

// A notice before the broker's first status, then silence: only the
// broker's first status can move the walk on, so it waits quietly, one
// waiting line every 5 s and no "nan" in any; once the broker works the
// order it walks to the fill and answers the notice.
TEST_F(WalkTest, ANoticeThenSilenceWaitsQuietlyForTheFirstStatus) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);  // the broker says nothing of the order
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return entry() && lines("Starting with trade status:") == 1; })) << debugLines();
  const int entryId = entry()->order.orderId;
  s.session().ib->wrapper.error(entryId, 10349, "Order TIF was set to DAY based on order preset.", "");
  const size_t before = cap.texts().size();
  const double from = velk::monoSeconds();
  korvane::testing::pumpUntil([&] { return velk::monoSeconds() - from >= 30; }, 60, 0.01);
  ASSERT_GE(velk::monoSeconds() - from, 30);
  size_t waiting = 0, all = 0, nan = 0;
  for (size_t i = before; i < cap.texts().size(); ++i) {
    const std::string& t = cap.texts()[i];
    ++all;
    waiting += t.find("Waiting") != std::string::npos;
    nan += t.find("nan") != std::string::npos;
  }
  EXPECT_LE(waiting, 7u) << debugLines();
  EXPECT_GE(waiting, 5u) << debugLines();
  EXPECT_LE(all, 10u) << debugLines();
  EXPECT_EQ(nan, 0u) << debugLines();
  EXPECT_EQ(lines(kStep), 0u);
  EXPECT_FALSE(result.has_value());

  status("Submitted", 0, 100);
  ASSERT_TRUE(until([&] { return lines(kStep) >= 1; })) << debugLines();
  status("Filled", 100, 0);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  const Value* notice = result->value.asMap().find(Value("notice"));
  ASSERT_NE(notice, nullptr) << result->value.repr();
  EXPECT_EQ(notice->asText(), "Error 10349: Order TIF was set to DAY based on order preset.");
}

// An error on the entry while the walk's own change awaits no answer (a
// late rejection, the answer to a trader's change) is the broker's word on
// the order, not a refusal of the walk's price change; the note that the
// order is left working goes only with a working status.
TEST_F(WalkTest, AnErrorOnTheEntryNamesWhatTheBrokerRefused) {
  enum class Fault { OwnChange, LateError, TradersChange };
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {{"its own change", Fault::OwnChange},
               {"a late error", Fault::LateError},
               {"a trader's change", Fault::TradersChange}};
  const std::string text = "Order rejected - reason:price too far from the market";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quote("MSFT", kMsft, 1.00, 2.00);
    velk::TestClock clock;
    start("MSFT 100 AF");
    ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") >= 1; })) << debugLines();
    const int entryId = entry()->order.orderId;
    std::string why = "the broker reported an error on order " + std::to_string(entryId) + ": Error 201: " + text;
    if (c.fault == Fault::OwnChange) {
      s.gateway().refuseModifications(entryId, 201, text);
      why = "the broker refused the price change: Error 201: " + text;
    } else if (c.fault == Fault::LateError) {
      s.session().ib->wrapper.error(entryId, 201, text, "");
    } else {
      // Between the walk's steps, with its change answered.
      s.gateway().refuseModifications(entryId, 201, text);
      velk::RunResult changed = s.run("modify " + std::to_string(entryId) + " @ 1.05");
      EXPECT_EQ(changed.status, velk::RunResult::Status::Failed) << changed.value.repr();
    }
    ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
    expectStopped(why, entryId);
    const Value* note = result->value.asMap().find(Value("note"));
    ASSERT_NE(note, nullptr) << result->value.repr();
    EXPECT_EQ(note->asText(), "The order is left working at the broker as it stands.");
    s.gateway().acceptModifications(entryId);
    status("Filled", 100, 0);
    s.live.settle();
    s.session().ib->wrapper.trades.clear();
    task.reset();
    result.reset();
    cap.clear();
  }
}

// `reconnect stop` while a walk runs: the service keeps running, and the
// walk answers that the broker connection was stopped, its order left as
// it stands.
TEST_F(WalkTest, StoppingTheBrokerConnectionEndsTheWalkSayingSo) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines("Received first Submitted status update") >= 1; })) << debugLines();
  const int entryId = entry()->order.orderId;
  velk::RunResult stopped = s.run("reconnect stop");
  EXPECT_EQ(stopped.status, velk::RunResult::Status::Ran);
  ASSERT_TRUE(until([&] { return result.has_value(); })) << debugLines();
  expectStopped("the broker connection was stopped", entryId);
  EXPECT_NE(result->value.asMap().find(Value("note")), nullptr) << result->value.repr();
  EXPECT_TRUE(s.gateway().report().cancels.empty());
}

// An outage of seconds during a walk (the broker takes no traffic, the
// connection drops, the reconnect attempts get nowhere until it is back):
// the walk waits for the session to be back, spending next to no CPU and
// saying so once every 5 s; it goes on within a quarter of a second of the
// session being back (connected, orders replayed, executions loaded), on
// the order it had.
TEST_F(WalkReconnectTest, AnOutageCostsTheWalkNothingAndItGoesOnOnceBack) {
  quote("MSFT", kMsft, 1.00, 2.00);
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines(kStep) >= 1; })) << debugLines();
  const int entryId = placements()[0].orderId;
  const int64_t loads = s.session().executionLoadsStarted;
  s.gateway().stall(true);
  s.gateway().dropConnections();
  cap.clear();
  const double cpu = cpuSeconds();
  korvane::testing::pumpUntil([] { return false; }, 8, 0.02);
  const double spent = cpuSeconds() - cpu;
  EXPECT_LT(spent, 1.0);  // a poll of the walk spent all 8 s
  EXPECT_GE(lines(kDownLine), 1u);
  EXPECT_LE(lines(kDownLine), 2u);
  EXPECT_EQ(lines("for next update"), 0u);
  EXPECT_LT(cap.texts().size(), 100u) << debugLines();
  ASSERT_FALSE(result.has_value()) << debugLines();

  const size_t sent = placements().size();
  s.gateway().stall(false);
  double backAt = 0;
  ASSERT_TRUE(until([&] {
    const app::DEREVerizadUvo& ss = s.session();
    if (backAt == 0 && ss.connected && ss.ib->isConnected() && !ss.reconnecting() && ss.executionsLoaded > loads)
      backAt = velk::monoSeconds();
    return lines("Order found working at the broker after the reconnect") == 1;
  }, 60)) << debugLines();
  ASSERT_GT(backAt, 0);
  EXPECT_LT(velk::monoSeconds() - backAt, 0.25);
  ASSERT_TRUE(until([&] { return placements().size() > sent; }, 30)) << debugLines();
  EXPECT_EQ(placements().back().orderId, entryId);
  EXPECT_EQ(ownOrders(), 1u);
}

// A second drop while the first reconnect still reloads the executions:
// the walk waits for a reload started after the second drop before it
// judges, so an entry filled while down answers its fills.
TEST_F(WalkReconnectTest, ASecondDropDuringTheReloadWaitsForTheNextReload) {
  quote("MSFT", kMsft, 1.00, 2.00);
  start("MSFT 100 AF");
  ASSERT_TRUE(until([&] { return lines(kStep) >= 1; })) << debugLines();
  const int entryId = placements()[0].orderId;
  s.gateway().stall(true);
  s.gateway().dropConnections();
  s.gateway().releaseFills();
  const double limit = s.gateway().orders().at(entryId).order.lmtPrice;
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, limit, 10);
  ASSERT_EQ(s.gateway().orders().at(entryId).status, "Filled");
  // The first reconnect's reload gets no answer; the second's comes late.
  const int64_t before = s.session().connections, loads = s.session().executionLoadsStarted;
  s.gateway().withholdReplies(tws::out::REQ_EXECUTIONS);
  s.gateway().stall(false);
  ASSERT_TRUE(until([&] {
    return s.session().connections > before && s.session().executionLoadsStarted > loads;
  }, 60)) << debugLines();
  ASSERT_FALSE(result.has_value()) << debugLines();
  s.gateway().withholdReplies(tws::out::REQ_EXECUTIONS, false);
  s.gateway().delayReplies(tws::out::REQ_EXECUTIONS, std::chrono::milliseconds(1500));
  s.gateway().dropConnections();
  ASSERT_TRUE(until([&] { return result.has_value(); }, 60)) << debugLines();
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << debugLines();
  EXPECT_EQ(answerStatus(), "Filled") << debugLines();
  EXPECT_EQ(answer().find(Value("status"))->asMap().find(Value("filled"))->asFloat(), 100) << debugLines();
  const Value* fills = answer().find(Value("fills"));
  ASSERT_NE(fills, nullptr) << debugLines();
  EXPECT_FALSE(fills->asList().empty());
}

}  // namespace
