/*
 * Orders quotes, and the legs of a spread, by comparing composite keys. sortQuotes and sortLeg
 * build a key of numbers, texts and nested keys, and compareKeys ranks two of them atom by atom.
 * QuoteOrder keeps the keys it has built, so repeated ordering mostly just compares; order() first
 * drops the keys of quotes that are gone.
 */
#include "app/quotes/quote_order.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include "app/quotes/iticker.h"
#include "app/quotes/quote_tables.h"
#include "velk/pytext.h"

namespace app {
namespace {

bool isIndexFund(const std::string& s) {
  static const std::unordered_set<std::string> funds = {"TQQQ", "SPXL", "DIA",  "IWM",  "SPY",
                                                        "QQQ",  "UPRO", "SOXL", "SOXS", "SQQQ"};
  return funds.count(s) != 0;
}

int compareNumbers(double a, double b) {
  // NaN (a leg's unknown strike) sorts after every number and equal to itself.
  bool an = std::isnan(a), bn = std::isnan(b);
  // Plain < would treat NaN as equal to every number, which breaks the consistent ordering that
  // stable_sort requires.
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

int compareAtoms(const SortAtom& a, const SortAtom& b) {
  // Atoms of different kinds are not compared by value: numbers come before texts, and texts
  // before nested keys.
  if (a.v.index() != b.v.index()) return a.v.index() < b.v.index() ? -1 : 1;
  switch (a.v.index()) {
    case 0:
      return compareNumbers(std::get<0>(a.v), std::get<0>(b.v));
    case 1: {
      int c = std::get<1>(a.v).compare(std::get<1>(b.v));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default:
      return compareKeys(std::get<2>(a.v), std::get<2>(b.v));
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string atomRepr(const SortAtom& a) {
  switch (a.v.index()) {
    case 0: {
      double d = std::get<0>(a.v);
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
      return velk::floatRepr(d);
    }
    case 1:
      return velk::reprText(std::get<1>(a.v));
    default:
      return keyRepr(std::get<2>(a.v));
  }
}

}  // namespace

int compareKeys(const SortKey& a, const SortKey& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = compareAtoms(a[i], b[i])) return c;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string keyRepr(const SortKey& k) {
  std::string out = "(";
  for (size_t i = 0; i < k.size(); ++i) out += (i ? ", " : "") + atomRepr(k[i]);
  return out + ")";
}

std::string invertstr(std::string_view x) {
  const auto& table = ATOZTOA_TABLE();
  std::string out(x);
  for (auto& c : out) c = table[static_cast<unsigned char>(c)];
  return out;
}

// The first atom sets the group: 0 for futures, indexes, currencies, crypto and the listed funds,
// 1 for types not named here, 2 for options, 3 for bags. The second ranks within a group, so FOP
// and EC at -1 come ahead of OPT at 0. Those two also put the expiry in front of the local symbol
// and so sort by it first.
SortKey sortQuotes(const tws::Contract& c, const ContractsById* contracts) {
  const std::string& st = c.secType;
  if (st == "FUT" || st == "IND" || st == "CONTFUT" || (c.symbol == c.localSymbol && isIndexFund(c.symbol))) {
    const auto& weights = FUT_ORD();
    auto w = weights.find(c.symbol);
    return {0, w == weights.end() ? 0 : w->second, st, c.symbol, c.localSymbol};
  }
  if (st == "CRYPTO" || st == "CASH") return {0, 0, st, c.symbol, c.localSymbol};
  if (st == "OPT") return {2, 0, st, c.localSymbol, c.symbol};
  if (st == "FOP" || st == "EC") return {2, -1, st, c.lastTradeDateOrContractMonth + c.localSymbol, c.symbol};
  if (st == "BAG") {
    if (contracts && !contracts->empty()) {
      SortKey parts;
      for (const auto& leg : c.comboLegs) {
        auto found = contracts->get(leg.conId);
        if (!found) break;
        if (leg.action.empty()) throw std::out_of_range("string index out of range");
        parts.push_back(SortKey{found->symbol, found->lastTradeDateOrContractMonth, std::string(1, leg.action[0]),
                                found->right, found->strike});
      }
      // Sorting the legs makes the key independent of the order in which the bag lists them.
      std::stable_sort(parts.begin(), parts.end(),
                       [](const SortAtom& a, const SortAtom& b) { return compareAtoms(a, b) < 0; });
      return {3, 0, st, std::move(parts), c.symbol};
    }
    // Without contract data the key falls back to action and id, such as "BUY-11:SELL-22". Being a
    // text atom, it sorts before the nested keys of bags described by their contracts.
    std::vector<std::string> legs;
    for (const auto& leg : c.comboLegs) legs.push_back(leg.action + "-" + std::to_string(leg.conId));
    std::sort(legs.begin(), legs.end());
    std::string joined;
    for (size_t i = 0; i < legs.size(); ++i) joined += (i ? ":" : "") + legs[i];
    return {3, 0, st, joined, ""};
  }
  return {1, 0, st, invertstr(lower(c.localSymbol.empty() ? c.symbol : c.localSymbol))};
}

SortKey sortLeg(const tws::ComboLeg& leg, const ContractsById& contracts) {
  std::optional<tws::Contract> found;
  try {
    found = contracts.get(leg.conId);
  } catch (const std::exception&) {
    found.reset();
  }
  // The "Z" places an unknown leg after the rights "C" and "P".
  if (!found) return {"Z", leg.action, 0};
  // A put's strike is negated, so puts with the same action run from high strike to low, the
  // others from low to high: 95 and 100 become -95 and -100, and the 100 put leads.
  return {found->right, leg.action, found->right == "P" ? -found->strike : found->strike};
}

// order() holds pointers to the returned keys while further ones are added, so the container must
// not move its entries.
const SortKey& QuoteOrder::quoteKey(const ITicker& t, const ContractsById* contracts) {
  auto it = quotes_.find(t.serial);
  if (it != quotes_.end()) return it->second;
  return quotes_.emplace(t.serial, sortQuotes(t.contract(), contracts)).first->second;
}

const SortKey& QuoteOrder::legKey(const tws::ComboLeg& leg, const ContractsById& contracts) {
  auto it = legs_.find(leg.conId);
  if (it != legs_.end()) return it->second;
  return legs_.emplace(leg.conId, sortLeg(leg, contracts)).first->second;
}

std::vector<size_t> QuoteOrder::order(const std::vector<const ITicker*>& quotes, const ContractsById* contracts) {
  std::unordered_set<uint64_t> present;
  for (const ITicker* q : quotes) present.insert(q->serial);
  // Has to run before the pointers are collected, as erasing a key would leave its pointer
  // dangling.
  for (auto it = quotes_.begin(); it != quotes_.end();) it = present.count(it->first) ? std::next(it) : quotes_.erase(it);

  std::vector<const SortKey*> keys;
  keys.reserve(quotes.size());
  for (const ITicker* q : quotes) keys.push_back(&quoteKey(*q, contracts));
  std::vector<size_t> idx(quotes.size());
  std::iota(idx.begin(), idx.end(), 0);
  // The result is positions, not quotes: input whose keys rank c, a, b yields 1, 2, 0, and equal
  // keys keep their given order.
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return compareKeys(*keys[a], *keys[b]) < 0; });
  return idx;
}

std::vector<tws::ComboLeg> QuoteOrder::sortedLegs(std::vector<tws::ComboLeg> legs, const ContractsById& contracts) {
  std::vector<const SortKey*> keys;
  for (const auto& l : legs) keys.push_back(&legKey(l, contracts));
  std::vector<size_t> idx(legs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return compareKeys(*keys[a], *keys[b]) < 0; });
  std::vector<tws::ComboLeg> out;
  out.reserve(legs.size());
  for (size_t i : idx) out.push_back(legs[i]);
  return out;
}

}  // namespace app
