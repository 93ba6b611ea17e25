// The order of the live quotes in the toolbar (and so of ":N" references):
// index products and their futures first, then stocks, then options, then
// spreads; the legs of a spread by right, action and strike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tws/contract.h"

namespace app {

class ITicker;

// A sort key: atoms compared from the left; numbers before texts before
// lists, numbers by value, texts by byte, lists element by element; a key
// that is the start of a longer one comes first.
struct SortAtom;
using SortKey = std::vector<SortAtom>;
struct SortAtom {
  std::variant<double, std::string, SortKey> v;
  SortAtom(double d) : v(d) {}
  SortAtom(int i) : v(static_cast<double>(i)) {}
  SortAtom(std::string s) : v(std::move(s)) {}
  SortAtom(const char* s) : v(std::string(s)) {}
  SortAtom(SortKey k) : v(std::move(k)) {}
};
int compareKeys(const SortKey& a, const SortKey& b);  // <0, 0, >0
std::string keyRepr(const SortKey& k);                // "(0, -9, 'FUT', 'ES', 'ESZ6')"

// Contracts by contract id, as the order reads them (the contract cache).
class ContractsById {
 public:
  virtual ~ContractsById() = default;
  virtual std::optional<tws::Contract> get(int64_t conId) const = 0;
  virtual bool empty() const = 0;
};

// Each lower-case letter mirrored ("a" <-> "z"); other bytes kept.
std::string invertstr(std::string_view x);

// The key of a quote of contract c; contracts may be null. Fails for a
// spread leg without an action.
SortKey sortQuotes(const tws::Contract& c, const ContractsById* contracts);
// The key of a spread's leg; ("Z", action, 0) when its contract is unknown.
SortKey sortLeg(const tws::ComboLeg& leg, const ContractsById& contracts);

// The two keys memoised: a quote's by its serial (pruned to the quotes of
// each sort), a leg's by its contract id, the first computed key kept.
class QuoteOrder {
 public:
  const SortKey& quoteKey(const ITicker& t, const ContractsById* contracts);
  const SortKey& legKey(const tws::ComboLeg& leg, const ContractsById& contracts);
  // Positions of `quotes` in ascending key order; equal keys keep their
  // order in the list.
  std::vector<size_t> order(const std::vector<const ITicker*>& quotes, const ContractsById* contracts);
  // The legs in ascending leg-key order, stable.
  std::vector<tws::ComboLeg> sortedLegs(std::vector<tws::ComboLeg> legs, const ContractsById& contracts);

 private:
  std::unordered_map<uint64_t, SortKey> quotes_;
  std::unordered_map<int64_t, SortKey> legs_;
};

}  // namespace app
