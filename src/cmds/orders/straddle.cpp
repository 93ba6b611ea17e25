// Command: straddle
//
// Category: Order Management
//
// Resolves and qualifies the underlying, makes sure its live quote exists,
// reads its option chain, takes the at-the-money price and the expiration
// the session's `dte` points at, then qualifies the legs the widths select
// in one call and subscribes their quotes (and a vertical's spread).
#include "cmds/orders/straddle.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include <date/date.h>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "velk/clip.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/numeric.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/record.h"
#include "velk/unicode.h"
#include "velk/workers.h"

namespace cmds {

namespace {

using velk::Value;

// Empty text counts as not all digits, because find_first_not_of finds nothing in it and would
// otherwise report a match.
bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads one width or offset in points. Infinity and NaN are refused along with unreadable text:
// added to the at-the-money strike, they would give a target that no strike is nearest to.
double points(const std::string& word) {
  const std::optional<double> v = velk::readPyFloat(word);
  if (!v || !std::isfinite(*v)) throw velk::InputError("Width is not a number of points: '" + word + "'");
  return *v;
}

// find_nearest answers an index into `strikes`, negative when there is none to give. The sign is
// tested before the cast, since a negative index turned into size_t would read far outside the
// vector.
double nearestStrike(const std::vector<double>& strikes, double target) {
  const long i = app::find_nearest(strikes, target);
  if (i < 0) throw velk::InputError("No strikes to choose legs from");
  return strikes[static_cast<size_t>(i)];
}

// A price field can be unset or hold NaN, and both count as no price. The unset test comes first
// so that an empty optional is not dereferenced.
bool missing(const std::optional<double>& v) { return !app::isSet(v) || std::isnan(*v); }

// run() needs two forms of the same day: "%Y%m%d" to compare with the chain's expiration texts,
// and "%Y-%m-%d" for the log.
std::string ymd(date::sys_days d, const char* fmt) { return date::format(fmt, d); }

// The leg contract of one chosen strike: an option on a stock or index, a
// futures option on a future.
tws::Contract legContract(const tws::Contract& underlying, const std::string& expiration, const StraddleLeg& leg,
                          const std::string& tradingClass) {
  // A futures option is asked for on the future's own exchange, an option on "SMART". Only the
  // latter falls back to USD when the underlying names no currency.
  tws::Contract c = underlying.kind == tws::ContractKind::Future
                        ? tws::FuturesOption(underlying.symbol, expiration, leg.strike, leg.right, underlying.exchange,
                                             "", underlying.currency)
                        : tws::Option(underlying.symbol, expiration, leg.strike, leg.right, "SMART", "",
                                      underlying.currency.empty() ? "USD" : underlying.currency);
  c.tradingClass = tradingClass;
  return c;
}

}  // namespace

namespace {

// The width words read: a vertical's right and two offsets, or widths.
struct WidthWords {
  // When set, `right` is "C" or "P" and `offsets` holds exactly two values, the bought leg's
  // first. Otherwise `right` stays empty and `offsets` has one value per width word.
  bool vertical = false;
  std::string right;
  std::vector<double> offsets;
};

// Only reads and checks the words; no strike is needed. That lets run() call it early to refuse
// bad input, and straddleLegs call it again for the values.
WidthWords readWidths(const std::vector<std::string>& widths) {
  WidthWords out;
  const std::string first = widths.empty() ? std::string("0") : velk::pyUpper(widths.front());
  if (first == "V" || first == "VERTICAL") {
    // The count includes the leading "V": the word itself, the right and two offsets. It must be
    // tested before widths[1] to widths[3] are read.
    if (widths.size() != 4)
      throw velk::InputError("A vertical takes a right and two offsets: v <c|p> <offset1> <offset2>");
    const std::string right = velk::pyUpper(widths[1]);
    if (right == "C" || right == "CALL") out.right = "C";
    if (right == "P" || right == "PUT") out.right = "P";
    // `right` is still empty here when neither spelling matched, so the one test covers every
    // other word.
    if (out.right.empty()) throw velk::InputError("A vertical's right is C or P, not '" + widths[1] + "'");
    out.vertical = true;
    out.offsets = {points(widths[2]), points(widths[3])};
    return out;
  }
  if (widths.empty()) out.offsets = {0.0};
  for (const std::string& word : widths) out.offsets.push_back(points(word));
  return out;
}

}  // namespace

// Turns widths into legs on listed strikes, measured from `atm`. With strikes 95, 100, 105 and atm
// 100, the width 5 gives the 105 call and the 95 put, while "V C 0 5" buys the 100 call and sells
// the 105 call.
std::vector<StraddleLeg> straddleLegs(const std::vector<std::string>& widths, double atm,
                                      const std::vector<double>& strikes) {
  const WidthWords words = readWidths(widths);
  // No strike listed is nothing to act on: answered as a refusal, not a fault.
  if (strikes.empty()) throw velk::InputError("No strikes to choose legs from");
  std::vector<StraddleLeg> legs;
  if (words.vertical) {
    // A vertical's offsets keep their sign, unlike plain widths: with atm 100, an offset of -5
    // aims at 95 for a call and a put alike.
    const double bought = nearestStrike(strikes, atm + words.offsets[0]);
    const double sold = nearestStrike(strikes, atm + words.offsets[1]);
    // Two different offsets can still land on one strike. With strikes 5 apart and atm 100,
    // offsets 0 and 1 both give 100, and the spread would buy and sell the same contract.
    if (bought == sold)
      throw velk::InputError("Both legs of the vertical fall on strike " + Value(bought).str() +
                             "; choose offsets further apart");
    legs.push_back({bought, words.right, "BUY"});
    legs.push_back({sold, words.right, "SELL"});
    return legs;
  }
  // Different widths can choose the same leg once they pass the end of the list. With strikes 95,
  // 100, 105 and atm 100, widths 5 and 20 both give the 105 call and the 95 put, so two legs
  // result, not four.
  auto addOnce = [&legs](StraddleLeg leg) {
    if (std::find(legs.begin(), legs.end(), leg) == legs.end()) legs.push_back(std::move(leg));
  };
  for (double offset : words.offsets) {
    const double w = std::fabs(offset);
    // The empty action marks a leg as quoted on its own. run() tells a vertical from plain widths
    // by it, so it must stay empty here.
    addOnce({nearestStrike(strikes, atm + w), "C", ""});
    addOnce({nearestStrike(strikes, atm - w), "P", ""});
  }
  return legs;
}

// The list must be sorted, as the search is binary; year-first dates of fixed width sort as text
// in date order. Nothing is returned when all entries lie before `start` or `away` is negative.
std::optional<std::string> straddleExpiration(const std::vector<std::string>& sortedExpirations,
                                              const std::string& start, int away) {
  auto it = std::lower_bound(sortedExpirations.begin(), sortedExpirations.end(), start);
  if (it == sortedExpirations.end() || away < 0) return std::nullopt;
  // Counts the entries after the found one, so that a large `away` stops at the last expiration.
  // If `start` falls on the second of three entries, one is left, and `away` 5 gives the third.
  const auto left = static_cast<size_t>(sortedExpirations.end() - it) - 1;
  return *(it + static_cast<long>(std::min<size_t>(static_cast<size_t>(away), left)));
}

namespace {

// What straddle reads from the chain of its underlying (expiration ->
// strikes): the expirations, their count and their text for the log (cut),
// and the picked one with its strikes, sorted.
struct StraddlePick {
  // The log fields are made ready here so that the event loop has no need to go through the chain
  // again. `strikes` stays empty when no expiration was picked or the picked one lists no numbers.
  int64_t expirations = 0;
  std::string shownExpirations;
  std::string lastExpiration;
  std::optional<std::string> expiration;
  std::vector<double> strikes;
};

// Plain work over the chain's answer, fit for a worker.
StraddlePick straddlePick(const velk::Map& chain, const std::string& start, int away) {
  // The keys are copied out as text and sorted because straddleExpiration searches by halves and
  // `lastExpiration` takes the final entry.
  std::vector<std::string> sorted;
  sorted.reserve(chain.size());
  for (const auto& [date, strikes] : chain) sorted.push_back(date.str());
  std::sort(sorted.begin(), sorted.end());
  StraddlePick out;
  out.expirations = static_cast<int64_t>(sorted.size());
  size_t shown = 0;
  // The size is tested before each entry is added, so the text can pass the limit by the last
  // entry, and entries are not cut in the middle. The rest are given as a count.
  for (; shown < sorted.size() && out.shownExpirations.size() <= velk::kLogTextBytes; ++shown)
    out.shownExpirations += (shown ? ", " : "") + sorted[shown];
  if (shown < sorted.size())
    out.shownExpirations += " ... (" + std::to_string(sorted.size() - shown) + " more expirations)";
  if (!sorted.empty()) out.lastExpiration = sorted.back();
  out.expiration = straddleExpiration(sorted, start, away);
  if (!out.expiration) return out;
  const Value* strikesValue = chain.find(Value(*out.expiration));
  // A value that is not a list, and entries that are not numbers, add no strike. If none remain,
  // run() refuses with "No strikes found?".
  if (strikesValue && strikesValue->kind() == Value::Kind::List)
    for (const Value& k : strikesValue->asList())
      if (k.isNumber()) out.strikes.push_back(k.asFloat());
  std::sort(out.strikes.begin(), out.strikes.end());
  return out;
}

}  // namespace

// For the three indexes the fixed class wins over a typed one; for other symbols the typed class
// is passed on, empty if none was given.
std::string straddleTradingClass(const std::string& symbol, const std::string& typedClass) {
  if (symbol == "SPX") return "SPXW";
  if (symbol == "NDX") return "NDXP";
  if (symbol == "VIX") return "VIXW";
  return typedClass;
}

std::vector<velk::DArg> IOpStraddleQuote::argmap() const {
  return {
      velk::DArg("symbol",
                 {.convert = [](const Value& v) { return Value(velk::pyUpper(v.asText())); },
                  .verify =
                      [](const Value& v) {
                        // Judges the word after quote rows and plain symbols alike have been
                        // typed: ":12" passes because of its colon, while "12" alone and text with
                        // a blank are refused.
                        const std::string& t = v.asText();
                        return t.find(' ') == std::string::npos && !allDigits(t);
                      },
                  .desc = "Underlying for contracts to use for ATM quote and leg choices (we auto-convert "
                          "SPX->SPXW and NDX->NDXP)"}),
      velk::DArg("*widths",
                 {.desc = "How many points apart to place your legs (can be 0 to just to strangle P/C ATM). "
                          "Multiple widths can be defined. Positive widths are long and negative widths are short "
                          "(all widths are priced in points away from ATM)."}),
  };
}

// The steps depend on each other: the qualified contract gives the quote key and chain name, the
// quote gives the price, and price and chain give the legs. Bad input and a missing chain throw,
// other dead ends mostly go through refuse, and a start date past the chain's end gives null.
velk::Awaitable<Value> IOpStraddleQuote::run() {
  app::DEREVerizadUvo& s = session();
  if (has("symbol")) symbol = get("symbol").asText();
  if (has("widths")) {
    widths.clear();
    for (const Value& w : get("widths").asList()) widths.push_back(w.asText());
  }
  // The result is built from this list, so contracts left from an earlier run of the same object
  // would be returned again.
  addedContracts.clear();

  // 1. Widths: the default, upper case, and every word checked before anything is asked.
  if (widths.empty()) widths = {"0"};
  for (std::string& w : widths) w = velk::pyUpper(w);
  (void)readWidths(widths);

  // 2. Symbol: a quote row, then an optional trading class after "-".
  if (symbol.starts_with(":")) {
    app::QuoteRef ref = app::quoteResolve(symbol, s.quotesPositional);
    if (!ref.first || ref.first->empty()) throw velk::InputError("No quote row for " + symbol);
    symbol = *ref.first;
  }
  std::string tradingClass;
  // "ABC-XYZ" becomes symbol "ABC" with class "XYZ". This runs after the quote row is resolved, so
  // a dash in the resolved name is split too.
  if (const size_t dash = symbol.find('-'); dash != std::string::npos) {
    if (symbol.find('-', dash + 1) != std::string::npos)
      throw velk::InputError("too many values to unpack (expected 2): " + symbol);
    tradingClass = symbol.substr(dash + 1);
    symbol = symbol.substr(0, dash);
  }
  static const std::vector<std::string> kIndexes = {"RTY", "NQ", "VX", "VIX", "SPX"};
  const std::string prefix =
      std::find(kIndexes.begin(), kIndexes.end(), symbol) != kIndexes.end() ? std::string("I:") : std::string();
  // Kept because `symbol` has lost the prefix: adding the quote later needs the text that led to
  // this contract, such as "I:SPX" for "SPX".
  const std::string builtFrom = prefix + symbol;
  tws::Contract contract = app::contractForName(builtFrom);
  velk::log::info("[{}{}] Looking up: {}", prefix, symbol, contract.repr());

  // 3. Qualify (a copy: the contract cache and live quotes keep their local symbol).
  std::vector<tws::Contract> asked{contract};
  std::vector<tws::Contract> got = co_await s.qualify(std::move(asked), tws::Lane::Orders);
  if (got.size() != 1) throw velk::ValueError("qualify gave " + std::to_string(got.size()) + " contracts for one");
  contract = got.front();
  contract.localSymbol.clear();
  velk::log::info("[{}] Found contract: {}", symbol, contract.repr());
  // A zero conId means the contract was not identified, and the steps below need a real one.
  if (!contract.conId) co_return refuse("No contract found for: {}", builtFrom);

  // 4. Kind.
  if (contract.kind != tws::ContractKind::Stock && contract.kind != tws::ContractKind::Future &&
      contract.kind != tws::ContractKind::Index) {
    co_return refuse(
        "Spreads are only supported on stocks and futures and index options, but you tried to run a spread on: {}",
        contract.repr());
  }

  // 5. Names.
  std::string tradeSymbol = contract.symbol;
  std::string quotesym;
  // The failure is stored and handled after the try block because C++ does not allow co_await
  // inside a catch handler, and the handling awaits a command. `addFailure` below keeps its error
  // for later in the same way.
  std::exception_ptr keyFailure;
  try {
    const app::LookupKey* key = app::lookupKey(contract);
    if (!key || !std::holds_alternative<std::string>(*key)) throw velk::AssertionError("no quote key");
    quotesym = std::get<std::string>(*key);
  } catch (const std::exception&) {
    velk::log::exception("failed here?");
    keyFailure = std::current_exception();
  }
  if (tradeSymbol == "SPX")
    tradeSymbol = "SPXW";
  else if (tradeSymbol == "NDX")
    tradeSymbol = "NDXP";
  else if (tradeSymbol == "VIX")
    tradeSymbol = "VIXW";
  else if (contract.kind == tws::ContractKind::Future)
    tradeSymbol = "/" + tradeSymbol;

  // 6. The underlying's quote, added by the text its contract was built from
  // ("I:SPX": the index, not its options' class).
  if (keyFailure) {
    velk::RunResult added = co_await runoplive("add", tradeSymbol);
    (void)added;
    velk::log::opt().withTrace(keyFailure).error("Failed to find symbol for adding quotes!");
    fail("Failed to find symbol for adding quotes!");
    co_return Value(false);
  }
  std::shared_ptr<app::ITicker> quote;
  std::exception_ptr addFailure;
  try {
    // Looks first and adds only when the quote is absent, so an existing quote costs no command.
    // The bound of 100 ends the run with a message if the quote does not appear.
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto found = s.quoteState.find(quotesym);
      if (found != s.quoteState.end()) {
        quote = found->second;
        break;
      }
      velk::log::info("[{} :: {}] Quote doesn't exist yet, adding quote...", tradeSymbol, quotesym);
      velk::RunResult added = co_await runoplive("add", builtFrom);
      (void)added;
      co_await velk::sleep(0);
    }
  } catch (const std::exception&) {
    if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
    addFailure = std::current_exception();
  }
  if (addFailure) {
    velk::log::opt().withTrace(addFailure).error("Failed to find symbol for adding quotes!");
    fail("Failed to find symbol for adding quotes!");
    co_return Value(false);
  }
  if (!quote) {
    refuse("Quote didn't work? Can't do this without a quote.");
    co_return Value(false);
  }

  // 7, 8. The chain.
  if (contract.kind == tws::ContractKind::Future) quotesym = "/" + contract.symbol;
  velk::RunResult chained = co_await runoplive("chain", quotesym);
  velk::ReleasedOffLoop released(chained.value);
  // `entry` points into chained.value, so it may be used only until the chain is moved to the
  // worker further down.
  const Value* entry = chained.value.kind() == Value::Kind::Map ? chained.value.asMap().find(Value(quotesym)) : nullptr;
  // No chain under the name (the fetch failed, the broker is not connected):
  // the run fails, saying why, not with the bare name it looked for.
  if (!entry)
    throw velk::KeyError("[" + symbol + "] No strikes to straddle: " + chainMissingReason(chained, quotesym));
  if (entry->kind() != Value::Kind::Map || entry->asMap().empty()) {
    co_return refuse("[{} :: {}] No strikes found?", symbol, quotesym);
  }

  // 9. The at-the-money price.
  const tws::Ticker& t = *quote->ticker;
  double price = 0;
  // Zero means no override. Otherwise the price is the midpoint, for example bid 99 and ask 101
  // give 100, and the last price serves only when either side is missing.
  if (overrideATM != 0) {
    price = overrideATM;
  } else if (!missing(t.bid) && !missing(t.ask)) {
    price = (*t.bid + *t.ask) / 2;
  } else if (missing(t.last)) {
    co_return refuse("No prices are populated, so we can't find a market price!");
  } else {
    if (contract.kind != tws::ContractKind::Index)
      velk::log::warning("[{}] Quotes aren't populated, so using LAST price", contract.symbol);
    price = *t.last;
  }

  // 10. Futures above 1000 round to the session's step.
  if (auto rt = s.localvars.find("roundto");
      rt != s.localvars.end() && !rt->second.empty() && contract.kind == tws::ContractKind::Future && price > 1000) {
    // The setting is text, so one that is not a whole number stops the run instead of leaving the
    // price unrounded.
    const std::optional<int64_t> step = readWholeNumber(rt->second);
    if (!step) throw velk::ValueError("invalid literal for int() with base 10: '" + rt->second + "'");
    price = velk::roundnear(velk::Decimal(*step), price).toDouble();
  }

  // 11, 12. The expiration: the first on or after the start date. A chain
  // may hold a quarter of a million expirations: they are sorted and picked
  // from on a worker, which also lets go of the chain.
  velk::log::info("{}", velk::pyFormat("[{}] Using ATM price: {:,.2f}", std::vector<Value>{Value(symbol), Value(price)}));
  const DteStart start = resolveDte(s.localvars, velk::wallNow());
  expirationAway = 0;
  // The lambda owns the chain and copies of the name, the start text and the count, so the worker
  // reads no member of this object while the run is suspended.
  auto picking = velk::runOnWorker(
      [whole = std::move(chained.value), quotesym, from = ymd(start.start, "%Y%m%d"), away = expirationAway] {
        return straddlePick(whole.asMap().at(Value(quotesym)).asMap(), from, away);
      });
  const StraddlePick picked = co_await std::move(picking);
  velk::log::info("Expiration dates ({}): {}", picked.expirations, picked.shownExpirations);
  const std::optional<std::string>& useExp = picked.expiration;
  // Ends with null after logging the last expiration, which shows how far the chain falls short of
  // the start date.
  if (!useExp) {
    velk::log::error("[{}] No expiration on or after {} ({} DTE); the chain ends at {}", symbol,
                     ymd(start.start, "%Y-%m-%d"), start.days, picked.lastExpiration);
    co_return Value();
  }
  velk::log::info("Using start date {} to discover nearest expiration ({} DTE): {}", ymd(start.start, "%Y-%m-%d"),
                  start.days, *useExp);
  const std::vector<double>& useChain = picked.strikes;
  if (useChain.empty()) {
    co_return refuse("[{} :: {}] No strikes found?", symbol, quotesym);
  }

  // 13, 14. The at-the-money strike and the legs around it.
  const double atm = useChain[static_cast<size_t>(app::find_nearest(useChain, price))];
  const std::vector<StraddleLeg> legs = straddleLegs(widths, atm, useChain);
  const std::string legClass = straddleTradingClass(contract.symbol, tradingClass);
  std::vector<tws::Contract> requests;
  for (const StraddleLeg& leg : legs) requests.push_back(legContract(contract, *useExp, leg, legClass));
  // qualified[i] is matched with legs[i] from here on, so the requests must keep the order of the
  // legs. All answers are checked before any quote is added, so an unlisted leg does not leave
  // part of the set subscribed.
  std::vector<tws::Contract> qualified = co_await s.qualify(std::move(requests), tws::Lane::Orders);
  // A leg the broker does not list is nothing to add: the run found nothing
  // to act on.
  for (size_t i = 0; i < qualified.size(); ++i)
    if (!qualified[i].conId)
      co_return refuse("{}", "No option contract for " + symbol + " " + *useExp + " " + legs[i].right + " " +
                                 Value(legs[i].strike).str() + (legClass.empty() ? "" : " class " + legClass));

  for (tws::Contract& c : qualified) {
    s.addQuoteFromContract(c);
    addedContracts.push_back(c);
  }
  // Only a vertical's legs carry an action, so this block builds its spread and plain widths skip
  // it. Testing the first leg is enough, since straddleLegs sets the action on both legs or on
  // none.
  if (!legs.empty() && !legs.front().action.empty()) {
    std::vector<tws::ComboLeg> combo;
    for (size_t i = 0; i < qualified.size(); ++i) {
      tws::ComboLeg leg;
      leg.conId = qualified[i].conId;
      // One of each leg: the spread is one contract bought against one sold.
      leg.ratio = 1;
      leg.action = legs[i].action;
      leg.exchange = qualified[i].exchange;
      combo.push_back(std::move(leg));
    }
    tws::Contract bag = tws::Bag(std::move(combo));
    // The spread is named after the underlying, while currency and exchange come from the first
    // qualified leg, with USD and SMART where that leg leaves them empty.
    bag.symbol = contract.symbol;
    bag.currency = qualified.front().currency.empty() ? "USD" : qualified.front().currency;
    bag.exchange = qualified.front().exchange.empty() ? "SMART" : qualified.front().exchange;
    s.addQuoteFromContract(bag);
    addedContracts.push_back(bag);
  }
  // Run after the last quote is added, so that the legs and the spread are already in place. Its
  // result does not change what this run returns.
  velk::RunResult saved = co_await runoplive("qsnapshot", "");
  (void)saved;

  // One record per added contract, in the order added: for a vertical the bought leg, the sold
  // leg, then the spread.
  velk::List out;
  for (const tws::Contract& c : addedContracts) out.push_back(velk::record(c));
  co_return Value(std::move(out));
}

}  // namespace cmds
