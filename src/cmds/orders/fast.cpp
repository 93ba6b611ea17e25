// Command: fast
//
// Category: Order Management
//
// One run: the chain and the underlying's quote, one expiration, strikes near
// the money, their quotes, whole contracts within the amount, then one buy
// per planned option, all started together. Every check passes before the
// first buy is started; with a preview word none is.
#include "cmds/orders/fast.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <date/tz.h>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/quotes/range.h"
#include "cmds/utils.h"
#include "velk/workers.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

// The expiration a run uses and its strikes, picked from one symbol's chain
// (expiration -> strikes); none when it lists no expiration.
struct PickedExpiration {
  bool none = true;
  std::string expiration;
  int64_t index = 0;  // where the trading date falls among the sorted expirations
  std::vector<double> strikes;
};

// Plain work over the chain's answer, fit for a worker.
PickedExpiration pickExpiration(const velk::Value& chain, const std::string& tradingDate, int away) {
  std::vector<std::string> sorted;
  if (chain.kind() == velk::Value::Kind::Map)
    for (const auto& [date, strikes] : chain.asMap()) sorted.push_back(date.str());
  std::sort(sorted.begin(), sorted.end());
  PickedExpiration out;
  if (sorted.empty()) return out;
  out.none = false;
  out.index = std::lower_bound(sorted.begin(), sorted.end(), tradingDate) - sorted.begin();
  out.expiration = fastExpiration(sorted, tradingDate, away);
  for (const velk::Value& k : chain.asMap().at(velk::Value(out.expiration)).asList()) out.strikes.push_back(k.asFloat());
  return out;
}

using velk::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool missing(const std::optional<double>& v) { return !v || std::isnan(*v); }

Value floatList(const std::vector<double>& v) {
  velk::List out;
  for (double x : v) out.emplace_back(x);
  return Value(std::move(out));
}

Value wholeNumber(const Value& v) {
  const std::optional<int64_t> n = readWholeNumber(v.asText());
  if (!n) throw velk::ValueError("invalid literal for int() with base 10: '" + v.asText() + "'");
  return Value(*n);
}

Value finiteFloat(const Value& v) {
  const std::optional<double> x = velk::readPyFloat(v.asText());
  if (!x || !std::isfinite(*x)) throw velk::ValueError("not a finite number: '" + v.asText() + "'");
  return Value(*x);
}

double multiplierOf(const tws::Ticker& t) {
  if (!t.contract || t.contract->multiplier.empty()) return 1.0;
  return velk::pyFloat(t.contract->multiplier);
}

double askCost(const tws::Ticker& t, double multiplier) { return missing(t.ask) ? kNaN : *t.ask * multiplier; }

double midpoint2(const tws::Ticker& t) {
  if (missing(t.bid) || missing(t.ask)) return kNaN;
  return std::round((*t.bid + *t.ask) / 2 * 100) / 100;
}

// One buy's answer: its result, or why it placed nothing.
struct BuyAnswer {
  Value value;
  std::optional<std::string> refused;
};

std::string failureText(std::exception_ptr failure) {
  if (std::optional<std::string> unreadable = unreadableInput(failure)) return *unreadable;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    if (*e.what()) return e.what();
  } catch (...) {
  }
  return "the buy failed";
}

// A buy that was refused (its error result, refused arguments) or failed
// answers its reason; the others go on either way.
velk::Awaitable<BuyAnswer> buyAnswer(velk::Awaitable<velk::RunResult> run) {
  velk::RunResult r;
  std::exception_ptr failure;
  try {
    r = co_await std::move(run);
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) co_return BuyAnswer{Value(), failureText(failure)};
  using S = velk::RunResult::Status;
  if (r.status == S::Failed || r.status == S::Invalid)
    co_return BuyAnswer{std::move(r.value), r.message.empty() ? std::string("the buy was refused") : r.message};
  if (r.status != S::Ran) co_return BuyAnswer{Value(), std::string("the buy did not run")};
  if (r.value.kind() == Value::Kind::Map)
    if (const Value* error = r.value.asMap().findText("error"))
      co_return BuyAnswer{std::move(r.value), error->kind() == Value::Kind::Text ? error->asText() : error->str()};
  co_return BuyAnswer{std::move(r.value), std::nullopt};
}

// "SYM: reason; SYM: reason" of the buys that placed nothing.
std::string refusalsText(const std::vector<std::string>& occs, const std::vector<BuyAnswer>& answers) {
  std::string out;
  for (size_t i = 0; i < answers.size(); ++i)
    if (answers[i].refused) out += (out.empty() ? "" : "; ") + occs[i] + ": " + *answers[i].refused;
  return out;
}

// "SYM at $1.10, SYM with no ask" of the options the plan priced.
std::string costsText(const std::vector<std::string>& occs, const std::vector<double>& costs) {
  std::string out;
  for (size_t i = 0; i < occs.size(); ++i) {
    out += (out.empty() ? "" : ", ") + occs[i];
    out += std::isnan(costs[i]) ? std::string(" with no ask")
                                : velk::pyFormat(" at ${:,.2f}", std::vector<Value>{Value(costs[i])});
  }
  return out;
}

}  // namespace

std::string fastQuoteKey(const std::string& occ) {
  // A compact option symbol ends in 15 characters of date, right and strike.
  if (occ.size() == 18 && occ.compare(0, 3, "SPX") == 0) return "SPXW" + occ.substr(3);
  return occ;
}

std::string fastTradingDate(velk::WallTime now) {
  const auto local = date::make_zoned("US/Eastern", std::chrono::time_point_cast<std::chrono::seconds>(now))
                         .get_local_time();
  auto day = date::floor<date::days>(local);
  if (local - day >= std::chrono::hours(16) + std::chrono::minutes(15)) day += date::days(1);
  return date::format("%Y%m%d", day);
}

std::string fastExpiration(const std::vector<std::string>& sorted, const std::string& date, int away) {
  const auto first = std::lower_bound(sorted.begin(), sorted.end(), date);
  if (first == sorted.end() || away < 0) throw std::out_of_range("list index out of range");
  const auto left = sorted.end() - first - 1;
  return *(first + std::min<long>(away, left));
}

FastStrikes fastStrikes(const std::vector<double>& chain, double price, char direction, long atm, long gaps,
                        double percentageRun) {
  const long size = static_cast<long>(chain.size());
  const long directionMul = direction == 'C' ? 1 : -1;
  const long first = app::find_nearest(chain, price) + directionMul * atm;
  auto at = [&](long i) {
    if (i < 0 || i >= size) throw std::out_of_range("list index out of range");
    return chain[static_cast<size_t>(i)];
  };
  FastStrikes out;
  out.boundary = price;
  if (percentageRun == 0) {
    const double picked = at(first);
    velk::log::info("No width requested, so using: {}", picked);
    out.strikes = {picked};
    return out;
  }
  if (percentageRun >= 1) {
    const long poffset = static_cast<long>(percentageRun);
    const long skipped = first + poffset * directionMul;
    const double picked = skipped >= 0 && skipped < size ? chain[static_cast<size_t>(skipped)] : at(first);
    velk::log::info("Requested ATM+{} width, so using: {}", poffset, picked);
    out.strikes = {picked};
    return out;
  }

  const double pr = 1 + percentageRun;
  const long step = (gaps + 1) * directionMul;
  if (step == 0) throw velk::ValueError("range() arg 3 must not be zero (gaps -1 gives strikes 0 apart)");
  const long end = direction == 'C' ? 100 : -100;
  for (int widened = 0; out.strikes.empty(); ++widened) {
    if (widened == IOpOrderFast::kMaxWidenings) {
      velk::log::error("No strike within {} widenings of {} from {}; nothing to buy", IOpOrderFast::kMaxWidenings,
                       percentageRun, price);
      return out;
    }
    out.boundary = direction == 'C' ? out.boundary * pr : out.boundary / pr;
    // The offsets 0, step, 2 step, ... short of `end` (none when step points away from it).
    for (long i = 0; step > 0 ? i < end : i > end; i += step) {
      const long idx = first + i;
      if (idx < 0 || idx >= size) break;
      const double strike = chain[static_cast<size_t>(idx)];
      velk::log::info("Checking strike vs. boundary: ${:,.3f} v ${:,.3f}", strike, out.boundary);
      if (direction == 'C' ? strike > out.boundary : strike < out.boundary) break;
      out.strikes.push_back(strike);
    }
  }
  return out;
}

namespace {

// The most contracts the option at position `idx` takes in one pass.
int largestCount(size_t idx) { return idx == 0 ? 3 : idx == 1 ? 2 : 1; }

bool fits(double cost) { return !std::isnan(cost) && cost > 0; }

}  // namespace

int FastPlan::fit(size_t idx, const std::string& symbol, double cost, bool warn) {
  if (warn && !std::isnan(cost) && cost <= 0) velk::log::warning("[{}] A cost of {} fits no count", symbol, cost);
  const int largest = largestCount(idx);
  if (fits(cost))
    for (int n = largest; n >= 1; --n) {
      if (!(cost * n + spend < amount)) continue;
      auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& p) { return p.first == symbol; });
      if (e == entries.end()) e = entries.insert(entries.end(), {symbol, 0});
      e->second += n;
      spend += cost * n;
      remaining -= cost * n;
      return n;
    }
  ++skip;
  return 0;
}

int64_t FastPlan::contracts() const {
  int64_t n = 0;
  for (const auto& e : entries) n += e.second;
  return n;
}

std::optional<int64_t> FastPlan::planAll(const std::vector<std::string>& symbols, const std::vector<double>& costs,
                                         int64_t shown, const std::function<void(int64_t)>& beforePass) {
  const size_t k = std::min(symbols.size(), costs.size());
  const auto options = static_cast<int64_t>(k);
  // Whole passes can be added up only while no fit fails: a cost that fits
  // nothing ends the passes within as many passes as there are options.
  bool allFit = k > 0;
  double full = 0;  // what one pass spends when every option takes its largest count
  int64_t perPass = 0;
  for (size_t i = 0; i < k; ++i) {
    allFit = allFit && fits(costs[i]);
    full += costs[i] * largestCount(i);
    perPass += largestCount(i);
  }
  if (allFit && amount > 0 && (amount / full + 3) * static_cast<double>(perPass) > static_cast<double>(kMostContracts))
    return std::nullopt;
  int64_t passes = 0;
  while (remaining > 0 && skip < options) {
    if (passes >= shown && skip == 0 && allFit) {
      // Passes that each begin at least two passes' money short of the
      // amount fit every option at its largest count, whatever the rounding
      // of the sums; the last ones are run one by one as they always were.
      const double whole = std::floor((amount - spend) / full) - 2;
      if (whole >= 1) {
        const auto m = static_cast<int64_t>(whole);
        for (size_t i = 0; i < k; ++i) {
          auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& p) { return p.first == symbols[i]; });
          if (e == entries.end()) e = entries.insert(entries.end(), {symbols[i], 0});
          e->second += m * largestCount(i);
        }
        spend += static_cast<double>(m) * full;
        remaining -= static_cast<double>(m) * full;
        passes += m;
        continue;
      }
    }
    if (passes < shown && beforePass) beforePass(passes);
    // A cost that fits nothing is said once, not once a pass.
    for (size_t i = 0; i < k; ++i) fit(i, symbols[i], costs[i], passes == 0);
    ++passes;
  }
  return passes;
}

std::string FastPlan::text(const std::string& empty) const {
  if (entries.empty()) return empty;
  std::string out;
  for (const auto& [sym, n] : entries) out += (out.empty() ? "" : " ") + sym + "=" + std::to_string(n);
  return out;
}

std::vector<velk::DArg> IOpOrderFast::argmap() const {
  return {
      velk::DArg("symbol", {.convert = [](const Value& v) { return Value(velk::pyUpper(v.asText())); },
                            .verify = [](const Value& v) { return v.asText().find(' ') == std::string::npos; },
                            .desc = "Underlying for contracts"}),
      velk::DArg("direction",
                 {.convert =
                      [](const Value& v) {
                        const std::string up = velk::pyUpper(v.asText());
                        if (up.empty()) throw velk::ValueError("empty direction");
                        return Value(up.substr(0, 1));
                      },
                  .verify = [](const Value& v) { return v.asText() == "C" || v.asText() == "P"; },
                  .desc = "side to buy / trade kind to execute (puts or calls)"}),
      velk::DArg("amount", {.convert = finiteFloat, .desc = "Maximum dollar amount to spend"}),
      velk::DArg("gaps", {.convert = wholeNumber,
                          .desc = "pick strikes N apart (e.g. use 2 for room to lock gains with butterflies)"}),
      velk::DArg("atm", {.convert = wholeNumber,
                         .desc = "Number of strikes away from ATM to target for starting. Can be negative to start "
                                 "ITM."}),
      velk::DArg("expirationAway",
                 {.convert = wholeNumber,
                  .desc = "use N next expiration date (0 is NEAREST, 1 is NEXT, 2 is NEXT NEXT, ...)"}),
      velk::DArg("percentageRun",
                 {.convert = finiteFloat,
                  .verify = [](const Value& v) { return v.asFloat() >= 0; },
                  .desc = "percentage from current price for strikes to buy (0.03 => buy up to 3% OTM strikes, etc) "
                          "\u2014 OR \u2014\u00a0if 1+ then SKIP N STRIKES FROM ATM for first buy"}),
      velk::DArg("*preview", {.desc = "If any other arguments present, order not placed, only order logic reported."}),
  };
}

velk::Awaitable<Value> IOpOrderFast::run() {
  app::DEREVerizadUvo& s = session();
  std::string symbol = get("symbol").asText();
  const std::string direction = get("direction").asText();
  const double amount = get("amount").asFloat();
  const int64_t gaps = get("gaps").asInt();
  const int64_t atm = get("atm").asInt();
  const int64_t expirationAway = get("expirationAway").asInt();
  const double percentageRun = get("percentageRun").asFloat();
  const bool preview = !get("preview").asList().empty();

  // 1. A quote row names the symbol.
  std::string initSym = symbol;
  if (symbol.starts_with(":")) {
    app::QuoteRef ref = app::quoteResolve(symbol, s.quotesPositional);
    if (!ref.first || ref.first->empty()) {
      co_return refuse("[{}] Symbol not found for mapping?", initSym);
    }
    symbol = *ref.first;
  }

  // 2, 3. The chain, under the index's name for its weekly class.
  velk::RunResult chained = co_await runoplive("chain", symbol);
  velk::ReleasedOffLoop released(chained.value);
  if (chained.value.isNone() || !chained.value.truthy()) {
    co_return refuse("[{}] No strikes found?", symbol);
  }
  initSym = velk::pyUpper(symbol) == "SPXW" ? std::string("SPX") : symbol;
  if (chained.value.kind() != Value::Kind::Map) throw velk::ValueError("chain gave no mapping for " + initSym);
  // A chain without the symbol fails here, saying why.
  if (!chained.value.asMap().find(Value(initSym)))
    throw velk::KeyError("[" + initSym + "] No strikes to buy: " + chainMissingReason(chained, initSym));

  // 4. The underlying's quote.
  velk::RunResult added = co_await runoplive("add", "\"" + initSym + "\"");
  (void)added;

  // 5, 6. The trading date and the expiration.
  // A chain may hold a quarter of a million expirations: they are sorted
  // and picked from on a worker, which also lets go of the chain.
  const std::string expirationFmt = fastTradingDate(velk::wallNow());
  auto picking = velk::runOnWorker(
      [whole = std::move(chained.value), initSym, expirationFmt, away = static_cast<int>(expirationAway)] {
        return pickExpiration(whole.asMap().at(Value(initSym)), expirationFmt, away);
      });
  const PickedExpiration pickedExp = co_await std::move(picking);
  if (pickedExp.none) {
    co_return refuse("[{}] No strikes found? Does this symbol have options?", symbol);
  }
  const std::string& useExp = pickedExp.expiration;
  const std::vector<double>& useChain = pickedExp.strikes;
  velk::log::info("[{} :: {} :: {}] Using expiration {} having chain: {}", initSym, direction,
                  static_cast<int64_t>(pickedExp.index), useExp, floatList(useChain));

  // 7, 8. The current price from the underlying's quote (the Nasdaq-100's from MNQ).
  std::string useQuoteSymbol = symbol;
  if (symbol == "SPXW" || symbol == "SPX") useQuoteSymbol = "SPX";
  if (symbol == "NDXW" || symbol == "NDX") useQuoteSymbol = "MNQ";
  auto priced = s.quoteState.find(useQuoteSymbol);
  if (priced == s.quoteState.end()) throw velk::KeyError(Value(useQuoteSymbol).repr());
  const std::shared_ptr<app::ITicker> priceQuote = priced->second;
  std::optional<double> currentPrice;
  for (int i = 0; i < kPriceTries; ++i) {
    const tws::Ticker& t = *priceQuote->ticker;
    currentPrice = missing(t.last) ? t.close : t.last;
    if (missing(currentPrice)) {
      velk::log::warning("[{} :: {}] [{}] Quotes not all populated ({}). Waiting for activity...", symbol, direction,
                         i, t.last ? Value(*t.last) : Value());
      co_await velk::sleep(kPricePause);
      continue;
    }
    velk::log::info("[{} :: {}] Using quote last price: {}", symbol, direction, *currentPrice);
    break;
  }
  if (missing(currentPrice)) {
    co_return refuse("No current price found, can't continue.");
  }

  // 9, 10. The strikes.
  const FastStrikes picked = fastStrikes(useChain, *currentPrice, direction[0], atm, gaps, percentageRun);
  if (picked.strikes.empty()) {
    co_return refuse("[{} :: {}] No strike to buy within {} widenings of {}", symbol, direction, kMaxWidenings,
                     percentageRun);
  }
  const std::vector<double>& buyStrikes = picked.strikes;

  // 11. Their quotes.
  velk::log::info("[{} :: {}] Selected strikes to purchase: {}", symbol, direction, floatList(buyStrikes));
  std::vector<std::string> occs;
  for (double k : buyStrikes) occs.push_back(occSymbol(symbol, useExp, direction[0], k));
  std::string joined;
  for (const auto& o : occs) joined += (joined.empty() ? "" : " ") + o;
  velk::log::info("Adding quotes for: {}", joined);
  velk::RunResult optionsAdded = co_await runoplive("add", joined);
  (void)optionsAdded;

  // 12. Each option's cost, waited for once, then the plan: passes over the
  // options while money remains, worked out from those costs. The passes
  // are not run one by one: an amount of many contracts would hold the loop
  // (and the log) for as many passes.
  std::vector<double> costs(occs.size(), kNaN);
  // No money, no pass: nothing is read or waited for.
  for (size_t idx = 0; amount > 0 && idx < occs.size(); ++idx) {
    const std::string key = fastQuoteKey(occs[idx]);
    auto found = s.quoteState.find(key);
    if (found == s.quoteState.end()) {
      co_return refuse("[{}] Quote doesn't exist? Can't continue!", key);
    }
    const std::shared_ptr<app::ITicker> quote = found->second;
    const double multiplier = multiplierOf(*quote->ticker);
    double cost = askCost(*quote->ticker, multiplier);
    velk::log::info("Iterating [cost ${:,.2f}]: {}", cost, key);
    bool populated = false, abandoned = false;
    for (int check = 0; check < kQuoteChecks; ++check) {
      if (!std::isnan(cost)) {
        populated = true;
        break;
      }
      velk::log::warning("Ask not populated. Waiting...");
      // A cancelled run (taskcancel, the service stopping) abandons the
      // plan here, before anything was sent.
      try {
        co_await velk::sleep(kQuotePause);
      } catch (...) {
        if (!velk::isCancellation(std::current_exception())) throw;
        abandoned = true;
      }
      if (abandoned) break;
      cost = askCost(*quote->ticker, multiplier);
    }
    if (abandoned) {
      velk::log::error("[FAST Order] Request termination received. Abandoning! No orders were placed.");
      co_return Value();
    }
    if (!populated) {
      velk::log::warning("Failed to populate quote, so using market price...");
      const std::optional<double> market = quote->ticker->marketPrice();
      cost = missing(market) ? kNaN : *market * multiplier;
    }
    costs[idx] = cost;
  }
  FastPlan plan(amount);
  const std::optional<int64_t> passes = plan.planAll(occs, costs, kLoggedPasses, [&](int64_t) {
    velk::log::info("[{} :: {}] Remaining: ${:,.2f} plan {}", symbol, direction, plan.remaining,
                    plan.text("[none yet]"));
  });
  if (!passes) {
    co_return refuse("[{} :: {}] ${:,.2f} buys more than {} contracts at the asks ({}); nothing was placed", symbol,
                     direction, amount, FastPlan::kMostContracts, costsText(occs, costs));
  }
  if (*passes > kLoggedPasses)
    velk::log::info("[{} :: {}] {} passes over the strikes, the first {} shown", symbol, direction, *passes,
                    kLoggedPasses);

  // 13. The report; a preview ends here.
  velk::log::info("[{} :: {}] Buying plan for {} contracts (est ${:,.2f}): {}", symbol, direction, plan.contracts(),
                  plan.spend, plan.text(""));
  velk::log::info("{}[{} :: {}] Ordering ${:,.2f} of {} apart between {:,.2f} and {:,.2f} ({:,.2f})",
                  preview ? "[PREVIEW] " : "", symbol, direction, amount, gaps, *currentPrice, picked.boundary,
                  std::fabs(*currentPrice - picked.boundary));
  if (preview) co_return Value();
  // Nothing asked for (amount 0) is done at once; a positive amount that
  // buys nothing was not.
  if (amount > 0 && plan.entries.empty()) {
    co_return refuse("[{} :: {}] ${:,.2f} buys no contract at the asks ({}); nothing was placed", symbol, direction,
                     amount, costsText(occs, costs));
  }

  // 14. Every entry's quote and midpoint first, then all buys together.
  std::vector<std::pair<std::string, std::string>> buys;
  for (const auto& [occ, count] : plan.entries) {
    const std::string key = fastQuoteKey(occ);
    const std::shared_ptr<app::ITicker> quote = s.quoteState.at(app::LookupKey(key));
    int checks = 0;
    while (std::isnan(midpoint2(*quote->ticker))) {
      if (++checks > kQuoteChecks) {
        co_return refuse("[{}] No bid and ask after {} checks; no orders were placed.", key, kQuoteChecks);
      }
      co_await velk::sleep(kQuotePause);
    }
    const std::string algo = occ.find("SPXW") != std::string::npos ? "PRTMKT" : "AF";
    buys.emplace_back("buy", occ + " " + std::to_string(count) + " " + algo);
  }
  std::vector<velk::Awaitable<BuyAnswer>> runs;
  for (auto& [cmd, args] : buys) runs.push_back(buyAnswer(runoplive(cmd, args)));
  std::vector<BuyAnswer> answers = co_await velk::gather(std::move(runs));
  velk::List results;
  std::vector<std::string> planned;
  size_t refusedCount = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    results.push_back(answers[i].value);
    planned.push_back(plan.entries[i].first);
    if (answers[i].refused) ++refusedCount;
  }
  velk::log::info("Placed results: {}", velk::pformat(Value(std::move(results))));
  if (refusedCount == 0) co_return Value(true);
  const std::string refusals = refusalsText(planned, answers);
  if (refusedCount == answers.size()) {
    co_return refuse("[{} :: {}] Every buy was refused; nothing was placed: {}", symbol, direction, refusals);
  }
  velk::log::warning("[{} :: {}] {} of {} buys were refused: {}", symbol, direction,
                     static_cast<int64_t>(refusedCount), static_cast<int64_t>(answers.size()), refusals);
  co_return Value(true);
}

}  // namespace cmds
