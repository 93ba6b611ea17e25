// The session's live quotes: qualification, subscriptions with spread quotes
// linked to their leg quotes, row references in symbol requests and free
// text, the dispatch of ticker updates to the analytics and the trigger
// checks (with the optional quote dump), and the current quote of a symbol.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "app/session/cli.h"
#include "app/session/cli_quotes.h"
#include "app/contracts/contracts_lookup.h"
#include "app/session/failure.h"
#include "app/contracts/contracts_spread.h"
#include "app/terminal/durations.h"
#include "velk/dispatch.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/value.h"

namespace app {

// ---- free helpers ---------------------------------------------------------------

std::string keyText(const LookupKey& key) { return orvalis::lookupKeyText(key); }

// Reads the switch as a whole decimal number, blanks around it allowed: "1", " 2 " and "-1" turn
// it on; "0", "2x", an empty text and an unset variable leave it off.
bool dumpQuotesSetting(const char* envValue) {
  if (!envValue) return false;
  std::string text(envValue);
  char* end = nullptr;
  // strtol skips leading blanks itself but stops at trailing ones, hence the loop after it.
  long v = std::strtol(text.c_str(), &end, 10);
  while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (!end || *end || end == text.c_str()) return false;
  return v != 0;
}

// Evaluated once at program start, so a later change to the environment has no effect.
// tickersUpdate tests it after each batch.
bool KORVANE_DUMP_QUOTES = dumpQuotesSetting(std::getenv("KORVANE_DUMP_QUOTES"));

// For 5 March 2024 and client 7 the name is "tickers-2024-03-05-7.json". The client id keeps
// sessions with different ids from writing to one file.
std::string quoteDumpName(date::year_month_day day, int clientId) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return "tickers-" + std::string(buf) + "-" + std::to_string(clientId) + ".json";
}

// The day in the machine's local time zone, so the quote dump moves to a new file at local
// midnight even though the times inside it are stamped in UTC.
date::year_month_day localToday() {
  std::time_t t = std::chrono::system_clock::to_time_t(velk::wallNow());
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return date::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
}

namespace {

std::string withoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// A missing value becomes a JSON null rather than a dropped field, so each dump line has the same
// keys.
std::string jsonNumber(const std::optional<double>& v) {
  if (!v) return "null";
  return velk::toJson(velk::Value(*v));
}

bool isAlnum(char c) {
  // Bytes of multi-byte characters count as letters: "é:3" is not a reference.
  return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// Builds one JSON object without a line end; dumpTickers adds that. A ticker without a contract
// gets an empty symbol.
std::string quoteDumpLine(const tws::Ticker& t) {
  std::string symbol;
  // The local symbol is preferred, with its blanks removed, because option symbols can be padded
  // with blanks inside.
  if (t.contract) symbol = withoutBlanks(t.contract->localSymbol.empty() ? t.contract->symbol : t.contract->localSymbol);
  std::string out = "{\"symbol\":" + velk::toJson(velk::Value(symbol)) + ",\"time\":";
  out += t.time ? velk::toJson(velk::Value(zonedStamp(*t.time, "UTC"))) : std::string("null");
  out += ",\"bid\":" + jsonNumber(t.bid);
  out += ",\"bidSize\":" + jsonNumber(t.bidSize);
  out += ",\"ask\":" + jsonNumber(t.ask);
  out += ",\"askSize\":" + jsonNumber(t.askSize);
  out += ",\"volume\":" + jsonNumber(t.volume);
  return out + "}";
}

// Replaces each colon-and-digits reference that stands alone. In "buy :2 now" the ":2" is
// resolved, while "12:30", ":2x" and ":2:3" pass through untouched, so times and similar texts
// survive.
std::string replaceRowReferences(std::string_view text,
                                 const std::function<std::optional<std::string>(std::string_view)>& resolve) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool starts = text[i] == ':' && (i == 0 || !isAlnum(text[i - 1]));
    size_t end = i + 1;
    while (starts && end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    // At least one digit is needed, and what follows must be neither a letter, a digit nor another
    // colon.
    bool reference = starts && end > i + 1 && (end == text.size() || (!isAlnum(text[end]) && text[end] != ':'));
    if (!reference) {
      // Only one character is copied before the scan resumes. The rest of ":2:3" still cannot
      // match, since its second colon follows a digit.
      out += text[i++];
      continue;
    }
    auto symbol = resolve(text.substr(i, end - i));
    // An unknown row leaves a visible marker in the text instead of vanishing. The scan goes on
    // behind the reference, so the inserted symbol is never searched for references itself.
    out += symbol && !symbol->empty() ? *symbol : std::string("NOT_FOUND");
    i = end;
  }
  return out;
}

// Writes a leg as a word the spread text can hold, so without blanks. A futures option is built
// from its parts: symbol ES, expiry 20240621, right C and strike 4500.5 give "/ES240621C04500500",
// then a dash and the trading class if there is one.
std::string spreadLegSymbol(const tws::Contract& c) {
  if (c.kind != tws::ContractKind::FuturesOption) return withoutBlanks(c.localSymbol);
  char strike[32];
  // The strike is in thousandths, padded to eight digits: 4500.5 becomes 04500500.
  std::snprintf(strike, sizeof strike, "%08lld", static_cast<long long>(c.strike * 1000));
  // Drops the first two digits of the year. A date of two characters or fewer gives an empty part,
  // since substr would throw on a text shorter than the offset.
  std::string date = c.lastTradeDateOrContractMonth.size() > 2 ? c.lastTradeDateOrContractMonth.substr(2) : "";
  std::string out = "/" + c.symbol + date + c.right + strike;
  if (!c.tradingClass.empty()) out += "-" + c.tradingClass;
  return out;
}

// Sums strikes with a sign for side and right, so that the difference remains. Buying the 100 put
// and selling the 95 put gives 100 - 95 = 5; buying the 100 call and selling the 105 call gives
// -100 + 105 = 5. With the sides swapped the result is -5.
double spreadWidth(const std::vector<WidthLeg>& legs) {
  double width = 0.0;
  for (const auto& leg : legs) {
    // A leg without a strike, such as a stock, turns the whole sum into NaN, so no number is shown
    // for a width that does not exist.
    double strike = leg.strike != 0 ? leg.strike : std::numeric_limits<double>::quiet_NaN();
    double ratio = static_cast<double>(leg.ratio);
    if (leg.action == "BUY")
      width += ratio * strike * (leg.right == "C" ? -1.0 : 1.0);
    else if (leg.action == "SELL")
      width += ratio * strike * (leg.right == "P" ? -1.0 : 1.0);
  }
  return width;
}

namespace {

// A time at or after now, as when two clocks differ slightly, reads "now", so as_duration is never
// handed a negative span.
std::string ageText(tws::Time then, tws::Time now) {
  if (then >= now) return "now";
  return as_duration(std::chrono::duration<double>(now - then).count());
}

std::string priceText(const std::optional<double>& v, int digits) {
  if (!v) return "NONE";
  return velk::formatValue(velk::Value(*v), ",." + std::to_string(std::max(digits, 0)) + "f");
}

std::string sizeText(const std::optional<double>& v) { return v ? velk::floatRepr(*v) : std::string("None"); }

}  // namespace

std::string currentQuoteLine(const QuoteReport& r, tws::Time now) {
  std::vector<std::string> parts;
  parts.push_back(r.secType + " :: " + r.symbol + ":");
  // The ticker's own bid decides whether a bid is shown, while the price and size printed come
  // from the current quote. The ask has no such test: a missing one prints as "NONE x None".
  if (isSet(r.tickerBid))
    parts.push_back("bid " + priceText(r.current.bid, r.digits) + " x " + sizeText(r.current.bidSize));
  else
    parts.push_back("bid NONE");
  parts.push_back("mid " + priceText(r.mid, r.digits));
  parts.push_back("ask " + priceText(r.current.ask, r.digits) + " x " + sizeText(r.current.askSize));
  if (isSet(r.last))
    parts.push_back("last " + priceText(r.last, r.digits) + " x " + sizeText(r.lastSize));
  else
    parts.push_back("(no last trade)");
  parts.push_back(r.lastTimestamp ? "last trade " + ageText(*r.lastTimestamp, now) : "(no last trade timestamp)");
  parts.push_back(r.time ? "updated " + ageText(*r.time, now) : "(no last update time)");
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? "    " : "") + parts[i];
  return line;
}

// ---- qualification and subscriptions ------------------------------------------------

velk::Awaitable<std::vector<tws::Contract>> DEREVerizadUvo::qualify(std::vector<tws::Contract> contracts,
                                                                    tws::Lane lane) {
  // The parameter hides the member of the same name, so this-> is needed to reach the contract
  // cache.
  auto qualified = co_await this->contracts->qualify(std::move(contracts), false, lane);
  co_return qualified;
}

namespace {

// Market data type 3 (delayed) for exactly one request, back to 2 on every path.
struct DelayedDataScope {
  // With a null broker both ends do nothing, which lets addQuoteFromContract open the scope for
  // every contract and switch only for some.
  explicit DelayedDataScope(tws::IB* ib) : ib(ib) {
    if (ib) ib->reqMarketDataType(3);
  }
  ~DelayedDataScope() {
    if (ib) ib->reqMarketDataType(2);
  }
  // A copy would switch the data type back a second time, possibly in the middle of another
  // request.
  DelayedDataScope(const DelayedDataScope&) = delete;
  DelayedDataScope& operator=(const DelayedDataScope&) = delete;
  tws::IB* ib;
};

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// Subscribes a contract once and returns the key its quote is stored under. It checks the ids,
// looks up the key, requests market data, records the quote and relinks the spreads. The contract
// is taken by reference because an empty exchange is filled in on the caller's object.
LookupKey DEREVerizadUvo::addQuoteFromContract(tws::Contract& contract) {
  // A bag is judged by its legs, not by its own id: complyITickersSharedState finds leg quotes by
  // contract id, so a leg with id 0 could not be linked.
  if (contract.isBag()) {
    for (const auto& leg : contract.comboLegs)
      if (leg.conId == 0)
        throw velk::AssertionError("Sorry, your bag doesn't have qualified contracts inside of it? Got: " +
                                   contract.repr());
  } else if (contract.conId == 0 && contract.lastTradeDateOrContractMonth.empty()) {
    // Reached only when both the id and the expiry are missing; a contract with an expiry passes
    // without an id.
    throw velk::AssertionError("Sorry, we only accept qualified contracts for adding quotes, but we got: " +
                               contract.repr());
  }

  const LookupKey* found = lookupKey(contract);
  // lookupKey has logged the contract that carries no name at all.
  if (!found) throw tws::ContractError("Your contract doesn't have a symbol? Bad contract: " + contract.repr());
  LookupKey key = *found;
  // An instrument already quoted keeps its subscription and its analytics state. The caller's
  // contract is left untouched on this path.
  if (quoteState.count(key)) return key;

  std::string tickFields = tickFieldsForContract(contract);
  bool delayed = contract.kind == tws::ContractKind::Future && startsWith(contract.tradingClass, "VX");
  if (contract.exchange.empty()) contract.exchange = "SMART";
  std::shared_ptr<tws::Ticker> ticker;
  {
    // The inner block ends straight after the request, so the data type is back to 2 before
    // anything else asks the broker, and also when the request throws.
    DelayedDataScope scope(delayed ? ib.get() : nullptr);
    ticker = ib->reqMktData(contract, tickFields);
  }
  // Both maps must be filled before the relinking below, which goes from contract id to key to
  // quote. Since it relinks all spreads, a leg subscribed after its bag is linked as well.
  quoteState[key] = std::make_shared<ITicker>(ticker, *this);
  contractIdsToQuoteKeysMappings[contract.conId] = key;
  complyITickersSharedState();
  return key;
}

LookupKey DEREVerizadUvo::addQuoteFromContract(const tws::Contract& contract) {
  // The other overload may fill in the exchange, so a const contract goes through a copy and stays
  // as it was.
  tws::Contract copy = contract;
  return addQuoteFromContract(copy);
}

bool DEREVerizadUvo::quoteExists(const tws::Contract& contract) const {
  const LookupKey* key = lookupKey(contract);
  return key && quoteState.count(*key);
}

// Rebuilds the links between spreads and their legs from nothing, in both directions. The links
// are plain pointers to quotes that quoteState owns, so they hold only while those quotes stay in
// it.
void DEREVerizadUvo::complyITickersSharedState() {
  // All links are cleared before any is made. The second loop writes into the bags of other
  // quotes, so clearing there would wipe links set a moment earlier.
  for (auto& [key, quote] : quoteState) {
    quote->legs.clear();
    quote->bags.clear();
  }

  // Null means the leg is not subscribed, either because its id is unknown or because the quote
  // behind its key is gone.
  auto idToTicker = [this](int conId) -> ITicker* {
    auto k = contractIdsToQuoteKeysMappings.find(conId);
    if (k == contractIdsToQuoteKeysMappings.end()) return nullptr;
    auto q = quoteState.find(k->second);
    return q == quoteState.end() ? nullptr : q->second.get();
  };

  for (auto& [key, quote] : quoteState) {
    if (!quote->ticker || !quote->ticker->contract || !quote->ticker->contract->isBag()) continue;
    const auto& comboLegs = quote->ticker->contract->comboLegs;
    std::vector<std::pair<int64_t, ITicker*>> legs;
    std::vector<WidthLeg> widthLegs;
    for (const auto& leg : comboLegs) {
      ITicker* legQuote = idToTicker(leg.conId);
      // The back link is made before the action is checked; it needs only the leg's quote.
      if (legQuote) legQuote->bags.insert(quote.get());
      if (leg.action != "BUY" && leg.action != "SELL") {
        velk::log::warning("Unexpected action? Got: {}", leg.action);
        continue;
      }
      // The sign carries the side: a SELL leg of ratio 2 is stored as -2. A leg without a quote
      // still takes its place with a null pointer, so readers of legs must test it.
      legs.emplace_back(leg.action == "BUY" ? leg.ratio : -leg.ratio, legQuote);
      // Strike and right come from the leg's own quote, so the width covers subscribed legs only.
      // Subscribing a missing leg runs this again and brings it in.
      if (legQuote && legQuote->ticker && legQuote->ticker->contract) {
        const auto& lc = *legQuote->ticker->contract;
        widthLegs.push_back(WidthLeg{leg.action, leg.ratio, lc.strike, lc.right});
      }
    }
    // The sizes differ only when a leg's action was neither BUY nor SELL, as every other leg was
    // added above.
    if (legs.size() != comboLegs.size())
      throw velk::AssertionError(
          "Why didn't we populate all legs into the legs descriptors? Our math is invalid if this happens.");
    quote->legs = std::move(legs);
    quote->width = spreadWidth(widthLegs);
    // Comes last, once the legs and the width are in place.
    quote->updateGreeks();
  }
}

namespace {

// One resolution of addQuotes: a failure gives nothing.
velk::Awaitable<std::optional<tws::Contract>> resolveRequest(ContractQualifier* q, orvalis::OrderRequest req,
                                                             tws::Lane lane) {
  std::optional<tws::Contract> out;
  try {
    // A resolution that fails is logged and turned into an empty result here, so one bad symbol
    // does not cost the other requests in addQuotes their contracts.
    out = co_await contractForOrderRequest(*q, std::move(req), lane);
  } catch (const std::exception& e) {
    velk::log::debug("Request resolution failed: {}", std::string(e.what()));
  }
  co_return out;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Turns symbol texts into subscribed contracts: each text is resolved in turn, the resulting
// requests are awaited together, and each contract found is subscribed. The result lists new
// contracts first, then those already quoted, so it need not follow the order of the symbols.
velk::Awaitable<std::vector<tws::Contract>> DEREVerizadUvo::addQuotes(std::vector<std::string> symbols,
                                                                      tws::Lane lane) {
  std::vector<tws::Contract> present;
  std::vector<orvalis::OrderRequest> requests;
  for (const auto& text : symbols) {
    std::string sym = upper(text);
    if (sym.empty()) continue;  // an empty word names no instrument
    // A symbol already quoted is answered from its live ticker without another resolution; if that
    // ticker has no contract yet, nothing is returned for it.
    if (auto it = quoteState.find(sym); it != quoteState.end()) {
      if (it->second && it->second->ticker && it->second->ticker->contract)
        present.push_back(*it->second->ticker->contract);
      continue;
    }
    auto resolved = co_await positionalQuoteRepopulate(sym, std::string("SMART"), lane);
    if (!resolved.first || resolved.first->empty()) continue;
    auto request = ol->parse(*resolved.first);
    // A spread is requested as a whole and then leg by leg, so that each leg gets a quote of its
    // own to link to. A two-leg spread makes three requests, the count
    // ifthenExtensionVerticalSpread expects back.
    bool spread = request.isSpread();
    requests.push_back(request);
    if (spread)
      for (const auto& order : request.orders) requests.push_back(ol->parse(order.symbol));
  }

  std::vector<velk::Awaitable<std::optional<tws::Contract>>> parts;
  parts.reserve(requests.size());
  for (auto& req : requests) parts.push_back(resolveRequest(contracts.get(), req, lane));
  auto results = co_await velk::gather(std::move(parts));

  std::vector<tws::Contract> out;
  for (auto& result : results) {
    if (!result) continue;
    // Subscribing comes before the copy into out, so the returned contract carries the exchange
    // filled in there.
    addQuoteFromContract(*result);
    out.push_back(*result);
  }
  idb->load(results, lane);
  out.insert(out.end(), present.begin(), present.end());
  co_return out;
}

// ---- row references -----------------------------------------------------------------

velk::Awaitable<QuoteRef> DEREVerizadUvo::positionalQuoteRepopulate(std::string sym,
                                                                    std::optional<std::string> exchange,
                                                                    tws::Lane lane) {
  // An empty word ("" typed as the symbol) is the trader's to mend.
  if (sym.empty()) throw velk::InputError("An empty symbol names no quote");
  // A text that starts with a colon is looked up in the positional list alone and needs no
  // qualification.
  if (sym.front() == ':') co_return quoteResolve(sym, quotesPositional);

  // A blank marks a spread text. Its row references are replaced by symbols, word by word, before
  // the whole text is parsed and made into a bag.
  if (sym.find(' ') != std::string::npos) {
    std::vector<std::string> words;
    std::istringstream in(sym);
    for (std::string word; in >> word;) {
      if (word.front() != ':') {
        words.push_back(word);
        continue;
      }
      auto [symbol, contract] = quoteResolve(word, quotesPositional);
      // A row that is itself a spread is unfolded into its legs. If row 4 buys one A and sells one
      // B, "buy 1 :4" becomes "buy 1 A sell 1 B".
      if (contract && contract->isBag()) {
        std::vector<tws::ComboLeg> comboLegs = contract->comboLegs;
        std::vector<tws::Contract> byId;
        for (const auto& leg : comboLegs) {
          tws::Contract c;
          c.conId = leg.conId;
          byId.push_back(c);
        }
        // The legs of a bag carry only ids, so they are qualified to learn the symbols the text
        // needs.
        auto legContracts = co_await qualify(std::move(byId), lane);
        // Drops the two words before the reference, its action and ratio, because each leg brings
        // its own. The size test keeps the unsigned subtraction from wrapping round when fewer
        // than two words came before.
        words.resize(words.size() >= 2 ? words.size() - 2 : 0);
        for (size_t i = 0; i < comboLegs.size(); ++i) {
          std::string action = comboLegs[i].action;
          for (auto& ch : action) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          words.push_back(action);
          words.push_back(std::to_string(comboLegs[i].ratio));
          words.push_back(i < legContracts.size() ? spreadLegSymbol(legContracts[i]) : std::string());
        }
        continue;
      }
      if (!symbol || symbol->empty()) throw velk::AssertionError("No quote row for " + word);
      words.push_back(spreadLegSymbol(*contract));
    }
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
    velk::log::info("Using add request: {}", text);
    auto request = ol->parse(text);
    auto bag = co_await bagForSpread(*contracts, std::move(request), lane);
    // Returns the rewritten text, not the one typed, so addQuotes can parse it without meeting a
    // row reference.
    co_return QuoteRef{text, bag};
  }

  tws::Contract contract;
  try {
    contract = contractForName(sym, exchange.value_or("SMART"));
  } catch (const std::exception& e) {
    velk::log::error("Contract creation failed: {}", std::string(e.what()));
    // An empty reference means "not found". addQuotes skips such a symbol and predicateSetup lists
    // it as unresolved, so a bad name stops neither.
    co_return QuoteRef{};
  }
  std::vector<tws::Contract> one{contract};
  auto qualified = co_await qualify(std::move(one), lane);
  // An id of 0 means that qualification found no instrument, even if a contract came back.
  if (qualified.empty() || qualified.front().conId == 0) co_return QuoteRef{};
  co_return QuoteRef{sym, qualified.front()};
}

std::string DEREVerizadUvo::scanStringReplacePositionsWithSymbols(const std::string& query) const {
  // Only the symbol half of the resolved row is used; a row that gives none appears as NOT_FOUND
  // in the query.
  return replaceRowReferences(query, [this](std::string_view ref) { return quoteResolve(ref, quotesPositional).first; });
}

// ---- ticker updates ----------------------------------------------------------------------

void DEREVerizadUvo::tickerUpdate(tws::Ticker& t) {
  if (!t.contract) return;
  const LookupKey* key = lookupKey(*t.contract);
  if (!key) return;
  auto found = quoteState.find(*key);
  if (found == quoteState.end() || !found->second) return;
  ITicker& quote = *found->second;

  // The quote is brought up to date before the trigger check below, so triggers are judged on this
  // update and not on the one before.
  if (tickerHooks.analytics)
    tickerHooks.analytics(quote);
  else
    quote.processTickerUpdate();

  if (!tickerHooks.ifthenCheck) return;
  std::vector<TriggerResult> results = tickerHooks.ifthenCheck(*key);
  // The key's text names a failing check's source; most ticks have none.
  const bool anyFailed = std::any_of(results.begin(), results.end(), [](const TriggerResult& r) {
    return std::holds_alternative<TriggerFailed>(r);
  });
  const std::string keyName = anyFailed ? keyText(*key) : std::string();
  // Every fired trigger's claim is taken before any command runs: a command
  // that removes triggers must not tell a claim of this same pass that its
  // trigger went away unfired.
  std::map<int64_t, TriggerClaim> claimed;
  for (const auto& result : results)
    if (const auto* fired = std::get_if<TriggerFired>(&result))
      if (auto claim = predicateClaims.find(fired->pid); claim != predicateClaims.end()) {
        // The claim is moved out and its entry erased, so no later update can hand it out again.
        claimed[fired->pid] = std::move(claim->second);
        predicateClaims.erase(claim);
      }
  for (auto& result : results) {
    if (auto* fired = std::get_if<TriggerFired>(&result)) {
      velk::log::info("Predicate Complete: {}", fired->predicate);
      velk::log::info("[{}] Predicate scheduling command: {}", fired->pid, fired->cmd);
      const std::string task = "[" + std::to_string(fired->pid) + "] predicate command execution";
      // A trigger someone claimed runs its command together with the claim; without one the
      // command runs like a typed line. Both run as background tasks, so the update does not wait
      // for them.
      if (auto claim = claimed.find(fired->pid); claim != claimed.end()) {
        TriggerClaim taken = std::move(claim->second);
        claimed.erase(claim);
        task_create(task, velk::BGWork(runClaimedCommand(fired->cmd, std::move(taken))));
      } else {
        task_create(task, velk::BGWork(buildAndRun(fired->cmd)));
      }
    } else if (auto* failed = std::get_if<TriggerFailed>(&result)) {
      logCheckFailure(keyName, *failed);
    }
  }
}

// A standing trigger whose check keeps failing (a field with no data, say)
// once wrote a line to each run log on every update: 600 of them, 0.74 MB a
// second. Its first failure is logged, then a summary once a minute; a new
// error is logged at once. A check that passes between its failures (one
// that fails on every other tick) keeps its place in the throttle: a pass
// that let the next failure through at once wrote 300 lines a minute for
// each such trigger. Two minutes without a failure and the next is logged at
// once. Each (key, trigger) is a source of the throttle.
namespace {
// The trigger id is part of the source because several triggers can fail on one key: key "ABC" and
// trigger 12 give "ABC 12", throttled apart from "ABC 13".
std::string checkSource(const std::string& keyName, int64_t pid) { return keyName + " " + std::to_string(pid); }
}  // namespace

void DEREVerizadUvo::logCheckFailure(const std::string& keyName, const TriggerFailed& failed) {
  const std::string line =
      fmt::format("[{} :: [predicateId {}]] Check failed for predicate: {}", keyName, failed.pid, failed.err);
  checkFailureLog->handle_from(checkSource(keyName, failed.pid), line,
                               [](const std::string& m) { velk::log::warning("{}", m); });
}

void DEREVerizadUvo::tickersUpdate(const std::vector<tws::Ticker*>& tickers) {
  for (tws::Ticker* t : tickers) {
    if (!t) continue;
    try {
      tickerUpdate(*t);
    } catch (...) {
      // One quote's failure must not cost the rest of the batch their
      // analytics and trigger checks.
      std::string name = t->contract ? withoutBlanks(t->contract->localSymbol.empty() ? t->contract->symbol
                                                                                        : t->contract->localSymbol)
                                     : std::string("(no contract)");
      std::string line = "[" + name + "] Ticker update failed: " + failureText(std::current_exception(), "unknown error");
      duplicateMessageHandler->handle_message(line, std::nullopt,
                                              [](const std::string& m) { velk::log::error("{}", m); });
    }
  }
  // The dump runs after the whole batch and outside the try, so a file error reaches the caller
  // but costs no quote its update.
  if (KORVANE_DUMP_QUOTES) dumpTickers(tickers);
}

// Opens the file anew for each batch, so a change of day takes effect with the next batch.
// Appending keeps what earlier batches and runs wrote that day.
void DEREVerizadUvo::dumpTickers(const std::vector<tws::Ticker*>& tickers) {
  std::string name = quoteDumpName(localToday(), clientId);
  std::FILE* f = std::fopen(name.c_str(), "ab");
  if (!f) throw std::runtime_error("cannot open quote dump " + name);
  // Closes the file on every way out, including the throw after a short write.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  for (tws::Ticker* t : tickers) {
    if (!t) continue;
    std::string line = quoteDumpLine(*t) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size())
      throw std::runtime_error("cannot write quote dump " + name);
  }
}

// ---- current quote --------------------------------------------------------------------------

std::pair<std::optional<double>, std::optional<double>> DEREVerizadUvo::currentQuote(const LookupKey& sym, bool show,
                                                                                     velk::log::Location loc) {
  // Asking for a symbol that is not subscribed, or has no contract yet, throws; an empty pair
  // means that the quote exists but has no price.
  auto found = quoteState.find(sym);
  if (found == quoteState.end() || !found->second || !found->second->ticker || !found->second->ticker->contract)
    throw velk::AssertionError("Why doesn't " + keyText(sym) + " exist in the quote state?");
  const ITicker& entry = *found->second;
  const tws::Ticker& t = *entry.ticker;
  const tws::Contract& contract = *t.contract;
  QuoteSizes current = entry.quote();
  bool hasBid = current.bid.has_value();
  bool hasAsk = current.ask.has_value();
  bool hasQuotes = hasBid || hasAsk;

  // Showing affects only the log. The returned pair is the same either way, and with neither bid
  // nor ask nothing is logged.
  if (show && hasQuotes) {
    QuoteReport r;
    r.secType = contract.secType;
    r.symbol = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
    r.current = current;
    r.tickerBid = t.bid;
    r.last = t.last;
    r.lastSize = t.lastSize;
    r.time = t.time;
    r.lastTimestamp = t.lastTimestamp;
    // The mid is chosen after this by what is known: bid 10.0 and ask 10.5 give 10.25, a bid alone
    // gives the bid, and an ask alone gives the ask, or the last trade if that ask is not set.
    r.digits = complyDecimals(*idb, contract);
    if (!hasBid)
      r.mid = isSet(current.ask) ? current.ask : t.last;
    else if (hasAsk)
      r.mid = (*current.bid + *current.ask) / 2;
    else
      r.mid = current.bid;  // a bid without an ask: the bid is the best price known
    if (isSet(r.mid)) {
      auto rounded = idb->roundOrNothing(contract, *r.mid);
      // If the database cannot round for this contract, the unrounded mid stays.
      if (isSet(rounded)) r.mid = rounded;
    }
    auto now = std::chrono::time_point_cast<tws::Time::duration>(nowpy.utc);
    velk::log::opt(loc).info("{}", currentQuoteLine(r, now));
  }

  // One side may still be empty here; the last trade does not fill it in.
  if (hasQuotes) return {current.bid, current.ask};
  // With no bid or ask the last trade stands for both sides: a last of 5.0 gives 5.0 and 5.0.
  if (t.last) return {t.last, t.last};
  return {std::nullopt, std::nullopt};
}

}  // namespace app
