// Command: simulate
//
// Category: Utilities
#include "cmds/utilities/simulate.h"

#include <chrono>
#include <cmath>
#include <optional>

#include <date/date.h>
#include <fmt/format.h>

#include "app/session/cli.h"
#include "velk/dispatch.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

// Lets `Commission` or `COMMISSION` match, since run() compares the category with lower-case text
// only.
velk::Value lowerWord(const velk::Value& word) { return velk::Value(velk::pyLower(word.asText())); }

// Adds the time of day to the day's count since the epoch, with no time zone applied, so the
// arguments are taken as UTC.
tws::Time utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  const auto day = date::sys_days(date::year(y) / date::month(mo) / date::day(d));
  return tws::Time(std::chrono::duration_cast<tws::Time::duration>(
      day.time_since_epoch() + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) +
      std::chrono::microseconds(us)));
}

// A parameter read as a float. A non-finite value is refused as well: a NaN
// or infinite fill would reach the stored positions and spoil them.
double numberParam(const std::map<std::string, std::string>& params, const std::string& key, double fallback) {
  const auto it = params.find(key);
  if (it == params.end()) return fallback;
  double v = 0;
  try {
    v = velk::pyFloat(it->second);
  } catch (const velk::ValueError& e) {
    // Rethrown as InputError so that a mistyped number is reported as bad input, with the parser's
    // own message kept.
    throw velk::InputError(e.what());  // a parameter the trader mistyped
  }
  if (!std::isfinite(v))
    throw velk::InputError("could not convert string to a finite float: " + velk::reprText(it->second));
  return v;
}

// Every contract built here is a put in USD with multiplier "100"; the ids and names that
// tws::Option does not take are filled in afterwards.
tws::Contract option(int conId, const char* symbol, const char* expiry, double strike, const char* exchange,
                     const char* localSymbol, const char* tradingClass) {
  tws::Contract c = tws::Option(symbol, expiry, strike, "P", exchange, "100", "USD");
  c.conId = conId;
  c.localSymbol = localSymbol;
  c.tradingClass = tradingClass;
  return c;
}

}  // namespace

std::mt19937_64& simulateRandom() {
  // Seeded on the first call and shared from then on. Callers get a reference, so their draws
  // advance the one engine and a reseed affects later draws.
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

std::map<std::string, std::string> pairWords(const std::vector<std::string>& words) {
  std::map<std::string, std::string> out;
  // Pairs overlap: `qty 5 price 6.47` gives qty=5, 5=price and price=6.47, and run() looks up only
  // the names it knows. Writing the bound as i + 1 keeps an empty list from wrapping size() - 1
  // around.
  for (size_t i = 0; i + 1 < words.size(); ++i) out[words[i]] = words[i + 1];
  return out;
}

std::string simulatedExecId(int64_t unixMicros, uint64_t run) {
  // The time is written in lower-case hex and the count in decimal, so time 255 and run 3 end in
  // `.ff.3`.
  return fmt::format("0000f711.670b89f9.02.01.01.{:x}.{}", unixMicros, run);
}

void buildCommissionEvent(CommissionEvent& ev, int orderId, double shares, double price, const std::string& side,
                          double commission, const std::string& execId) {
  tws::Trade& t = ev.trade;
  t.contract = option(650581442, "NVDA", "20240920", 100.0, "SMART", "NVDA  240920P00100000", "NVDA");

  tws::Order& o = t.order;
  // The same drawn id goes into the order, its status and the execution, so that all three agree
  // on the order id.
  o.orderId = orderId;
  o.clientId = 4;
  o.permId = 1139889072;
  o.action = "BUY";
  o.totalQuantity = 5.0;
  o.orderType = "LMT";
  o.lmtPrice = 5.77;
  o.auxPrice = 0.0;
  o.tif = "GTC";
  o.ocaGroup = "1139889071";
  o.ocaType = 3;
  o.parentId = 30741;
  o.displaySize = 2147483647;
  o.rule80A = "0";
  o.openClose = "";
  o.volatilityType = 0;
  o.deltaNeutralOrderType = "None";
  o.referencePriceType = 0;
  o.account = "U";
  o.clearingIntent = "IB";
  o.adjustedOrderType = "None";
  o.cashQty = 0.0;
  o.dontUseAutoPriceForHedge = true;

  tws::OrderStatus& st = t.orderStatus;
  st.orderId = orderId;
  st.status = "SIMULATED";
  st.filled = 0.0;
  st.remaining = 5.0;
  st.avgFillPrice = 0.0;
  st.permId = 1139889072;
  st.parentId = 0;
  st.lastFillPrice = 0.0;
  st.clientId = 4;
  st.whyHeld = "";
  st.mktCapPrice = 0.0;

  // Fills are cleared and the log is assigned whole, so building into a used event does not pile
  // up old entries.
  t.fills.clear();
  t.log = {tws::TradeLogEntry{utc(2024, 8, 7, 1, 47, 27, 517468), "SIMULATED", "", 0},
           tws::TradeLogEntry{utc(2024, 8, 7, 4, 16, 13, 396221), "SIMULATED", "", 0}};
  t.advancedError = "";

  tws::Fill& f = ev.fill;
  f.contract = option(691069999, "SPX", "20240816", 5520.0, "CBOE", "SPXW  240816P05520000", "SPXW");
  tws::Execution& x = f.execution;
  x.execId = execId;
  // The times in the event are fixed, whatever the clock says; run() puts the current time only
  // into the execution id.
  x.time = utc(2024, 8, 16, 10, 8, 56);
  x.acctNumber = "U";
  x.exchange = "CBOE";
  x.side = side;
  x.shares = shares;
  x.price = price;
  x.permId = 1143027176;
  x.clientId = 77;
  x.orderId = orderId;
  x.liquidation = 0;
  x.cumQty = 2.0;
  x.avgPrice = 6.47;
  x.orderRef = "";
  x.evRule = "";
  x.evMultiplier = 0.0;
  x.modelCode = "";
  x.lastLiquidity = 1;
  x.pendingPriceRevision = false;

  f.commissionReport = tws::CommissionReport{"", commission, "", 0.0, 0.0, 0};
  f.time = utc(2024, 8, 16, 10, 8, 56, 756793);
  // Handled as a fill that just happened, not one replayed from history.
  f.live = true;
}

std::vector<velk::DArg> IOpSimulate::argmap() const {
  return {
      velk::DArg("category", {.convert = lowerWord}),
      velk::DArg("*params"),
  };
}

// Hands a synthetic option fill with its commission report to the session's
// commission handler, as the broker client would: it is announced, logged
// and recorded in the executed positions like a real one. Nothing is sent to
// the broker.
velk::Awaitable<velk::Value> IOpSimulate::run() {
  std::vector<std::string> words;
  for (const velk::Value& w : get("params").asList()) words.push_back(w.asText());
  const std::map<std::string, std::string> params = pairWords(words);
  // The category is checked before any random draw or number parsing, so a refused request leaves
  // the engine and the run count as they were.
  if (get("category").asText() != "commission")
    co_return refuse("Nothing to simulate by that name: {}; use commission", velk::echoedWord(get("category").asText()));

  std::mt19937_64& rng = simulateRandom();
  // Both ends are included. The order id is drawn before the commission, and swapping the two
  // draws would change what a given seed yields.
  const int orderId = std::uniform_int_distribution<int>(0, 200000)(rng);
  // A bad number throws here, before the handler is called, so mistyped input triggers no event.
  const double qty = numberParam(params, "qty", 2.0);
  const double price = numberParam(params, "price", 6.47);
  const auto side = params.find("side");

  // Tells apart runs that fall in the same microsecond. It is raised before use, so the first id
  // of a process ends in `.1`.
  static uint64_t runs = 0;
  const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // Zero lies one standard deviation below the mean, so about one draw in six is negative, and
  // handlers must cope with that.
  const double commission = std::normal_distribution<double>(1.24, 1.24)(rng);
  CommissionEvent ev;
  buildCommissionEvent(ev, orderId, qty, price, side == params.end() ? std::string("SLD") : side->second, commission,
                       simulatedExecId(micros, ++runs));
  // The event lives in this coroutine's frame, so a reference kept to it would dangle once the run
  // has ended.
  session().commissionHandler(ev.trade, ev.fill, ev.fill.commissionReport);
  co_return velk::Value();
}

}  // namespace cmds
