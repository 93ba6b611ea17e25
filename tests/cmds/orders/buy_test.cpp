// The buy command on a real session and the in-process fake gateway: what
// reaches the broker for typed, calculated and live prices, the refusals that
// send nothing (answered with an "error" result), previews, the settings'
// rounding, and the live limit walk on the test clock.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmds/orders/buy.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/value.h"

using korvane::testing::CommandSession;
using korvane::testing::pumpUntil;
using velk::Value;

namespace {

constexpr int kAapl = 265598;  // held: 100 at an average cost of 150.25
constexpr int kMsft = 272093;  // not held

bool isMap(const Value& v) { return v.kind() == Value::Kind::Map; }

korvane::testing::LiveSessionOptions buyScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  return o;
}

class BuyTest : public ::testing::Test {
 protected:
  BuyTest() : s(buyScenario()) { s.gateway().holdFills(true); }

  // Sets the broker's quote of a contract and waits until the session's
  // quote shows it (subscribing it first).
  void quote(const std::string& sym, int conId, double bid, double ask) {
    tws::Contract c = s.live.qualified(tws::Stock(sym, "SMART", "USD"));
    const app::LookupKey key = s.session().addQuoteFromContract(c);
    s.live.settle();
    s.gateway().injectTick(conId, fakegw::tick::BID, bid, 10);
    s.gateway().injectTick(conId, fakegw::tick::ASK, ask, 10);
    ASSERT_TRUE(pumpUntil([&] {
      const app::ITicker* t = s.session().hostTicker(key);
      if (!t) return false;
      auto q = t->quote();
      return q.bid == bid && q.ask == ask;
    }, 5));
  }

  // Live placements and modifications the gateway received (previews left out).
  std::vector<fakegw::OrderRecord> placements() {
    s.live.settle();
    std::vector<fakegw::OrderRecord> out;
    for (const auto& r : s.gateway().report().placements)
      if (!r.whatIf) out.push_back(r);
    return out;
  }

  Value ran(const std::string& line) {
    velk::RunResult r = s.run(line);
    EXPECT_EQ(r.status, velk::RunResult::Status::Ran) << line;
    return r.value;
  }

  static std::string errorOf(const Value& v) {
    if (!isMap(v)) return "";
    const Value* e = v.asMap().find(Value("error"));
    return e ? e->asText() : "";
  }

  CommandSession s;
};

TEST_F(BuyTest, TypedLimitIsPlacedAsWrittenAndNotWalked) {
  velk::log::Capture cap;
  Value r = ran("buy AAPL 100 AF @ 150.00");
  ASSERT_TRUE(isMap(r)) << r.repr();
  for (const char* key : {"order", "status", "contract"}) EXPECT_NE(r.asMap().find(Value(key)), nullptr) << key;
  EXPECT_EQ(r.asMap().find(Value("profit")), nullptr);
  auto got = placements();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, "BUY");
  EXPECT_EQ(got[0].totalQuantity, 100);
  EXPECT_EQ(got[0].lmtPrice, 150.0);
  EXPECT_EQ(korvane::testing::countLines(cap, "Not running price algo because limit price provided directly..."), 1u);
}

TEST_F(BuyTest, NegativeQuantitySellsAndBracketLegsAreReported) {
  Value r = ran("buy AAPL -100 AF @ 150 \xC2\xB1 10");
  ASSERT_TRUE(isMap(r)) << r.repr();
  for (const char* key : {"profit", "loss"}) {
    const Value* leg = r.asMap().find(Value(key));
    ASSERT_NE(leg, nullptr) << key;
    EXPECT_NE(leg->asMap().find(Value("order")), nullptr);
    EXPECT_NE(leg->asMap().find(Value("status")), nullptr);
  }
  auto got = placements();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].action, "SELL");
  // A short entry's exits sit below (profit) and above (loss) it.
  EXPECT_EQ(got[1].lmtPrice, 140.0);
  EXPECT_EQ(got[2].auxPrice, 160.0);
}

TEST_F(BuyTest, MarketOrderTakesTheLivePriceAfterTheSafetyCheckAndIsNotWalked) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::log::Capture cap;
  Value r = ran("buy MSFT 100 MKT");
  ASSERT_TRUE(isMap(r)) << r.repr();
  EXPECT_EQ(errorOf(r), "");
  auto got = placements();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].orderType, "MKT");
  EXPECT_EQ(korvane::testing::countLines(cap, "passive or slower resting order"), 1u);
}

// Calculated limits read the live quote and are checked, placed, not walked.
TEST_F(BuyTest, CalculatedLimitsReadLiveData) {
  quote("MSFT", kMsft, 1.00, 2.00);
  struct Case {
    const char* line;
    double limit;
  } cases[] = {
      {"buy MSFT 100 LMT @ (+ data:bid 0.20)", 1.20},
      {"buy MSFT 100 LMT @ (- data:ask 0.25)", 1.75},
      {"buy MSFT 100 LMT @ (+ live 0.05)", 1.35},  // bid + 3/10 of the spread
  };
  for (const Case& c : cases) {
    const size_t before = placements().size();
    Value r = ran(c.line);
    EXPECT_EQ(errorOf(r), "") << c.line;
    auto got = placements();
    ASSERT_EQ(got.size(), before + 1) << c.line;
    EXPECT_EQ(got.back().lmtPrice, c.limit) << c.line;
  }
}

// Each refusal answers with its logged error text and sends nothing.
TEST_F(BuyTest, RefusalsAnswerWithTheirErrorAndSendNothing) {
  quote("MSFT", kMsft, 1.00, 2.00);
  quote("AAPL", kAapl, 189.50, 189.52);
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"buy MSFT 100 A @ 1.50", "Requested algo not found in current algos!"},
      {"buy MSFT 100 N", "Requested algo not found in current algos!"},
      {"buy ZZNOTREAL 100 AF @ 1.50", "Contract not found for: ZZNOTREAL"},
      // 1.20 + 0.65 = 1.85 lies above the lowered ask (1.80) of a wide market.
      {"buy MSFT 100 LMT @ (+ live 0.55)", "Safety check for bid/ask distance from limit failed?"},
      // The held position caps a derived buy price at 110 % of its cost.
      {"buy AAPL 100 AF", "Safety current position bounds failed?"},
      {"buy AAPL 100 AF preview", "Safety current position bounds failed?"},
      {"buy MSFT 100000000000000000 AF @ 1.50", "Quantity too large"},
  };
  for (const Case& c : cases) {
    Value r = ran(c.line);
    EXPECT_NE(errorOf(r).find(c.error), std::string::npos) << c.line << " -> " << r.repr();
  }
  EXPECT_TRUE(placements().empty());
  EXPECT_TRUE(s.gateway().report().whatIfs.empty());
}

// Bad input is refused with a text naming what is wrong and what is
// accepted, before anything reaches the broker.
TEST_F(BuyTest, BadInputIsRefusedWithWhatIsAccepted) {
  quote("MSFT", kMsft, 1.00, 2.00);
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"buy MSFT 0 LMT @ 1.5", "[MSFT] Quantity 0 can't be ordered: give a share count above zero (100), a cash "
                               "amount ($5000), or a negative count or amount to sell (-100, -$5000)"},
      {"buy AAPL 0 AF @ 1", "[AAPL] Quantity 0 can't be ordered"},
      {"buy MSFT all LMT @ 1.5", "[MSFT] Quantity 'all' can't be ordered: give a share count above zero (100)"},
      {"buy MSFT 100 MKT preview", "[MSFT] A preview needs a limit price, and a MKT order has none: preview it as a "
                                   "limit order (LMT, AF, AS or MID, with '@ price' or at the live price)"},
      {"buy MSFT 100 LMT @ 1.5 c outsiderth",
       "[MSFT] Setting 'outsiderth' needs a number but was given no value: write outsiderth=NUMBER (for example "
       "trail=0.5) or outsiderth=(calculation) (for example aux=(- live 0.10))"},
      {"buy MSFT 100 LMT @ 1.5 c tif=GTC", "[MSFT] Setting 'tif' needs a number, not 'GTC': write tif=NUMBER"},
      {"buy MSFT 100 LMT @ 1.5 c x=off", "[MSFT] Setting 'x' needs a number, not 'False'"},
  };
  for (const Case& c : cases) {
    Value r = ran(c.line);
    EXPECT_NE(errorOf(r).find(c.error), std::string::npos) << c.line << " -> " << r.repr();
  }
  EXPECT_TRUE(placements().empty());
  EXPECT_TRUE(s.gateway().report().whatIfs.empty());
}

// A stop-limit exit as the language writes it ("stp_lmt" read as "STP LMT").
TEST_F(BuyTest, AStopLimitExitIsPlaced) {
  Value r = ran("buy MSFT 100 LMT @ 1.50 - 0.10 stp_lmt");
  ASSERT_EQ(errorOf(r), "") << r.repr();
  auto got = placements();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].orderType, "STP LMT");
  EXPECT_EQ(got[1].action, "SELL");
  EXPECT_EQ(got[1].lmtPrice, 1.40);
  EXPECT_EQ(got[1].auxPrice, 1.40);
  EXPECT_EQ(got[1].parentId, got[0].orderId);
}

// One line sums up a ladder: size, average and total cost, and where its
// exits close it with the money at stake ("nan" for an exit it lacks, or
// one a calculation gives only once resolved: the line never stops the order).
TEST_F(BuyTest, ScaleDetailsLine) {
  struct Case {
    const char* line;
    const char* details;
  } cases[] = {
      {"buy MSFT 100 LMT @ 1.50 scale steps 3 pts -0.05",
       "[MSFT] Scale Details: total qty 300 @ avg cost $1.45 == total cost $435.00 (300 x 1.45 x 1); "
       "profit @ nan (+None % :: $nan); loss @ nan (-None % :: $nan)"},
      {"buy MSFT 100 LMT @ 1.50 + 0.20 - 0.10 scale steps 3 pts -0.05",
       "[MSFT] Scale Details: total qty 300 @ avg cost $1.45 == total cost $435.00 (300 x 1.45 x 1); "
       "profit @ 1.65 (+0.20 % :: $60.00); loss @ 1.35 (-0.10 % :: $30.00)"},
      {"buy MSFT 100 LMT @ 1.50 + (+ 0.1 0.1) scale steps 3 pts -0.05 preview",
       "[MSFT] Scale Details: total qty 300 @ avg cost $1.45 == total cost $435.00 (300 x 1.45 x 1); "
       "profit @ nan (+(+ 0.1 0.1) % :: $nan); loss @ nan (-None % :: $nan)"},
      {"buy MSFT 100 LMT @ 1.50 \xC2\xB1 (- 0.3 0.1) scale steps 3 pts -0.05 preview",
       "profit @ nan (+(- 0.3 0.1) % :: $nan); loss @ nan (-(- 0.3 0.1) % :: $nan)"},
  };
  for (auto& [tag, value] : s.session().accountStatus)
    if (tag == "AvailableFunds") value = 81250.75;  // the previews' report divides by it
  for (const Case& c : cases) {
    velk::log::Capture cap;
    const Value r = ran(c.line);
    EXPECT_EQ(errorOf(r), "") << c.line;
    EXPECT_EQ(korvane::testing::countLines(cap, c.details), 1u) << c.line << "\n" << cap.joined();
  }
  // The previews reached the broker.
  EXPECT_FALSE(s.gateway().report().whatIfs.empty());
}

// A bulk qualification keeps the broker's pacing busy; a buy of an
// instrument not known yet, and its cancel, go ahead of it: the buy's own
// requests are not timed out while queued, and the order and the cancel
// reach the broker while the bulk's requests still wait.
TEST_F(BuyTest, AnOrderGoesAheadOfABulkQualification) {
  s.session().ib->client.maxRequests = 10;  // ten requests a second: 100 take ten seconds
  std::string symbols;
  for (int i = 0; i < 100; ++i) symbols += " S" + std::to_string(i);
  auto bulk = [](CommandSession* s, std::string line) -> velk::Awaitable<void> {
    try {
      co_await s->live.session->dispatch->runop("qsave", std::move(line), &s->state);
    } catch (const std::exception&) {
    }
  };
  velk::Task qsave = velk::spawn("qsave", bulk(&s, "bulkgroup" + symbols));
  ASSERT_TRUE(pumpUntil([&] { return s.session().ib->client.queuedMessages() > 20; }));

  Value placed = ran("buy MSFT 1 LMT @ 370.00");
  ASSERT_EQ(errorOf(placed), "") << placed.repr();
  const int64_t id = placed.asMap().at(Value("order")).asMap().at(Value("orderId")).asInt();
  Value cancelled = ran("cancel " + std::to_string(id));
  ASSERT_EQ(errorOf(cancelled), "") << cancelled.repr();
  ASSERT_TRUE(pumpUntil([&] { return !s.gateway().report().cancels.empty(); }));

  // In the gateway's arrival order: the order and its cancel, then requests
  // of the bulk still to come.
  const auto& frames = s.gateway().received();
  std::optional<size_t> order, cancel;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].msgId == tws::out::PLACE_ORDER && !order) order = i;
    if (frames[i].msgId == tws::out::CANCEL_ORDER && !cancel) cancel = i;
  }
  ASSERT_TRUE(order && cancel);
  size_t detailsBefore = 0;
  for (size_t i = 0; i < *cancel; ++i) detailsBefore += frames[i].msgId == tws::out::REQ_CONTRACT_DATA ? 1 : 0;
  EXPECT_LT(detailsBefore, 100u);  // the bulk's hundred and the buy's own one: not all were sent yet
  EXPECT_EQ(s.gateway().orders().at(static_cast<int>(id)).status, "Cancelled");
  qsave.cancel();
  pumpUntil([&] { return qsave.done(); }, 5);
}

TEST_F(BuyTest, MalformedTextsFailBeforeAnyLookup) {
  for (const char* line : {"buy", "buy AAPL @@ 1"}) EXPECT_ANY_THROW(s.run(line)) << line;
  EXPECT_TRUE(placements().empty());
}

TEST_F(BuyTest, PreviewReturnsTheReportAndPlacesNothing) {
  quote("AAPL", kAapl, 189.50, 189.52);
  for (auto& [tag, value] : s.session().accountStatus)
    if (tag == "AvailableFunds") value = 81250.75;
  Value r = ran("buy AAPL 100 AF @ 150.00 preview");
  ASSERT_TRUE(isMap(r)) << r.repr();
  EXPECT_EQ(errorOf(r), "");
  EXPECT_EQ(r.asMap().find(Value("order")) != nullptr, true);
  EXPECT_TRUE(placements().empty());
}

// Price settings land on the instrument's grid; percentages and sizes do not.
TEST_F(BuyTest, OnlyPriceSettingsAreRoundedToTheGrid) {
  ran("buy MSFT 100 TSL @ 5.00 conf trailpct=0.123 trailstop=4.567 lmtoff=0.057");
  ran("buy MSFT 100 TSL @ 5.00 conf trail=0.123 trailstop=4.5 lmtoff=0.05");
  auto got = placements();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].order.trailingPercent, 0.123);  // a percentage stays as written
  EXPECT_EQ(got[0].order.trailStopPrice, 4.57);    // prices land on the 0.01 grid
  EXPECT_EQ(got[0].order.lmtPriceOffset, 0.06);
  EXPECT_EQ(got[1].auxPrice, 0.12);
}

// The walk on the test clock: 1.30, then 1.51, 1.66 ... toward the ask,
// each step at least 1.25 s after the last, until the entry fills.
TEST_F(BuyTest, LiveLimitWalksTowardTheAskUntilFilled) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  std::optional<velk::RunResult> result;
  auto work = [](CommandSession* s, std::optional<velk::RunResult>* out) -> velk::Awaitable<void> {
    *out = co_await s->live.session->dispatch->runop("buy", "MSFT 100 AF", &s->state);
  };
  // Each step is timed where the walk sends it (the test clock's time), not
  // where the gateway reads it: a loaded machine delays the reading.
  std::vector<double> times;
  tws::IB& ib = *s.session().ib;
  const int placed = ib.newOrderEvent.connect([&](tws::Trade&) { times.push_back(velk::monoSeconds()); });
  const int modified = ib.orderModifyEvent.connect([&](tws::Trade&) { times.push_back(velk::monoSeconds()); });
  velk::Task task = velk::spawn("walk", work(&s, &result));
  ASSERT_TRUE(pumpUntil([&] { return placements().size() >= 4; }, 20));
  ib.newOrderEvent.disconnect(placed);
  ib.orderModifyEvent.disconnect(modified);
  auto got = placements();
  EXPECT_EQ(got[0].lmtPrice, 1.30);
  EXPECT_EQ(got[1].lmtPrice, 1.51);
  EXPECT_EQ(got[2].lmtPrice, 1.66);
  ASSERT_GE(times.size(), 4u);
  for (size_t i = 2; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1.25 - 1e-6);
  EXPECT_FALSE(result.has_value());  // still walking
  s.gateway().injectTick(kMsft, fakegw::tick::ASK, 1.70, 10);
  s.gateway().releaseFills();
  ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 60));
  ASSERT_TRUE(isMap(result->value)) << result->value.repr();
  EXPECT_NE(result->value.asMap().find(Value("order")), nullptr);
}

// A stopping service ends the walk at its next wait: the entry stays at the
// broker as it stands and nothing more is sent for it.
TEST_F(BuyTest, StoppingServiceEndsTheWalkLeavingTheOrder) {
  quote("MSFT", kMsft, 1.00, 2.00);
  velk::TestClock clock;
  std::optional<velk::RunResult> result;
  auto work = [](CommandSession* s, std::optional<velk::RunResult>* out) -> velk::Awaitable<void> {
    *out = co_await s->live.session->dispatch->runop("buy", "MSFT 100 AF", &s->state);
  };
  velk::Task task = velk::spawn("walk", work(&s, &result));
  ASSERT_TRUE(pumpUntil([&] { return placements().size() >= 2; }, 20));
  s.session().exiting = true;
  ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, 20));
  // It answers its live order, not a bare false (what it answers: buy_walk_test).
  ASSERT_EQ(result->value.kind(), Value::Kind::Map) << result->value.repr();
  EXPECT_EQ(result->value.asMap().find(Value("stopped"))->asText(), "service stopping");
  const size_t sentBefore = placements().size();
  clock.advance(10);
  s.live.settle();
  EXPECT_EQ(placements().size(), sentBefore);
  EXPECT_TRUE(s.gateway().report().cancels.empty());
}

}  // namespace

namespace {

// Data references of inline calculations: a reference ends at a blank or
// at the calculation's closing parenthesis.
TEST(DataReferences, FieldTimeframeAndWholeReference) {
  struct Case {
    const char* token;
    const char* field;
    int64_t timeframe;
    const char* whole;
  } cases[] = {
      {"data:bid", "bid", 0, "bid"},
      {"data:atr300", "atr", 300, "atr300"},
      {"data:rsi:60", "rsi", 60, "rsi:60"},
      {"data:bid)", "bid", 0, "bid"},
      {"data:atr300))", "atr", 300, "atr300"},
      {"(+data:ask", "ask", 0, "ask"},
  };
  for (const Case& c : cases) {
    std::optional<cmds::DataReference> r = cmds::readDataReference(c.token);
    ASSERT_TRUE(r) << c.token;
    EXPECT_EQ(r->field, c.field) << c.token;
    EXPECT_EQ(r->timeframe, c.timeframe) << c.token;
    EXPECT_EQ(r->whole, c.whole) << c.token;
  }
  EXPECT_FALSE(cmds::readDataReference("data:"));
  EXPECT_FALSE(cmds::readDataReference("data:)"));
  EXPECT_THROW(cmds::readDataReference("data:5"), velk::InputError);  // digits alone
  EXPECT_THROW(cmds::readDataReference("data:x99999999999"), velk::InputError);
  // Each refusal says what it refused: over HTTP the message is the answer.
  for (const char* token : {"data:5", "data:x99999999999"}) {
    try {
      cmds::readDataReference(token);
    } catch (const velk::InputError& e) {
      EXPECT_STRNE(e.what(), "") << token;
    }
  }
}

}  // namespace

namespace {

// The broker's first word on a typed limit decides its answer: every order
// of the placement refused is the run's failure with the broker's code and
// text; a bracket whose child alone was refused answers as placed, each
// order with its status and the refused one with the broker's text.
TEST_F(BuyTest, ATypedLimitTheBrokerRefusesAtOnceAnswersTheRefusal) {
  const std::string why = "Error 201: Order rejected - reason:The limit price of a stock order must be positive.";
  Value r = ran("buy MSFT 10 AF @ -5");
  const std::string error = errorOf(r);
  EXPECT_EQ(error.rfind("[MSFT] The broker refused the order: order ", 0), 0u) << r.repr();
  EXPECT_NE(error.find(why), std::string::npos) << r.repr();
  ASSERT_EQ(placements().size(), 1u);

  // A short entry at 1.00: its take-profit would buy back at -0.50.
  Value bracket = ran("buy MSFT -10 AF @ 1.00 \xC2\xB1 1.50");
  ASSERT_TRUE(isMap(bracket)) << bracket.repr();
  EXPECT_EQ(errorOf(bracket), "") << bracket.repr();
  auto statusOf = [&](const Value& at) { return at.asMap().find(Value("status"))->asMap().find(Value("status"))->asText(); };
  EXPECT_NE(statusOf(bracket), "Cancelled") << bracket.repr();
  EXPECT_EQ(bracket.asMap().find(Value("refused")), nullptr) << bracket.repr();
  const Value* profit = bracket.asMap().find(Value("profit"));
  const Value* loss = bracket.asMap().find(Value("loss"));
  ASSERT_NE(profit, nullptr);
  ASSERT_NE(loss, nullptr);
  EXPECT_EQ(statusOf(*profit), "Cancelled") << bracket.repr();
  ASSERT_NE(profit->asMap().find(Value("refused")), nullptr) << bracket.repr();
  EXPECT_EQ(profit->asMap().find(Value("refused"))->asText(), why);
  EXPECT_NE(statusOf(*loss), "Cancelled") << bracket.repr();
  EXPECT_EQ(loss->asMap().find(Value("refused")), nullptr) << bracket.repr();
}

// A notice before the first acknowledgement (a warning that ends nothing) is
// not the broker's word on the order: the answer waits for the status that
// follows it, and with none, or no word at all, answers the placement after
// its second, with the status the broker last gave (none yet: PendingSubmit),
// not the record's "ValidationError".
TEST_F(BuyTest, ANoticeOrNoWordOnATypedLimitAnswersItAsPlaced) {
  velk::TestClock clock;
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);
  struct Case {
    const char* name;
    bool notice;
    bool status;  // the broker's Submitted after the notice
    const char* answered;
    bool atOnce;
  };
  const Case cases[] = {
      {"a notice, then the broker's status", true, true, "Submitted", true},
      {"a notice alone", true, false, "PendingSubmit", false},
      {"no word", false, false, "PendingSubmit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<velk::RunResult> result;
    auto work = [](CommandSession* s, std::optional<velk::RunResult>* out) -> velk::Awaitable<void> {
      *out = co_await s->live.session->dispatch->runop("buy", "MSFT 10 AF @ 1.05", &s->state);
    };
    const size_t before = s.session().ib->wrapper.trades.size();
    velk::Task task = velk::spawn("buy", work(&s, &result));
    ASSERT_TRUE(pumpUntil([&] { return s.session().ib->wrapper.trades.size() > before || result; }));
    const double sent = velk::monoSeconds();
    std::shared_ptr<tws::Trade> placed;
    for (const auto& [key, t] : s.session().ib->wrapper.trades)
      if (!placed || t->order.orderId > placed->order.orderId) placed = t;
    ASSERT_TRUE(placed);
    if (c.notice)
      s.session().ib->wrapper.error(placed->order.orderId, 399,
                                    "Order Message: Warning: your order will not be placed at the exchange until later", "");
    if (c.status)
      s.session().ib->wrapper.orderStatus(placed->order.orderId, "Submitted", 0, 10, 0, placed->order.permId, 0, 0,
                                          placed->order.clientId, "", 0);
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(isMap(result->value)) << result->value.repr();
    EXPECT_EQ(errorOf(result->value), "") << result->value.repr();
    const std::string status =
        result->value.asMap().find(Value("status"))->asMap().find(Value("status"))->asText();
    EXPECT_EQ(status, c.answered);
    EXPECT_EQ(result->value.asMap().find(Value("notice")) != nullptr, c.notice) << result->value.repr();
    if (c.atOnce)
      EXPECT_LT(velk::monoSeconds() - sent, 0.5);
    else
      EXPECT_GE(velk::monoSeconds() - sent, 1.0 - 0.01);  // `sent` is read a pump step late
  }
}

}  // namespace
