// One purchase decision into broker orders: exchange and price grid checks,
// trading hours and time in force, the derived limit, cash sizing, the main
// order with its exits or a scale ladder, then a what-if preview or the
// placements; and the wait for the broker's first words on what was placed.
// Everything works on a copy of the caller's contract.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/contracts_spread.h"
#include "app/orders/placement.h"
#include "orvalis/lookup_key.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace app {

using velk::Decimal;
using velk::Value;

namespace {

std::string withoutBlanks(std::string s) {
  std::erase(s, ' ');
  return s;
}

// Algorithm order types the broker only works in regular hours.
bool isRthOnlyAlgo(const std::string& t) {
  return t == "MIDPRICE" || t == "LMT + ADAPTIVE + FAST" || t == "MKT + ADAPTIVE + FAST" ||
         t == "LMT + ADAPTIVE + SLOW" || t == "MKT + ADAPTIVE + SLOW";
}

// Falls back to 2 places both when the database has no answer and when it answers 0, so an
// instrument with 0 decimals is still logged with two.
int priceDigits(IInstrumentDatabase& idb, const tws::Contract& c) {
  std::optional<int> d = idb.decimals(c);
  return d && *d ? *d : 2;
}

std::string pyBool(bool b) { return b ? "True" : "False"; }

// Keeps the kind of number: an integer count stays an integer in the log, a fractional one stays a
// double.
Value unitsValue(const UnitCount& q) {
  if (const auto* i = std::get_if<int64_t>(&q)) return Value(*i);
  return Value(std::get<double>(q));
}

Decimal unitsDecimal(const UnitCount& q) {
  if (const auto* i = std::get_if<int64_t>(&q)) return Decimal(*i);
  return Decimal::fromDoubleRepr(std::get<double>(q));
}

double unitsDouble(const UnitCount& q) {
  if (const auto* i = std::get_if<int64_t>(&q)) return static_cast<double>(*i);
  return std::get<double>(q);
}

bool isZeroUnits(const UnitCount& q) { return unitsDouble(q) == 0; }

// Integer input stays exact; any other kind of number becomes a double, which is the form crypto
// fractions use.
UnitCount unitsOf(const OrderNumber& n) {
  if (const auto* i = std::get_if<int64_t>(&n)) return *i;
  return numberAsDouble(n);
}

// A spread quote whose leg lacks a bid or ask comes back as 0 / 0: no quote.
void dropEmptySpreadQuote(const tws::Contract& c, std::optional<double>& bid, std::optional<double>& ask) {
  // Both sides must be 0 before the quote is dropped, since a spread may really be bid or offered
  // at 0 on one side. Once both are reset, the caller falls back to the limit, or fails if it has
  // none.
  if (c.kind == tws::ContractKind::Bag && bid && ask && *bid == 0 && *ask == 0) {
    bid.reset();
    ask.reset();
  }
}

// The rendering of a trade for the placement log, built only when written.
velk::PrettyText tradeText(const std::shared_ptr<tws::Trade>& trade) {
  // The shared pointer is captured by value, so the trade stays alive until the log gets round to
  // rendering it. The text shows the trade as it is at that moment, not as it was when the call
  // was made.
  return velk::PrettyText([trade] { return velk::record(trade); });
}

// The main order and its exits, kept together so that generation gives the whole set or nothing.
struct Generated {
  tws::Order main;
  std::optional<tws::Order> profit, loss;
};

}  // namespace

velk::Awaitable<Placement> OrderHost::placeOrderForContract(std::string sym, bool isLong, tws::Contract contract,
                                                            PriceOrQuantity qty, std::optional<Decimal> limit,
                                                            std::string orderType, bool preview,
                                                            std::optional<Bracket> bracket,
                                                            std::optional<velk::Map> config,
                                                            std::optional<Ladder> ladder) {
  // `contract` is this call's own copy: the caller's record (the contract
  // cache's or a live quote's) keeps its exchange.
  IInstrumentDatabase& idb = hostInstruments();
  // A ladder that tests false counts as no ladder, and a bracket then survives. When this is true
  // the code below needs at least one step, because it reads steps.back() and steps.front().
  const bool hasLadder = ladder && static_cast<bool>(*ladder);
  if (bracket && hasLadder) bracket.reset();  // the ladder brings its own exits

  // A requested exchange replaces the contract's own only if the database lists it for this
  // instrument. An absent or empty request changes nothing, and an unknown one is refused before
  // any subscription or order.
  if (qty.exchange && !qty.exchange->empty()) {
    const std::set<std::string> exchanges = idb.exchanges(contract);
    if (!exchanges.count(*qty.exchange)) {
      velk::List names(exchanges.begin(), exchanges.end());
      velk::log::error("[{} :: {}] Requested exchange not found for instrument! Requested exchange: {}\n"
                       "Available exchanges: {}",
                       contract.secType, sym, *qty.exchange, velk::PrettyText([names] { return Value(names); }));
      co_return Placement{};
    }
    contract.exchange = *qty.exchange;
  }
  velk::log::info("[{} :: {}] Using exchange: {}", contract.symbol, contract.localSymbol, contract.exchange);

  // The name is only used in log lines. Blanks inside the local symbol are removed, and the
  // caller's symbol stands in when nothing is left.
  std::string name = withoutBlanks(contract.localSymbol);
  if (name.empty()) name = withoutBlanks(sym);

  // A buy limit goes up to the price grid and a sell limit goes down, so the move never makes the
  // order harder to fill. On a 0.05 grid 10.03 becomes 10.05 for a buy and 10.00 for a sell. A
  // price the database can't place on the grid fails the call.
  if (limit) {
    std::optional<Decimal> onGrid =
        isLong ? co_await complyUp(idb, contract, *limit) : co_await complyDown(idb, contract, *limit);
    if (!onGrid) throw velk::AssertionError();
    limit = *onGrid;
  }

  // A limit of 0 counts as no limit here, although the optional still holds a value.
  const bool noLimit = !limit || limit->isZero();
  if (qty.is_quantity && noLimit) {
    velk::log::info("[{}] Request to order qty {} at current prices", name, velk::lazyText([&] { return qty.text(); }));
  } else if (limit) {
    velk::log::info("[{}] Request to order at dynamic qty {} @ price {:,.{}f}", name,
                    velk::lazyText([&] { return qty.text(); }), *limit, priceDigits(idb, contract));
  } else {
    velk::log::info("[{}] Request to order {} at current prices", name, velk::lazyText([&] { return qty.text(); }));
  }

  const LookupKey key = hostSubscribe(contract);

  // A bag has no conId of its own, so it passes here and its first leg is checked below instead.
  if (contract.conId == 0 && contract.kind != tws::ContractKind::Bag) {
    velk::log::error("[{} :: {}] Not submitting order because contract not qualified!", name, name);
    co_return Placement{};
  }

  // The contract whose kind decides the trading hours and whose price grid rounds the ladder's
  // exits. For a bag this is the first leg, looked up from its conId alone; the other legs play no
  // part in either choice.
  tws::Contract inner = contract;
  if (contract.kind == tws::ContractKind::Bag) {
    if (contract.comboLegs.empty()) throw velk::AssertionError();
    tws::Contract leg;
    leg.conId = contract.comboLegs.front().conId;
    std::vector<tws::Contract> request{leg};
    std::vector<tws::Contract> got = co_await hostContracts().qualify(std::move(request), false, tws::Lane::Orders);
    if (got.size() != 1 || got.front().conId == 0) throw velk::AssertionError();
    inner = got.front();
  }

  const double mult = multiplier(hostContracts(), contract).asFloat();

  // Futures and futures options don't carry the outside-hours flag; everything else starts with
  // it. Options lose it again unless their local symbol starts with VIX or SPX. That second test
  // looks at the contract itself, so a bag of options keeps the flag.
  bool outsideRth = inner.kind != tws::ContractKind::Future && inner.kind != tws::ContractKind::FuturesOption;
  if (contract.kind == tws::ContractKind::Option) {
    const std::string head = contract.localSymbol.substr(0, 3);
    if (head != "VIX" && head != "SPX") outsideRth = false;
  }
  // For futures options the algorithm is given up and the order becomes a plain LMT, with the
  // hours unchanged. All other kinds keep the algorithm and give up the extended hours.
  if (isRthOnlyAlgo(orderType)) {
    if (inner.kind == tws::ContractKind::FuturesOption) {
      orderType = "LMT";
    } else {
      outsideRth = false;
      velk::log::warning("[{}] ALGO NOT SUPPORTED FOR ALL HOURS. ORDER RESTRICTED TO RTH ONLY!", orderType);
    }
  }

  // Good-till-cancelled is the default. A crypto buy gets "Minutes", while a crypto sell falls
  // through to the exchange test like any other contract. The exchange tested is the one after the
  // request above was applied.
  std::string tif = "GTC";
  if (contract.kind == tws::ContractKind::Crypto && isLong)
    tif = "Minutes";
  else if (contract.exchange == "IBEOS" || contract.exchange == "OVERNIGHT")
    tif = "DAY";

  // A cash amount starts at 0 units and is sized further down, once a limit price is certain.
  UnitCount determinedQty = qty.is_quantity ? unitsOf(qty.qty) : UnitCount{int64_t{0}};
  std::optional<double> bid, ask;

  // A preview needs the quote for its spread figures, and a live order needs it only to derive a
  // missing price. A live order with a nonzero limit, or one whose type contains MKT, therefore
  // goes ahead without a quote.
  if (preview || (noLimit && orderType.find("MKT") == std::string::npos)) {
    std::tie(bid, ask) = hostQuote(key, !preview && noLimit);
    dropEmptySpreadQuote(contract, bid, ask);
    // With no quote at all the limit stands in for both sides, so the preview's spread comes out
    // as 0 %. Without a limit either there is no price to work from, and the call fails.
    if (!bid && !ask) {
      if (!limit) throw velk::AssertionError();
      bid = ask = limit->toDouble();
    } else if (!limit) {
      // Deriving a price needs an ask. A missing bid is tolerated by using the ask for both sides,
      // which makes the midpoint equal to the ask.
      if (!ask) throw velk::AssertionError();
      if (!bid) {
        velk::log::warning("[{}] WARNING: No bid price, so just using ASK directly for buying!", orvalis::lookupKeyText(key));
        bid = ask;
      }
      double mid = (*bid + *ask) / 2;
      // Except for options, the price is moved half a percent past the midpoint towards a fill.
      // With 99.90 bid and 100.10 asked the midpoint is 100, so a buy aims at 100.50 and a sell at
      // 99.50. An option stays at the midpoint. The result still has to go to the nearest grid
      // price.
      if (contract.kind != tws::ContractKind::Option) mid *= isLong ? 1.005 : 0.995;
      std::optional<Decimal> derived = co_await complyNear(idb, contract, velk::DecimalArg(mid));
      if (!derived) throw velk::AssertionError();
      limit = *derived;
    }
  }

  if (qty.is_money) {
    const double amount = numberAsDouble(qty.qty);
    velk::log::info("[{}] Trying to order ${:,.2f} worth at {}...", name, amount,
                    velk::lazyText([&] { return qty.text(); }));
    // Money can only be turned into units at a price. A live market order given as a cash amount
    // has no derived price, so without a limit it fails here.
    if (!limit) throw velk::AssertionError();
    determinedQty = quantityForAmount(contract, qty.qty, *limit);
    // An amount too small for one unit ends the call with an empty placement, before any order is
    // built.
    if (isZeroUnits(determinedQty)) {
      velk::log::error("[{}] Zero quantity calculated for: {} {} {}!", name, contract.repr(), amount, *limit);
      co_return Placement{};
    }
    velk::log::info("Ordering {:,} {} at ${:,.2f} for ${:,.2f}", unitsValue(determinedQty), name, *limit,
                    unitsDecimal(determinedQty) * *limit * Decimal::fromDoubleRepr(mult));
  }

  const std::string sideOpen = isLong ? "BUY" : "SELL";
  const std::string sideClose = isLong ? "SELL" : "BUY";
  const int digits = priceDigits(idb, contract);
  const double qtyFloat = unitsDouble(determinedQty);
  const std::optional<OrderPrice> limitPrice =
      limit ? std::optional<OrderPrice>(OrderPrice(*limit)) : std::optional<OrderPrice>();

  // Stays empty if building the main order or its bracket throws, so a main order never goes out
  // without the exits asked for.
  std::optional<Generated> gen;
  try {
    const double limitFloat = limit ? limit->toDouble() : 0.0;
    velk::log::info("[{} :: {}] {:,.2f} @ ${:,.{}f} x {:,.0f} ({}) ALL_HOURS={} TIF={}", orderType, sideOpen,
                    qtyFloat, limitFloat, digits, mult,
                    velk::lazyText([&] { return fmtmoney(qtyFloat * limitFloat * mult); }), pyBool(outsideRth), tif);
    IOrder spec({.action = sideOpen, .qty = qtyFloat, .lmt = limitPrice, .tif = tif, .outsiderth = outsideRth,
                 .config = config});
    std::optional<tws::Order> main = spec.order(orderType);
    // An unknown order type comes back as nothing; throwing here sends it through the same log
    // line and empty placement as the other generation failures.
    if (!main) throw std::invalid_argument("unknown order type " + orderType);
    main->account = hostAccountId();
    Generated g{*main, std::nullopt, std::nullopt};
    // The call changes g.main in place, holding back its transmission so that the exits can
    // follow. It must be given the copy inside g, because that is the one sent later.
    if (bracket)
      std::tie(g.profit, g.loss) = createBracketAttachParent(
          g.main, sideClose, qtyFloat, bracket->profitLimit, bracket->lossLimit, bracket->lossStop, outsideRth,
          tif, bracket->orderProfit, bracket->orderLoss);
    gen = std::move(g);
  } catch (const std::exception&) {
    velk::log::exception("ORDER GENERATION FAILED. CANNOT PLACE ORDER!");
  }
  if (!gen) co_return Placement{};
  tws::Order& main = gen->main;

  // The ladder: each step hangs off the one before; the exits off the last.
  std::vector<std::pair<std::string, tws::Order>> steps;
  // With a ladder the main order built above isn't sent. Its order type and quantity still serve
  // the PEG MID check and the log description below.
  if (hasLadder) {
    tws::Client& client = hostBroker().client;
    for (const LadderStep& step : *ladder) {
      // The id is drawn now, not at sending, because the next step has to name it as its parent.
      const int id = client.getReqId();
      IOrder spec({.action = sideOpen, .qty = step.qty, .lmt = OrderPrice(step.limit), .tif = tif,
                   .outsiderth = outsideRth, .config = config});
      std::optional<tws::Order> o = spec.order(orderType);
      if (!o) throw velk::AssertionError();
      o->account = hostAccountId();
      o->orderId = id;
      // The broker holds an order with transmit off until a later one in its group releases it, so
      // no step can work before the chain is complete.
      o->transmit = false;
      // Steps with ids 10, 11 and 12 get no parent, parent 10 and parent 11, in that order.
      if (!steps.empty()) o->parentId = steps.back().second.orderId;
      steps.emplace_back("STEP " + std::to_string(steps.size()), std::move(*o));
    }
    std::optional<Decimal> profit = ladder->profit();
    std::optional<Decimal> stop = ladder->stop();
    // An exit price of 0 means the same as no exit.
    const bool wantProfit = profit && !profit->isZero();
    const bool wantStop = stop && !stop->isZero();
    if (wantProfit || wantStop) {
      // Both exits round the same way: down for a long position, up for a short one. On a 0.05
      // grid an exit at 10.53 becomes 10.50 for a long and 10.55 for a short.
      const velk::ROUND dir = isLong ? velk::ROUND::DOWN : velk::ROUND::UP;
      std::optional<OrderPrice> profitPrice, stopPrice;
      // An exit the instrument database cannot round fails the call: a ladder
      // silently without its requested exit is worse than no ladder.
      if (wantProfit) {
        std::optional<Decimal> p = co_await comply(idb, inner, *profit, dir);
        if (!p) throw velk::AssertionError();
        profitPrice = OrderPrice(*p);
      }
      if (wantStop) {
        std::optional<Decimal> s = co_await comply(idb, inner, *stop, dir);
        if (!s) throw velk::AssertionError();
        stopPrice = OrderPrice(*s);
      }
      // The exits cover the quantity of the whole ladder and hang off the last step, which is
      // changed in place. The stop serves as both the trigger and the limit of the loss order. The
      // exits come back by value, so adding them to the vector afterwards can't disturb them.
      auto [tp, sl] = createBracketAttachParent(steps.back().second, sideClose, ladder->qty(), profitPrice,
                                                stopPrice, stopPrice, outsideRth, tif,
                                                ladder->profitAlgo.value_or(""), ladder->stopAlgo.value_or(""),
                                                config);
      if (tp) steps.emplace_back("PROFIT", std::move(*tp));
      if (sl) steps.emplace_back("LOSS", std::move(*sl));
    } else {
      // With no exits to release the group, the last step must transmit, or the whole chain would
      // stay held at the broker.
      steps.back().second.transmit = true;
    }
  }

  // This overrides any exchange set earlier, including the requested one. Kinds other than options
  // and stocks are refused, still before anything is placed. A ladder's steps share the main
  // order's type, so the test covers them too.
  if (main.orderType == "PEG MID") {
    const std::string who = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
    if (contract.kind == tws::ContractKind::Option) {
      velk::log::warning("[{}] Routing order to IBUSOPT for PEG MID", who);
      contract.exchange = "IBUSOPT";
    } else if (contract.kind == tws::ContractKind::Stock) {
      velk::log::warning("[{}] Routing order to IBKRATS for PEG MID", who);
      contract.exchange = "IBKRATS";
    } else {
      velk::log::error("Peg-to-Midpoint is only valid for Stocks and Options!");
      co_return Placement{};
    }
  }

  const std::string orderName = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
  const std::string desc = orderName + " :: QTY " + velk::formatValue(Value(main.totalQuantity), ",");

  if (preview) {
    // The pairs point at orders held in this coroutine's own locals, which live on while the
    // report is awaited.
    std::vector<std::pair<std::string, tws::Order*>> pairs;
    if (steps.empty()) {
      if (gen->profit) pairs.emplace_back("PROFIT", &*gen->profit);
      if (gen->loss) pairs.emplace_back("LOSS", &*gen->loss);
      pairs.emplace_back("TRADE", &main);
    } else {
      // The report describes the last pair, so the opening order has to come last. STEP 0, STEP 1,
      // PROFIT goes in as PROFIT, STEP 1, STEP 0, and the figures are those of STEP 0.
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) pairs.emplace_back(it->first, &it->second);
    }
    std::optional<velk::Map> report = co_await generatePreviewReport(contract, bid, ask, std::move(pairs), mult);
    if (!report) co_return Placement{};
    co_return Placement{std::move(*report)};
  }

  // What goes to the broker, parents before the orders that name them: the
  // main order and its exits, or a ladder's steps in chain order and then its
  // exits (the ladder has no separate main order).
  std::vector<std::pair<std::string, tws::Order*>> sending;
  if (steps.empty()) {
    sending.emplace_back("TRADE", &main);
    if (gen->profit) sending.emplace_back("PROFIT", &*gen->profit);
    if (gen->loss) sending.emplace_back("LOSS", &*gen->loss);
  } else {
    for (auto& [n, o] : steps) sending.emplace_back(n, &o);
  }

  velk::log::info("[{}] Ordering {} via {}", desc, velk::lazyText([&] { return contract.repr(); }),
                  velk::lazyText([&] { return steps.empty() ? main.repr() : steps.front().second.repr(); }));
  // The tags are part of each order's content, so they have to be in place before the first order
  // is sent.
  if (contract.kind == tws::ContractKind::Bag) {
    std::vector<tws::Order*> tagged;
    for (auto& [n, o] : sending) tagged.push_back(o);
    co_await addNonGuaranteeTagsIfRequired(contract, std::move(tagged));
  }

  std::vector<std::pair<std::string, TradeOrder>> placed;
  // Orders go out one by one in this sequence, so a parent reaches the broker before a child that
  // names it.
  for (auto& [n, o] : sending) {
    std::shared_ptr<tws::Trade> trade;
    if (contract.kind == tws::ContractKind::Bag) {
      // A spread's legs go in the order its side needs.
      tws::Contract routed = co_await contractForOrderSide(hostContracts(), *o, contract);
      trade = hostBroker().placeOrder(routed, *o);
    } else {
      trade = hostBroker().placeOrder(contract, *o);
    }
    placed.emplace_back(n, TradeOrder{trade, *o});
  }

  std::optional<TradeOrder> head, profitRec, lossRec;
  for (auto& [n, rec] : placed) {
    const tws::OrderStatus& st = rec.trade->orderStatus;
    if (n == "PROFIT") {
      velk::log::info("[{} :: {} :: {}] Profit Order Placed: {}", st.orderId, st.status, orderName,
                      tradeText(rec.trade));
      profitRec.emplace(rec);
    } else if (n == "LOSS") {
      velk::log::info("[{} :: {} :: {}] Loss Order Placed: {}", st.orderId, st.status, orderName,
                      tradeText(rec.trade));
      lossRec.emplace(rec);
    } else {
      velk::log::info("[{} :: {} :: {}] Placed: {}", st.orderId, st.status, orderName, tradeText(rec.trade));
      // Only the first order that isn't an exit becomes the head: the main order, or STEP 0 of a
      // ladder. Later steps are logged but aren't in the returned record. One such order is always
      // sent, which is why *head can be read below.
      if (!head) head.emplace(rec);
    }
  }
  co_return Placement{FullOrderPlacementRecord{*head, profitRec, lossRec}};
}

// Its placement made the record's one log entry; each status or error adds one.
bool heardOf(const tws::Trade& t) {
  // The broker assigns permId, so a nonzero one already proves an answer. Otherwise the log
  // decides: the placement entry alone gives false, and so does a ValidationError entry after it,
  // while a further entry with any other status gives true.
  if (t.brokerAnswered || t.orderStatus.permId != 0) return true;
  // A notice ("routed directly", "TIF set from the preset") comes before the
  // broker's word on the order itself: the status it left is the session's
  // guess, and the status that follows is what the answer must show.
  return std::any_of(t.log.begin() + (t.log.empty() ? 0 : 1), t.log.end(),
                     [](const tws::TradeLogEntry& e) { return e.status != tws::OrderStatus::ValidationError; });
}

namespace {

// The handlers of one wait for first words; they go with it.
struct FirstWords {
  velk::Event event;
  std::map<int, std::string> errors;
  // Borrowed, and used by the destructor without a test, so it must be set before this object goes
  // away and must outlive it.
  tws::IB* ib = nullptr;
  int statusId = 0, openId = 0, errorId = 0, dropId = 0;
  // Runs however the wait ends, including by an exception, so no handler is left holding a pointer
  // to an object that is gone.
  ~FirstWords() {
    ib->orderStatusEvent.disconnect(statusId);
    ib->openOrderEvent.disconnect(openId);
    ib->errorEvent.disconnect(errorId);
    ib->disconnectedEvent.disconnect(dropId);
  }
};

}  // namespace

velk::Awaitable<std::map<int, std::string>> awaitFirstWords(tws::IB* ib,
                                                            std::vector<std::shared_ptr<tws::Trade>> trades) {
  FirstWords words;
  words.ib = ib;
  // The handlers keep this address. It stays valid because the object lives in the coroutine
  // frame, which doesn't move, until the wait is over.
  FirstWords* w = &words;
  words.statusId = ib->orderStatusEvent.connect([w](tws::Trade&) { w->event.set(); });
  words.openId = ib->openOrderEvent.connect([w](tws::Trade&) { w->event.set(); });
  // The handler has its own copy of the list. An error on some other order isn't recorded; it only
  // wakes the loop, which then checks its condition again.
  words.errorId = ib->errorEvent.connect([w, trades](int reqId, int code, const std::string& text, const tws::Contract*) {
    for (const auto& t : trades)
      if (t->order.orderId == reqId) w->errors[reqId] = "Error " + std::to_string(code) + ": " + text;
    w->event.set();
  });
  words.dropId = ib->disconnectedEvent.connect([w] { w->event.set(); });
  // One fixed deadline for the whole wait, so wake-ups don't extend it. After an unrelated event
  // at 0.4 s, the next wait lasts 0.6 s at most.
  const double until = velk::monoSeconds() + kFirstWordSeconds;
  auto allHeard = [&trades] {
    return std::all_of(trades.begin(), trades.end(), [](const auto& t) { return heardOf(*t); });
  };
  // Tested before the first wait, so an empty list or orders already answered return at once. The
  // handlers decide nothing; the state of the trades does.
  while (!allHeard() && ib->isConnected()) {
    const double left = until - velk::monoSeconds();
    if (left <= 0) break;
    // Nothing suspends between the test above and the wait below, so clearing here drops only
    // wake-ups the test has already taken into account.
    words.event.clear();
    bool timedOut = false;
    try {
      co_await velk::withTimeout(words.event.wait(), left);
    } catch (const velk::TimeoutError&) {
      // Running out of time isn't an error for the caller, who still gets whatever errors were
      // collected.
      timedOut = true;
    }
    if (timedOut) break;
  }
  // A member isn't moved out implicitly, so without the explicit move the map would be copied. The
  // destructor that runs afterwards doesn't need it.
  co_return std::move(words.errors);
}

velk::Awaitable<void> awaitInferredCancelVerdict(std::shared_ptr<tws::Trade> trade) {
  if (!trade || !trade->cancelProvisional()) co_return;
  // Declared before the listener so that it is destroyed after it: the handler is disconnected
  // while the event it refers to still exists.
  velk::Event word;
  struct Listening {
    tws::Trade& trade;
    int id;
    ~Listening() { trade.statusEvent.disconnect(id); }
  } listening{*trade, trade->statusEvent.connect([&word](tws::Trade&) { word.set(); })};
  while (trade->cancelProvisional()) {
    // The time counts from the error, not from this call. If the cancel was inferred 0.3 s ago,
    // 0.7 s remain; if it is over a second old, the loop ends without waiting. The stamp is read
    // again on each pass.
    const double left = trade->cancelInferredAt + kInferredCancelSeconds - velk::monoSeconds();
    if (left <= 0) break;
    word.clear();
    bool timedOut = false;
    try {
      co_await velk::withTimeout(word.wait(), left);
    } catch (const velk::TimeoutError&) {
      timedOut = true;
    }
    if (timedOut) break;
  }
}

}  // namespace app
