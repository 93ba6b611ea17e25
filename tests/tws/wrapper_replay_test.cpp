// The wrapper's order records around broker notices and reconnects: a notice
// before the first acknowledgement ends nothing, a rejection the session
// inferred gives way to the broker's own status, a completed order replayed
// after a reconnect takes back the ids and figures the session knew, and an
// execution made while the connection was down is passed on once.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/notice_steps.h"
#include "tws/wrapper.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

constexpr int kClient = 3;
constexpr int kPerm = 9001;

tws::Contract msft() {
  tws::Contract c = tws::Stock("MSFT", "SMART", "USD");
  c.conId = 272093;
  return c;
}

// One order of client 3 as the client records it when it sends it.
std::shared_ptr<tws::Trade> placed(tws::Wrapper& w, int orderId, double qty = 10, double lmt = 20.0) {
  auto t = std::make_shared<tws::Trade>();
  t->contract = msft();
  t->order.orderId = orderId;
  t->order.clientId = kClient;
  t->order.action = "BUY";
  t->order.orderType = "LMT";
  t->order.totalQuantity = qty;
  t->order.lmtPrice = lmt;
  t->brokerQuantity = qty;
  t->brokerLmtPrice = lmt;
  t->orderStatus.orderId = orderId;
  t->orderStatus.status = tws::OrderStatus::PendingSubmit;
  t->orderStatus.remaining = qty;
  t->log.push_back({{}, tws::OrderStatus::PendingSubmit, "", 0});
  w.trades[w.orderKey(kClient, orderId, 0)] = t;
  w.notePlaced(kClient, orderId);
  return t;
}

void status(tws::Wrapper& w, int orderId, const std::string& st, double filled, double remaining,
            int permId = kPerm) {
  w.orderStatus(orderId, st, filled, remaining, filled ? 100.5 : 0, permId, 0, filled ? 100.5 : 0, kClient, "", 0);
}

tws::Execution execution(const std::string& execId, int clientId, int orderId, int permId, double shares,
                         double price) {
  tws::Execution e;
  e.execId = execId;
  e.clientId = clientId;
  e.orderId = orderId;
  e.permId = permId;
  e.side = "BOT";
  e.shares = shares;
  e.price = price;
  e.cumQty = shares;
  e.avgPrice = price;
  return e;
}

// The broker's completed-order message: no order id nor client id, its
// permanent id, status and filled quantity.
void completed(tws::Wrapper& w, int permId, const std::string& st, double total, double filled) {
  tws::Order o;
  o.permId = permId;
  o.action = "BUY";
  o.orderType = "LMT";
  o.totalQuantity = total;
  o.lmtPrice = 100.5;
  o.filledQuantity = filled;
  tws::OrderState s;
  s.status = st;
  w.completedOrder(msft(), o, s);
}

// A broker error before the order's first acknowledgement: a notice (the
// order goes on working) ends nothing; any other code is the rejection the
// session infers, and the broker's later status stands over it. A Cancelled
// the broker sent itself (202, or a status) stays. A notice on an order that
// has ended (filled, cancelled) changes nothing: a late message of an earlier
// state is not taken after it either.
TEST(WrapperNotices, OnlyTheBrokersOwnFinalStatusIsFinal) {
  const struct {
    const char* before;  // the broker's status before the error, if any
    int code;
    const char* text;
    const char* afterError;  // the record's status after the error
    const char* brokerSays;  // the broker's next status
    const char* shown;       // the record's status at the end
  } cases[] = {
      {nullptr, 10349, "Order TIF was set to DAY based on order preset.", "ValidationError", "Submitted", "Submitted"},
      {nullptr, 399, "Order Message: Warning: your order will not be placed at the exchange until 09:30:00",
       "ValidationError", "PreSubmitted", "PreSubmitted"},
      {nullptr, 10311, "This order will be directly routed to NASDAQ. Direct routed orders may result in higher "
       "trade fees.", "ValidationError", "Submitted", "Submitted"},
      {nullptr, 201, "Order rejected - reason:no trading permissions", "Cancelled", "Submitted", "Submitted"},
      {nullptr, 202, "Order Canceled - reason:", "Cancelled", "Submitted", "Cancelled"},
      {"Filled", 2109,
       "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the order type and "
       "destination. PlaceOrder is now processed.",
       "Filled", "Submitted", "Filled"},
      {"Cancelled", 404, "Shares for this order are not immediately available for short sale.", "Cancelled",
       "Submitted", "Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.before ? std::string(" after ") + c.before : std::string()));
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 8);
    if (c.before) status(w, 8, c.before, std::string(c.before) == "Filled" ? 10 : 0,
                         std::string(c.before) == "Filled" ? 0 : 10);
    int cancelledEvents = 0, statusEvents = 0;
    t->cancelledEvent += [&](tws::Trade&) { ++cancelledEvents; };
    t->statusEvent += [&](tws::Trade&) { ++statusEvents; };
    const size_t logged = t->log.size();
    w.error(8, c.code, c.text, "");
    EXPECT_EQ(t->orderStatus.status, c.afterError);
    const bool ended = tws::OrderStatus::isDoneState(c.afterError);
    EXPECT_EQ(t->isDone(), ended);
    EXPECT_EQ(cancelledEvents, !c.before && std::string(c.afterError) == "Cancelled" ? 1 : 0);
    if (c.before) {  // nothing changed, nobody told
      EXPECT_EQ(t->log.size(), logged);
      EXPECT_EQ(statusEvents, 0);
    }
    status(w, 8, c.brokerSays, 0, 10);
    EXPECT_EQ(t->orderStatus.status, c.shown);
    // Working again: the record is the client's open order (what `orders`,
    // `cancel` and `modify` look up).
    bool open = false;
    for (const auto& [key, held] : w.trades) open = open || (held == t && !held->isDone());
    EXPECT_EQ(open, !tws::OrderStatus::isDoneState(c.shown));
  }
  EXPECT_TRUE(tws::isOrderNoticeCode(10349));
  EXPECT_TRUE(tws::isOrderNoticeCode(399));
  EXPECT_TRUE(tws::isOrderNoticeCode(10311));
  EXPECT_FALSE(tws::isOrderNoticeCode(201));
  EXPECT_FALSE(tws::isOrderNoticeCode(202));
}

// A message on an order whose cancel is pending, as the broker's own
// PendingCancel shows it or as the session keeps it across a reconnect
// (the record then reads Submitted): a notice or a code the session does
// not know leaves the status and tells nobody; a change that raced the
// cancel and was refused takes the broker's figures back. Only a refusal of
// the cancel (161, 10147, 10148) ends the pending cancel, and 202 the order.
TEST(WrapperNotices, AMessageOnAPendingCancelLeavesItsStatus) {
  constexpr const char* kUnknown = "A message on the order the session has no word for.";
  constexpr const char* kOutsideHours = "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored.";
  constexpr const char* kNotCancellable = "Cancel attempted when order is not in a cancellable state.";
  const struct {
    bool kept;  // the session keeps the cancel; the record shows the replay's Submitted
    int code;
    const char* text;
    const char* shown;   // the record's status after the message
    bool refused;        // told as the refusal of what was sent
    double lmt;          // the record's limit after the message (21: the change sent)
  } cases[] = {
      {false, 10999, kUnknown, "PendingCancel", false, 20},
      {false, 2109, kOutsideHours, "PendingCancel", false, 21},
      {false, 201, "Order rejected - reason:price too far", "PendingCancel", false, 20},
      {false, 161, kNotCancellable, "Submitted", true, 20},
      {false, 10147, "OrderId 8 that needs to be cancelled is not found.", "Submitted", true, 20},
      {false, 10148, "OrderId 8 that needs to be cancelled cannot be cancelled, state: Filled.", "Submitted", true, 20},
      {false, 202, "Order Canceled - reason:", "Cancelled", false, 21},
      {true, 10999, kUnknown, "Submitted", false, 20},
      {true, 2109, kOutsideHours, "Submitted", false, 21},
      {true, 161, kNotCancellable, "Submitted", true, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.kept ? " on a kept cancel" : " on PendingCancel"));
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 8);
    status(w, 8, "Submitted", 0, 10);
    if (c.kept)
      w.cancelAsked = [](const tws::Trade& asked) { return asked.order.orderId == 8; };
    else
      status(w, 8, "PendingCancel", 0, 10);
    t->order.lmtPrice = 21;  // a change sent that the broker has not answered
    int refusals = 0, statusEvents = 0;
    w.orderRefusedEvent += [&](tws::Trade&, int, const std::string&) { ++refusals; };
    t->statusEvent += [&](tws::Trade&) { ++statusEvents; };
    w.error(8, c.code, c.text, "");
    EXPECT_EQ(t->orderStatus.status, c.shown);
    EXPECT_EQ(refusals, c.refused ? 1 : 0);
    if (!c.refused && c.code != 202) {
      EXPECT_EQ(statusEvents, 0);
    }
    EXPECT_EQ(t->order.lmtPrice, c.lmt);
  }
}

// Size of a log line with each run of digits counted as one character and
// the counts it tells left out: a count or a time that gains a digit, or a
// notice's count, is not growth.
size_t shapeSize(const std::string& line) {
  static const std::regex counts(R"(, count=\d+, lastTime=datetime\.datetime\([^)]*\)| \(repeated \d+ times\)|; repeated \d+ times)");
  const std::string bare = std::regex_replace(line, counts, "");
  size_t n = 0;
  for (size_t i = 0; i < bare.size(); ++i)
    n += !(std::isdigit(static_cast<unsigned char>(bare[i])) && i && std::isdigit(static_cast<unsigned char>(bare[i - 1])));
  return n;
}

// Messages on one order, as the broker sends them in a flood. The broker
// client's lines tell of each (code, text) once and then count it, at most
// one line per 10 s, however other messages come between; a new status
// from the broker starts the counts afresh (the same status again does
// not). The same counting holds for a notice on an order whose cancel is
// pending, on an order that has ended (where it changes nothing), and for a
// code the session has no word for (10999), which is still read as a
// refusal. The record folds a message identical to its last entry into
// that entry's count; messages taking turns stay entries. Each line prints
// the last entry and the count of the earlier ones, so the 200th line is no
// longer than the first but for the counts it tells.
// Steps: A and B two notices, X the code 10999, S P C F the broker's status
// Submitted, PreSubmitted, PendingCancel, Filled, K a cancel the session
// keeps (the record stays Submitted), +10 ten seconds passing; "AB*100" is
// A, B a hundred times over.
TEST(WrapperNotices, ANoticeRepeatedIsToldOnceThenCountedAndNoLineGrows) {
  const struct {
    const char* steps;
    size_t lines;         // "IBKR API validation warning" lines written
    size_t ended;         // "(order already Filled" lines
    size_t other;         // lines on a pending cancel's messages and on 10999
    size_t entries;       // the record's log entries (2 before the steps)
    long long lastCount;  // the count of its last entry
    const char* lastHas;  // what the last line says (of the ended, then other kinds, when there are some)
  } cases[] = {
      {"A*200", 1, 0, 0, 3, 200, "errorCode=2109)] (2 earlier entries)"},
      {"A*100 S A*100", 1, 0, 0, 5, 100, "errorCode=2109)] (2 earlier entries)"},
      {"A*100 P A*100", 2, 0, 0, 5, 100, "errorCode=2109)] (4 earlier entries)"},
      {"A*100 B A*100", 2, 0, 0, 5, 100, "errorCode=10349)] (3 earlier entries)"},
      {"A*100 +10 A", 2, 0, 0, 3, 101, "errorCode=2109, count=101, "},
      {"A*100 +10 A", 2, 0, 0, 3, 101, "(2 earlier entries), advancedError='') (repeated 101 times)"},
      {"A*3 +10 A*3 +10 A", 3, 0, 0, 3, 7, "(repeated 7 times)"},
      {"AB*100", 2, 0, 0, 202, 1, "errorCode=10349)] (3 earlier entries)"},
      {"AB*100 +10 AB", 4, 0, 0, 204, 1, "errorCode=10349)] (203 earlier entries), advancedError='') (repeated 101 times)"},
      {"A F A*200", 1, 1, 0, 4, 1, "(order already Filled)"},
      {"F A*100 +10 A*2 B", 0, 3, 0, 3, 1, "(order already Filled)"},
      {"F A*100 +10 A", 0, 2, 0, 3, 1, "(order already Filled; repeated 101 times)"},
      {"C A*200", 0, 0, 1, 3, 1, "(a cancel of order 8 is pending: the order stays PendingCancel)"},
      {"C AB*100 +10 A", 0, 0, 3, 3, 1, "the order stays PendingCancel) (repeated 101 times)"},
      {"K A*200", 0, 0, 1, 2, 1, "(a cancel of order 8 is pending: the order stays Submitted)"},
      {"C X*200", 0, 0, 1, 3, 1, "10999, reqId 8: A message on the order the session has no word for. (a cancel"},
      {"X*200", 0, 0, 2, 3, 200, "Refused change of order, kept as the broker has it: "},
      {"X*100 +10 X", 0, 0, 4, 3, 101, "errorCode=10999, count=101, "},
      {"XA*100", 1, 0, 2, 202, 1, "Refused change of order"},
  };
  const std::string a = "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored based on the "
                        "order type and destination. PlaceOrder is now processed.";
  const std::string b = "Order TIF was set to DAY based on order preset.";
  const std::string x = "A message on the order the session has no word for.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    velk::TestClock clock;
    velk::log::Capture cap(velk::log::INFO);
    tws::Wrapper w;
    w.clientId = kClient;
    auto t = placed(w, 8);
    status(w, 8, "Submitted", 0, 10);
    korvane::testing::runNoticeSteps(c.steps, clock, [&](char what) {
      if (what == 'S') status(w, 8, "Submitted", 0, 10);
      else if (what == 'P') status(w, 8, "PreSubmitted", 0, 10);
      else if (what == 'C') status(w, 8, "PendingCancel", 0, 10);
      else if (what == 'F') status(w, 8, "Filled", 10, 0);
      else if (what == 'K') w.cancelAsked = [](const tws::Trade& asked) { return asked.order.orderId == 8; };
      else if (what == 'X') w.error(8, 10999, x, "");
      else w.error(8, what == 'A' ? 2109 : 10349, what == 'A' ? a : b, "");
    });
    EXPECT_EQ(t->log.size(), c.entries);
    EXPECT_EQ(t->log.back().count, c.lastCount);
    std::vector<std::string> lines, endedLines, otherLines;
    for (const auto& text : cap.texts()) {
      if (text.find("IBKR API validation warning: ") != std::string::npos) lines.push_back(text);
      if (text.find("(order already Filled") != std::string::npos) endedLines.push_back(text);
      if (text.find("(a cancel of order 8 is pending") != std::string::npos ||
          text.find("|Error 10999, reqId 8") != std::string::npos ||
          text.find("|Refused change of order") != std::string::npos)
        otherLines.push_back(text);
    }
    ASSERT_EQ(lines.size(), c.lines);
    ASSERT_EQ(endedLines.size(), c.ended);
    ASSERT_EQ(otherLines.size(), c.other);
    const std::string& last = (!endedLines.empty() ? endedLines : !otherLines.empty() ? otherLines : lines).back();
    EXPECT_NE(last.find(c.lastHas), std::string::npos) << last;
    for (const auto* kind : {&lines, &endedLines, &otherLines})
      for (size_t k = 1; k < kind->size(); ++k) {
        const std::string& first = (*kind)[(*kind)[k].substr(0, 30) == (*kind)[0].substr(0, 30) ? 0 : k];
        ASSERT_LE(shapeSize((*kind)[k]), shapeSize(first)) << "line " << k + 1 << " grew: " << (*kind)[k];
      }
  }
}

// The reconnect forgets the records, not the ids: the completed-order
// replay names the order by its permanent id, and the record takes the
// trader's order id and client id back, the status and filled quantity from
// the message (remaining = total - filled), its prices from its executions
// once the reload brings them.
TEST(WrapperReplay, ACompletedOrderTakesBackItsIdsAndFigures) {
  tws::Wrapper w;
  w.clientId = kClient;
  placed(w, 7);
  status(w, 7, "Submitted", 0, 10);
  w.reset();
  ASSERT_TRUE(w.trades.empty());

  completed(w, kPerm, "Filled", 10, 10);
  auto it = w.trades.find(w.orderKey(kClient, 7, 0));
  ASSERT_NE(it, w.trades.end());
  const std::shared_ptr<tws::Trade> t = it->second;
  EXPECT_EQ(t->order.orderId, 7);
  EXPECT_EQ(t->order.clientId, kClient);
  EXPECT_EQ(t->orderStatus.orderId, 7);
  EXPECT_EQ(t->orderStatus.status, "Filled");
  EXPECT_EQ(t->orderStatus.filled, 10);
  EXPECT_EQ(t->orderStatus.remaining, 0);
  EXPECT_EQ(t->orderStatus.avgFillPrice, 0);  // no executions yet: no price made up

  w.startReq(5);
  w.execDetails(5, msft(), execution("e.1", kClient, 7, kPerm, 4, 100.0));
  w.execDetails(5, msft(), execution("e.2", kClient, 7, kPerm, 6, 101.0));
  EXPECT_DOUBLE_EQ(t->orderStatus.avgFillPrice, 100.6);
  EXPECT_EQ(t->orderStatus.lastFillPrice, 101.0);
  EXPECT_EQ(t->orderStatus.filled, 10);

  // A partly filled order that was cancelled while away.
  placed(w, 8);
  status(w, 8, "Submitted", 0, 10, kPerm + 1);
  w.reset();
  completed(w, kPerm + 1, "Cancelled", 10, 3);
  auto c = w.trades.find(w.orderKey(kClient, 8, 0));
  ASSERT_NE(c, w.trades.end());
  EXPECT_EQ(c->second->orderStatus.status, "Cancelled");
  EXPECT_EQ(c->second->orderStatus.filled, 3);
  EXPECT_EQ(c->second->orderStatus.remaining, 7);

  // An order the session never knew keeps the broker's naming.
  completed(w, 4242, "Filled", 5, 5);
  auto other = w.permId2Trade.find(4242);
  ASSERT_NE(other, w.permId2Trade.end());
  EXPECT_EQ(other->second->order.orderId, 0);
}

// Executions a reload brings: one of this session's own orders that the
// session never saw (made while the connection was down) is passed on as a
// live one would be, once; one it saw live before the drop, another
// client's, and one of an order from before the session are history. The
// live report of an execution passed on already is not passed on again.
TEST(WrapperReplay, AnExecutionMadeWhileDownIsPassedOnOnce) {
  tws::Wrapper w;
  w.clientId = kClient;
  placed(w, 7, 20);
  status(w, 7, "Submitted", 0, 20);
  std::vector<std::string> passed;
  w.execDetailsEvent.connect([&](tws::Trade&, tws::Fill& f) { passed.push_back(f.execution.execId); });
  w.execDetails(-1, msft(), execution("seen.live", kClient, 7, kPerm, 5, 100.0));
  ASSERT_EQ(passed, std::vector<std::string>{"seen.live"});

  w.reset();
  completed(w, kPerm, "Filled", 20, 20);
  completed(w, 5555, "Filled", 5, 5);  // another client's
  completed(w, 6666, "Filled", 5, 5);  // this client's, from before the session
  w.startReq(9);
  w.execDetails(9, msft(), execution("seen.live", kClient, 7, kPerm, 5, 100.0));
  w.execDetails(9, msft(), execution("while.down", kClient, 7, kPerm, 15, 100.2));
  w.execDetails(9, msft(), execution("other.client", 11, 40, 5555, 5, 99.0));
  w.execDetails(9, msft(), execution("before.session", kClient, 2, 6666, 5, 98.0));
  EXPECT_EQ(passed, (std::vector<std::string>{"seen.live", "while.down"}));
  // Not live: its commission stays the reload's, as history.
  EXPECT_FALSE(w.fills.at("while.down")->live);

  // The broker reports it live after all, and a second reload answers it
  // again: nothing more is passed on.
  w.execDetails(-1, msft(), execution("while.down", kClient, 7, kPerm, 15, 100.2));
  w.startReq(10);
  w.execDetails(10, msft(), execution("while.down", kClient, 7, kPerm, 15, 100.2));
  w.reset();
  completed(w, kPerm, "Filled", 20, 20);
  w.startReq(11);
  w.execDetails(11, msft(), execution("while.down", kClient, 7, kPerm, 15, 100.2));
  EXPECT_EQ(passed.size(), 2u);
}

// The replayed completed order of this session's placing is announced once
// per replay; orders of others and from before the session are not.
TEST(WrapperReplay, OnlyTheSessionsOwnCompletedOrdersAreAnnounced) {
  tws::Wrapper w;
  w.clientId = kClient;
  placed(w, 7);
  status(w, 7, "Submitted", 0, 10);
  std::vector<int> announced;
  w.completedOrderEvent.connect([&](tws::Trade& t) { announced.push_back(t.order.orderId); });
  w.reset();
  completed(w, kPerm, "Filled", 10, 10);
  completed(w, 5555, "Filled", 5, 5);
  completed(w, kPerm, "Filled", 10, 10);  // the same again: the record stays
  EXPECT_EQ(announced, std::vector<int>{7});
}

}  // namespace
