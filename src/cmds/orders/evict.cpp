// Command: evict
//
// Category: Order Management
//
// Closes matching positions: each is examined first (quote, optional delta
// filter, algorithm), and only then are their buy runs started together.
// Every buy is waited for and answered as its position's outcome, so a buy
// that fails costs no other position the id of its working order.
#include "cmds/orders/evict.h"

#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "app/session/failure.h"
#include "tws/ib.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

namespace {

using velk::Value;

Value toFloat(const Value& word) {
  const std::string& t = word.asText();
  size_t used = 0;
  const double v = std::stod(t, &used);
  if (used != t.size() || !std::isfinite(v)) throw velk::ValueError("not a number: " + t);
  return Value(v);
}

// The shortest text that reads back, with a decimal point ("-100.0").
std::string floatText(double v) { return Value(v).str(); }

// One closed position in the answer: what was asked of buy and what it
// answered; a refusal (an error answer, a run that could not place, arguments
// buy would not take, a failure it raised) as "error" in place of "result".
Value closedValue(const std::string& name, double qty, const std::string& algo, const velk::RunResult& run) {
  velk::Map row;
  row.set(Value("symbol"), Value(name));
  row.set(Value("quantity"), Value(qty));
  row.set(Value("algo"), Value(algo));
  const Value* refused = run.value.kind() == Value::Kind::Map ? run.value.asMap().findText("error") : nullptr;
  if (run.status != velk::RunResult::Status::Ran)
    row.set(Value("error"), Value(run.message.empty() ? std::string("buy did not run") : run.message));
  else if (refused)
    row.set(Value("error"), *refused);
  else
    row.set(Value("result"), run.value);
  return Value(std::move(row));
}

// One position's buy. A failure it raises is that position's outcome, so the
// buys of the other positions go on and their working orders stay in the
// answer. A cancellation passes through (evict itself is cancelled).
velk::Awaitable<velk::RunResult> closeOne(std::string name, velk::Awaitable<velk::RunResult> buy) {
  std::exception_ptr failure;
  try {
    velk::RunResult done = co_await std::move(buy);
    co_return done;
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  std::string why = app::failureText(failure);
  if (why.empty()) why = "An internal error while running buy";
  velk::log::opt().withTrace(failure).error("[{}] The buy closing this position failed: {}", name, why);
  co_return velk::RunResult{velk::RunResult::Status::Failed, Value(), std::move(why)};
}

struct Close {
  std::string name;  // as buy is given it
  double qty = 0;
  std::string algo;
};

}  // namespace

std::vector<velk::DArg> IOpPositionEvict::argmap() const {
  return {
      velk::DArg("sym", {}),
      velk::DArg("qty", {.convert = toFloat,
                         .verify = [](const Value& v) { return v.asFloat() != 0 && v.asFloat() >= -1; },
                         .desc = "qty is the exact quantity to evict (or -1 to evict entire position)",
                         .default_ = Value(-1.0)}),
      velk::DArg("delta",
                 {.convert = toFloat,
                  .verify = [](const Value& v) { return v.asFloat() >= 0 && v.asFloat() <= 1; },
                  .desc = "only evict matching contracts with current delta >= X (not used if symbol isn't an "
                          "option). deltas are positive for all contracts in this case (so asking for 0.80 will "
                          "evict calls with delta >= 0.80 and puts with delta <= -0.80)",
                  .default_ = Value(0.0)}),
      velk::DArg("*algo", {.desc = "Optionally provide your own evict algo name to override the default choice"}),
  };
}

velk::Awaitable<Value> IOpPositionEvict::run() {
  app::DEREVerizadUvo& s = session();
  const std::string sym = get("sym").asText();
  const double qty = get("qty").asFloat();
  const double delta = get("delta").asFloat();
  const velk::List& algoWords = get("algo").asList();

  std::optional<double> wanted;
  if (qty != -1) wanted = qty;
  const auto found = app::contractsForPosition(s.ib->portfolio(), sym, wanted);
  if (found.empty()) {
    co_return refuse("No contracts found for: {}", velk::echoedWord(sym));
  }

  std::vector<Close> runners;
  for (const auto& [portfolioContract, size, marketPrice] : found) {
    (void)marketPrice;
    tws::Contract contract = portfolioContract;
    if (!contract.conId) {
      std::vector<tws::Contract> one{contract};
      std::vector<tws::Contract> got = co_await s.qualify(std::move(one), tws::Lane::Orders);
      if (got.size() != 1 || !got.front().conId) throw velk::AssertionError("Can't qualify " + contract.repr());
      contract = got.front();
    }
    const app::LookupKey* keyp = app::lookupKey(contract);
    if (!keyp) throw velk::AssertionError("No quote key for " + contract.repr());
    const app::LookupKey key = *keyp;
    if (!s.quoteState.contains(key)) {
      velk::log::info("Quote didn't exist, adding now...");
      s.addQuoteFromContract(contract);
    }
    std::pair<std::optional<double>, std::optional<double>> ba = s.currentQuote(key, true);
    // A quote added just now gets its prices a moment later.
    for (double waited = 0; !(app::isSet(ba.first) && app::isSet(ba.second)) && waited < kQuoteWait; waited += 0.05) {
      co_await velk::sleep(0.05);
      ba = s.currentQuote(key, false);
    }
    const std::string name = s.nameForContract(contract);
    if (!app::isSet(ba.first) || !app::isSet(ba.second))
      throw velk::AssertionError("[" + name + "] No bid and ask to close against");
    const double mid = (*ba.first + *ba.second) / 2;

    if (delta != 0) {
      auto readDelta = [&]() -> std::optional<double> {
        const auto& t = s.quoteState.at(key)->ticker;
        if (!t->modelGreeks) return std::nullopt;
        return t->modelGreeks->delta;
      };
      std::optional<double> d = readDelta();
      const double until = velk::monoSeconds() + kDeltaWait;
      while (!app::isSet(d)) {
        if (velk::monoSeconds() >= until)
          throw velk::AssertionError("[" + name + "] No model delta after " + floatText(kDeltaWait) + " seconds");
        co_await velk::sleep(0.003);
        d = readDelta();
      }
      if (std::abs(*d) < delta) continue;
    }

    std::string algo = "MIDPRICE";
    if (contract.kind == tws::ContractKind::Option || contract.kind == tws::ContractKind::FuturesOption)
      algo = "AF";
    else if (contract.kind == tws::ContractKind::Future)
      algo = "PRTMKT";
    if (!algoWords.empty()) algo = algoWords.front().asText();

    velk::log::info("[{}] [{}] Submitting through spread tracking order automation...", sym,
                    "('" + contract.localSymbol + "', " + floatText(size) + ", " + floatText(mid) + ")");
    // The display name reads back into the same contract ("/MESZ5" for a
    // future); the bare quote key would be taken for a stock.
    runners.push_back(Close{name, -size, algo});
  }

  std::vector<velk::Awaitable<velk::RunResult>> parts;
  for (const Close& c : runners)
    parts.push_back(closeOne(c.name, runoplive("buy", c.name + " " + floatText(c.qty) + " " + c.algo)));
  std::vector<velk::RunResult> ran;
  if (!parts.empty()) ran = co_await velk::gather(std::move(parts));
  // The answer: each position's buy, in the order the positions were examined.
  velk::List closed;
  std::string failures;  // the positions' errors, for the answer when none placed an order
  bool anyPlaced = false;
  for (size_t i = 0; i < runners.size(); ++i) {
    Value row = closedValue(runners[i].name, runners[i].qty, runners[i].algo, ran[i]);
    if (const Value* error = row.asMap().findText("error"))
      failures += (failures.empty() ? "" : "; ") + runners[i].name + ": " +
                  (error->kind() == Value::Kind::Text ? error->asText() : error->str());
    else
      anyPlaced = true;
    closed.push_back(std::move(row));
  }
  velk::Map answer;
  answer.set(Value("positions"), Value(std::move(closed)));
  // Every buy refused or failed: the run could not do what was asked.
  if (!runners.empty() && !anyPlaced) refuse("[{}] No order was placed: {}", sym, failures);
  co_return Value(std::move(answer));
}

}  // namespace cmds
