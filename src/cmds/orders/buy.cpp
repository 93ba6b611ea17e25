// Command: buy
//
// Category: Order Management
//
// One purchase-intent line to one order at the broker: parse, resolve, size,
// settle the limit (typed, calculated or from the live quote) within safety
// bounds, place with exits or a ladder, then walk a live-priced limit toward
// the far side of the spread until the entry is done.
#include "cmds/orders/buy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/definitions.h"
#include "app/orders/placement.h"
#include "app/session/cli.h"
#include "tws/ib.h"
#include "tws/order_fields.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"
#include "velk/record.h"

namespace cmds {

namespace {

using velk::Decimal;
using velk::Value;
using BidAsk = std::pair<std::optional<double>, std::optional<double>>;

// An expected refusal: logged, and answered as an error result.
Value refusal(const std::string& text) {
  velk::log::error("{}", text);
  velk::Map m;
  m.set(Value("error"), Value(text));
  return Value(std::move(m));
}

Value fieldsMap(Value rec) { return rec.asObject().fields(rec.asObject().ptr); }

Value contractMap(const tws::Contract& c) { return fieldsMap(velk::record(c)); }

// Settings whose values are prices and so belong on the instrument's grid;
// percentages and sizes pass as written.
bool isPriceSetting(const std::string& key) {
  return key == "aux" || key == "lmt" || key == "lmtPriceOffset" || key == "trailStopPrice" || key == "triggerPrice" ||
         key == "stockrefprice";
}

std::string configTarget(const std::string& key) {
  if (key == "trail") return "aux";
  if (key == "trailingpercent" || key == "trailpct") return "trailingPercent";
  if (key == "trailstop") return "trailStopPrice";
  if (key == "offset" || key == "lmtoffset" || key == "lmtoff") return "lmtPriceOffset";
  return key;
}

// Exact comparison of a decimal price with a floating-point bound.
bool decimalAtMost(const Decimal& a, double b) {
  if (std::isinf(b)) return b > 0;
  return a <= Decimal::fromDouble(b);
}
bool decimalAtLeast(const Decimal& a, double b) {
  if (std::isinf(b)) return b < 0;
  return a >= Decimal::fromDouble(b);
}

// A "data:" reference runs to a blank or a closing parenthesis.
bool refChar(char c) { return !std::isspace(static_cast<unsigned char>(c)) && c != ')'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string lastMessage(const tws::Trade& t) { return t.log.empty() ? std::string() : t.log.back().message; }

// Bad input the run refuses before anything reaches the broker; answered as
// an error result naming what is wrong and what is accepted.
class BuyRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The order-type table's entry for an algorithm word. The language writes an
// attachment's word with blanks for its underscores ("stp_lmt" as "STP LMT"),
// which the table holds in its underscore spelling.
const std::string* algoEntry(const std::string& word) {
  auto it = app::ALGOMAP.find(word);
  if (it != app::ALGOMAP.end()) return &it->second;
  std::string spelled = word;
  std::replace(spelled.begin(), spelled.end(), ' ', '_');
  it = app::ALGOMAP.find(spelled);
  return it != app::ALGOMAP.end() ? &it->second : nullptr;
}

const std::string& algoOf(const std::string& word) {
  const std::string* found = algoEntry(word);
  if (!found) throw velk::KeyError(tws::pyRepr(word));
  return *found;
}

// The order types whose builders take the stop price from the setting `aux`
// alone (the price after @ is their limit, not their stop).
bool stopFromAuxOnly(const std::string& type) { return type == "STP" || type == "STP LMT"; }

constexpr const char* kStopWithoutAux =
    "A STP order takes its stop price from the setting aux, not from the price after @: for example `buy AAPL 10 "
    "STP conf aux=200`, or `buy AAPL -10 STPLMT @ 179.50 conf aux=180` (the limit after @, the stop in aux)";
constexpr const char* kProfitStopWithoutStop =
    "A STP take-profit exit would go out with a stop price of 0: the setting aux is the entry's, and only a scale "
    "ladder's exits take it. Give the take-profit exit as a limit (`+ 5`), or place the stop on its own (`buy AAPL "
    "-10 STP conf aux=195`)";

// A configuration value as the trader typed it, for a refusal's text.
std::string settingText(const orvalis::ConfigValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return "None";
  if (const bool* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (const std::string* t = std::get_if<std::string>(&v)) return *t;
  return "";
}

// The state a status handler shares with its walk; it outlives the run.
struct WalkShared {
  velk::Event event;
  std::string prevStatus;
  double prevRemaining = 0;
  std::string prevMessage;
  // The entry as the broker client holds it now. A reconnect makes the
  // client build new records; the walk follows its order to them.
  std::shared_ptr<tws::Trade> current;
  const tws::Trade* first = nullptr;  // the record the status handler was added to
  // The first final status seen: a late message of an earlier state cannot
  // make a finished order live again.
  std::optional<tws::OrderStatus> final;
  // A modification the broker has not answered yet (no open order, status or
  // error for the entry since it was sent): the next one waits, so none goes
  // out for an order the broker may already have filled.
  bool answerPending = false;
  // The broker refused a price change of the entry (the refusal's text); the
  // walk sends no more changes. Exits whose change was refused are not moved
  // again. `refusedOwnChange`: the walk's own change awaited its answer when
  // the error came (else it answers another's change, or a late rejection).
  std::optional<std::string> refused;
  bool refusedOwnChange = false;
  std::set<int> refusedExits;
  // The broker's latest error on the entry ("Error C: text"), and the text
  // the walk answers as a notice: an order notice, or an error the session
  // read as a rejection while the broker went on working the order.
  std::optional<std::string> lastError;
  std::optional<std::string> notice;
  // The connection dropped: before its next step the walk takes the entry's
  // state from what the broker replays, once a "load executions" run started
  // after the last drop (a number above `loadsAtDrop`) has ended.
  bool dropped = false;
  int64_t loadsAtDrop = 0;
  // The entry's executions as the broker reported them after a drop.
  std::vector<std::shared_ptr<tws::Fill>> fills;
  tws::IB* ib = nullptr;
  app::DEREVerizadUvo* session = nullptr;
  int statusId = 0, openId = 0, errorId = 0, refusedId = 0, dropId = 0;  // the client-wide handlers below
  int stateId = 0;  // the session's connection-state handler
};

// One status message of the entry: logs it, wakes the walk on a change of
// status, and keeps the previous status, remaining and message. A notice
// (the record marked ValidationError) is no status of the broker's: it wakes
// nothing and the broker's last status stays the previous one, so the
// broker's next word on the walk's own step (the same status again) wakes
// nothing either.
void walkStatus(WalkShared& shared, tws::Trade& tr) {
  // A notice the broker repeats is counted: its lines are written as the
  // broker client's own line on it is.
  const bool quiet = tr.quietRepeat();
  if (!quiet)
    velk::log::info("Got status update: {}", velk::PrettyText([&tr] { return velk::record(tr.orderStatus); }));
  const std::string& now = tr.orderStatus.status;
  const bool notice = now == tws::OrderStatus::ValidationError;
  if (!notice && now != shared.prevStatus) {
    velk::log::info("[{} -> {}] Status updated!", shared.prevStatus, now);
    shared.event.set();
  } else if (!quiet) {
    velk::log::info("[{} -> {}] Not triggering status update event because order hasn't made market progress", now,
                    shared.prevStatus);
  }
  const std::string message = lastMessage(tr);
  if (!quiet && !message.empty() && message != shared.prevMessage)
    velk::log::info("[{} :: {}] New message: {}", tr.order.orderId, now, message);
  if (!notice) shared.prevStatus = now;
  shared.prevRemaining = tr.orderStatus.remaining;
  shared.prevMessage = message;
  shared.answerPending = false;
  // A Cancelled read from an error is not final yet: the broker may still say
  // it works the order (the walk waits for its word).
  if (tr.isDone() && !tr.cancelProvisional() && !shared.final) shared.final = tr.orderStatus;
}

bool isEntry(const WalkShared& shared, const tws::Trade& tr) {
  if (!shared.current) return false;  // the walk is over
  const tws::Order& mine = shared.current->order;
  return tr.order.orderId == mine.orderId && tr.order.clientId == mine.clientId;
}

void unfollow(WalkShared& shared) {
  shared.ib->orderStatusEvent.disconnect(shared.statusId);
  shared.ib->openOrderEvent.disconnect(shared.openId);
  shared.ib->errorEvent.disconnect(shared.errorId);
  shared.ib->wrapper.orderRefusedEvent.disconnect(shared.refusedId);
  shared.ib->disconnectedEvent.disconnect(shared.dropId);
  shared.session->connectionStateEvent.disconnect(shared.stateId);
}

// Follows the entry through the client's order events: a status of another
// record of the same order (one built at a reconnect) is the entry's status,
// and that record becomes the one the walk reads.
// The answers to a modification (an open order or an error for the entry)
// are followed too. Once the entry is final the handlers go.
void followEntry(std::shared_ptr<WalkShared> shared, app::DEREVerizadUvo& session) {
  tws::IB* ib = session.ib.get();
  shared->ib = ib;
  shared->session = &session;
  shared->statusId = ib->orderStatusEvent.connect([shared, ib](tws::Trade& tr) {
    if (!shared->current) {  // the walk is over: nothing more to follow
      unfollow(*shared);
      return;
    }
    if (&tr != shared->first) {  // else its own handler has it
      if (!isEntry(*shared, tr)) return;
      if (&tr != shared->current.get())
        if (std::shared_ptr<tws::Trade> held = ib->tradeFor(tr.order); held.get() == &tr) shared->current = held;
      walkStatus(*shared, tr);
    }
    if (shared->final) unfollow(*shared);
  });
  shared->openId = ib->openOrderEvent.connect([shared](tws::Trade& tr) {
    if (isEntry(*shared, tr)) shared->answerPending = false;
  });
  shared->errorId = ib->errorEvent.connect([shared](int reqId, int code, const std::string& text,
                                                    const tws::Contract*) {
    if (!shared->current || reqId != shared->current->order.orderId) return;
    shared->answerPending = false;
    shared->lastError = "Error " + std::to_string(code) + ": " + text;
    // The record is as the message left it: one that refused nothing and
    // ended nothing (a notice, or any message while a cancel is pending) is
    // told as a notice. A rejection read from it is told once the broker
    // works the order after all.
    if (code != 202 && !shared->refused && !shared->current->isDone()) shared->notice = shared->lastError;
  });
  shared->refusedId =
      ib->wrapper.orderRefusedEvent.connect([shared](tws::Trade& tr, int code, const std::string& text) {
        if (!shared->current) return;
        if (!isEntry(*shared, tr)) {
          if (tr.order.clientId == shared->current->order.clientId) shared->refusedExits.insert(tr.order.orderId);
          return;
        }
        if (!shared->refused) {
          shared->refused = "Error " + std::to_string(code) + ": " + text;
          shared->refusedOwnChange = shared->answerPending;
        }
        shared->answerPending = false;
        shared->event.set();
      });
  // A drop ends the wait for an answer that may never come; the state of the
  // entry is judged again after the reconnect. Every drop counts: one during
  // the executions reload of an earlier reconnect needs a load started after it.
  app::DEREVerizadUvo* s = &session;
  shared->dropId = ib->disconnectedEvent.connect([shared, s] {
    if (!shared->current) return;
    shared->dropped = true;
    shared->loadsAtDrop = s->executionLoadsStarted;
    shared->answerPending = false;
    shared->event.set();
  });
  // While the session is down, what brings it back (the connect loop's end,
  // an executions load's end) or stops it wakes the walk: it never polls.
  shared->stateId = session.connectionStateEvent.connect([shared, s] {
    if (!shared->current) {
      unfollow(*shared);
      return;
    }
    if (shared->dropped || s->exiting) shared->event.set();
  });
}

// The walk's cadence: price steps at least PRICE_UPDATE_WAIT_DURATION apart,
// counted from the last step's check (PREVIOUS_UPDATE_AT, 0.0 before the
// first), waits of at most MESSAGE_UPDATE_DURATION, and while only an event
// can move the walk on, one line every IDLE_LOG_INTERVAL saying it still waits.
// An entry with nothing remaining whose status is not final yet waits at most
// FINAL_STATUS_WAIT (from `nothingLeftAt`) for the broker's final status.
struct WalkPace {
  static constexpr double PRICE_UPDATE_WAIT_DURATION = 1.25;
  static constexpr double MESSAGE_UPDATE_DURATION = 0.222;
  static constexpr double IDLE_LOG_INTERVAL = 5.0;
  static constexpr double FINAL_STATUS_WAIT = 5.0;
  double started = velk::wallSeconds();
  double PREVIOUS_UPDATE_AT = 0.0;
  double idleLoggedAt = 0.0;
  double nothingLeftAt = 0.0;  // 0.0 while the entry has something remaining

  double howlongevent() const {
    return PREVIOUS_UPDATE_AT != 0.0 ? velk::wallSeconds() - PREVIOUS_UPDATE_AT : std::nan("");
  }
  double nextTriggerDuration() const {
    if (PREVIOUS_UPDATE_AT == 0.0) return PRICE_UPDATE_WAIT_DURATION;
    return std::max(0.0, PRICE_UPDATE_WAIT_DURATION - (velk::wallSeconds() - PREVIOUS_UPDATE_AT));
  }
  bool ready() const { return PREVIOUS_UPDATE_AT != 0.0 && howlongevent() >= PRICE_UPDATE_WAIT_DURATION; }
};

// What ended one wait of the walk.
enum class WalkWake {
  Status,     // the entry's status changed, or the broker refused a change of it
  Dropped,    // woken while the session is still down after a drop
  Back,       // the session is back after a drop: the entry is to be judged anew
  Cancelled,  // the run was cancelled
  Stopping,   // the service, or its broker connection, stops
  StepDue,    // the next price step is due, or the wait for a final status is over
};

// A cancel of the order is pending at the broker (the trader's, or another
// run's): no price step goes to it while the broker answers the cancel. The
// session keeps the trader's cancel until the broker ends the order or
// refuses it; the record's status alone would not outlast a reconnect.
bool cancelPending(const app::DEREVerizadUvo& s, const tws::Trade& t) {
  return t.orderStatus.status == tws::OrderStatus::PendingCancel || s.cancels->pending(t);
}

// Whether the session is back after the walk's drop: connected, its orders
// replayed and a load of the executions started after the drop ended.
bool backAfterDrop(app::DEREVerizadUvo& s, const WalkShared& shared) {
  return s.connected && s.ib->isConnected() && !s.reconnecting() && s.executionsLoaded > shared.loadsAtDrop;
}

// The executions the broker client holds for an order: by its permanent id,
// or by its client and order ids.
std::vector<std::shared_ptr<tws::Fill>> fillsOf(const tws::IB& ib, const tws::Order& order) {
  std::vector<std::shared_ptr<tws::Fill>> out;
  for (const auto& f : ib.wrapper.fillOrder) {
    const tws::Execution& x = f->execution;
    if ((order.permId && x.permId == order.permId) || (x.clientId == order.clientId && x.orderId == order.orderId))
      out.push_back(f);
  }
  return out;
}

// An order's status with the figures its executions give.
tws::OrderStatus withFills(tws::OrderStatus st, const tws::Trade& entry,
                           const std::vector<std::shared_ptr<tws::Fill>>& fills) {
  tws::Trade counted;
  counted.contract = entry.contract;
  counted.fills = fills;
  const double filled = counted.filled();
  double cost = 0;
  for (const auto& f : fills)
    if (!entry.contract.isBag() || f->contract.isBag()) {
      cost += f->execution.shares * f->execution.price;
      st.lastFillPrice = f->execution.price;
    }
  st.filled = filled;
  st.remaining = std::max(0.0, entry.order.totalQuantity - filled);
  if (filled > 0) st.avgFillPrice = cost / filled;
  st.orderId = entry.order.orderId;
  return st;
}

// An exit as the broker client holds it now (see WalkShared::current).
void followRecord(tws::IB& ib, std::shared_ptr<tws::Trade>& trade) {
  if (!trade) return;
  if (std::shared_ptr<tws::Trade> held = ib.tradeFor(trade->order)) trade = held;
}

// The order's status as the broker gave it. A notice marks the record
// "ValidationError", the session's word for "a message came", not the
// broker's: the status before it stands (PendingSubmit while the broker has
// not acknowledged the order).
tws::OrderStatus brokersStatus(const tws::Trade& t) {
  tws::OrderStatus st = t.orderStatus;
  if (st.status != tws::OrderStatus::ValidationError) return st;
  for (auto e = t.log.rbegin(); e != t.log.rend(); ++e)
    if (e->status != tws::OrderStatus::ValidationError) {
      st.status = e->status;
      break;
    }
  return st;
}

// One placed order as a stopped walk lists it.
Value placedOrder(const char* role, const tws::Trade& t, const tws::OrderStatus& st) {
  velk::Map m;
  m.set(Value("role"), Value(role));
  m.set(Value("orderId"), Value(int64_t(t.order.orderId)));
  m.set(Value("status"), Value(st.status));
  m.set(Value("filled"), Value(st.filled));
  m.set(Value("remaining"), Value(st.remaining));
  return Value(std::move(m));
}

// The order with the price and quantity the broker last reported or accepted:
// a change sent and not answered yet (one the broker may refuse) is not in it.
tws::Order brokersOrder(const tws::Trade& t) {
  tws::Order o = t.order;
  o.totalQuantity = t.brokerQuantity;
  o.lmtPrice = t.brokerLmtPrice;
  o.auxPrice = t.brokerAuxPrice;
  return o;
}

// An order's status as answered. Filled while the connection was down, its
// executions not loaded: the broker's quantity stands, and no price is made
// up for it (its note says so).
void setStatus(velk::Map& at, const tws::OrderStatus& st, int orderId, bool fillsKnown) {
  velk::Map status = tws::orderStatusMap(st);
  if (st.filled > 0 && !fillsKnown && st.avgFillPrice == 0) {
    status.set(Value("avgFillPrice"), Value());
    status.set(Value("lastFillPrice"), Value());
    at.set(Value("fillsNote"), Value("The fills of order " + std::to_string(orderId) +
                                     " are not loaded: the broker reported " + Value(st.filled).str() +
                                     " filled, at a price not known yet."));
  }
  at.set(Value("status"), Value(std::move(status)));
}

// The walk's answer: the placement's result with each order as the broker
// client knows it now (the entry with its first final status once it has
// one), each with the price and quantity the broker last took. A walk that
// stopped early adds why it stopped and the orders it placed, which stay at
// the broker as they are.
Value walkAnswer(const Value& result, const WalkShared& shared, tws::IB& ib, std::shared_ptr<tws::Trade> profit,
                 std::shared_ptr<tws::Trade> loss, std::optional<std::string> why) {
  followRecord(ib, profit);
  followRecord(ib, loss);
  velk::Map m = result.asMap();
  const tws::Trade& entry = *shared.current;
  const tws::OrderStatus st = shared.final ? *shared.final : brokersStatus(entry);
  m.set(Value("order"), Value(tws::orderMap(brokersOrder(entry))));
  const std::vector<std::shared_ptr<tws::Fill>>& fills = shared.fills.empty() ? entry.fills : shared.fills;
  setStatus(m, st, entry.order.orderId, !fills.empty());
  velk::List orders;
  orders.push_back(placedOrder("entry", entry, st));
  const std::pair<const char*, const std::shared_ptr<tws::Trade>*> exits[] = {{"profit", &profit}, {"loss", &loss}};
  for (const auto& [name, exit] : exits) {
    if (!*exit) continue;
    velk::Map leg;
    leg.set(Value("order"), Value(tws::orderMap(brokersOrder(**exit))));
    setStatus(leg, brokersStatus(**exit), (*exit)->order.orderId, !(*exit)->fills.empty());
    m.set(Value(name), Value(std::move(leg)));
    orders.push_back(placedOrder(name, **exit, brokersStatus(**exit)));
  }
  if (!fills.empty()) {
    velk::List shown;
    for (const auto& f : fills) {
      velk::Map one;
      one.set(Value("execId"), Value(f->execution.execId));
      one.set(Value("shares"), Value(f->execution.shares));
      one.set(Value("price"), Value(f->execution.price));
      shown.push_back(Value(std::move(one)));
    }
    m.set(Value("fills"), Value(std::move(shown)));
  }
  if (shared.notice) m.set(Value("notice"), Value(*shared.notice));
  if (why) {
    m.set(Value("stopped"), Value(*why));
    m.set(Value("orders"), Value(std::move(orders)));
    if (tws::OrderStatus::isActiveState(st.status))
      m.set(Value("note"), Value("The order is left working at the broker as it stands."));
  }
  return Value(std::move(m));
}

// The broker ended the order without a fill: a rejection, or a Cancelled or
// Inactive status of its own.
bool refusedByBroker(const tws::Trade& t) {
  return t.isDone() && t.orderStatus.status != tws::OrderStatus::Filled && t.orderStatus.filled == 0;
}

// The broker's text for a refused order: its error while the placement
// waited, else the error its record kept, else its status.
std::string refusalText(const tws::Trade& t, const std::map<int, std::string>& errors) {
  if (auto e = errors.find(t.order.orderId); e != errors.end()) return e->second;
  for (auto e = t.log.rbegin(); e != t.log.rend(); ++e)
    if (e->errorCode != 0) return "Error " + std::to_string(e->errorCode) + ": " + e->message;
  return "the broker answered " + t.orderStatus.status;
}

struct BuyRun {
  IOpOrder& op;
  app::DEREVerizadUvo& s;
  orvalis::OrderIntent request;
  std::string symbol;
  tws::Contract contract;
  std::optional<app::PriceOrQuantity> total;
  bool isLong = true;
  int digits = 2;
  std::set<std::string> algos;
  std::string orderType;
  std::optional<app::LookupKey> quoteKey;

  app::LookupKey qk() {
    if (!quoteKey) quoteKey = s.addQuoteFromContract(contract);
    return *quoteKey;
  }

  velk::Awaitable<BidAsk> currentBidAsk(app::LookupKey key) {
    if (velk::wallSeconds() - op.prevBidAskTime < 0.5) co_return op.prevBidAsk;
    try {
      for (int i = 0; i < 35; ++i) {
        BidAsk got = s.currentQuote(key, true);
        if (app::isSet(got.first) || app::isSet(got.second)) {
          op.prevBidAskTime = velk::wallSeconds();
          op.prevBidAsk = got;
          co_return got;
        }
        velk::log::info("[{:>2} :: {}] Waiting for new quote to populate...", i, app::keyText(key));
        co_await velk::sleep(0.05);
      }
    } catch (const std::exception& e) {
      if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
      velk::log::error("No quote? {}", std::string(e.what()));
    }
    co_return BidAsk{};
  }

  velk::Awaitable<std::optional<Decimal>> currentMidpointFor(app::LookupKey key, std::optional<Decimal> currentPrice,
                                                             int segment = 3) {
    const BidAsk ba = co_await currentBidAsk(key);
    if (!ba.first && ba.second) co_return Decimal::fromDoubleRepr(*ba.second);
    if (!app::isSet(ba.first) || !app::isSet(ba.second)) co_return std::nullopt;
    const Decimal dbid = Decimal::fromDoubleRepr(*ba.first);
    const Decimal dask = Decimal::fromDoubleRepr(*ba.second);
    if (currentPrice && currentPrice->isZero()) currentPrice.reset();
    const bool buying = total->is_long;
    Decimal start;
    Decimal newPrice;
    if (buying) {
      start = (!currentPrice || *currentPrice < dbid) ? dbid : *currentPrice;
      newPrice = start + (dask - start) / Decimal(10) * Decimal(segment);
    } else {
      start = (!currentPrice || *currentPrice > dask) ? dask : *currentPrice;
      newPrice = start - (start - dbid) / Decimal(10) * Decimal(segment);
    }
    std::optional<Decimal> near = co_await app::complyNear(*s.idb, contract, newPrice);
    if (!near) throw velk::AssertionError("no price grid for " + contract.repr());
    std::optional<Decimal> d = co_await app::tickIncrement(*s.idb, contract);
    std::optional<Decimal> proposal = near;
    while (proposal && d && *proposal == start) {
      if (buying)
        proposal = co_await app::complyUp(*s.idb, contract, *proposal + *d);
      else
        proposal = co_await app::complyDown(*s.idb, contract, *proposal - *d);
    }
    co_return proposal;
  }

  velk::Awaitable<std::optional<Decimal>> livePrice(std::optional<Decimal> currentPrice) {
    const app::LookupKey key = qk();
    std::optional<Decimal> p = co_await currentMidpointFor(key, currentPrice);
    co_return p;
  }

  // Empty when the word is a known algorithm; else the refusal, logged.
  std::optional<std::string> verifyAlgo(const std::string& algo) {
    if (algoEntry(algo)) return std::nullopt;
    velk::Map table;
    for (const auto& [k, v] : app::ALGOMAP) table.set(Value(k), Value(v));
    velk::List types;
    for (const auto& t : algos) types.push_back(Value(t));
    const std::string text = "[" + symbol + "] Requested algo not found in current algos! Tried:\n" + request.repr() +
                             "\nAvailable total algos: " + velk::pformat(Value(std::move(table))) +
                             "\nAvailable order types for this instrument: " + velk::pformat(Value(std::move(types)));
    velk::log::error("{}", text);
    return text;
  }

  velk::Awaitable<std::optional<Decimal>> resolveCalculation(std::string text) {
    velk::log::info("Resolving calculation request: {}", text);
    std::vector<std::string> tokens;
    size_t b = 0;
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == ' ') {
        tokens.push_back(text.substr(b, i - b));
        b = i + 1;
      }
    for (std::string& token : tokens) {
      if (token.find("data:") != std::string::npos) {
        const std::optional<DataReference> data = readDataReference(token);
        if (!data) {
          velk::log::error("Your data field didn't match our extraction attempt: {}", text);
          co_return std::nullopt;
        }
        const std::string field = data->field;
        const int64_t timeframe = data->timeframe;
        const std::string whole = data->whole;
        const app::LookupKey key = qk();
        auto found = s.quoteState.find(key);
        if (found == s.quoteState.end())
          throw velk::InputError("Ticker not subscribed for quoteKey='" + app::keyText(key) + "'?");
        auto reader = s.dataExtractorForTicker(found->second, field, timeframe);
        if (!reader) throw velk::InputError("No data field '" + velk::echoedWord(field) + "' in the quote of " + app::keyText(key));
        const std::string value = (*reader)().str();
        const std::string ref = "data:" + whole;
        for (size_t p = token.find(ref); p != std::string::npos; p = token.find(ref, p + value.size()))
          token.replace(p, ref.size(), value);
        velk::log::info("Replaced data:{} with value: {}", whole, token);
      } else if (token.find("live") != std::string::npos) {
        std::optional<Decimal> price = co_await livePrice(std::nullopt);
        const std::string shown = price ? price->toString() : "None";
        for (size_t p = token.find("live"); p != std::string::npos; p = token.find("live", p + shown.size()))
          token.replace(p, 4, shown);
        velk::log::info("Replaced live placeholder with current midpoint: {}", token);
      }
    }
    std::string joined;
    for (size_t i = 0; i < tokens.size(); ++i) joined += (i ? " " : "") + tokens[i];
    velk::log::info("Calculating: {}", joined);
    // What the trader's calculation cannot compute (a word that names no
    // quote, a division by zero) is the trader's to mend.
    std::string failure;
    try {
      co_return s.calc->calc(joined);
    } catch (const orvalis::CalcError& e) {
      failure = e.what();
    } catch (const velk::DecimalError& e) {
      failure = e.what();
    }
    throw velk::InputError("Cannot calculate " + text + ": " + failure);
  }

  // A calculation's value; an InputError naming `what` when it gave none, or
  // no finite number (a division by zero gives NaN).
  velk::Awaitable<Decimal> calculatedValue(std::string text, std::string what) {
    std::optional<Decimal> v = co_await resolveCalculation(text);
    if (!v || !v->isFinite()) throw velk::InputError("The calculation for " + what + " gave no value: " + text);
    co_return *v;
  }

  velk::Awaitable<velk::Map> configMapper() {
    velk::Map config;
    for (const auto& [rawKey, rawValue] : request.config) {
      const std::string key = configTarget(rawKey);
      std::optional<Decimal> value;
      if (const auto* calc = std::get_if<orvalis::Calculation>(&rawValue)) {
        value = co_await calculatedValue(calc->text, key);
        velk::log::info("[{}] Live calculation result: {}", key, *value);
      } else if (const auto* num = std::get_if<orvalis::NamedDecimal>(&rawValue)) {
        value = num->value;
        if (isPriceSetting(key)) {
          value = co_await app::complyNear(*s.idb, contract, num->value);
          if (!value)
            throw velk::AssertionError("No price of " + symbol + "'s price rules near " + num->value.toString() +
                                       " for " + key);
        }
      } else {
        // A bare key (true), a word, a text, none or false: not a number.
        const bool bare = std::holds_alternative<bool>(rawValue) && std::get<bool>(rawValue);
        throw BuyRefused("[" + symbol + "] Setting '" + rawKey + "' needs a number" +
                         (bare ? std::string(" but was given no value")
                               : ", not '" + settingText(rawValue) + "'") +
                         ": write " + rawKey + "=NUMBER (for example trail=0.5) or " + rawKey +
                         "=(calculation) (for example aux=(- live 0.10))");
      }
      config.set(Value(key), Value(*value));
    }
    co_return config;
  }

  std::tuple<double, double, double> safeBoundsForCurrentPosition(double p) {
    const double a = app::averagePriceForContract(app::positionsDB(*s.ib, s.accountId), contract);
    const double f = 1 + p;
    double lower = -std::numeric_limits<double>::infinity();
    double upper = std::numeric_limits<double>::infinity();
    if (a > 0 && isLong)
      upper = a * f;
    else if (a < 0 && !isLong)
      lower = a / f;
    return {lower, upper, a};
  }

  std::pair<bool, double> isSafeBounds(double p, const Decimal& price) {
    auto [lower, upper, a] = safeBoundsForCurrentPosition(p);
    const bool safe = decimalAtLeast(price, lower) && decimalAtMost(price, upper);
    if (!safe)
      velk::log::error("Safe bounds ({}) exceeded: {} <= {} <= {} (with average cost: {})", p, lower, price, upper, a);
    return {safe, a};
  }

  struct BidAskVerdict {
    bool safe = false;
    std::optional<double> bid, ask;
  };

  velk::Awaitable<BidAskVerdict> isSafeBidAsk(double p, Decimal price) {
    const app::LookupKey key = qk();
    const BidAsk ba = co_await currentBidAsk(key);
    if (!app::isSet(ba.first) && !app::isSet(ba.second)) co_return BidAskVerdict{};
    const double safeBid = ba.first ? *ba.first + *ba.first * p : 0.0;
    if (!ba.second) co_return BidAskVerdict{};
    const double safeAsk = *ba.second - *ba.second * p;
    if (safeAsk <= safeBid) co_return BidAskVerdict{true, safeBid, safeAsk};
    co_return BidAskVerdict{decimalAtLeast(price, safeBid) && decimalAtMost(price, safeAsk), safeBid, safeAsk};
  }

  // Empty when safe; else the refusal's text (already logged when it came
  // from the position rule).
  velk::Awaitable<std::optional<std::string>> checkPriceSafety(double p, Decimal limit) {
    if (!isSafeBounds(p, limit).first) co_return std::string("Safety current position bounds failed?");
    const BidAskVerdict v = co_await isSafeBidAsk(p, limit);
    if (!v.safe) {
      auto shown = [](std::optional<double> x) { return x ? Value(*x).str() : std::string("None"); };
      co_return "Safety check for bid/ask distance from limit failed? Got: " + shown(v.bid) + " <= " +
          limit.toString() + " <= " + shown(v.ask);
    }
    co_return std::nullopt;
  }

  static bool isSetDistance(const std::optional<orvalis::PriceOrCalculation>& x) {
    if (!x) return false;
    if (const auto* n = std::get_if<orvalis::NamedDecimal>(&*x)) return !n->value.isZero();
    return true;
  }

  velk::Awaitable<std::optional<app::Bracket>> updateBracket() {
    std::optional<app::Bracket> bracket;
    if (isSetDistance(request.bracketProfit)) {
      if (const auto* c = std::get_if<orvalis::Calculation>(&*request.bracketProfit)) {
        const Decimal v = co_await calculatedValue(c->text, "the profit exit");
        request.bracketProfit = orvalis::DecimalPrice(v);
        velk::log::info("[{}] Live calculation result: {}", "bracketProfit", v);
      }
      std::optional<Decimal> real = request.bracketProfitReal();
      if (!real) throw velk::AssertionError("The profit exit has no price without a limit price");
      std::optional<Decimal> price = co_await app::complyNear(*s.idb, contract, *real);
      bracket = app::Bracket({.orderProfit = algoOf(request.bracketProfitAlgo)});
      if (price) bracket->profitLimit = app::OrderPrice(*price);
    }
    if (isSetDistance(request.bracketLoss)) {
      if (const auto* c = std::get_if<orvalis::Calculation>(&*request.bracketLoss)) {
        const Decimal v = co_await calculatedValue(c->text, "the loss exit");
        request.bracketLoss = orvalis::DecimalPrice(v);
        velk::log::info("[{}] Live calculation result: {}", "bracketLoss", v);
      }
      std::optional<Decimal> real = request.bracketLossReal();
      if (!real) throw velk::AssertionError("The loss exit has no price without a limit price");
      std::optional<Decimal> price = co_await app::complyNear(*s.idb, contract, *real);
      if (!bracket) bracket = app::Bracket();
      if (price) {
        bracket->lossLimit = app::OrderPrice(*price);
        bracket->lossStop = app::OrderPrice(*price);
      }
      bracket->orderLoss = algoOf(request.bracketLossAlgo);
    }
    co_return bracket;
  }

  // One line for a whole ladder: its total size, average cost and total cost,
  // and where its exits would close it with the profit or loss in money
  // ("nan" for an exit it has not, or one a calculation gives only once it is
  // resolved, after this line: the line shows the calculation's text).
  void logScaleDetails(const orvalis::OrderIntent& avg, double multiplier) {
    const Decimal lim = limitDecimal(avg);
    const Decimal qty = avg.qty->value;
    const Decimal dmul = Decimal::fromString(Value(multiplier).str());
    auto given = [](std::optional<Decimal> d) { return d && !d->isZero() ? d : std::nullopt; };
    auto known = [](const std::optional<orvalis::PriceOrCalculation>& x) {
      return x && std::holds_alternative<orvalis::NamedDecimal>(*x);
    };
    auto shown = [](std::optional<Decimal> d) { return d ? Value(d->toDouble()) : Value(app::nan); };
    auto distance = [](const std::optional<orvalis::PriceOrCalculation>& x) {
      if (!x) return std::string("None");
      if (const auto* n = std::get_if<orvalis::NamedDecimal>(&*x)) return n->value.toString();
      return std::get<orvalis::Calculation>(*x).text;
    };
    const std::optional<Decimal> profit =
        known(avg.bracketProfit) ? given(avg.bracketProfitReal()) : std::nullopt;
    const std::optional<Decimal> loss = known(avg.bracketLoss) ? given(avg.bracketLossReal()) : std::nullopt;
    const std::optional<Decimal> profitAmount =
        profit ? std::optional<Decimal>((*profit - lim) * qty * dmul) : std::nullopt;
    const std::optional<Decimal> lossAmount = loss ? std::optional<Decimal>((lim - *loss) * qty * dmul) : std::nullopt;
    velk::log::info(
        "[{}] Scale Details: total qty {} @ avg cost ${:,.{}f} == total cost ${:,.{}f} ({} x {:,.{}f} x {}); "
        "profit @ {:,.{}f} (+{} % :: ${:,.{}f}); loss @ {:,.{}f} (-{} % :: ${:,.{}f})",
        contract.localSymbol.empty() ? contract.symbol : contract.localSymbol, qty, lim.toDouble(), digits,
        lim.toDouble() * qty.toDouble() * multiplier, digits, qty, lim.toDouble(), digits, app::wholeNumberValue(multiplier),
        shown(profit), digits, distance(avg.bracketProfit), shown(profitAmount), digits, shown(loss), digits,
        distance(avg.bracketLoss), shown(lossAmount), digits);
  }

  static Decimal limitDecimal(const orvalis::OrderIntent& r) {
    return std::get<orvalis::NamedDecimal>(*r.limit).value;
  }

  // The refusal of a stop order without a stop price: the entry or the
  // take-profit exit of a type that reads its stop from `aux` only, with no
  // `aux` or one that is zero on the price grid (the broker would take a stop
  // of 0: a buy stop fills at once, a sell stop never triggers). The settings
  // reach a bracket's exits only on a scale ladder, so a take-profit stop of
  // any other bracket would have none either. A bracket's stop-loss exit
  // brings its own stop.
  velk::Awaitable<std::optional<std::string>> stopWithoutAux(velk::Map config) {
    const bool profitStop = isSetDistance(request.bracketProfit) && stopFromAuxOnly(algoOf(request.bracketProfitAlgo));
    if (!stopFromAuxOnly(orderType) && !profitStop) co_return std::nullopt;
    bool auxGiven = false;
    if (const Value* aux = config.find(Value("aux")); aux && aux->kind() == Value::Kind::Decimal) {
      std::optional<Decimal> onGrid = co_await app::complyNear(*s.idb, contract, aux->asDecimal());
      auxGiven = onGrid && !onGrid->isZero();
    }
    if (!auxGiven) co_return std::string(kStopWithoutAux);
    if (profitStop && request.scale().empty()) co_return std::string(kProfitStopWithoutStop);
    co_return std::nullopt;
  }

  velk::Awaitable<WalkWake> walkWait(std::shared_ptr<WalkShared> shared, WalkPace* pace);
  velk::Awaitable<Value> walk(app::FullOrderPlacementRecord placed, std::optional<app::Bracket> bracket, Value result);
  velk::Awaitable<Value> answerFirstWords(app::FullOrderPlacementRecord placed, Value result);
  velk::Awaitable<Value> run();
};

// Waits until something moves the walk on, and answers what it was. While
// only an event can (the session down after a drop, the entry not
// acknowledged or not live yet, no step taken yet, a cancel of it pending)
// the time limit only spaces the one line every 5 s saying the walk still
// waits; with nothing remaining, the wait for the final status ends by time
// once FINAL_STATUS_WAIT has passed;
// else each wait lasts until the next step is due, at most
// MESSAGE_UPDATE_DURATION. An event that came while the walk was busy is
// answered at once.
velk::Awaitable<WalkWake> BuyRun::walkWait(std::shared_ptr<WalkShared> shared, WalkPace* pace) {
  for (;;) {
    const tws::Trade& trade = *shared->current;
    if (s.exiting) co_return WalkWake::Stopping;
    if (shared->dropped && backAfterDrop(s, *shared)) co_return WalkWake::Back;
    if (shared->event.isSet()) {
      shared->event.clear();
      co_return shared->dropped ? WalkWake::Dropped : WalkWake::Status;
    }
    const bool cancelling = cancelPending(s, trade);
    // Not acknowledged yet (a notice came before the broker's first status),
    // or no step taken yet: only the broker's next status moves the walk on.
    const bool unacknowledged = !trade.acknowledged();
    const bool firstStepDue = pace->PREVIOUS_UPDATE_AT == 0.0;
    const bool idle = shared->dropped || trade.isWaiting() || cancelling || unacknowledged || firstStepDue;
    const bool awaitingFinal = pace->nothingLeftAt != 0.0 && !shared->dropped && !cancelling;
    if (!idle && !awaitingFinal && pace->ready()) co_return WalkWake::StepDue;
    double timeout = WalkPace::IDLE_LOG_INTERVAL;
    if (awaitingFinal) {
      timeout = WalkPace::FINAL_STATUS_WAIT - (velk::wallSeconds() - pace->nothingLeftAt);
      if (timeout <= 0) co_return WalkWake::StepDue;
    } else if (!idle) {
      timeout = std::min(WalkPace::MESSAGE_UPDATE_DURATION, pace->nextTriggerDuration());
      velk::log::info(
          "[{} :: {} :: lmt ${:,.{}f} :: {:,.2f} seconds since last event; {:,.2f} seconds total] Waiting {:,.2f} "
          "s for next update...",
          trade.order.orderId, trade.orderStatus.status, trade.order.lmtPrice, digits, pace->howlongevent(),
          velk::wallSeconds() - pace->started, timeout);
    } else if (const double now = velk::wallSeconds();
               pace->idleLoggedAt == 0.0 || now - pace->idleLoggedAt >= WalkPace::IDLE_LOG_INTERVAL - 1e-6) {
      pace->idleLoggedAt = now;
      velk::log::info("[{} :: {} :: lmt ${:,.{}f} :: {:,.2f} seconds total] Waiting for {}...", trade.order.orderId,
                      trade.orderStatus.status, trade.order.lmtPrice, digits, now - pace->started,
                      shared->dropped  ? "the broker connection to come back (reconnect, orders, executions)"
                      : cancelling     ? "the broker's answer to the cancel"
                      : unacknowledged ? "the broker's first status of the order"
                      : trade.isWaiting() ? "the order to go live"
                                          : "the broker's next status of the order");
    }
    bool cancelled = false;
    try {
      co_await velk::withTimeout(shared->event.wait(), timeout);
    } catch (const velk::TimeoutError&) {
    } catch (...) {
      if (velk::isCancellation(std::current_exception()))
        cancelled = true;
      else
        velk::log::error("Something else broke?");
    }
    if (cancelled) co_return WalkWake::Cancelled;
  }
}

velk::Awaitable<Value> BuyRun::walk(app::FullOrderPlacementRecord placed, std::optional<app::Bracket> bracket,
                                    Value result) {
  std::shared_ptr<tws::Trade> profitTrade = placed.profit ? placed.profit->trade : nullptr;
  std::shared_ptr<tws::Trade> lossTrade = placed.loss ? placed.loss->trade : nullptr;

  auto shared = std::make_shared<WalkShared>();
  shared->current = placed.limit.trade;
  shared->first = shared->current.get();
  // Every read of the entry below goes to the record the client holds now.
  std::shared_ptr<tws::Trade>& trade = shared->current;
  shared->prevStatus = brokersStatus(*trade).status;
  shared->prevRemaining = trade->orderStatus.remaining;
  shared->prevMessage = lastMessage(*trade);
  if (trade->isDone() && !trade->cancelProvisional()) shared->final = trade->orderStatus;
  velk::log::info("Starting with trade status: {{'prevStatus': '{}', 'prevRemaining': {}, 'prevMessage': '{}'}}",
                  shared->prevStatus, shared->prevRemaining, shared->prevMessage);
  // Never removed: later status messages of the order are still logged.
  trade->statusEvent += [shared](tws::Trade& tr) { walkStatus(*shared, tr); };
  followEntry(shared, s);
  // The record's own handler keeps `shared`; once the walk is over, `shared`
  // lets go of the record, so the two do not keep each other alive.
  struct LetGo {
    std::shared_ptr<WalkShared> shared;
    ~LetGo() { shared->current.reset(); }
  } letGo{shared};

  WalkPace pace;
  auto id = [&] { return trade->order.orderId; };
  auto totalQty = [&] { return trade->orderStatus.filled + trade->orderStatus.remaining; };
  // Ended: a final status, or one the broker gave (a Cancelled the session
  // read from an error waits for the broker's word first).
  auto done = [&] { return shared->final.has_value() || (trade->isDone() && !trade->cancelProvisional()); };
  auto movable = [&](const std::shared_ptr<tws::Trade>& exit) {
    return exit && !exit->isDone() && !cancelPending(s, *exit) && !shared->refusedExits.count(exit->order.orderId);
  };
  auto finished = [&] { return walkAnswer(result, *shared, *s.ib, profitTrade, lossTrade, std::nullopt); };
  auto stopped = [&](const std::string& why) {
    return walkAnswer(result, *shared, *s.ib, profitTrade, lossTrade, why);
  };
  // The entry as the broker holds it after a drop: working on (the walk goes
  // on with its record), done (it answers that, with the fills), or unknown.
  auto judgeAfterDrop = [&]() -> std::optional<Value> {
    shared->dropped = false;
    shared->answerPending = false;
    tws::Order mine = trade->order;
    if (!mine.permId) mine.permId = trade->orderStatus.permId;
    std::shared_ptr<tws::Trade> held = s.ib->tradeFor(mine);
    std::vector<std::shared_ptr<tws::Fill>> fills = fillsOf(*s.ib, mine);
    followRecord(*s.ib, profitTrade);
    followRecord(*s.ib, lossTrade);
    if (held && !held->isDone()) {
      if (held != trade) shared->current = held;
      velk::log::info("[{} :: {}] Order found working at the broker after the reconnect", id(),
                      trade->orderStatus.status);
      return std::nullopt;
    }
    tws::OrderStatus st = withFills(held ? held->orderStatus : trade->orderStatus, *trade, fills);
    if (!st.permId) st.permId = mine.permId;
    shared->fills = fills;
    if (!held) {
      const double total = trade->order.totalQuantity;
      if (fills.empty() || st.filled < total) {
        // The broker's word for an order it is not working; the session's
        // record of it stays as it is.
        st.status = tws::OrderStatus::Inactive;
        shared->final = st;
        const std::string why = fills.empty() ? "the broker holds no working order " + std::to_string(id()) +
                                                    " and no fills for it"
                                              : "the broker holds no working order " + std::to_string(id()) +
                                                    "; filled " + Value(st.filled).str() + " of " +
                                                    Value(total).str();
        velk::log::warning("[{}] After the reconnect {}", id(), why);
        return stopped(why);
      }
      st.status = tws::OrderStatus::Filled;
    } else if (fills.empty()) {
      st.filled = held->orderStatus.filled;
      st.remaining = held->orderStatus.remaining;
    }
    shared->final = st;
    velk::log::info("[{} :: {} :: {} of {}] Order completed while the connection was down! Not running further "
                    "price updates.",
                    id(), st.status, st.filled, trade->order.totalQuantity);
    return finished();
  };

  // A wake-up while the session is down goes on with the step it came in:
  // whether the entry was working is taken when a step starts.
  bool currentlyWorking = false;
  WalkWake wake = WalkWake::StepDue;
  while (!done()) {
    if (wake != WalkWake::Dropped) currentlyWorking = trade->isWorking();
    wake = co_await walkWait(shared, &pace);
    switch (wake) {
      case WalkWake::Stopping: {
        const bool connectionOnly = s.connectionStopped;
        velk::log::warning("[{}] {}: order left at the broker as it stands.", id(),
                           connectionOnly ? "Broker connection stopped" : "Service stopping");
        co_return stopped(connectionOnly ? "the broker connection was stopped" : "service stopping");
      }
      case WalkWake::Cancelled:
        velk::log::warning("[{}] User canceled waiting before order checks completed! Order still live.",
                           trade->orderStatus.orderId);
        co_return stopped("cancelled");
      case WalkWake::Dropped:
        continue;  // nothing is looked at until the broker has told what it holds
      case WalkWake::Back: {
        std::optional<Value> ended = judgeAfterDrop();
        if (ended) co_return std::move(*ended);
        shared->event.clear();
        pace.nothingLeftAt = 0.0;  // the record after the reconnect has its own figures
        break;  // judged: checked as after a wake-up
      }
      case WalkWake::Status:
        velk::log::info("[{} :: {} :: {} of {}] Received status update in wait cycle... checking for completeness...",
                        id(), trade->orderStatus.status, trade->orderStatus.filled, totalQty());
        break;
      case WalkWake::StepDue:
        velk::log::info("Ready for next price update check...");
        break;
    }
    if (!shared->final && trade->cancelProvisional()) {
      velk::Awaitable<void> verdict = app::awaitInferredCancelVerdict(trade);
      co_await std::move(verdict);
      if (trade->cancelProvisional()) {
        shared->final = trade->orderStatus;  // nothing contrary came: the rejection stands
      } else if (!trade->isDone()) {
        shared->notice = shared->lastError;
        velk::log::warning("[{} :: {}] The broker works the order after its message ({}): walking on.", id(),
                           trade->orderStatus.status, shared->lastError.value_or("no text"));
      }
    }
    if (shared->refused) {
      // Only an error while the walk's own change awaited its answer refused
      // that change; any other is the broker's word on the order.
      const std::string why = shared->refusedOwnChange
                                  ? "the broker refused the price change: " + *shared->refused
                                  : "the broker reported an error on order " + std::to_string(id()) + ": " +
                                        *shared->refused;
      velk::log::warning("[{}] {}; order left as the broker has it.", id(), why);
      co_return stopped(why);
    }
    if (done()) {
      velk::log::info("[{} :: {} :: {} of {}] Order is marked as complete! Not running further price updates.", id(),
                      trade->orderStatus.status, trade->orderStatus.filled, totalQty());
      co_return finished();
    }
    if (cancelPending(s, *trade)) {
      velk::log::info("[{} :: {} :: {} of {}] A cancel of the order is pending! No price updates while the broker "
                      "answers it.",
                      id(), trade->orderStatus.status, trade->orderStatus.filled, totalQty());
      continue;
    }
    if (trade->isWaiting()) {
      velk::log::info(
          "[{} :: {} :: {} of {}] Order is marked as not live yet! Not running price updates until order goes live.",
          id(), trade->orderStatus.status, trade->orderStatus.filled, totalQty());
      continue;
    }
    if (trade->orderStatus.remaining == 0) {
      // Filled as far as the figures go, but the broker's final status has
      // not come: no price step goes out for it, the walk waits for the
      // final status and answers the fill.
      const double now = velk::wallSeconds();
      if (pace.nothingLeftAt == 0.0) {
        pace.nothingLeftAt = now;
        velk::log::info("[{} :: {} :: {} of {}] Nothing remaining but the order is not final yet: no price update; "
                        "waiting up to {} s for the broker's final status...",
                        id(), trade->orderStatus.status, trade->orderStatus.filled, totalQty(),
                        WalkPace::FINAL_STATUS_WAIT);
        continue;
      }
      if (now - pace.nothingLeftAt < WalkPace::FINAL_STATUS_WAIT) continue;
      std::vector<std::shared_ptr<tws::Fill>> fills =
          !shared->fills.empty() ? shared->fills : !trade->fills.empty() ? trade->fills : fillsOf(*s.ib, trade->order);
      tws::OrderStatus st = fills.empty() ? brokersStatus(*trade) : withFills(brokersStatus(*trade), *trade, fills);
      st.status = tws::OrderStatus::Filled;
      shared->final = st;
      shared->fills = fills;
      velk::log::warning("[{} :: {} of {}] No final status within {} s of nothing remaining: answering the order as "
                         "Filled from the {} fills held",
                         id(), st.filled, trade->order.totalQuantity, WalkPace::FINAL_STATUS_WAIT, fills.size());
      co_return finished();
    }
    pace.nothingLeftAt = 0.0;
    const double TIME_CHECK = velk::wallSeconds();
    if (std::abs(TIME_CHECK - pace.PREVIOUS_UPDATE_AT) <= 0.01) {
      velk::log::error(
          "We don't support updates this fast! Attempted loop after only {} - {} = {} seconds. Pausing to continue...",
          TIME_CHECK, pace.PREVIOUS_UPDATE_AT, TIME_CHECK - pace.PREVIOUS_UPDATE_AT);
      bool interrupted = false;
      try {
        co_await velk::sleep(0.333);
      } catch (...) {
        interrupted = true;
      }
      if (interrupted) {
        velk::log::error("User stooped live order update tracking. Order is still active.");
        co_return stopped("cancelled");
      }
      // A fill during the pause (its final status, or nothing remaining) is
      // judged before any step.
      if (done() || trade->orderStatus.remaining == 0) continue;
    }
    pace.PREVIOUS_UPDATE_AT = velk::wallSeconds();
    if (!currentlyWorking && trade->isWorking()) {
      if (trade->orderStatus.status != "Submitted") velk::log::warning("BUG: Why isn't status Submitted here?");
      velk::log::info(
          "[{} :: {} :: {} of {}] Received first Submitted status update... pausing {} seconds to wait for live fills "
          "now...",
          id(), trade->orderStatus.status, trade->orderStatus.filled, totalQty(), WalkPace::PRICE_UPDATE_WAIT_DURATION);
      continue;
    }
    if (!s.connected || !s.ib->isConnected() || s.restoringQuotes()) {
      velk::log::warning("[{}] Broker connection or its quotes not back yet: no price step now. Order still active.",
                         id());
      continue;
    }
    if (shared->answerPending) {
      velk::log::warning("[{}] Previous order update not answered yet: no price step now. Order still active.", id());
      continue;
    }
    followRecord(*s.ib, profitTrade);
    followRecord(*s.ib, lossTrade);
    const Decimal currentPrice = Decimal::fromDoubleRepr(trade->order.lmtPrice);
    velk::log::info("Adjusting price for more aggressive fills...");
    std::optional<Decimal> newPrice = co_await livePrice(currentPrice);
    if (!newPrice) {
      velk::log::error("Failed to find new midpoint for price updating! Order still active.");
      co_return stopped("no live price");
    }
    if (done()) {
      velk::log::warning("Trade completed while checking live price! Not updating anymore.");
      co_return finished();
    }
    if (!isSafeBounds(0.1, *newPrice).first) continue;
    velk::log::info("Price changing from {:,.{}f} to {:,.{}f} (difference {:,.{}f}) for spending {:,.{}f}",
                    currentPrice, digits, *newPrice, digits, *newPrice - currentPrice, digits,
                    newPrice->toDouble() * trade->orderStatus.remaining, digits);
    if (currentPrice == *newPrice) {
      velk::log::error("Not submitting order update because no price change? Order still active!");
      co_return stopped("price unchanged");
    }
    request.limit = orvalis::DecimalPrice(*newPrice);
    std::optional<tws::Order> profitOrder, lossOrder;
    if (bracket) {
      bracket = co_await updateBracket();
      if (!bracket) throw velk::AssertionError("The bracket's exits were lost while the price moved");
      auto priceValue = [](const std::optional<app::OrderPrice>& p) {
        return p ? Value(app::numberAsDouble(std::visit([](auto x) { return app::OrderNumber(x); }, *p))) : Value();
      };
      // The exits' records take the new prices when they are sent, not before.
      if (movable(profitTrade)) {
        velk::log::info("Updating PROFIT exit: ${:,.{}f}", priceValue(bracket->profitLimit), digits);
        app::OrderChanges changes;
        changes.emplace_back("lmtPrice", priceValue(bracket->profitLimit));
        profitOrder = co_await s.safeModify(profitTrade->contract, profitTrade->order, std::move(changes));
      }
      if (movable(lossTrade)) {
        velk::log::info("Updating LOSS exit: ${:,.{}f}", priceValue(bracket->lossLimit), digits);
        app::OrderChanges changes;
        changes.emplace_back("lmtPrice", priceValue(bracket->lossLimit));
        changes.emplace_back("auxPrice", priceValue(bracket->lossStop));
        lossOrder = co_await s.safeModify(lossTrade->contract, lossTrade->order, std::move(changes));
      }
    }
    app::OrderChanges entryChanges;
    entryChanges.emplace_back("lmtPrice", Value(newPrice->toDouble()));
    tws::Order updatedOrder = co_await s.safeModify(trade->contract, trade->order, std::move(entryChanges));
    if (done()) {
      velk::log::warning("Trade completed while generating modified order! Not updating anymore.");
      co_return finished();
    }
    // What happened while the orders were built is looked at first: nothing
    // goes out for an entry the record shows ended, even provisionally.
    if (shared->dropped || !s.ib->isConnected() || shared->refused || trade->isDone() || cancelPending(s, *trade))
      continue;
    velk::log::info("[{} :: {} :: {} of {}] Submitting order update to: {} Using: {}", id(), trade->orderStatus.status,
                    trade->orderStatus.filled, totalQty(), *newPrice,
                    velk::PrettyText([updatedOrder] { return velk::record(updatedOrder); }));
    // An exit whose last known status is final, or whose change the broker
    // refused, is not sent again.
    if (profitOrder && movable(profitTrade)) s.ib->placeOrder(profitTrade->contract, *profitOrder);
    if (lossOrder && movable(lossTrade)) s.ib->placeOrder(lossTrade->contract, *lossOrder);
    s.ib->placeOrder(trade->contract, updatedOrder);
    shared->answerPending = true;
  }
  co_return finished();
}

// A placed order that is not walked answers once the broker said its first
// word on each order placed with it (or the wait's bound passed): every one
// refused is the run's failure with the broker's reason; else the placement,
// each order with its status as the broker gave it, a refused one with the
// broker's text.
velk::Awaitable<Value> BuyRun::answerFirstWords(app::FullOrderPlacementRecord placed, Value result) {
  const std::pair<const char*, const std::optional<app::TradeOrder>*> legs[] = {{"profit", &placed.profit},
                                                                                {"loss", &placed.loss}};
  std::vector<std::shared_ptr<tws::Trade>> trades{placed.limit.trade};
  for (const auto& [name, leg] : legs)
    if (*leg) trades.push_back((*leg)->trade);
  velk::Awaitable<std::map<int, std::string>> firstWords = app::awaitFirstWords(s.ib.get(), trades);
  std::map<int, std::string> errors = co_await std::move(firstWords);
  // A rejection the session read from an error stands only once the broker
  // had its moment to say otherwise; its words meanwhile are kept too.
  const int errorsId = s.ib->errorEvent.connect([&errors, &trades](int reqId, int code, const std::string& text,
                                                                   const tws::Contract*) {
    for (const auto& t : trades)
      if (t->order.orderId == reqId) errors[reqId] = "Error " + std::to_string(code) + ": " + text;
  });
  struct Unhook {
    tws::IB& ib;
    int id;
    ~Unhook() { ib.errorEvent.disconnect(id); }
  } unhook{*s.ib, errorsId};
  for (const auto& t : trades) {
    velk::Awaitable<void> verdict = app::awaitInferredCancelVerdict(t);
    co_await std::move(verdict);
  }

  std::string reasons;
  size_t refused = 0;
  for (const auto& t : trades) {
    if (!refusedByBroker(*t)) continue;
    ++refused;
    reasons += (reasons.empty() ? "" : "; ") + std::string("order ") + std::to_string(t->order.orderId) + ": " +
               refusalText(*t, errors);
  }
  if (refused == trades.size())
    co_return refusal("[" + symbol + "] The broker refused the order: " + reasons);
  if (refused) velk::log::warning("[{}] The broker refused part of the order: {}", symbol, reasons);
  velk::Map m = result.asMap();
  // A working order the broker sent a message on shows it as a notice.
  auto shown = [&errors](velk::Map& at, const tws::Trade& t) {
    at.set(Value("status"), Value(tws::orderStatusMap(brokersStatus(t))));
    if (refusedByBroker(t))
      at.set(Value("refused"), Value(refusalText(t, errors)));
    else if (auto e = errors.find(t.order.orderId); e != errors.end())
      at.set(Value("notice"), Value(e->second));
  };
  shown(m, *placed.limit.trade);
  for (const auto& [name, leg] : legs) {
    if (!*leg) continue;
    const Value* held = m.find(Value(name));
    if (!held) continue;
    velk::Map at = held->asMap();
    shown(at, *(*leg)->trade);
    m.set(Value(name), Value(std::move(at)));
  }
  co_return Value(std::move(m));
}

velk::Awaitable<Value> BuyRun::run() {
  // 1-2: the words back into one text, a word with blanks single-quoted.
  std::string text;
  const Value& words = op.get("cmd");
  for (const Value& w : words.asList()) {
    std::string word = w.asText();
    if (word.find(' ') != std::string::npos) word = "'" + word + "'";
    text += (text.empty() ? "" : " ") + word;
  }
  if (text.empty()) throw velk::InputError("Why didn't you provide a buy specification to run?");

  request = s.requestlang->parse(text);
  velk::log::info("[{}] Requesting: {}", text, velk::lazyText([this] { return request.repr(); }));

  symbol = request.symbol.value_or("");
  if (symbol.empty()) throw velk::AssertionError("The order names no symbol: " + text);
  if (!request.qty || request.qty->value.isZero())
    throw BuyRefused("[" + symbol + "] Quantity " + (request.qty ? request.qty->nice() : std::string("'all'")) +
                     " can't be ordered: give a share count above zero (100), a cash amount ($5000), or a "
                     "negative count or amount to sell (-100, -$5000)");
  // A count the broker's double cannot hold exactly is refused.
  if (request.qty->value > Decimal(int64_t(1) << 53))
    co_return refusal("Quantity too large for an order: " + request.qty->value.toString());

  app::QuoteRef ref = co_await s.positionalQuoteRepopulate(symbol, request.exchange, tws::Lane::Orders);
  if (!ref.second) co_return refusal("Contract not found for: " + symbol);
  contract = *ref.second;
  if (ref.first) symbol = *ref.first;

  total.emplace(app::OrderSize(request.qty->value.toDouble()),
                app::PriceOrQuantity::Args{.is_quantity = request.isShares(),
                                           .is_money = request.isMoney(),
                                           .is_long = request.isLong(),
                                           .exchange = request.exchange});
  isLong = total->is_long;
  digits = app::complyDecimals(*s.idb, contract);
  algos = s.idb->orderTypes(contract);

  velk::Map config = co_await configMapper();

  const std::string algo = request.algo.value_or("");
  const std::string* checked[] = {&algo, &request.bracketProfitAlgo, &request.bracketLossAlgo};
  for (const std::string* word : checked) {
    if (word != &algo && word->empty()) continue;
    if (std::optional<std::string> refused = verifyAlgo(*word)) {
      velk::Map m;
      m.set(Value("error"), Value(*refused));
      co_return Value(std::move(m));
    }
  }
  orderType = app::ALGOMAP.at(algo);
  std::optional<std::string> stopless = co_await stopWithoutAux(config);
  if (stopless) co_return refusal(*stopless);
  const bool isPreview = request.preview;
  bool useAutomaticPriceWalking = false;

  const bool live = !request.limit.has_value();
  const bool calculated = request.limit && std::holds_alternative<orvalis::Calculation>(*request.limit);
  if (live || calculated) {
    std::optional<Decimal> price;
    if (live) {
      useAutomaticPriceWalking = true;
      price = co_await livePrice(std::nullopt);
      if (!price)
        co_return refusal("[" + app::keyText(qk()) +
                          "] No live quote found. Can't create auto-generated price. Stopping order.");
    } else {
      const std::string calcText = std::get<orvalis::Calculation>(*request.limit).text;
      price = co_await calculatedValue(calcText, "the limit price");
      velk::log::info("[LMT] Live calculation result: {}", *price);
    }
    request.limit = orvalis::DecimalPrice(*price);
    std::optional<std::string> unsafe = co_await checkPriceSafety(0.1, *price);
    if (unsafe) co_return refusal(*unsafe);
  }
  if (!request.limit || !std::holds_alternative<orvalis::NamedDecimal>(*request.limit))
    throw velk::AssertionError("Expected decimal, but got request.limit=None?");
  if (!limitDecimal(request).isFinite()) co_return refusal("Limit price out of range: " + limitDecimal(request).toString());

  const Value mulValue = app::multiplier(*s.contracts, contract);
  const double multiplier = mulValue.asFloat();
  if (!request.scale().empty()) {
    const orvalis::OrderIntent avg = request.scaleAvgRecord();
    if (!avg.limit || !avg.qty || !std::holds_alternative<orvalis::NamedDecimal>(*avg.limit))
      throw velk::AssertionError("The scale ladder has no average price and quantity");
    logScaleDetails(avg, multiplier);
  }

  std::optional<app::Bracket> bracket = co_await updateBracket();
  if (symbol.empty()) throw velk::AssertionError("The order names no symbol");
  std::optional<app::Ladder> ladder;
  if (!request.scale().empty()) ladder = app::Ladder::fromOrderIntent(request);
  app::Placement placed = co_await s.placeOrderForContract(symbol, isLong, contract, *total, limitDecimal(request),
                                                           orderType, isPreview, bracket, config, ladder);
  if (isPreview) {
    if (auto* report = std::get_if<velk::Map>(&placed)) co_return Value(std::move(*report));
    co_return refusal("[" + symbol + "] Preview produced no report");
  }
  auto* record = std::get_if<app::FullOrderPlacementRecord>(&placed);
  if (!record) co_return refusal("[" + symbol + "] Order can't continue!");

  velk::Map result;
  const auto& main = record->limit;
  // The broker's copy of each order: it carries the ids the placement gave it.
  result.set(Value("order"), Value(tws::orderMap(main.trade->order)));
  result.set(Value("status"), Value(tws::orderStatusMap(main.trade->orderStatus)));
  result.set(Value("contract"), contractMap(main.trade->contract));
  const std::pair<const char*, const std::optional<app::TradeOrder>*> legs[] = {{"profit", &record->profit},
                                                                                {"loss", &record->loss}};
  for (const auto& [name, leg] : legs) {
    if (!*leg) continue;
    velk::Map m;
    m.set(Value("order"), Value(tws::orderMap((*leg)->trade->order)));
    m.set(Value("status"), Value(tws::orderStatusMap((*leg)->trade->orderStatus)));
    result.set(Value(name), Value(std::move(m)));
  }

  for (const char* passive : {"MKT", "LIT", "STOP", "MOC", "MTL", "PEG", "SLOW", "MIT", "MOO", "STP"}) {
    size_t b = 0;
    for (size_t i = 0; i <= orderType.size(); ++i)
      if (i == orderType.size() || orderType[i] == ' ') {
        if (orderType.substr(b, i - b) == passive) {
          velk::log::warning("Not running price algo because this is a passive or slower resting order...");
          co_return Value(std::move(result));
        }
        b = i + 1;
      }
  }
  if (!useAutomaticPriceWalking) {
    velk::log::warning("Not running price algo because limit price provided directly...");
    Value answered = co_await answerFirstWords(*record, Value(std::move(result)));
    co_return answered;
  }
  if (ladder) {
    velk::log::warning("Not running price algo because a scale ladder keeps its own exits...");
    co_return Value(std::move(result));
  }
  Value walked = co_await walk(*record, bracket, Value(std::move(result)));
  co_return walked;
}

}  // namespace

std::optional<DataReference> readDataReference(std::string_view token) {
  constexpr std::string_view kData = "data:";
  std::optional<size_t> fieldAt;
  std::optional<size_t> wholeAt;
  for (size_t p = token.find(kData); p != std::string_view::npos; p = token.find(kData, p + 1)) {
    const size_t q = p + kData.size();
    if (q >= token.size() || !refChar(token[q])) continue;
    if (!wholeAt) wholeAt = q;
    if (!isDigit(token[q])) {
      fieldAt = q;
      break;
    }
  }
  if (!wholeAt) return std::nullopt;
  if (!fieldAt) throw velk::InputError("A data reference names no field: " + std::string(token));
  DataReference ref;
  size_t e = *fieldAt;
  while (e < token.size() && refChar(token[e]) && !isDigit(token[e])) ++e;
  ref.field = std::string(token.substr(*fieldAt, e - *fieldAt));
  while (!ref.field.empty() && ref.field.back() == ':') ref.field.pop_back();
  size_t de = e;
  while (de < token.size() && isDigit(token[de])) ++de;
  if (de > e) {
    if (de - e > 9) throw velk::InputError("timeframe out of range");
    ref.timeframe = std::stoll(std::string(token.substr(e, de - e)));
  }
  size_t we = *wholeAt;
  while (we < token.size() && refChar(token[we])) ++we;
  ref.whole = std::string(token.substr(*wholeAt, we - *wholeAt));
  return ref;
}

std::vector<velk::DArg> IOpOrder::argmap() const {
  return {velk::DArg("*cmd", {.desc = "Command in Order Lang format for buying or selling or previewing operations"})};
}

velk::Awaitable<Value> IOpOrder::run() {
  if (brokerDown()) co_return Value();
  auto state = std::make_unique<BuyRun>(BuyRun{*this, session(), {}, {}, {}, {}, true, 2, {}, {}, {}});
  std::optional<std::string> refused;
  Value out;
  try {
    out = co_await state->run();
  } catch (const BuyRefused& e) {
    refused = e.what();
  } catch (const app::OrderRefused& e) {
    refused = e.what();
  }
  if (refused) co_return refusal(*refused);
  co_return out;
}

}  // namespace cmds
