/*
 * Builds contract values, compares and hashes them, prints them in the style of Python constructor
 * calls, and lists their fields by name. Two tags say what an instrument is: kind picks the
 * printed name, while secType takes part in equality and hashing. The factories set both together,
 * and recreate derives kind from secType through the kKinds table. Identity rests on conId once it
 * is known, so a contract that is not a bag needs a non-zero conId before it can be hashed,
 * whereas a bag is hashed from its contents. The only shared state is the constant table.
 */
#include "tws/contract.h"

#include <utility>

#include "velk/pytext.h"
#include "velk/record.h"

namespace tws {

namespace {

// One row ties a kind to its printed name and its secType, so the lookup can run in either
// direction.
struct KindInfo {
  ContractKind kind;
  const char* name;
  const char* secType;
};

// Both lookups scan from the top and take the first match. The Contract row has an empty secType,
// so an empty string maps to the generic kind. The factories repeat these secType strings as
// literals; the two must agree, or recreate would give a factory-made contract another kind.
constexpr KindInfo kKinds[] = {
    {ContractKind::Contract, "Contract", ""},
    {ContractKind::Stock, "Stock", "STK"},
    {ContractKind::Option, "Option", "OPT"},
    {ContractKind::Future, "Future", "FUT"},
    {ContractKind::FuturesOption, "FuturesOption", "FOP"},
    {ContractKind::ContFuture, "ContFuture", "CONTFUT"},
    {ContractKind::Index, "Index", "IND"},
    {ContractKind::Forex, "Forex", "CASH"},
    {ContractKind::Crypto, "Crypto", "CRYPTO"},
    {ContractKind::CFD, "CFD", "CFD"},
    {ContractKind::Bond, "Bond", "BOND"},
    {ContractKind::Warrant, "Warrant", "WAR"},
    {ContractKind::Commodity, "Commodity", "CMDTY"},
    {ContractKind::MutualFund, "MutualFund", "FUND"},
    {ContractKind::Bag, "Bag", "BAG"},
};

// Sets only the two tags; every other field keeps the default that Contract itself gives it.
Contract make(ContractKind kind, const char* secType) {
  Contract c;
  c.kind = kind;
  c.secType = secType;
  return c;
}

// Folds v into h in place. The running value is shifted into the result, so the order of calls
// matters: the same fields mixed in another sequence give a different hash.
void hashMix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); }

// Prints only the fields that differ from their unset value, so a leg with conId 5, ratio 1 and
// action BUY gives ComboLeg(conId=5, ratio=1, action='BUY').
std::string legRepr(const ComboLeg& l) {
  std::string s = "ComboLeg(";
  bool first = true;
  // Captures by reference, so first and s carry over between calls and the comma appears only from
  // the second printed field on.
  auto add = [&](const char* name, const std::string& v) {
    if (!first) s += ", ";
    first = false;
    s += name;
    s += '=';
    s += v;
  };
  if (l.conId != 0) add("conId", std::to_string(l.conId));
  if (l.ratio != 0) add("ratio", std::to_string(l.ratio));
  if (!l.action.empty()) add("action", pyRepr(l.action));
  if (!l.exchange.empty()) add("exchange", pyRepr(l.exchange));
  if (l.openClose != 0) add("openClose", std::to_string(l.openClose));
  if (l.shortSaleSlot != 0) add("shortSaleSlot", std::to_string(l.shortSaleSlot));
  if (!l.designatedLocation.empty()) add("designatedLocation", pyRepr(l.designatedLocation));
  // Unset is -1 here, not 0 as for the other numbers, so an exemptCode of 0 is printed.
  if (l.exemptCode != -1) add("exemptCode", std::to_string(l.exemptCode));
  return s + ")";
}

}  // namespace

// Quotes a string by Python's rule: single quotes, unless the text holds a single quote and no
// double quote. So it's becomes "it's", while text holding both kinds stays in single quotes with
// its single quotes escaped by a backslash.
std::string pyRepr(const std::string& s) {
  char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, quote);
  // The unsigned type matters: as negative chars, bytes from 0x80 up would pass the c < 0x20 test
  // and index hex below zero. As it is they are copied through unchanged, which keeps UTF-8 text
  // intact.
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == static_cast<unsigned char>(quote)) { out += '\\'; out += quote; }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      // Two hex digits, high half first: byte 0x1b gives 1 and 11, written as \x1b.
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else out += static_cast<char>(c);
  }
  out += quote;
  return out;
}

std::string pyRepr(double v) { return velk::floatRepr(v); }

const char* kindName(ContractKind k) {
  for (const auto& i : kKinds)
    if (i.kind == k) return i.name;
  // A kind without a row in the table prints as the generic Contract.
  return "Contract";
}

// Matches the exact, case-sensitive string. IOPT has no row of its own and shares the Warrant
// kind, so it is tested before the scan; an unknown secType falls back to the generic kind instead
// of failing.
ContractKind kindForSecType(const std::string& secType) {
  if (secType == "IOPT") return ContractKind::Warrant;
  for (const auto& i : kKinds)
    if (secType == i.secType) return i.kind;
  return ContractKind::Contract;
}

// Compares the same fields that recordFields lists for a Contract, so a new field belongs in both.
// kind is left out: a generic contract with secType STK matches one built by Stock when the rest
// agrees.
bool Contract::sameFields(const Contract& o) const {
  return secType == o.secType && conId == o.conId && symbol == o.symbol &&
         lastTradeDateOrContractMonth == o.lastTradeDateOrContractMonth && strike == o.strike &&
         right == o.right && multiplier == o.multiplier && exchange == o.exchange &&
         primaryExchange == o.primaryExchange && currency == o.currency &&
         localSymbol == o.localSymbol && tradingClass == o.tradingClass &&
         includeExpired == o.includeExpired && secIdType == o.secIdType && secId == o.secId &&
         description == o.description && issuerId == o.issuerId &&
         comboLegsDescrip == o.comboLegsDescrip && comboLegs == o.comboLegs &&
         deltaNeutralContract == o.deltaNeutralContract;
}

// Two qualified contracts that are not bags are equal on conId and secType alone: conId 100 with
// STK on two different exchanges is one contract. If either conId is 0, or a bag is involved, all
// the fields must match, so a qualified contract never equals its unqualified copy.
bool Contract::operator==(const Contract& o) const {
  if (!isBag() && !o.isBag() && conId != 0 && o.conId != 0)
    return conId == o.conId && secType == o.secType;
  return isBag() == o.isBag() && sameFields(o);
}

// Must agree with operator==: equal contracts have to give equal hashes. Outside bags only conId
// and secType are mixed in, the same two that decide equality there. Changing a hashed field of a
// contract already used as a key in a hash table would make it impossible to find.
std::size_t Contract::hash() const {
  std::hash<std::string> hs;
  if (isBag()) {
    std::size_t h = 0x42;
    // The bag hash skips some fields that equality compares, such as includeExpired,
    // deltaNeutralContract and a leg's exemptCode. Bags differing only in those collide, and
    // operator== then tells them apart; mixing in a field that equality ignores would break
    // lookups.
    for (const auto& f : {secType, symbol, lastTradeDateOrContractMonth, right, multiplier,
                          exchange, primaryExchange, currency, localSymbol, tradingClass,
                          secIdType, secId, description, issuerId, comboLegsDescrip})
      hashMix(h, hs(f));
    hashMix(h, std::hash<int>()(conId));
    hashMix(h, std::hash<double>()(strike));
    // Legs are mixed in sequence, so the same legs in another order normally hash differently, in
    // line with the ordered comparison of comboLegs.
    for (const auto& l : comboLegs) {
      hashMix(h, std::hash<int>()(l.conId));
      hashMix(h, std::hash<int>()(l.ratio));
      hashMix(h, hs(l.action));
      hashMix(h, hs(l.exchange));
      hashMix(h, std::hash<int>()(l.openClose));
    }
    return h;
  }
  // Without a conId there is no lasting key: the hash would change as soon as qualification filled
  // the id in. Callers must qualify first or be ready for ContractError.
  if (conId == 0)
    throw ContractError("Contract " + repr() +
                        " can't be hashed because no 'conId' value exists. Qualify contract "
                        "to populate 'conId'.");
  std::size_t h = std::hash<int>()(conId);
  hashMix(h, hs(secType));
  return h;
}

// First gathers the set fields as name and text pairs in a fixed order, then joins them, so that
// the Forex form can take some out before anything is joined.
std::string Contract::repr() const {
  std::vector<std::pair<const char*, std::string>> attrs;
  bool plain = kind == ContractKind::Contract;
  // secType is shown only for the generic kind; for the others the printed name stands in for it.
  if (plain && !secType.empty()) attrs.emplace_back("secType", pyRepr(secType));
  if (conId != 0) attrs.emplace_back("conId", std::to_string(conId));
  if (!symbol.empty()) attrs.emplace_back("symbol", pyRepr(symbol));
  if (!lastTradeDateOrContractMonth.empty())
    attrs.emplace_back("lastTradeDateOrContractMonth", pyRepr(lastTradeDateOrContractMonth));
  // strike == strike is false only for NaN, so a NaN strike is left out just like a zero one.
  if (strike != 0.0 && strike == strike) attrs.emplace_back("strike", pyRepr(strike));
  if (!right.empty()) attrs.emplace_back("right", pyRepr(right));
  if (!multiplier.empty()) attrs.emplace_back("multiplier", pyRepr(multiplier));
  if (!exchange.empty()) attrs.emplace_back("exchange", pyRepr(exchange));
  if (!primaryExchange.empty()) attrs.emplace_back("primaryExchange", pyRepr(primaryExchange));
  if (!currency.empty()) attrs.emplace_back("currency", pyRepr(currency));
  if (!localSymbol.empty()) attrs.emplace_back("localSymbol", pyRepr(localSymbol));
  if (!tradingClass.empty()) attrs.emplace_back("tradingClass", pyRepr(tradingClass));
  if (includeExpired) attrs.emplace_back("includeExpired", "True");
  if (!secIdType.empty()) attrs.emplace_back("secIdType", pyRepr(secIdType));
  if (!secId.empty()) attrs.emplace_back("secId", pyRepr(secId));
  if (!description.empty()) attrs.emplace_back("description", pyRepr(description));
  if (!issuerId.empty()) attrs.emplace_back("issuerId", pyRepr(issuerId));
  if (!comboLegsDescrip.empty()) attrs.emplace_back("comboLegsDescrip", pyRepr(comboLegsDescrip));
  if (!comboLegs.empty()) {
    std::string s = "[";
    for (std::size_t i = 0; i < comboLegs.size(); ++i) {
      if (i) s += ", ";
      s += legRepr(comboLegs[i]);
    }
    attrs.emplace_back("comboLegs", s + "]");
  }
  if (deltaNeutralContract) {
    const auto& d = *deltaNeutralContract;
    // All three values are printed even when zero, unlike the fields of a leg.
    attrs.emplace_back("deltaNeutralContract", "DeltaNeutralContract(conId=" +
                                                   std::to_string(d.conId) + ", delta=" +
                                                   pyRepr(d.delta) + ", price=" + pyRepr(d.price) + ")");
  }

  std::string out = kindName(kind);
  out += '(';
  std::size_t start = 0;
  if (kind == ContractKind::Forex) {
    // Forex prints its pair first: Forex('EURUSD', exchange='IDEALPRO').
    auto find = [&](const char* n) {
      for (std::size_t i = 0; i < attrs.size(); ++i)
        if (std::string_view(attrs[i].first) == n) return static_cast<long>(i);
      // The L suffix keeps both returns of type long, which the deduced return type of the lambda
      // requires.
      return -1L;
    };
    long si = find("symbol"), ci = find("currency");
    // With only one half of the pair set, nothing is pulled out and that half prints as an
    // ordinary named field.
    if (si >= 0 && ci >= 0) {
      out += pyRepr(symbol + currency);
      // currency was added after symbol, so it has the higher index and must be erased first;
      // erasing symbol first would shift it and make ci stale. With symbol 0, exchange 1 and
      // currency 2, removing 2 and then 0 leaves just exchange.
      attrs.erase(attrs.begin() + ci);
      attrs.erase(attrs.begin() + si);
      // The loop below puts no comma before its first item, so the one after the pair has to be
      // written here.
      if (!attrs.empty()) out += ", ";
    }
  }
  for (std::size_t i = start; i < attrs.size(); ++i) {
    if (i > start) out += ", ";
    out += attrs[i].first;
    out += '=';
    out += attrs[i].second;
  }
  return out + ")";
}

// Returns a copy in which only kind is replaced. secType stays as received, so an IOPT contract
// becomes a Warrant kind that still carries IOPT.
Contract Contract::recreate(const Contract& c) {
  Contract r = c;
  r.kind = kindForSecType(c.secType);
  return r;
}

namespace {
// Shared by the kinds that are described by symbol, exchange and currency alone.
Contract simple(ContractKind k, const char* secType, std::string symbol, std::string exchange,
                std::string currency) {
  auto c = make(k, secType);
  c.symbol = std::move(symbol);
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}
}  // namespace

Contract Stock(std::string symbol, std::string exchange, std::string currency) {
  return simple(ContractKind::Stock, "STK", std::move(symbol), std::move(exchange), std::move(currency));
}

// Most parameters are plain strings, so swapped arguments still compile; note that exchange comes
// before multiplier.
Contract Option(std::string symbol, std::string last, double strike, std::string right,
                std::string exchange, std::string multiplier, std::string currency) {
  auto c = make(ContractKind::Option, "OPT");
  c.symbol = std::move(symbol);
  c.lastTradeDateOrContractMonth = std::move(last);
  c.strike = strike;
  c.right = std::move(right);
  c.exchange = std::move(exchange);
  c.multiplier = std::move(multiplier);
  c.currency = std::move(currency);
  return c;
}

// The order here is exchange, localSymbol, multiplier, whereas Option has no localSymbol at all.
Contract Future(std::string symbol, std::string last, std::string exchange,
                std::string localSymbol, std::string multiplier, std::string currency) {
  auto c = make(ContractKind::Future, "FUT");
  c.symbol = std::move(symbol);
  c.lastTradeDateOrContractMonth = std::move(last);
  c.exchange = std::move(exchange);
  c.localSymbol = std::move(localSymbol);
  c.multiplier = std::move(multiplier);
  c.currency = std::move(currency);
  return c;
}

Contract ContFuture(std::string symbol, std::string exchange, std::string localSymbol,
                    std::string multiplier, std::string currency) {
  // Built as a Future with an empty expiry, then retagged. kind and secType have to change
  // together: printing follows kind, equality and hashing follow secType.
  auto c = Future(std::move(symbol), "", std::move(exchange), std::move(localSymbol), std::move(multiplier),
                  std::move(currency));
  c.kind = ContractKind::ContFuture;
  c.secType = "CONTFUT";
  return c;
}

Contract FuturesOption(std::string symbol, std::string last, double strike, std::string right,
                       std::string exchange, std::string multiplier, std::string currency) {
  // An option on a future takes the same arguments as Option, so only the two tags are replaced
  // afterwards.
  auto c = Option(std::move(symbol), std::move(last), strike, std::move(right),
                  std::move(exchange), std::move(multiplier), std::move(currency));
  c.kind = ContractKind::FuturesOption;
  c.secType = "FOP";
  return c;
}

Contract Index(std::string symbol, std::string exchange, std::string currency) {
  return simple(ContractKind::Index, "IND", std::move(symbol), std::move(exchange), std::move(currency));
}

// Accepts a pair, separate symbol and currency, or a mix in which the explicit values win: EURUSD
// alone gives EUR and USD, and with currency GBP added it gives EUR and GBP. An empty pair is
// allowed and leaves both values as passed, even if empty.
Contract Forex(std::string pair, std::string exchange, std::string symbol, std::string currency) {
  if (pair.size() == 6) {
    if (symbol.empty()) symbol = pair.substr(0, 3);
    if (currency.empty()) currency = pair.substr(3);
  } else if (!pair.empty()) {
    // Only the length is checked, in bytes, so a pair written with a separator such as EUR/USD has
    // 7 and throws.
    throw ContractError("Forex pair must have 6 letters: '" + pair + "'");
  }
  return simple(ContractKind::Forex, "CASH", std::move(symbol), std::move(exchange), std::move(currency));
}

Contract Crypto(std::string symbol, std::string exchange, std::string currency) {
  return simple(ContractKind::Crypto, "CRYPTO", std::move(symbol), std::move(exchange), std::move(currency));
}

Contract CFD(std::string symbol, std::string exchange, std::string currency) {
  return simple(ContractKind::CFD, "CFD", std::move(symbol), std::move(exchange), std::move(currency));
}

Contract Commodity(std::string symbol, std::string exchange, std::string currency) {
  return simple(ContractKind::Commodity, "CMDTY", std::move(symbol), std::move(exchange), std::move(currency));
}

// These three take no arguments; the caller fills in the identifying fields.
Contract Bond() { return make(ContractKind::Bond, "BOND"); }
Contract Warrant() { return make(ContractKind::Warrant, "WAR"); }
Contract MutualFund() { return make(ContractKind::MutualFund, "FUND"); }

// Sets the legs only; symbol, exchange and currency are left for the caller.
Contract Bag(std::vector<ComboLeg> legs) {
  auto c = make(ContractKind::Bag, "BAG");
  c.comboLegs = std::move(legs);
  return c;
}

// ---- field lists (declaration order) ----

void recordFields(const TagValue& r, velk::Fields& f) {
  // Each call returns something callable again, so a whole record is listed as one chained
  // expression, in the order written.
  f("tag", r.tag)("value", r.value);
}

void recordFields(const ComboLeg& r, velk::Fields& f) {
  // Covers the same eight fields as legRepr, but passes them all, including unset ones.
  f("conId", r.conId)("ratio", r.ratio)("action", r.action)("exchange", r.exchange)("openClose", r.openClose)
      ("shortSaleSlot", r.shortSaleSlot)("designatedLocation", r.designatedLocation)
      ("exemptCode", r.exemptCode);
}

void recordFields(const DeltaNeutralContract& r, velk::Fields& f) {
  f("conId", r.conId)("delta", r.delta)("price", r.price);
}

void recordFields(const Contract& r, velk::Fields& f) {
  // kind is not listed, so a contract rebuilt from these fields alone would need recreate to
  // derive it from secType.
  f("secType", r.secType)("conId", r.conId)("symbol", r.symbol)
      ("lastTradeDateOrContractMonth", r.lastTradeDateOrContractMonth)("strike", r.strike)("right", r.right)
      ("multiplier", r.multiplier)("exchange", r.exchange)("primaryExchange", r.primaryExchange)
      ("currency", r.currency)("localSymbol", r.localSymbol)("tradingClass", r.tradingClass)
      ("includeExpired", r.includeExpired)("secIdType", r.secIdType)("secId", r.secId)
      ("description", r.description)("issuerId", r.issuerId)("comboLegsDescrip", r.comboLegsDescrip)
      ("comboLegs", r.comboLegs)("deltaNeutralContract", r.deltaNeutralContract);
}

void recordFields(const PriceIncrement& r, velk::Fields& f) {
  f("lowEdge", r.lowEdge)("increment", r.increment);
}

void recordFields(const ContractDetails& r, velk::Fields& f) {
  // The nested contract and the secIdList are handed over whole, as single fields, not flattened
  // into this list.
  f("contract", r.contract)("marketName", r.marketName)("minTick", r.minTick)("orderTypes", r.orderTypes)
      ("validExchanges", r.validExchanges)("priceMagnifier", r.priceMagnifier)("underConId", r.underConId)
      ("longName", r.longName)("contractMonth", r.contractMonth)("industry", r.industry)
      ("category", r.category)("subcategory", r.subcategory)("timeZoneId", r.timeZoneId)
      ("tradingHours", r.tradingHours)("liquidHours", r.liquidHours)("evRule", r.evRule)
      ("evMultiplier", r.evMultiplier)("secIdList", r.secIdList)("aggGroup", r.aggGroup)
      ("underSymbol", r.underSymbol)("underSecType", r.underSecType)("marketRuleIds", r.marketRuleIds)
      ("realExpirationDate", r.realExpirationDate)("lastTradeTime", r.lastTradeTime)("stockType", r.stockType)
      ("minSize", r.minSize)("sizeIncrement", r.sizeIncrement)
      ("suggestedSizeIncrement", r.suggestedSizeIncrement)("cusip", r.cusip)("ratings", r.ratings)
      ("descAppend", r.descAppend)("bondType", r.bondType)("couponType", r.couponType)("callable", r.callable)
      ("putable", r.putable)("coupon", r.coupon)("convertible", r.convertible)("maturity", r.maturity)
      ("issueDate", r.issueDate)("nextOptionDate", r.nextOptionDate)("nextOptionType", r.nextOptionType)
      ("nextOptionPartial", r.nextOptionPartial)("notes", r.notes);
}

}  // namespace tws
