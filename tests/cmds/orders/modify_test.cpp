// The modify command: its words, the direct modification of this client's
// open order (through a stand-in safe-modify service that applies the
// changes), its refusals, the chooser's label and the interactive form.
#include <gtest/gtest.h>

#include <cmath>

#include "app/session/cli.h"
#include "cmds/orders/modify.h"
#include "support/pseudo_terminal.h"
#include "support/session_fixture.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::LiveSessionOptions;
using korvane::testing::pumpUntil;

// This id goes into the test contract and into injectTick, so a price tick reaches the same
// instrument the orders are on.
constexpr int AAPL = 265598;

// What the stand-in service was asked, and the record it built.
struct ModifyCall {
  // The order as it was handed to the service, copied before any change is applied, so a test can
  // check which order was chosen.
  tws::Order order;
  cmds::OrderChanges changes;
};
// Shared by the whole suite and filled by applied(). SetUp empties it, so an index such as
// calls[0] means the first request of the current test.
std::vector<ModifyCall> calls;
bool failModify = false;

// Takes the order by value and edits that copy, so the caller's order keeps its old figures until
// the returned one is used. A field outside the three names is passed over silently, but it still
// shows in the recorded changes.
tws::Order applied(tws::Order order, const cmds::OrderChanges& changes) {
  calls.push_back({order, changes});
  // Thrown after the call is recorded, so a failed attempt still counts in calls.
  if (failModify) throw std::runtime_error("no tick table");
  for (const auto& [field, value] : changes) {
    if (field == "lmtPrice") order.lmtPrice = value.toDouble();
    if (field == "auxPrice") order.auxPrice = value.toDouble();
    if (field == "totalQuantity") order.totalQuantity = value.toDouble();
  }
  return order;
}

// Order and changes are taken by value because a coroutine's parameters live in its own frame.
// References to a caller's temporaries could dangle once it is suspended.
velk::Awaitable<tws::Order> applyChanges(app::DEREVerizadUvo&, tws::Contract, tws::Order order,
                                         cmds::OrderChanges changes) {
  co_return applied(std::move(order), changes);
}

tws::Contract aapl() {
  auto c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = AAPL;
  c.localSymbol = "AAPL";
  return c;
}

// Leaves auxPrice at its default. The no-change test relies on this when it expects the stop to
// come back as none.
tws::Order limit(const std::string& action, double qty, double price) {
  tws::Order o;
  o.action = action;
  o.totalQuantity = qty;
  o.orderType = "LMT";
  o.lmtPrice = price;
  o.tif = "DAY";
  return o;
}

class ModifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    failModify = false;
    saved = cmds::IOpOrderModify::modifyService();
    cmds::IOpOrderModify::modifyService() = applyChanges;
  }
  // Also undoes the lambdas that some tests put in the slot themselves.
  void TearDown() override { cmds::IOpOrderModify::modifyService() = saved; }

  // A resting order of this client.
  std::shared_ptr<tws::Trade> rest(CommandSession& s, tws::Order o) {
    // The price passed in must not be marketable, such as a buy at 100 under a 189.52 ask. An
    // order that fills at once may never be seen as Submitted, and the wait would then fail.
    auto t = s.session().ib->placeOrder(aapl(), o);
    EXPECT_TRUE(pumpUntil([&] { return !t->log.empty() && t->orderStatus.status == "Submitted"; }));
    return t;
  }
  // The result may be null while the gateway has not yet recorded the order, so the polling
  // callers test it before reading. Look it up again after pumping instead of keeping the pointer.
  const fakegw::OrderRecord* atGateway(CommandSession& s, int clientId, int orderId) {
    return s.gateway().orders().find(clientId, orderId);
  }

  cmds::IOpOrderModify::ModifyService saved;
};

// ---- words ---------------------------------------------------------------------------

TEST(ModifyWords, Grammar) {
  // A zero means the value was not given. "@" puts the next number in price and a lone "-" puts it
  // in stop, while a bare number is the quantity. The last one of a kind wins: "123 @ 155 @ 156"
  // gives price 156 and "123 200 300" gives quantity 300. A minus joined to its digits is a sign,
  // so "-5" is a quantity of -5, or an id of -5 when it comes first.
  struct Case {
    std::vector<std::string> words;
    int64_t id;
    double price, stop, qty;
  } cases[] = {
      {{}, 0, 0, 0, 0},
      {{"123"}, 123, 0, 0, 0},
      {{"123", "@"}, 123, 0, 0, 0},
      {{"123", "@", "155.00"}, 123, 155, 0, 0},
      {{"123", "@", "155", "@", "156"}, 123, 156, 0, 0},
      {{"123", "200", "300"}, 123, 0, 0, 300},
      {{"123", "200", "@", "155"}, 123, 155, 0, 200},
      {{"123", "-", "150.00", "200"}, 123, 0, 150, 200},
      {{"123", "@", "155.00", "-", "150.00", "200"}, 123, 155, 150, 200},
      {{"123", "-5"}, 123, 0, 0, -5},
      {{"0", "@", "10"}, 0, 10, 0, 0},
      {{"-5"}, -5, 0, 0, 0},
      {{"123", "1e3"}, 123, 0, 0, 1000},
      {{"123", "@", ".5"}, 123, 0.5, 0, 0},
  };
  // The words are joined again only to name the failing row in the messages.
  for (const auto& c : cases) {
    auto op = cmds::parseModifyWords(c.words);
    std::string w;
    for (auto& x : c.words) w += x + " ";
    EXPECT_EQ(op.order_id, c.id) << w;
    EXPECT_EQ(op.price, c.price) << w;
    EXPECT_EQ(op.stop, c.stop) << w;
    EXPECT_EQ(op.quantity, c.qty) << w;
  }
}

// Covers spellings that common number parsers accept, such as nan, inf, hex and underscores, as
// well as values out of range: 1e400 does not fit a double and twenty nines do not fit a 64-bit
// id. The id must be whole, so 12.5 is refused, and "@" must stand alone, so "@155" is refused as
// one word.
TEST(ModifyWords, BadWordsAreNamed) {
  struct Case {
    std::vector<std::string> words;
    std::string named;
  } cases[] = {
      {{"abc"}, "abc"},
      {{"12.5", "@", "10"}, "12.5"},
      {{"123", "@", "abc"}, "abc"},
      {{"123", "@155"}, "@155"},
      {{"123", "@", "-"}, "-"},
      {{"123", "nan"}, "nan"},
      {{"123", "inf"}, "inf"},
      {{"123", "1_0"}, "1_0"},
      {{"123", "0x10"}, "0x10"},
      {{"123", "10abc"}, "10abc"},
      {{"123", "1e400"}, "1e400"},
      {{"99999999999999999999"}, "99999999999999999999"},
      {{"0x7b"}, "0x7b"},
  };
  for (const auto& c : cases) {
    try {
      cmds::parseModifyWords(c.words);
      ADD_FAILURE() << "accepted " << c.named;
    } catch (const velk::ValueError& e) {
      // The quotes are part of the search. Without them a short word such as "-" could match some
      // other part of the message.
      EXPECT_NE(std::string(e.what()).find("'" + c.named + "'"), std::string::npos) << e.what();
    }
  }
}

// ---- the direct form -----------------------------------------------------------------

TEST_F(ModifyTest, DirectChangesGoOutInOneSubmission) {
  CommandSession s;
  auto t = rest(s, limit("SELL", 100, 500.0));
  const int id = t->order.orderId;
  velk::log::Capture cap;
  // All three kinds of change are in one line: limit 155.10, stop 150.00 and quantity 200. They
  // must arrive as one service call, as the size check on calls shows.
  auto r = s.run("modify " + std::to_string(id) + " @ 155.10 - 150.00 200");
  ASSERT_EQ(calls.size(), 1u);
  // The prices as typed, not the binary value's expansion.
  EXPECT_EQ(calls[0].changes, (cmds::OrderChanges{{"lmtPrice", velk::Decimal::fromString("155.1")},
                                                  {"auxPrice", velk::Decimal::fromString("150")},
                                                  {"totalQuantity", velk::Decimal::fromString("200")}}));
  EXPECT_EQ(r.value.asMap().at(velk::Value("order_id")), velk::Value(id));
  EXPECT_EQ(r.value.asMap().at(velk::Value("new_order_id")), velk::Value(id));
  EXPECT_EQ(r.value.asMap().at(velk::Value("status")), velk::Value("modified"));
  // The gateway's copy may change later than the command answers, so it is polled. The lambda
  // tests for null before it reads the price.
  ASSERT_TRUE(pumpUntil([&] {
    auto* o = atGateway(s, 3, id);
    return o && o->lmtPrice == 155.1;
  }));
  EXPECT_EQ(atGateway(s, 3, id)->totalQuantity, 200);
  EXPECT_EQ(korvane::testing::countLines(cap, "Submitting order update: "), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Updated: Trade("), 1u);
}

TEST_F(ModifyTest, NoChangeAnswersTheCurrentState) {
  CommandSession s;
  auto t = rest(s, limit("SELL", 100, 500.0));
  const std::string id = std::to_string(t->order.orderId);
  // Four ways to ask for nothing: no words, "@" without a number, a price of 0, and a quantity of
  // -5. The parser accepts them all, so it is the command that must treat zero and negative values
  // as no change.
  for (const std::string words : {"", " @", " @ 0", " -5"}) {
    auto r = s.run("modify " + id + words);
    const auto& m = r.value.asMap();
    EXPECT_EQ(m.at(velk::Value("symbol")), velk::Value("AAPL")) << words;
    EXPECT_EQ(m.at(velk::Value("action")), velk::Value("SELL"));
    EXPECT_EQ(m.at(velk::Value("quantity")), velk::Value(100.0));
    EXPECT_EQ(m.at(velk::Value("price")), velk::Value(500.0));
    EXPECT_TRUE(m.at(velk::Value("stop")).isNone());  // unset aux price
    EXPECT_EQ(m.at(velk::Value("order_type")), velk::Value("LMT"));
    EXPECT_EQ(m.at(velk::Value("status")), velk::Value("Submitted"));
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(ModifyTest, UnknownAndOtherClientsOrdersAreNotFound) {
  // Order 41 exists at the gateway but belongs to client 1, while this session is client 3. It
  // must get the same answer as 999.
  LiveSessionOptions o = CommandSession::commandOptions();
  o.scenario = "futures.json";
  o.clientId = 3;
  CommandSession s(o);
  velk::log::Capture cap;
  for (const char* id : {"999", "41"}) {
    auto r = s.run(std::string("modify ") + id + " @ 4830");
    EXPECT_EQ(r.value.asMap().at(velk::Value("error")), velk::Value(std::string("Order ") + id + " not found"));
    EXPECT_EQ(korvane::testing::countLines(cap, std::string("Order [") + id + "] not found!"), 1u);
  }
  EXPECT_TRUE(calls.empty());
  // Still 4825 after the command asked for 4830, so the other client's order was not touched.
  EXPECT_EQ(s.gateway().orders().at(1, 41).lmtPrice, 4825.0);
}

TEST_F(ModifyTest, AFailedModificationIsAnError) {
  CommandSession s;
  auto t = rest(s, limit("BUY", 10, 100.0));
  failModify = true;
  velk::log::Capture cap;
  // The text thrown by applied() must come back inside the command's error answer, after the
  // symbol and the fixed prefix. It does not leave run() as an exception.
  auto r = s.run("modify " + std::to_string(t->order.orderId) + " @ 101");
  EXPECT_EQ(r.value.asMap().at(velk::Value("error")), velk::Value("[AAPL] Failed to update?: no tick table"));
  EXPECT_EQ(korvane::testing::countLines(cap, "[AAPL] Failed to update?"), 1u);
  EXPECT_EQ(atGateway(s, 3, t->order.orderId)->lmtPrice, 100.0);
}

// Right after placing, before the broker's first status: the order is this
// client's by its own record.
TEST_F(ModifyTest, ModifyRightAfterPlacingFindsTheOrder) {
  CommandSession s;
  // Must come before the order is placed. rest() cannot be used here, since it waits for a
  // Submitted status that never arrives.
  s.gateway().withholdReplies(tws::out::PLACE_ORDER);  // no status ever comes back
  auto t = s.session().ib->placeOrder(aapl(), limit("BUY", 10, 100.0));
  // Proves the precondition: the status record does not name client 3 yet, so a lookup that relied
  // on it would miss the order.
  ASSERT_EQ(t->orderStatus.clientId, 0);
  velk::log::Capture cap;
  auto r = s.run("modify " + std::to_string(t->order.orderId) + " @ 101");
  ASSERT_EQ(calls.size(), 1u) << r.value.repr();
  // No answer from the broker in time: the change was sent, and the log says
  // it is not confirmed.
  EXPECT_EQ(r.value.asMap().at(velk::Value("status")), velk::Value("modified"));
  EXPECT_EQ(korvane::testing::countLines(cap, "The broker has not answered the change of order " +
                                                  std::to_string(t->order.orderId) + " yet (no answer in time)"),
            1u);
  // Only the replies are held back. The gateway still takes the change, so its own record moves to
  // 101.
  ASSERT_TRUE(pumpUntil([&] {
    auto* o = atGateway(s, 3, t->order.orderId);
    return o && o->lmtPrice == 101.0;
  }));
}

// A change the broker refuses answers as refused, with the broker's reason
// and the order as the broker still holds it; the record keeps the broker's
// figures, and the next change goes through.
TEST_F(ModifyTest, ARefusedChangeIsAnsweredAsRefused) {
  CommandSession s;
  auto t = rest(s, limit("BUY", 10, 100.0));
  const int id = t->order.orderId;
  s.gateway().refuseModifications(id, 201, "Order rejected - reason:price too far");
  velk::log::Capture cap;
  // Changes two figures at once, the limit to 101 and the quantity to 20, so the checks below show
  // that both go back to the broker's 100 and 10.
  auto r = s.run("modify " + std::to_string(id) + " @ 101 20");
  EXPECT_EQ(r.status, velk::RunResult::Status::Failed) << r.value.repr();
  EXPECT_EQ(r.message, "[AAPL] The broker refused the change of order " + std::to_string(id) +
                           ": Error 201: Order rejected - reason:price too far; the order stays as the broker holds "
                           "it: BUY 10.0 LMT @ 100.00, Submitted");
  EXPECT_EQ(t->order.lmtPrice, 100.0);
  EXPECT_EQ(t->order.totalQuantity, 10.0);
  EXPECT_EQ(atGateway(s, 3, id)->lmtPrice, 100.0);
  // A refusal counts as an answer, so the warning about a missing answer must not be logged as
  // well.
  EXPECT_EQ(korvane::testing::countLines(cap, "not answered the change"), 0u);

  // With the refusal lifted, the same change is sent again. This shows that the earlier refusal is
  // not taken as the answer to the later change.
  s.gateway().acceptModifications(id);
  auto again = s.run("modify " + std::to_string(id) + " @ 101");
  EXPECT_EQ(again.status, velk::RunResult::Status::Ran) << again.message;
  EXPECT_EQ(again.value.asMap().at(velk::Value("status")), velk::Value("modified"));
  EXPECT_EQ(atGateway(s, 3, id)->lmtPrice, 101.0);
  EXPECT_EQ(korvane::testing::countLines(cap, "not answered the change"), 0u);
}

// Once the change is at the broker, a failure to show it afterwards is a
// warning and the answer says it was sent.
TEST_F(ModifyTest, ASentModificationIsAnsweredAsSent) {
  CommandSession s;
  auto t = rest(s, limit("BUY", 10, 100.0));
  // auto makes a copy here, not a reference to the slot, so the assignment below does not
  // overwrite the saved report.
  const auto savedReport = cmds::IOpOrderModify::sentReport();
  cmds::IOpOrderModify::sentReport() = [](const tws::Trade&) -> std::string {
    throw std::runtime_error("cannot render");
  };
  velk::log::Capture cap;
  auto r = s.run("modify " + std::to_string(t->order.orderId) + " @ 101");
  // Put back before the first ASSERT, which would leave the test early on failure. TearDown
  // restores the modify service but not this slot.
  cmds::IOpOrderModify::sentReport() = savedReport;
  ASSERT_TRUE(r.value.asMap().contains(velk::Value("status"))) << r.value.repr();
  EXPECT_EQ(r.value.asMap().at(velk::Value("status")), velk::Value("modified"));
  EXPECT_EQ(korvane::testing::countLines(cap, "[AAPL] Order update sent, but its report could not be shown: cannot render"),
            1u);
  // The order has already changed at the broker, so calling this a failed update would invite the
  // user to send it again.
  EXPECT_EQ(korvane::testing::countLines(cap, "Failed to update?"), 0u);
  ASSERT_TRUE(pumpUntil([&] { return atGateway(s, 3, t->order.orderId)->lmtPrice == 101.0; }));
}

TEST_F(ModifyTest, BadWordsSendNothing) {
  CommandSession s;
  auto t = rest(s, limit("BUY", 10, 100.0));
  // A word that cannot be parsed leaves run() as an exception, unlike a failing service, which is
  // answered with an error entry.
  EXPECT_ANY_THROW(s.run("modify " + std::to_string(t->order.orderId) + " @ 1e400"));
  EXPECT_TRUE(calls.empty());
}

// ---- the chooser ---------------------------------------------------------------------

TEST_F(ModifyTest, ChoiceLabel) {
  CommandSession s;
  tws::Trade t;
  t.contract = aapl();
  t.contract.localSymbol = "AAPL";
  t.order = limit("BUY", 100, 150.25);
  t.order.tif = "GTC";
  t.order.auxPrice = 0;
  // Three entries give "events:3". The status is set in the last entry and not in orderStatus, so
  // the label's "Submitted" comes from the log.
  t.log = {{}, {}, {}};
  t.log.back().status = "Submitted";
  EXPECT_EQ(cmds::modifyChoiceLabel(s.session(), t),
            "BUY  100.0  -> AAPL LMT GTC lmt:$150.25  aux:$0.00    status:Submitted events:3");
  // An unset price differs from zero: it prints as blanks after the dollar sign. Both forms fill
  // eight columns ("0.00" and four spaces, or eight spaces), so the status stays aligned in the
  // list.
  t.order.auxPrice = tws::UNSET_DOUBLE;
  EXPECT_EQ(cmds::modifyChoiceLabel(s.session(), t),
            "BUY  100.0  -> AAPL LMT GTC lmt:$150.25  aux:$        status:Submitted events:3");
}

TEST_F(ModifyTest, InteractiveWithoutOrdersAsksNothing) {
  CommandSession s;
  velk::log::Capture cap;
  EXPECT_TRUE(s.run("modify").value.isNone());
  EXPECT_EQ(korvane::testing::countLines(cap, "No working orders to modify"), 1u);
}

// In the service no one answers: the form ends as cancelled.
TEST_F(ModifyTest, InteractiveUnansweredIsCancelled) {
  CommandSession s;
  rest(s, limit("BUY", 10, 100.0));
  // A pipe whose write end is closed reads as end of file at once, so the form meets a closed
  // input instead of waiting for keys. The read end stays open until the command has finished.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  s.session().terminal = app::Terminal{fds[0], 1};
  velk::log::Capture cap;
  EXPECT_TRUE(s.run("modify").value.isNone());
  EXPECT_EQ(korvane::testing::countLines(cap, "User canceled modification request"), 1u);
  EXPECT_TRUE(calls.empty());
  ::close(fds[0]);
}

// Holds bare pointers to the caller's session and flag, so both must outlive the task. The flag is
// set only if the command ends without throwing.
velk::Awaitable<void> runModify(CommandSession* s, bool* done) {
  auto running = s->session().dispatch->runop("modify", "", &s->state);
  co_await std::move(running);
  *done = true;
}

// Answers each question once it is shown: keys typed earlier would be read
// by the question before it.
struct Answering {
  PseudoTerminal& pty;
  // Collects the output across polls, because a question may arrive in several pieces and no
  // single read need hold all of it.
  std::string shown;
  bool answer(const std::string& question, const std::string& keys) {
    bool seen = pumpUntil([&] {
      shown += pty.screen();
      return shown.find(question) != std::string::npos;
    });
    // Dropped after each question, so the next search cannot match text that was drawn earlier.
    // When the question never showed, nothing is typed and the caller's ASSERT stops the test.
    shown.clear();
    if (seen) pty.type(keys);
    return seen;
  }
};

TEST_F(ModifyTest, InteractiveAnswersModifyTheChosenOrder) {
  CommandSession s;
  auto t = rest(s, limit("BUY", 10, 100.0));
  PseudoTerminal pty;
  s.session().terminal = pty.terminal();
  bool done = false;
  // Runs as a task because the test has to keep pumping the loop and typing answers while the
  // command waits on its questions.
  auto task = velk::spawn("modify", runModify(&s, &done));
  Answering a{pty};
  ASSERT_TRUE(a.answer("Current Order", "1\r"));
  // An empty answer leaves that figure alone, which is why lmtPrice is absent from the changes
  // checked below.
  ASSERT_TRUE(a.answer("New Limit Price", "\r"));
  ASSERT_TRUE(a.answer("New Stop Price", "150.00\r"));
  // The blanks around the number must be dropped: " 200 " is expected to arrive as the decimal
  // 200.
  ASSERT_TRUE(a.answer("New Quantity", " 200 \r"));
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].changes, (cmds::OrderChanges{{"auxPrice", velk::Decimal::fromString("150.00")},
                                                  {"totalQuantity", velk::Decimal::fromString("200")}}));
  EXPECT_EQ(calls[0].order.orderId, t->order.orderId);
  ASSERT_TRUE(pumpUntil([&] { return s.gateway().orders().find(3, t->order.orderId)->auxPrice == 150.0; }));
}

TEST_F(ModifyTest, InteractiveBadAnswerSendsNothing) {
  CommandSession s;
  rest(s, limit("BUY", 10, 100.0));
  PseudoTerminal pty;
  s.session().terminal = pty.terminal();
  velk::log::Capture cap;
  bool done = false;
  auto task = velk::spawn("modify", runModify(&s, &done));
  Answering a{pty};
  ASSERT_TRUE(a.answer("Current Order", "1\r"));
  // A bad answer does not end the form at once. The stop and quantity questions still come and
  // must be answered before the command can finish and report the failure.
  ASSERT_TRUE(a.answer("New Limit Price", "abc\r"));
  ASSERT_TRUE(a.answer("New Stop Price", "\r"));
  ASSERT_TRUE(a.answer("New Quantity", "\r"));
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(korvane::testing::countLines(cap, "[AAPL] Failed to update?"), 1u);
}

}  // namespace

namespace {

// Through the session's own safe modification: a sell limit typed as 155.10
// reaches the broker as 155.10 on a 0.01 increment (the binary expansion of
// 155.1 lies below it and would be rounded down to 155.09).
TEST(ModifyLive, SellPriceTypedIsThePriceSent) {
  CommandSession s;
  s.gateway().holdFills(true);  // below the market: it would fill at once
  auto t = s.session().ib->placeOrder(aapl(), limit("SELL", 100, 500.0));
  ASSERT_TRUE(pumpUntil([&] { return t->orderStatus.status == "Submitted"; }));
  const std::string id = std::to_string(t->order.orderId);
  auto r = s.run("modify " + id + " @ 155.10");
  ASSERT_EQ(r.value.asMap().at(velk::Value("status")), velk::Value("modified")) << r.value.repr();
  // Waits for any move away from 500, not for 155.1 itself. A price rounded to 155.09 then fails
  // the next check with its value shown, instead of running into a timeout.
  ASSERT_TRUE(pumpUntil([&] { return s.gateway().orders().find(3, t->order.orderId)->lmtPrice != 500.0; }));
  EXPECT_EQ(s.gateway().orders().find(3, t->order.orderId)->lmtPrice, 155.1);
  // The client's own record follows separately, and the bare modify below reads its price from
  // there, so this wait has to come first.
  ASSERT_TRUE(pumpUntil([&] { return t->order.lmtPrice == 155.1; }));
  auto now = s.run("modify " + id);
  ASSERT_TRUE(now.value.asMap().contains(velk::Value("price"))) << now.value.repr();
  EXPECT_EQ(now.value.asMap().at(velk::Value("price")), velk::Value(155.1));
}

// A bracket's exit modified through the session's own safe modification
// stays its entry's child: not working before the entry fills, then working
// beside its sibling, and the first to fill cancels the other.
TEST(ModifyLive, AModifiedExitStaysItsEntrysChild) {
  CommandSession s;
  tws::IB& ib = *s.session().ib;
  tws::Order entry = limit("BUY", 10, 100.0);  // below the 189.52 ask: it rests
  // The id is reserved before anything is sent, because both exits must carry it as their
  // parentId.
  entry.orderId = ib.client.getReqId();
  // An order with transmit off is held at the broker. The entry and the take-profit wait like this
  // until the stop, sent last with transmit left on, releases the whole bracket. Turning it on
  // earlier could let the entry work without its exits.
  entry.transmit = false;
  tws::Order profit = limit("SELL", 10, 200.0);
  profit.parentId = entry.orderId;
  profit.transmit = false;
  tws::Order loss = tws::StopOrder("SELL", 10, 90.0);
  loss.parentId = entry.orderId;
  auto entryTrade = ib.placeOrder(aapl(), entry);
  auto profitTrade = ib.placeOrder(aapl(), profit);
  auto lossTrade = ib.placeOrder(aapl(), loss);
  const int entryId = entryTrade->order.orderId, profitId = profitTrade->order.orderId,
            lossId = lossTrade->order.orderId;
  auto gw = [&](int id) { return s.gateway().orders().find(3, id); };
  // The stop is placed last, so once it is seen held as a child the other two have been received
  // as well.
  ASSERT_TRUE(pumpUntil([&] { return gw(lossId) && gw(lossId)->whyHeld == "child"; }));

  auto r = s.run("modify " + std::to_string(lossId) + " - 95");
  ASSERT_EQ(r.value.asMap().at(velk::Value("status")), velk::Value("modified")) << r.value.repr();
  ASSERT_TRUE(pumpUntil([&] { return gw(lossId)->auxPrice == 95.0; }));
  // The newest placement is the modification itself. Checking the message as well as the stored
  // order shows that the change carried the parent id and was sent with transmit on.
  const auto sent = s.gateway().report().placements.back();
  EXPECT_EQ(sent.orderId, lossId);
  EXPECT_EQ(sent.parentId, entryId);
  EXPECT_TRUE(sent.transmit);
  EXPECT_EQ(gw(lossId)->parentId, entryId);
  EXPECT_EQ(gw(lossId)->status, "PreSubmitted");
  EXPECT_EQ(gw(lossId)->whyHeld, "child");
  EXPECT_EQ(gw(lossId)->filled, 0);

  // The entry made marketable fills; both exits work, nothing else.
  r = s.run("modify " + std::to_string(entryId) + " @ 190");
  // The new limit of 190 is above the 189.52 ask, so the entry can fill. Its fill is what lets the
  // exits go from held to Submitted.
  ASSERT_TRUE(pumpUntil([&] { return gw(entryId)->status == "Filled"; }));
  EXPECT_EQ(gw(profitId)->status, "Submitted");
  EXPECT_EQ(gw(lossId)->status, "Submitted");
  size_t working = 0;
  // Keys start with the client id. Each match adds one, so a total of 2 means the two exits and no
  // stray extra order left by the modification.
  for (const auto& [key, o] : s.gateway().orders().all) working += key.first == 3 && o.status == "Submitted";
  EXPECT_EQ(working, 2u);

  // The take-profit fills and takes the stop with it.
  s.gateway().injectTick(AAPL, fakegw::tick::BID, 201.0, 10);
  // A bid of 201 meets the 200 sell limit but is far above the 95 stop. The stop can therefore end
  // only by being cancelled with its sibling, not by triggering.
  ASSERT_TRUE(pumpUntil([&] { return gw(profitId)->status == "Filled"; }));
  EXPECT_EQ(gw(lossId)->status, "Cancelled");
  EXPECT_EQ(gw(lossId)->filled, 0);
}

}  // namespace

namespace {

// Only what the broker says after the change was sent answers it: a word on
// the order that comes while the change is built (an open order, the
// refusal of an earlier change) is not this change's answer.
TEST_F(ModifyTest, OnlyWhatComesAfterTheChangeIsSentAnswersIt) {
  enum class Meanwhile { EarlierRefusal, OpenOrder };
  const struct {
    const char* name;
    Meanwhile meanwhile;
    bool brokerRefuses;  // the broker refuses this change
    velk::RunResult::Status status;
  } cases[] = {
      {"an earlier change's refusal, then this change taken", Meanwhile::EarlierRefusal, false,
       velk::RunResult::Status::Ran},
      {"an open order, then this change refused", Meanwhile::OpenOrder, true, velk::RunResult::Status::Failed},
  };
  // Static, so the service lambda below can use it without a capture. Each round gives it a new
  // function before the command runs.
  static std::function<void()> meanwhile;
  cmds::IOpOrderModify::modifyService() = [](app::DEREVerizadUvo&, tws::Contract, tws::Order order,
                                             cmds::OrderChanges changes) -> velk::Awaitable<tws::Order> {
    // Runs before the changed order is returned, so the injected word arrives while the command
    // still has nothing to send.
    meanwhile();
    co_return applied(std::move(order), changes);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandSession s;
    auto t = rest(s, limit("BUY", 10, 100.0));
    const int id = t->order.orderId;
    tws::Wrapper& w = s.session().ib->wrapper;
    // Captures this round's locals by reference, so it is valid only while this round's session is
    // alive.
    meanwhile = [&] {
      if (c.meanwhile == Meanwhile::EarlierRefusal) {
        // Delivered straight to the client's wrapper, with the same id and code 201 that a real
        // refusal of this change would carry. Only its timing tells the two apart.
        w.error(id, 201, "Order rejected - reason:an earlier change", "");
      } else {
        tws::OrderState st;
        st.status = "Submitted";
        w.openOrder(id, t->contract, t->order, st);
      }
    };
    if (c.brokerRefuses) s.gateway().refuseModifications(id, 201, "Order rejected - reason:price too far");
    auto r = s.run("modify " + std::to_string(id) + " @ 101");
    EXPECT_EQ(r.status, c.status) << r.message << r.value.repr();
    if (c.brokerRefuses) {
      EXPECT_NE(r.message.find("Error 201: Order rejected - reason:price too far"), std::string::npos) << r.message;
      EXPECT_EQ(atGateway(s, 3, id)->lmtPrice, 100.0);
    } else {
      EXPECT_EQ(r.value.asMap().at(velk::Value("status")), velk::Value("modified")) << r.value.repr();
      ASSERT_TRUE(pumpUntil([&] { return atGateway(s, 3, id)->lmtPrice == 101.0; }));
    }
  }
  // The function still refers to locals of the last round, which are gone by now, so it is
  // cleared.
  meanwhile = nullptr;
}

// The order fills while the change is being built: nothing is sent, and the
// answer says how the order ended and what filled.
TEST_F(ModifyTest, AnOrderThatEndsWhileTheChangeIsBuiltIsAnsweredAsEnded) {
  static std::function<void()> meanwhile;
  cmds::IOpOrderModify::modifyService() = [](app::DEREVerizadUvo&, tws::Contract, tws::Order order,
                                             cmds::OrderChanges changes) -> velk::Awaitable<tws::Order> {
    meanwhile();
    co_return applied(std::move(order), changes);
  };
  CommandSession s;
  auto t = rest(s, limit("BUY", 10, 100.0));
  const int id = t->order.orderId;
  meanwhile = [&] {
    // Reports 10 filled, 0 remaining at an average of 100, as client 3. It goes to the client side
    // alone, so the gateway's own order still rests.
    s.session().ib->wrapper.orderStatus(id, "Filled", 10, 0, 100.0, t->order.permId, 0, 100.0, 3, "", 0);
  };
  velk::log::Capture cap;
  auto r = s.run("modify " + std::to_string(id) + " @ 101");
  meanwhile = nullptr;
  EXPECT_EQ(r.status, velk::RunResult::Status::Failed) << r.value.repr();
  EXPECT_EQ(r.message, "[AAPL] Order " + std::to_string(id) +
                           " ended before the change was sent: BUY 10.0 LMT @ 100.00, Filled (filled 10.0 @ 100.00); "
                           "nothing was sent");
  EXPECT_EQ(korvane::testing::countLines(cap, "Failed to update?"), 0u);
  // The gateway never heard of the fill and would have taken a change, so a price still at 100
  // shows that nothing was sent.
  EXPECT_EQ(atGateway(s, 3, id)->lmtPrice, 100.0);
}

// A change that reaches the broker after it cancelled the order (a cancel
// racing a change): the broker cancels (202), then refuses the change
// (104). The record keeps the broker's price and quantity, stays
// Cancelled, and nobody is told of a refusal.
TEST(ModifyLive, AChangeRefusedAfterTheCancelKeepsTheBrokersFigures) {
  CommandSession s;
  s.gateway().holdFills(true);
  tws::IB& ib = *s.session().ib;
  auto t = ib.placeOrder(aapl(), limit("BUY", 10, 20.51));
  ASSERT_TRUE(pumpUntil([&] { return t->orderStatus.status == "Submitted"; }));
  int refusals = 0, tooLate = 0;
  // Both handlers write to local counters that are destroyed before the session, so they are
  // disconnected once the refusal has been seen.
  const int refusedId = ib.wrapper.orderRefusedEvent.connect([&](tws::Trade&, int, const std::string&) { ++refusals; });
  const int errorId = ib.errorEvent.connect([&](int, int code, const std::string&, const tws::Contract*) {
    // Counts code 104 only. The 202 that confirms the cancel comes through the same event and must
    // not end the wait below.
    tooLate += code == 104;
  });
  ib.cancelOrder(t->order);
  // The copy keeps the order id, so placing it again is a change to the same order and not a new
  // one. Nothing pumps the loop between the cancel and this placement, which keeps the two in a
  // race.
  tws::Order changed = t->order;
  changed.lmtPrice = 20.52;
  changed.totalQuantity = 12;
  ib.placeOrder(aapl(), changed);  // sent before the cancel's answer came
  ASSERT_TRUE(pumpUntil([&] { return tooLate == 1; }));
  ib.wrapper.orderRefusedEvent.disconnect(refusedId);
  ib.errorEvent.disconnect(errorId);
  EXPECT_EQ(t->orderStatus.status, "Cancelled");
  EXPECT_EQ(t->order.lmtPrice, 20.51);
  EXPECT_EQ(t->order.totalQuantity, 10);
  EXPECT_EQ(t->orderStatus.filled, 0);
  // The order had already ended by the time the change was refused, so the 104 must not be
  // announced as a refused modification.
  EXPECT_EQ(refusals, 0);
  EXPECT_EQ(s.gateway().orders().find(3, t->order.orderId)->lmtPrice, 20.51);
}

}  // namespace
