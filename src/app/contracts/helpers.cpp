/*
 * Translates between the texts users type, broker contracts, and the names and keys used for
 * display and quote lookup. contractForName upper-cases a text and routes it by prefix, length and
 * colon to the matching reader; nameForContract goes the other way and can draw on a LegCache for
 * the legs of a bag. Key derivation is shared by lookupKey, which memoises it in function-local
 * statics, and by the naming fallback. Malformed symbol texts are reported by throwing, whereas a
 * bad expiry comes back as an empty optional. Further helpers choose market-data fields and format
 * or order portfolio rows and trades.
 */
#include "app/contracts/helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <forward_list>
#include <functional>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/value.h"
#include "tws/wire.h"

namespace app {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An empty text passes, so callers that need at least one digit check the length themselves.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A whole number of ASCII digits that fits an int.
int wholeNumber(std::string_view digits, std::string_view what) {
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars alone is not enough: it accepts a leading minus, which allDigits rejects, and it
  // stops quietly at the "x" of "12x", which the end test catches. A number too large for int is
  // reported through ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !allDigits(digits)) {
    throw SymbolError(std::string(what) + " is not a whole number: " + velk::echoedWord(digits));
  }
  return value;
}

struct OccParts {
  std::string root;
  std::string expiry;
  std::string right;
  double strike = 0.0;
};

// root, then YYMMDD, the right and the strike times 1000 in 8 digits: the
// last 15 characters are the option, everything before them the root.
OccParts readOcc(std::string_view text) {
  // "XYZ240119C00152500" has 18 characters, so the root is the first three, "XYZ", and the body is
  // "240119C00152500". A text of 15 characters or fewer is all body and leaves the root empty.
  std::string_view root = text.size() > 15 ? text.substr(0, text.size() - 15) : std::string_view{};
  std::string_view body = text.size() > 15 ? text.substr(text.size() - 15) : text;
  // Seven characters are the least that lets body[6], the right, be read.
  if (body.size() < 7) throw SymbolError("Option text too short: " + velk::echoedWord(text));
  OccParts p;
  p.root = std::string(root);
  p.expiry = "20" + std::string(body.substr(0, 6));
  char right = body[6];
  if (right != 'C' && right != 'P') {
    throw SymbolError("Invalid option format right: " + std::string(1, right) + " in " + velk::echoedWord(text));
  }
  p.right = std::string(1, right);
  // "00152500" becomes 152500 / 1000 = 152.5. A body shorter than 15 characters still has its C or
  // P among these last characters, so wholeNumber rejects it; this is how a truncated option text
  // is caught.
  std::string_view strikeDigits = body.size() >= 8 ? body.substr(body.size() - 8) : body;
  p.strike = wholeNumber(strikeDigits, "Option strike") / 1000.0;
  return p;
}

// Splits at "-" into (text, trading class); more than one "-" is an error.
std::pair<std::string_view, std::string_view> splitTradingClass(std::string_view text) {
  // Both results are views into the caller's text, which must outlive them. Without a dash the
  // trading class is empty.
  auto dash = text.find('-');
  if (dash == std::string_view::npos) return {text, {}};
  if (text.find('-', dash + 1) != std::string_view::npos) {
    throw SymbolError("A futures option text holds one \"-\" at most: " + std::string(text));
  }
  return {text.substr(0, dash), text.substr(dash + 1)};
}

// Accepts a table key, alias keys included, or a key followed by two more characters: "ESZ4" is
// tried as "ES". contractForName needs this answer first, because a futures key with its month
// code can be as long as a short option text.
bool countsAsFuture(const std::string& text) {
  const auto& table = FUTS_EXCHANGE();
  if (table.contains(text)) return true;
  return text.size() >= 4 && table.contains(std::string_view(text).substr(0, text.size() - 2));
}

bool endsWithYield(const std::string& name) {
  if (name.size() < 5) return false;
  return upper(std::string_view(name).substr(name.size() - 5)) == "YIELD";
}

// The local-symbol form: ROOT + C|P + strike, optionally "-" + trading class.
tws::Contract localSymbolFuturesOption(const std::string& text) {
  auto [option, tradingClassText] = splitTradingClass(text);
  // The search starts just before the middle so that a C in the root is passed over. "ECESZ4C4500"
  // has 11 characters and is searched from index 4, which skips the C at index 1 and finds the one
  // at index 6. The guard keeps the unsigned subtraction from wrapping when a dash leaves fewer
  // than two characters.
  size_t halfsearch = option.size() / 2 >= 1 ? option.size() / 2 - 1 : 0;
  size_t mid = option.find('C', halfsearch);
  // P is tried only when no C follows the starting point.
  if (mid == std::string_view::npos) mid = option.find('P', halfsearch);
  if (mid == std::string_view::npos) {
    throw SymbolError("Futures option text has no C or P after its root: " + text);
  }
  std::string strikePart(option.substr(mid));
  std::string root(option.substr(0, mid));
  std::string tradingClass(tradingClassText);
  // Without a class after the dash, the root minus its two-character month code serves: "ESZ4"
  // gives "ES".
  if (tradingClass.empty()) tradingClass = root.size() > 2 ? root.substr(0, root.size() - 2) : "";
  // Roots that begin with EC are looked up without that prefix and without the month code, so
  // "ECESZ4" finds the exchange of "ES" while the trading class stays "ECES".
  std::string key = root.starts_with("EC") ? (root.size() > 4 ? root.substr(2, root.size() - 4) : "") : tradingClass;
  const FutureSymbol* entry = FUTS_EXCHANGE().find(key);
  tws::Contract c = tws::FuturesOption();
  // An unknown key falls back to CME here, whereas occFuturesOption fails on an unknown root.
  c.exchange = entry ? entry->exchange : "CME";
  c.localSymbol = root + " " + strikePart;
  c.tradingClass = tradingClass;
  return c;
}

tws::Contract occFuturesOption(const std::string& text, std::string_view currency) {
  auto [optionText, tradingClass] = splitTradingClass(text);
  OccParts p = readOcc(optionText);
  std::string root = p.root;
  if (root.empty()) throw SymbolError("Futures option text has no root: " + text);
  // A root that ends in a digit is taken to carry a month code, which the table keys lack: "ESZ4"
  // becomes "ES".
  if (isDigit(root.back())) root = root.size() > 2 ? root.substr(0, root.size() - 2) : "";
  // at() throws std::out_of_range for an unknown root, a different error from the SymbolError used
  // for malformed text.
  const FutureSymbol& entry = FUTS_EXCHANGE().at(root);
  tws::Contract c = tws::FuturesOption(entry.symbol, p.expiry, p.strike, p.right, entry.exchange, "",
                                       std::string(currency));
  c.tradingClass = std::string(tradingClass);
  return c;
}

tws::Contract future(const std::string& text, std::string_view currency, const SymbolDefaults& d) {
  if (text.empty()) throw SymbolError("A futures symbol follows the \"/\" or \",\" prefix");
  std::string expiry = d.futExp;
  std::string key = text;
  // Both the final digit and a month letter before it are needed to split off a code. With the
  // year 2024, "ESZ4" gives key "ES" and expiry "202412"; a text whose second-last character is no
  // month letter is looked up whole, with the default expiry.
  if (text.size() >= 2 && isDigit(text.back()) && FUTS_MONTH_MAPPING.contains(text.substr(text.size() - 2, 1))) {
    key = text.substr(0, text.size() - 2);
    expiry = convert_futures_code(std::string_view(text).substr(text.size() - 2), d.year);
  } else if (text.size() < 2 && isDigit(text.back())) {
    throw SymbolError("Futures symbol too short: " + text);
  }
  const FutureSymbol* entry = FUTS_EXCHANGE().find(key);
  if (!entry) {
    velk::log::error("[{}] Symbol not in our futures database mapping!", key);
    throw SymbolError("Unknown future mapping requested: " + key);
  }
  // Yield futures list every month: the quarterly default means this month.
  if (expiry == d.futExp && endsWithYield(entry->name)) expiry = fmt::format("{}{:02}", d.year, d.month);
  tws::Contract c = tws::Future(entry->symbol, expiry, entry->exchange, "", "", std::string(currency));
  // The contract is built from entry->symbol, so for these keys the typed key survives only as the
  // trading class.
  if (key.starts_with("VX")) c.tradingClass = key;
  return c;
}

tws::Contract typed(const std::string& type, const std::string& symbol, std::string_view exchange,
                    std::string_view currency) {
  std::string ex(exchange), cur(currency);
  if (type == "W") {
    tws::Contract c = tws::Warrant();
    c.symbol = symbol;
    c.exchange = ex;
    c.currency = cur;
    // The text has no place for a right, so a typed warrant is marked as a call.
    c.right = "C";
    return c;
  }
  // Crypto ignores the caller's exchange; the index, forex and CFD forms below ignore both
  // exchange and currency.
  if (type == "C") return tws::Crypto(symbol, "PAXOS", cur);
  if (type == "B") {
    tws::Contract c = tws::Bond();
    c.symbol = symbol;
    c.exchange = ex;
    c.currency = cur;
    return c;
  }
  if (type == "S") return tws::Stock(symbol, ex, cur);
  if (type == "I") return tws::Index(symbol);
  if (type == "F") return tws::Forex(symbol);
  if (type == "CFD") return tws::CFD(symbol);
  if (type == "K") {
    // Only the id is filled in; the symbol part must be a whole number that fits an int.
    tws::Contract c;
    c.conId = wholeNumber(symbol, "Contract id");
    return c;
  }
  velk::log::error("Invalid contract type: {}", type);
  throw SymbolError("Invalid contract type requested: " + type);
}

}  // namespace

SymbolDefaults currentSymbolDefaults() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // The default futures month is fixed with the configuration, while year and month follow the
  // clock on each call. The first use of FUT_EXP() also triggers the loading of the definitions.
  return SymbolDefaults{FUT_EXP(), tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1)};
}

std::string convert_futures_code(std::string_view code, int year) {
  if (code.size() != 2 || !isDigit(code[1])) {
    throw SymbolError("Futures codes are two characters like F3 for January 2023, but we got: " + std::string(code));
  }
  // The letter is upper-cased again because this function can be called directly, without
  // contractForName's conversion.
  auto month = FUTS_MONTH_MAPPING.find(upper(code.substr(0, 1)));
  if (month == FUTS_MONTH_MAPPING.end()) throw SymbolError("Invalid month code in futures contract");
  // The digit is placed in the decade of `year`: for 2025 and "F3" this is 2025 - 5 + 3 = 2023,
  // and the result is "202301".
  int y = year - year % 10 + (code[1] - '0');
  return std::to_string(y) + month->second;
}

std::string convert_futures_code(std::string_view code) {
  return convert_futures_code(code, currentSymbolDefaults().year);
}

tws::Contract contractForName(std::string_view sym, std::string_view exchange, std::string_view currency) {
  return contractForName(sym, exchange, currency, currentSymbolDefaults());
}

tws::Contract contractForName(std::string_view sym, std::string_view exchange, std::string_view currency,
                              const SymbolDefaults& defaults) {
  const std::string text = upper(sym);
  // Only four or more digits are read as a contract id; "123" goes on to become a stock symbol.
  if (text.size() > 3 && allDigits(text)) {
    tws::Contract c;
    c.conId = wholeNumber(text, "Contract id");
    return c;
  }
  if (text.starts_with('/') || text.starts_with(',')) {
    const std::string rest = text.substr(1);
    const bool isFuture = countsAsFuture(rest);
    // "/ESZ4C4500" leaves nine characters that are no futures key and takes this route. Testing
    // isFuture first keeps a long futures key from being split at a C or P.
    if (!isFuture && rest.size() >= 9 && rest.size() <= 13) return localSymbolFuturesOption(rest);
    // A rest of 14 or 15 characters matches neither option form and goes to future(), which throws
    // if the table lacks the key.
    if (rest.size() > 15) return occFuturesOption(rest, currency);
    return future(rest, currency, defaults);
  }
  // More than 15 characters guarantees readOcc a root that is not empty.
  if (text.size() > 15) {
    OccParts p = readOcc(text);
    tws::Contract c = tws::Option(p.root, p.expiry, p.strike, p.right, std::string(exchange), "",
                                  std::string(currency));
    c.tradingClass = p.root;
    return c;
  }
  auto colon = text.find(':');
  if (colon != std::string::npos) {
    if (text.find(':', colon + 1) != std::string::npos) {
      throw SymbolError("A symbol text holds one \":\" at most: " + text);
    }
    return typed(text.substr(0, colon), text.substr(colon + 1), exchange, currency);
  }
  // Whatever is left is taken as a stock symbol, with no check against a list.
  return tws::Stock(text, std::string(exchange), std::string(currency));
}

std::size_t LookupKeyHash::operator()(const LookupKey& k) const {
  if (const auto* text = std::get_if<std::string>(&k)) return std::hash<std::string>{}(*text);
  std::size_t h = 0x9e3779b97f4a7c15ull;
  // The mixing depends on order, so the same legs in another order would hash differently. Keys
  // from deriveLookupKey avoid this because their legs are sorted.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  for (const auto& [ratio, action, conId] : std::get<std::vector<LegKey>>(k)) {
    mix(std::hash<int>{}(ratio));
    mix(std::hash<std::string>{}(action));
    mix(std::hash<int>{}(conId));
  }
  return h;
}

namespace {

std::optional<LookupKey> deriveLookupKey(const tws::Contract& c) {
  if (c.isBag()) {
    std::vector<LegKey> legs;
    legs.reserve(c.comboLegs.size());
    for (const auto& leg : c.comboLegs) legs.emplace_back(leg.ratio, leg.action, leg.conId);
    // Sorting gives two bags with the same legs the same key, whatever order the legs were listed
    // in.
    std::sort(legs.begin(), legs.end());
    return LookupKey{std::move(legs)};
  }
  if (!c.localSymbol.empty()) {
    std::string key = c.localSymbol;
    // Blanks are dropped so that a padded and an unpadded local symbol meet in one key: "ESZ4
    // C4500" becomes "ESZ4C4500".
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    return LookupKey{std::move(key)};
  }
  if (!c.symbol.empty()) return LookupKey{c.symbol};
  velk::log::error("Your contract doesn't have a symbol? Bad contract: {}", c.repr());
  return std::nullopt;
}

}  // namespace

const LookupKey* lookupKey(const tws::Contract& contract) {
  // Qualified single contracts are equal when conId and secType are: they are
  // memoised by that pair, bags by a copy of the whole contract. Entries live
  // in list nodes, so handed-out pointers stay valid; nothing is keyed by an
  // address.
  struct Single {
    std::string secType;
    std::optional<LookupKey> key;
  };
  // Entries in either map are never erased here, which keeps returned pointers usable after later
  // calls.
  static std::unordered_map<int, std::forward_list<Single>> singles;
  static std::unordered_map<tws::Contract, std::optional<LookupKey>, tws::ContractHash> bags;

  if (contract.isBag()) {
    auto it = bags.find(contract);
    if (it == bags.end()) it = bags.emplace(contract, deriveLookupKey(contract)).first;
    return it->second ? &*it->second : nullptr;
  }
  if (contract.conId == 0) contract.hash();  // the client's error for an unqualified contract
  auto& entries = singles[contract.conId];
  for (auto& e : entries) {
    if (e.secType == contract.secType) return e.key ? &*e.key : nullptr;
  }
  // The first contract seen for an id and secType fixes the key; a later one with another local
  // symbol gets the same pointer. An empty result is stored as well, so a contract without a
  // symbol is logged once and then yields null.
  entries.push_front(Single{contract.secType, deriveLookupKey(contract)});
  auto& e = entries.front();
  return e.key ? &*e.key : nullptr;
}

namespace {

using tws::ContractKind;

std::string withoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::string localElseSymbolElseId(const tws::Contract& c) {
  if (!c.localSymbol.empty()) return c.localSymbol;
  if (!c.symbol.empty()) return c.symbol;
  return std::to_string(c.conId);
}

std::string futuresOptionName(const tws::Contract& c) {
  // The century is cut off: "20240119" becomes "240119", and a text of two characters or fewer
  // gives an empty expiry.
  std::string expiry = c.lastTradeDateOrContractMonth.size() > 2 ? c.lastTradeDateOrContractMonth.substr(2) : "";
  // A strike of 4500 scales to 4500000 and is padded to "04500000". With symbol and class ES the
  // whole name is "/ES240119C04500000-ES", a form occFuturesOption can read. Adding 0.0 after
  // truncation turns a negative zero into a plain one, so no minus sign is printed.
  const double scaled = c.strike * 1000;
  if (!std::isfinite(scaled)) throw velk::ValueError("Futures option strike is not a number: " + c.repr());
  // Truncated toward zero, every digit of the whole number written.
  return "/" + c.symbol + expiry + c.right + fmt::format("{:08.0f}", std::trunc(scaled) + 0.0) + "-" + c.tradingClass;
}

std::string bagName(const tws::Contract& c, const LegCache* cdb) {
  const bool useCache = cdb && !cdb->empty();
  std::string out;
  for (const auto& leg : c.comboLegs) {
    // The id stands in for the name unless the cache knows the leg. Two legs without cache entries
    // read, for example, "BUY 1 1001 SELL 2 1002".
    std::string name = std::to_string(leg.conId);
    if (useCache) {
      if (auto found = cdb->get(leg.conId)) name = nameForContract(*found);
    }
    if (!out.empty()) out += ' ';
    out += leg.action + " " + std::to_string(leg.ratio) + " " + name;
  }
  return out;
}

// Lambdas without captures convert to plain function pointers and let each factory use its default
// arguments. A new kind must be listed here before contractFromTypeId or
// contractFromSymbolDescriptor can build it.
const std::pair<std::string_view, tws::Contract (*)()> kKinds[] = {
    {"Bag", [] { return tws::Bag(); }},
    {"Bond", [] { return tws::Bond(); }},
    {"CFD", [] { return tws::CFD(); }},
    {"Commodity", [] { return tws::Commodity(); }},
    {"ContFuture", [] { return tws::ContFuture(); }},
    {"Crypto", [] { return tws::Crypto(); }},
    {"Forex", [] { return tws::Forex(); }},
    {"Future", [] { return tws::Future(); }},
    {"FuturesOption", [] { return tws::FuturesOption(); }},
    {"Index", [] { return tws::Index(); }},
    {"MutualFund", [] { return tws::MutualFund(); }},
    {"Option", [] { return tws::Option(); }},
    {"Stock", [] { return tws::Stock(); }},
    {"Warrant", [] { return tws::Warrant(); }},
};

// Names match exactly, case included; "stock" is refused where "Stock" is accepted.
tws::Contract emptyOfKind(std::string_view name) {
  for (const auto& [kind, make] : kKinds) {
    if (kind == name) return make();
  }
  throw velk::ValueError("Unsupported contract type: " + std::string(name));
}

}  // namespace

std::string nameForContract(const tws::Contract& c, const LegCache* cdb) {
  // Option symbols may be padded, so "XYZ   240119C00152500" is named "XYZ240119C00152500", which
  // contractForName can read back.
  if (c.kind == ContractKind::Option || c.secType == "OPT") return withoutBlanks(c.localSymbol);
  // This is decided by secType before the switch, which has no case for FuturesOption.
  if (c.secType == "EC" || c.secType == "FOP") return futuresOptionName(c);
  switch (c.kind) {
    case ContractKind::Bag: return bagName(c, cdb);
    case ContractKind::Future: return "/" + c.localSymbol;
    case ContractKind::Stock: return c.localSymbol;
    case ContractKind::Index: return "I:" + c.localSymbol;
    case ContractKind::Forex: return "F:" + c.localSymbol;
    case ContractKind::Crypto: return "C:" + c.localSymbol;
    case ContractKind::Bond: return "B:" + localElseSymbolElseId(c);
    case ContractKind::CFD: return "CFD:" + localElseSymbolElseId(c);
    // A quote needs a name: a warrant is named for display in the form the
    // symbol reader takes ("W:" + local symbol).
    case ContractKind::Warrant: return "W:" + c.localSymbol;
    default: break;
  }
  // Commodities, funds, continuous futures and plain contracts are named by
  // their key in the live quote state, else by their contract id, so every
  // view that names quotes can name them.
  if (!c.isBag()) {
    // Outside bags a derived key holds text, so the get cannot throw. A bag's key holds legs,
    // hence the isBag test around it.
    if (auto key = deriveLookupKey(c)) return std::get<std::string>(*key);
    if (c.conId != 0) return std::to_string(c.conId);
  }
  throw velk::AssertionError("Unexpected contract for name creation? contract=" + c.repr());
}

std::string contractToSymbolDescriptor(const tws::Contract& c) {
  auto orElse = [](const std::string& v, const char* fallback) { return v.empty() ? std::string(fallback) : v; };
  // A strike of exactly zero counts as missing. A stock with no option data reads, for example,
  // "STK-XYZ-XYZ-NoDate-NoRight-NoStrike-NoTradingClass".
  std::string strike = c.strike == 0.0 ? "NoStrike" : velk::floatRepr(c.strike);
  return c.secType + "-" + c.localSymbol + "-" + c.symbol + "-" + orElse(c.lastTradeDateOrContractMonth, "NoDate") +
         "-" + orElse(c.right, "NoRight") + "-" + strike + "-" + orElse(c.tradingClass, "NoTradingClass");
}

tws::Contract contractFromTypeId(std::string_view contractType, int conId) {
  tws::Contract c = emptyOfKind(contractType);
  c.conId = conId;
  return c;
}

tws::Contract contractFromSymbolDescriptor(std::string_view contractType, std::string_view symbol) {
  tws::Contract c = emptyOfKind(contractType);
  c.symbol = std::string(symbol);
  return c;
}

// The choice goes by kind and ignores secType; a kind with no case, such as Index, gets the short
// default list.
std::string tickFieldsForContract(const tws::Contract& c) {
  switch (c.kind) {
    case ContractKind::Stock: return "233,295,294,104,106,236,595";
    case ContractKind::Option:
    case ContractKind::FuturesOption:
    case ContractKind::Warrant: return "233,295,294,100,101";
    // 588: the future's own open interest (tick 86).
    case ContractKind::Future: return "233,295,294,100,101,588";
    default: return "233,295,294";
  }
}

std::optional<double> ownOpenInterest(const tws::Ticker& t, const tws::Contract& c) {
  switch (c.kind) {
    case ContractKind::Future: return t.futuresOpenInterest;
    case ContractKind::Option:
    case ContractKind::FuturesOption:
    case ContractKind::Warrant:
      if (c.right == "C") return t.callOpenInterest;
      if (c.right == "P") return t.putOpenInterest;
      // Without a C or P there is no telling which side's figure belongs to the contract, so none
      // is returned.
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<orvalis::cal::Date> readExpiry(std::string_view text) {
  auto digits = [](std::string_view s) { return !s.empty() && allDigits(s); };
  std::string_view y, m, d;
  // The ninth character, if there is one, must be a blank, so a run of nine digits is no date. A
  // month alone, such as "202412", is too short for either form.
  if (text.size() >= 8 && digits(text.substr(0, 8)) && (text.size() == 8 || text[8] == ' ')) {
    y = text.substr(0, 4), m = text.substr(4, 2), d = text.substr(6, 2);
  } else if (text.size() >= 10 && text[4] == '-' && text[7] == '-' && (text.size() == 10 || text[10] == ' ' || text[10] == 'T')) {
    y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  } else {
    return std::nullopt;
  }
  // The dashed branch has checked only the separators so far; without this test std::stoi could
  // throw on letters.
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  orvalis::cal::Date date = date::year{std::stoi(std::string(y))} / std::stoi(std::string(m)) / std::stoi(std::string(d));
  // Digits can still name no real day: "20240230" is refused here.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<OptionFields> parseContractOptionFields(const tws::Contract& c) {
  if (c.kind != ContractKind::Warrant && c.kind != ContractKind::Option && c.kind != ContractKind::FuturesOption) {
    // Other kinds get a present but blank result, which callers can tell from the empty optional
    // that reports an unreadable date.
    return OptionFields{};
  }
  auto date = readExpiry(c.lastTradeDateOrContractMonth);
  if (!date) {
    velk::log::error("Row didn't have a good date? {}", c.repr());
    return std::nullopt;
  }
  return OptionFields{date, c.strike, c.right};
}

// A NaN counts as set, since it compares unequal to the marker.
bool isset(std::optional<double> x) { return x && *x != tws::UNSET_DOUBLE; }

bool isset(const std::optional<velk::Decimal>& x) {
  // The marker is converted once from the same double, so both overloads go by one sentinel.
  static const velk::Decimal marker = velk::Decimal::fromDouble(tws::UNSET_DOUBLE);
  return x && !(*x == marker);
}

namespace {

std::string money2(double v) { return velk::formatValue(velk::Value(v), ",.2f"); }

// Runs of whitespace separate words and never produce an empty one: "XYZ   240119C00152500" gives
// two words, a blank text none.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpaceChar(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !isSpaceChar(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string strFromPositionRow(const tws::PortfolioItem& o) {
  const auto& c = o.contract;
  // A missing multiplier counts as 1. With "100", an average cost of 250 is shown as CB:2.50.
  double multiplier = c.multiplier.empty() ? 1.0 : velk::pyFloat(c.multiplier);
  // Dividing by zero would show an infinite cost basis as if it were one.
  if (multiplier == 0) throw std::domain_error("float division by zero");
  double perUnit = o.averageCost / multiplier;
  return c.localSymbol + " :: " + c.secType + " " + money2(o.position) + " MKT:" + money2(o.marketPrice) +
         " CB:" + money2(perUnit) + " :: " + std::to_string(c.conId);
}

std::pair<double, double> boundsByPercentDifference(double mid, double percent) {
  if (2 + percent == 0 || 2 - percent == 0) throw std::domain_error("float division by zero");
  // Each bound differs from mid by `percent`, a fraction, of the average of the two prices. For
  // mid 100 and 0.1 they are 100 * 1.9 / 2.1 = 90.48 and 100 * 2.1 / 1.9 = 110.53. A percent of 2
  // or -2 would make a divisor zero.
  return {mid * (2 - percent) / (2 + percent), mid * (2 + percent) / (2 - percent)};
}

std::vector<std::string> tradeOrderCmp(const tws::Trade& o) {
  if (o.log.empty()) throw std::out_of_range("trade has no log entries");
  std::string sym = o.contract.symbol;
  std::string name = sym;
  // This stays only when the local symbol is blank; compared as text, it sorts before dates that
  // begin with a digit.
  std::string date = "-1";
  auto w = words(o.contract.localSymbol);
  if (!w.empty()) {
    name = w[0];
    // Two words mean a root and an option part, and the whole second word, right and strike
    // included, serves as the date. Otherwise the contract's expiry is used without its century:
    // "20241220" gives "241220".
    if (w.size() == 2) {
      date = w[1];
    } else {
      const auto& d = o.contract.lastTradeDateOrContractMonth;
      date = d.size() > 2 ? d.substr(2) : "";
    }
  }
  return {o.log.back().status, date, sym, name};
}

std::vector<std::string> sortLocalSymbol(const std::vector<std::string>& s) {
  if (s.size() < 2) throw std::out_of_range("sortLocalSymbol needs two parts");
  // The first part is expected to begin with the six-digit expiry, as it does once portSort has
  // reversed the words.
  return {s[0].substr(0, 6), s[1]};
}

std::vector<std::string> portSort(const tws::PortfolioItem& p) {
  auto w = words(p.contract.localSymbol);
  if (w.empty()) throw std::out_of_range("portfolio row has no local symbol");
  // Reversal puts the option part first: "XYZ   240119C00152500" ends up as {"240119", "XYZ"}, so
  // expiry ranks ahead of root. A single word is returned unchanged.
  std::reverse(w.begin(), w.end());
  if (w.size() == 1) return w;
  return sortLocalSymbol(w);
}

long find_nearest(const std::vector<double>& lst, double target) {
  const long n = static_cast<long>(lst.size());
  // The list must be sorted ascending. i is the last element below target, or -1 if there is none.
  long i = static_cast<long>(std::lower_bound(lst.begin(), lst.end(), target) - lst.begin()) - 1;
  // For {10, 20, 30} and 14, i is 0 and the distances are 4 and 6, so 0 is returned. A tie, as
  // with 15, goes to the lower element.
  if (i >= 0 && i + 1 < n && std::abs(target - lst[i]) <= std::abs(target - lst[i + 1])) return i;
  // A target below the list gives index 0 and one above it the last index; an empty list gives -1,
  // which callers must check before indexing.
  return i < n - 1 ? i + 1 : n - 1;
}

}  // namespace app
