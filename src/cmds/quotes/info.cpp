// Command: info
//
// Category: Live Market Quotes
#include "cmds/quotes/info.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "cmds/quotes/info_parts.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/record.h"

namespace cmds {

using velk::Value;

// Null and zero both count as not set. NaN compares unequal to 0 and so counts as set, unlike in
// infoSizeSet.
bool infoValueSet(const std::optional<double>& v) { return v && *v != 0; }

// The finite test matters to the callers that cast the size to an integer: converting NaN or
// infinity to int64_t is undefined.
bool infoSizeSet(const std::optional<double>& v) { return v && std::isfinite(*v) && *v != 0; }

namespace {

Value contractList(const std::vector<tws::Contract>& contracts) {
  velk::List out;
  for (const auto& c : contracts) out.push_back(velk::record(c));
  return Value(std::move(out));
}

// A size as the last-trade line shows it: 100.0 as 100, 0.5 as 0.5, none as None.
Value sizeShown(const std::optional<double>& size) {
  // infoSizeSet turns down zero, so the second half lets it back in: 0.0 is shown as 0, while
  // null, NaN and infinity become None.
  if (!infoSizeSet(size) && !(size && *size == 0)) return Value();
  // The bound lies just under the int64_t maximum of about 9.22e18, which keeps the cast in range;
  // larger whole sizes stay doubles.
  if (*size == std::trunc(*size) && std::fabs(*size) < 9.2e18) return Value(static_cast<int64_t>(*size));
  return Value(*size);
}

// Leaves the key out when the size is null, zero, not finite or too large for the cast. The
// fraction is cut toward zero: 250.75 is stored as 250, and 0.5, which passes the nonzero test, as
// 0.
void setTruncated(velk::Map& item, const char* key, const std::optional<double>& size) {
  if (!infoSizeSet(size) || std::fabs(*size) >= 9.2e18) return;
  item.set(Value(key), Value(static_cast<int64_t>(std::trunc(*size))));
}

void volatilityLines(velk::Map& item, const tws::Ticker& t, const std::string& sym, int digits) {
  const bool hist = infoValueSet(t.histVolatility);
  const bool impl = infoValueSet(t.impliedVolatility);
  if (hist) {
    velk::log::info("[{}] Historical Volatility: {:,.{}f}", sym, *t.histVolatility, digits);
    item.set(Value("histVolatility"), Value(*t.histVolatility));
  }
  if (impl) {
    velk::log::info("[{}] Implied Volatility: {:,.{}f}", sym, *t.impliedVolatility, digits);
    item.set(Value("impliedVolatility"), Value(*t.impliedVolatility));
  }
  // The trend needs both figures. As neither is zero past this point, the divisions below have a
  // nonzero divisor.
  if (!hist || !impl) return;
  const double h = *t.histVolatility, i = *t.impliedVolatility;
  if (h < i) {
    // The change is relative to the historical figure: 0.20 historical and 0.25 implied give 100 *
    // (0.25 / 0.20 - 1) = 25.
    const double change = 100 * (i / h - 1);
    velk::log::info("[{}] Volatility: RISING ({:,.{}f} %)", sym, change, digits);
    item.set(Value("volatilityTrend"), Value("RISING"));
    item.set(Value("volatilityChange"), Value(change));
    return;
  }
  // Here the implied figure is the base, so 0.30 historical and 0.24 implied also give 25: the
  // direction is told by the trend, not by a minus sign. Equal figures land here too, as FALLING
  // with a change of 0.
  const double change = 100 * (h / i - 1);
  velk::log::info("[{}] Volatility: FALLING ({:,.{}f} %)", sym, change, digits);
  item.set(Value("volatilityTrend"), Value("FALLING"));
  item.set(Value("volatilityChange"), Value(change));
}

// The bag is taken by value so that the coroutine has its own copy across the wait. The session
// and the item are only pointed to and must outlive the call, which holds because run() awaits it
// at once.
velk::Awaitable<void> bagLegLines(app::DEREVerizadUvo* s, velk::Map* item, tws::Contract bag) {
  velk::log::info("Bag has {} legs:", static_cast<int64_t>(bag.comboLegs.size()));
  std::vector<tws::Contract> asked;
  for (const auto& leg : bag.comboLegs) {
    tws::Contract c;
    // A leg is asked for by conId alone; the localSymbol read below comes from the qualified
    // contract.
    c.conId = leg.conId;
    asked.push_back(std::move(c));
  }
  auto qualifying = s->qualify(asked);
  std::vector<tws::Contract> legs = co_await std::move(qualifying);
  velk::List bagLegs;
  std::string syntax;
  for (size_t i = 0; i < bag.comboLegs.size(); ++i) {
    const tws::ComboLeg& leg = bag.comboLegs[i];
    // Legs and qualified contracts are paired by position. If fewer contracts come back, the
    // remaining legs are still listed, with an empty localSymbol.
    const std::string local = i < legs.size() ? legs[i].localSymbol : std::string();
    std::string compact;
    // The form without spaces is for the log line only; the result keeps localSymbol as it came.
    for (char ch : local)
      if (ch != ' ') compact += ch;
    velk::log::info("    {:>4} {:>3} {:<} ({:<})", leg.action, leg.ratio, local, compact);
    velk::Map m;
    m.set(Value("action"), Value(leg.action));
    m.set(Value("ratio"), Value(leg.ratio));
    m.set(Value("conId"), Value(leg.conId));
    m.set(Value("localSymbol"), Value(local));
    bagLegs.push_back(Value(std::move(m)));
    if (!syntax.empty()) syntax += ' ';
    // Builds one line of action, ratio and conId per leg: buying 1 of 111 and selling 2 of 222
    // gives "BUY 1 111 SELL 2 222".
    syntax += leg.action + " " + std::to_string(leg.ratio) + " " + std::to_string(leg.conId);
  }
  item->set(Value("bagLegs"), Value(std::move(bagLegs)));
  velk::log::info("{}", syntax);
  item->set(Value("bagQuoteSyntax"), Value(syntax));
}

}  // namespace

std::vector<velk::DArg> IOpInfo::argmap() const { return {infoSymbolsArg()}; }

// Resolves and qualifies every symbol, then reports each live quote among
// them: the ticker, its volatilities, last trade, bag legs, ticks, spread,
// halted state and analytics.
velk::Awaitable<velk::Value> IOpInfo::run() {
  app::DEREVerizadUvo& s = session();
  std::vector<tws::Contract> inbound;
  for (const Value& sym : get("symbols").asList()) {
    auto resolving = s.positionalQuoteRepopulate(sym.asText());
    app::QuoteRef ref = co_await std::move(resolving);
    // A symbol that resolves to no contract is passed over here, and the others still go ahead.
    if (ref.second) inbound.push_back(std::move(*ref.second));
  }
  velk::log::info("Inbound Contracts:\n{}", velk::pformat(contractList(inbound)));

  auto qualifying = s.qualify(inbound);
  std::vector<tws::Contract> qualified = co_await std::move(qualifying);
  velk::log::info("Qualified Contracts:\n{}", velk::pformat(contractList(qualified)));

  // Holds each qualified contract, even those the loop below skips for want of a conId or a live
  // quote, so it can be longer than the items list.
  velk::List contracts;
  for (const auto& c : qualified) {
    velk::Map m;
    m.set(Value("symbol"), Value(c.symbol));
    m.set(Value("secType"), Value(c.secType));
    m.set(Value("conId"), Value(static_cast<int64_t>(c.conId)));
    m.set(Value("primaryExchange"), Value(c.primaryExchange));
    contracts.push_back(Value(std::move(m)));
  }
  velk::List items;

  for (const auto& entry : qualified) {
    // A bag is let through with conId 0; its legs carry the ids. Any other contract without one is
    // skipped.
    if (!entry.isBag() && entry.conId == 0) continue;
    velk::Map item;
    item.set(Value("symbol"), Value(entry.symbol));
    item.set(Value("conId"), Value(static_cast<int64_t>(entry.conId)));
    item.set(Value("secType"), Value(entry.secType));
    const int digits = s.decimals(entry);
    const app::LookupKey* key = app::lookupKey(entry);
    // Without a key or a quote under it, the item begun above is dropped and the loop moves on.
    if (!key) continue;
    auto found = s.quoteState.find(*key);
    if (found == s.quoteState.end()) continue;
    // These shared pointers keep the quote and its ticker alive through the wait for the bag legs,
    // even if the entry leaves quoteState meanwhile.
    std::shared_ptr<app::ITicker> iticker = found->second;
    std::shared_ptr<tws::Ticker> ticker = iticker->ticker;
    // The contract is dereferenced several times below. The throw ends the whole command, not just
    // this entry.
    if (!ticker->contract) throw std::invalid_argument("the quote's ticker carries no contract");

    velk::log::info("Ticker:\n{}", withoutNoneFields(velk::pformat(velk::record(ticker))));

    const tws::Ticker& t = *ticker;
    const bool bid = infoValueSet(t.bid), ask = infoValueSet(t.ask);
    if (bid) item.set(Value("bid"), Value(*t.bid));
    if (ask) item.set(Value("ask"), Value(*t.ask));
    if (infoValueSet(t.last)) item.set(Value("last"), Value(*t.last));
    // Needs both sides, as one missing price would make the difference meaningless: bid 10.00 and
    // ask 10.05 give about 0.05. The prices in the item are those from before the bag wait, so the
    // spread logged further down can differ.
    if (bid && ask) item.set(Value("spread"), Value(*t.ask - *t.bid));
    setTruncated(item, "bidSize", t.bidSize);
    setTruncated(item, "askSize", t.askSize);
    setTruncated(item, "lastSize", t.lastSize);
    setTruncated(item, "volume", t.volume);
    setTruncated(item, "openInterest", app::ownOpenInterest(t, *t.contract));

    const std::string sym = t.contract->localSymbol;
    volatilityLines(item, t, sym, digits);
    if (infoValueSet(t.last)) velk::log::info("[{}] Last: ${:,.{}f} x {}", sym, *t.last, digits, sizeShown(t.lastSize));

    // Awaited before the loop goes on, since the coroutine writes its leg keys into this item
    // through a pointer.
    if (t.contract->isBag()) {
      auto legLines = bagLegLines(&s, &item, *t.contract);
      co_await std::move(legLines);
    }

    // The wait above lets market data land: read the ticker afresh.
    const tws::Ticker& now = *ticker;
    tickTickBoom(digits, now, now.bid, now.prevBid, "BID", now.bidExchange, now.bidSize);
    tickTickBoom(digits, now, now.ask, now.prevAsk, "ASK", now.askExchange, now.askSize);
    tickTickBoom(digits, now, now.last, now.prevLast, "LAST");
    if (infoValueSet(now.bid) && infoValueSet(now.ask)) {
      const double spread = *now.ask - *now.bid;
      // The second figure is the distance from the midpoint to either side: a spread of 0.10 is
      // shown with ± 0.05.
      velk::log::info("[{}] Spread: ${:,.{}f} (± ${:,.{}f})", sym, spread, digits, spread / 2, digits);
    }
    // Null and zero both mean no "halted" key at all; the key is never stored as false.
    if (infoValueSet(now.halted)) {
      velk::log::warning("[{}] IS HALTED!", sym);
      item.set(Value("halted"), Value(true));
    }
    // Has to run before the item is moved into the list on the next line.
    infoAnalyticsReport(item, *iticker, digits);
    items.push_back(Value(std::move(item)));
  }

  // The test is on the resolved contracts, not the qualified ones: if symbols resolve but nothing
  // qualifies, the command still returns its normal result with both lists empty.
  if (inbound.empty()) refuse("No contract found for: {}", velk::echoedList(get("symbols").asList()));
  velk::Map result;
  result.set(Value("contracts"), Value(std::move(contracts)));
  result.set(Value("items"), Value(std::move(items)));
  co_return Value(std::move(result));
}


}  // namespace cmds
