// Command: modify
//
// Category: Order Management
#include "cmds/orders/modify.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "app/contracts/helpers.h"
#include "app/contracts/instrumentdb.h"
#include "app/session/cli.h"
#include "app/terminal/lineedit.h"
#include "tws/ib.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/numeric.h"
#include "velk/record.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

// Optional sign, digits with an optional point, optional exponent: "155",
// "155.00", ".5", "1e3". Nothing else (no "nan", "inf", "0x10", "1_0").
bool plainDecimal(std::string_view w) {
  size_t i = 0;
  if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
  size_t digits = 0;
  while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
  if (i < w.size() && w[i] == '.') {
    ++i;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < w.size() && (w[i] == '+' || w[i] == '-')) ++i;
    size_t exp = 0;
    while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == w.size();
}

// The words are the trader's: a word that is no number is theirs to mend.
double numberWord(const std::string& w) {
  if (!plainDecimal(w)) throw velk::InputError("modify: '" + velk::echoedWord(w) + "' is not a number");
  const double v = std::strtod(w.c_str(), nullptr);
  if (!std::isfinite(v)) throw velk::InputError("modify: '" + velk::echoedWord(w) + "' is out of range");
  return v;
}

int64_t orderIdWord(const std::string& w) {
  std::string_view digits = w;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '+')
    throw velk::InputError("modify: order id '" + velk::echoedWord(w) +
                           "' is not a whole number of at most 64 bits");
  return id;
}

std::string contractName(const tws::Contract& c) { return c.localSymbol.empty() ? c.symbol : c.localSymbol; }

// Placed by this session's client: the broker's status says so, or, before
// the first status arrives, the order record the client filled in.
bool ownOrder(const app::DEREVerizadUvo& s, const tws::Trade& t) {
  return t.orderStatus.clientId == s.clientId || t.order.clientId == s.clientId;
}

std::optional<double> setPrice(double v) {
  if (!app::isset(std::optional<double>(v)) || v == 0) return std::nullopt;
  return v;
}

velk::Value currentState(app::DEREVerizadUvo& session, const tws::Trade& t) {
  velk::Map m;
  auto price = setPrice(t.order.lmtPrice), stop = setPrice(t.order.auxPrice);
  m.set(velk::Value("order_id"), velk::Value(t.order.orderId));
  m.set(velk::Value("symbol"), velk::Value(session.nameForContract(t.contract)));
  m.set(velk::Value("action"), velk::Value(t.order.action));
  m.set(velk::Value("quantity"), velk::Value(t.order.totalQuantity));
  m.set(velk::Value("price"), price ? velk::Value(*price) : velk::Value());
  m.set(velk::Value("stop"), stop ? velk::Value(*stop) : velk::Value());
  m.set(velk::Value("order_type"), velk::Value(t.order.orderType));
  m.set(velk::Value("status"), velk::Value(t.orderStatus.status));
  return velk::Value(std::move(m));
}

velk::Value errorResult(std::string text) {
  velk::Map m;
  m.set(velk::Value("error"), velk::Value(std::move(text)));
  return velk::Value(std::move(m));
}

// The session's safe modification (a copy of the order, prices brought
// onto the instrument's increment).
velk::Awaitable<tws::Order> sessionModify(app::DEREVerizadUvo& session, tws::Contract contract, tws::Order order,
                                          OrderChanges changes) {
  app::OrderChanges named;
  for (auto& [field, value] : changes) named.emplace_back(field, velk::Value(std::move(value)));
  auto modifying = session.safeModify(std::move(contract), std::move(order), std::move(named));
  tws::Order updated = co_await std::move(modifying);
  co_return updated;
}

std::string padTo(std::string s, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < s.size(); ++w) velk::utf8Next(s, i);
  if (w < n) s.append(n - w, ' ');
  return s;
}

// An unset price shows as empty text.
std::string priceText(double v) { return app::isset(std::optional<double>(v)) ? velk::fmtPrice(v) : ""; }

// The text answer as an exact decimal; blanks around it are ignored.
velk::Decimal answerDecimal(const std::string& text) {
  std::string t = velk::pyStrip(text);
  if (!plainDecimal(t)) throw velk::InputError("'" + velk::echoedWord(text) + "' is not a number");
  return velk::Decimal::fromString(t);
}

std::string answerText(const app::Answers& answers, const std::string& name) {
  for (const auto& [k, v] : answers)
    if (k == name && v.kind() == velk::Value::Kind::Text) return v.asText();
  return "";
}

// The new record is built, logged and sent; the trade the broker client
// returns is logged in its log form. The caller catches.
velk::Awaitable<std::shared_ptr<tws::Trade>> submit(app::DEREVerizadUvo& session, tws::Contract contract,
                                                    tws::Order order, OrderChanges changes) {
  auto& modify = IOpOrderModify::modifyService();
  tws::Order updated = co_await modify(session, contract, order, std::move(changes));
  velk::log::info("Submitting order update: {} :: {}", contract.repr(), updated.repr());
  auto placed = session.ib->placeOrder(contract, updated);
  // The change is at the broker now: a failure to show it is no failure of
  // the modification.
  try {
    velk::log::info("Updated: {}", IOpOrderModify::sentReport()(*placed));
  } catch (const std::exception& e) {
    velk::log::warning("[{}] Order update sent, but its report could not be shown: {}", contractName(contract),
                       std::string(e.what()));
  }
  co_return placed;
}

// How long a direct modification waits for the broker to take or refuse the
// change before it answers with what was sent.
constexpr double kChangeAnswerSeconds = 5;
// How long, once the order has ended, the modification still waits for the
// broker's word on the change: its refusal comes after the end it raced.
constexpr double kAfterEndSeconds = 1;

bool unsetPrice(double v) { return !tws::isset(v) || v == 0; }

// Whether two prices of the instrument are the same to its tick; without a
// tick known, to a float's rounding.
bool samePrice(app::IInstrumentDatabase* idb, const tws::Contract& contract, double a, double b) {
  if (unsetPrice(a) || unsetPrice(b)) return unsetPrice(a) == unsetPrice(b);
  if (std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a))) return true;
  if (!idb) return false;
  // Read in a broker message's handler: a tick table that cannot say (an
  // exchange it does not list) makes the prices differ, nothing more.
  try {
    auto ra = idb->roundOrNothing(contract, velk::DecimalArg(a));
    auto rb = idb->roundOrNothing(contract, velk::DecimalArg(b));
    return ra && rb && *ra == *rb;
  } catch (const std::exception&) {
    return false;
  }
}

// The figures a change sent: an open order that carries them all shows the
// broker took it.
struct SentFigures {
  tws::Contract contract;
  double quantity = 0, lmtPrice = tws::UNSET_DOUBLE, auxPrice = tws::UNSET_DOUBLE;
  app::IInstrumentDatabase* idb = nullptr;

  bool carriedBy(const tws::Trade& t) const {
    return std::fabs(t.brokerQuantity - quantity) <= 1e-9 * std::max(1.0, std::fabs(quantity)) &&
           samePrice(idb, contract, t.brokerLmtPrice, lmtPrice) && samePrice(idb, contract, t.brokerAuxPrice, auxPrice);
  }
};

// What the broker has said about a change of one order since it was sent.
struct ChangeAnswer {
  int orderId = 0;
  int clientId = 0;
  // The change is at the broker: an open order or a refusal before this
  // answers something sent earlier, not this change.
  bool sent = false;
  SentFigures figures;
  velk::Event event;
  std::optional<std::string> refused;      // "Error C: text", the order working on
  std::optional<std::string> refusedLate;  // the same, after the order ended
  bool taken = false;                      // an open order carrying the change came back
  bool ended = false;                      // the order reached a final status
  double endedAt = 0;
  bool dropped = false;
  tws::IB* ib = nullptr;
  int openId = 0, statusId = 0, refusedId = 0, lateId = 0, dropId = 0;

  bool mine(const tws::Trade& t) const { return t.order.orderId == orderId && t.order.clientId == clientId; }
  // Whether the broker has said what became of the change.
  bool answered() const { return refused || taken || refusedLate || dropped; }
  void unfollow() {
    ib->openOrderEvent.disconnect(openId);
    ib->orderStatusEvent.disconnect(statusId);
    ib->wrapper.orderRefusedEvent.disconnect(refusedId);
    ib->wrapper.endedOrderRefusedEvent.disconnect(lateId);
    ib->disconnectedEvent.disconnect(dropId);
  }
};

std::string errorText(int code, const std::string& text) { return "Error " + std::to_string(code) + ": " + text; }

// Follows the order's events from before the change is sent, so no answer
// can slip past; only the order's end counts before the change is sent.
// An order status carries no prices: only an open order with the sent
// figures, whatever its status, shows the change taken.
std::shared_ptr<ChangeAnswer> followChange(tws::IB& ib, const tws::Order& order) {
  auto a = std::make_shared<ChangeAnswer>();
  a->orderId = order.orderId;
  a->clientId = order.clientId;
  a->ib = &ib;
  a->openId = ib.openOrderEvent.connect([a](tws::Trade& t) {
    if (!a->sent || !a->mine(t) || !a->figures.carriedBy(t)) return;
    a->taken = true;
    a->event.set();
  });
  a->statusId = ib.orderStatusEvent.connect([a](tws::Trade& t) {
    if (!a->mine(t) || !t.isDone() || a->ended) return;
    a->ended = true;
    a->endedAt = velk::monoSeconds();
    a->event.set();
  });
  a->refusedId = ib.wrapper.orderRefusedEvent.connect([a](tws::Trade& t, int code, const std::string& text) {
    if (!a->sent || !a->mine(t)) return;
    if (!a->refused) a->refused = errorText(code, text);
    a->event.set();
  });
  a->lateId = ib.wrapper.endedOrderRefusedEvent.connect([a](tws::Trade& t, int code, const std::string& text) {
    if (!a->sent || !a->mine(t)) return;
    if (!a->refusedLate) a->refusedLate = errorText(code, text);
    a->event.set();
  });
  a->dropId = ib.disconnectedEvent.connect([a] {
    a->dropped = true;
    a->event.set();
  });
  return a;
}

// Waits for the broker's word on the change: at most kChangeAnswerSeconds,
// and kAfterEndSeconds once the order has ended. A cancelled run ends here.
velk::Awaitable<void> awaitAnswer(std::shared_ptr<ChangeAnswer> answer) {
  const double deadline = velk::monoSeconds() + kChangeAnswerSeconds;
  while (!answer->answered()) {
    double until = deadline;
    if (answer->ended) until = std::min(until, answer->endedAt + kAfterEndSeconds);
    const double left = until - velk::monoSeconds();
    if (left <= 0) break;
    answer->event.clear();
    try {
      velk::Awaitable<void> waiting = velk::withTimeout(answer->event.wait(), left);
      co_await std::move(waiting);
    } catch (const velk::TimeoutError&) {
      break;
    }
  }
}

// The order as the broker holds it, for a refusal's reason: its figures as
// the broker last reported them, its status and what filled.
std::string heldText(const tws::Trade& t) {
  std::string out = t.order.action + " " + velk::Value(t.brokerQuantity).str() + " " + t.order.orderType;
  if (auto p = setPrice(t.brokerLmtPrice)) out += " @ " + velk::fmtPrice(*p);
  if (auto p = setPrice(t.brokerAuxPrice)) out += " stop " + velk::fmtPrice(*p);
  out += ", " + (t.orderStatus.status.empty() ? std::string("no status yet") : t.orderStatus.status);
  const double filled = std::max(t.orderStatus.filled, t.filled());
  if (filled > 0) {
    out += " (filled " + velk::Value(filled).str();
    if (auto p = setPrice(t.orderStatus.avgFillPrice)) out += " @ " + velk::fmtPrice(*p);
    out += ")";
  }
  return out;
}

// What a trader is told of a change whose connection dropped before the
// broker said anything of it.
constexpr std::string_view kDroppedUnanswered =
    "the connection dropped before the broker answered the change; `orders` shows what it holds after the reconnect";

}  // namespace

IOpOrderModify::ModifyService& IOpOrderModify::modifyService() {
  static ModifyService service = sessionModify;
  return service;
}

IOpOrderModify::SentReport& IOpOrderModify::sentReport() {
  static SentReport report = [](const tws::Trade& t) { return t.logForm(); };
  return report;
}

std::vector<velk::DArg> IOpOrderModify::argmap() const { return {velk::DArg("*tokens")}; }

ModifyWords parseModifyWords(const std::vector<std::string>& words) {
  ModifyWords out;
  if (words.empty()) return out;
  out.order_id = orderIdWord(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "@" || w == "-") {
      if (i + 1 == words.size()) break;
      (w == "@" ? out.price : out.stop) = numberWord(words[++i]);
      continue;
    }
    out.quantity = numberWord(w);
  }
  return out;
}

void IOpOrderModify::parse_tokens() {
  if (tokens.empty() && has("tokens"))
    for (const auto& w : get("tokens").asList()) tokens.push_back(w.asText());
  const ModifyWords parsed = parseModifyWords(tokens);
  order_id = parsed.order_id;
  price = parsed.price;
  stop = parsed.stop;
  quantity = parsed.quantity;
}

velk::Awaitable<velk::Value> IOpOrderModify::_run_direct() {
  app::DEREVerizadUvo& s = session();
  const int64_t target = order_id;
  std::shared_ptr<tws::Trade> found;
  for (const auto& t : s.ib->openTrades()) {
    // Only this client's orders: another client's order placed again under
    // this client would be sent as a new order. The order's own client id
    // counts too: the status's stays 0 until the broker's first status.
    if (t->order.orderId == target && ownOrder(s, *t)) {
      found = t;
      break;
    }
  }
  if (!found) {
    velk::log::error("Order [{}] not found!", target);
    co_return errorResult("Order " + std::to_string(target) + " not found");
  }

  // Each price as the number typed, not the binary double's full expansion
  // (which the tick rounding would push a step away: a sell at 155.1 as 155.09).
  OrderChanges changes;
  if (price > 0) changes.emplace_back("lmtPrice", velk::Decimal::fromDoubleRepr(price));
  if (stop > 0) changes.emplace_back("auxPrice", velk::Decimal::fromDoubleRepr(stop));
  if (quantity > 0) changes.emplace_back("totalQuantity", velk::Decimal::fromDoubleRepr(quantity));
  if (changes.empty()) co_return currentState(s, *found);

  std::string failure;
  bool endedMeanwhile = false;
  std::shared_ptr<tws::Trade> placed;
  std::shared_ptr<ChangeAnswer> answer = followChange(*s.ib, found->order);
  try {
    placed = co_await submit(s, found->contract, found->order, std::move(changes));
    // Nothing ran between the sending and here: no answer to it came yet.
    answer->sent = true;
    answer->figures = {placed->contract, placed->order.totalQuantity, placed->order.lmtPrice,
                       placed->order.auxPrice, s.idb.get()};
  } catch (const std::exception& e) {
    answer->unfollow();
    if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
    // The order ended while the change was built: the client sends nothing
    // for an ended order, and the trader learns how it ended.
    endedMeanwhile = found->isDone();
    if (!endedMeanwhile) {
      velk::log::opt().withTrace().error("[{}] Failed to update?", contractName(found->contract));
      failure = "[" + contractName(found->contract) + "] Failed to update?: " + e.what();
    }
  }
  if (!placed) {
    answer->unfollow();
    if (endedMeanwhile)
      co_return refuse("[{}] Order {} ended before the change was sent: {}; nothing was sent",
                       contractName(found->contract), target, heldText(*found));
    co_return errorResult(failure);
  }

  // The broker answers a change with the order as it now holds it, or with
  // an error that leaves the order as it was: wait for one of them so a
  // refused change is not answered as made.
  try {
    velk::Awaitable<void> answered = awaitAnswer(answer);
    co_await std::move(answered);
  } catch (...) {
    answer->unfollow();  // a cancelled run ends here, as any failure
    throw;
  }
  answer->unfollow();
  const std::string name = contractName(found->contract);
  if (answer->refused)
    co_return refuse("[{}] The broker refused the change of order {}: {}; the order stays as the broker holds it: {}",
                     name, target, *answer->refused, heldText(*placed));
  if (!answer->taken && (answer->ended || answer->refusedLate))
    co_return refuse("[{}] Order {} ended before the broker took the change: {}{}", name, target, heldText(*placed),
                     answer->refusedLate ? "; the broker answered the change with " + *answer->refusedLate
                                         : std::string());
  if (!answer->taken && answer->dropped) {
    velk::log::warning("[{}] Change of order {} sent; {}.", name, target, std::string(kDroppedUnanswered));
    co_return fail(std::string(kDroppedUnanswered));
  }
  if (!answer->taken)
    velk::log::warning("[{}] The broker has not answered the change of order {} yet (no answer in time): sent as asked.",
                       name, target);
  velk::Map result;
  result.set(velk::Value("order_id"), velk::Value(target));
  result.set(velk::Value("new_order_id"), velk::Value(placed->order.orderId));
  result.set(velk::Value("status"), velk::Value("modified"));
  co_return velk::Value(std::move(result));
}

std::string modifyChoiceLabel(app::DEREVerizadUvo& session, const tws::Trade& t) {
  const tws::Order& o = t.order;
  return padTo(o.action, 4) + " " + padTo(velk::Value(o.totalQuantity).str(), 6) + " -> " +
         session.nameForContract(t.contract) + " " + o.orderType + " " + o.tif + " lmt:$" +
         padTo(priceText(o.lmtPrice), 7) + " aux:$" + padTo(priceText(o.auxPrice), 7) + " status:" +
         t.log.back().status + " events:" + std::to_string(t.log.size());
}

velk::Awaitable<velk::Value> IOpOrderModify::run() {
  parse_tokens();
  if (brokerDown()) co_return velk::Value();
  if (order_id > 0 && session().cancels->pending(session().clientId, order_id))
    co_return refuse("a cancel of order {} is pending", order_id);
  if (order_id > 0) {
    velk::Value direct = co_await _run_direct();
    co_return direct;
  }

  app::DEREVerizadUvo& s = session();
  std::vector<std::shared_ptr<tws::Trade>> offered;
  for (const auto& t : s.ib->openTrades())
    if (ownOrder(s, *t) && !t->log.empty() && t->log.back().status != "Inactive")
      offered.push_back(t);
  std::stable_sort(offered.begin(), offered.end(), [](const auto& a, const auto& b) {
    return app::tradeOrderCmp(*a) < app::tradeOrderCmp(*b);
  });
  if (offered.empty()) {
    co_return refuseAt("INFO", "No working orders to modify");
  }
  std::vector<app::Choice> choices;
  for (size_t i = 0; i < offered.size(); ++i)
    choices.emplace_back(modifyChoiceLabel(s, *offered[i]), velk::Value(static_cast<int64_t>(i)));

  std::vector<std::optional<app::Question>> questions = {
      app::Question(app::Q("Current Order", "", std::move(choices))), app::Question(app::Q("New Limit Price")),
      app::Question(app::Q("New Stop Price")), app::Question(app::Q("New Quantity"))};

  std::shared_ptr<tws::Trade> chosen;
  bool interrupted = false;
  try {
    auto answers = co_await s.qask(std::move(questions));
    if (!answers || answers->empty()) {
      velk::log::info("User canceled modification request");
      co_return velk::Value();
    }
    for (const auto& [k, v] : *answers)
      if (k == "Current Order" && v.kind() == velk::Value::Kind::Int) chosen = offered.at(static_cast<size_t>(v.asInt()));
    if (!chosen) throw velk::ValueError("no order was chosen");
    const std::string limit = answerText(*answers, "New Limit Price");
    const std::string stopText = answerText(*answers, "New Stop Price");
    const std::string qty = answerText(*answers, "New Quantity");
    if (limit.empty() && stopText.empty() && qty.empty()) co_return velk::Value();
    OrderChanges changes;
    if (!limit.empty()) changes.emplace_back("lmtPrice", answerDecimal(limit));
    if (!stopText.empty()) changes.emplace_back("auxPrice", answerDecimal(stopText));
    if (!qty.empty()) changes.emplace_back("totalQuantity", answerDecimal(qty));
    chosen = co_await submit(s, chosen->contract, chosen->order, std::move(changes));
  } catch (const app::PromptInterrupt&) {
    interrupted = true;
  } catch (const std::exception&) {
    if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
    if (chosen) velk::log::opt().withTrace().error("[{}] Failed to update?", contractName(chosen->contract));
  }
  if (interrupted && chosen) velk::log::warning("[{}] Canceled update!", contractName(chosen->contract));
  co_return velk::Value();
}

}  // namespace cmds
