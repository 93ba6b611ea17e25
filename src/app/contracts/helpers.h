// The contract toolkit: symbol text as users type it to broker contracts
// (stocks, OCC options, futures and futures options with month codes,
// indexes, forex, crypto, bonds, warrants, CFDs, contract ids).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/contracts/definitions.h"
#include "app/contracts/futsexchanges.h"
#include "orvalis/lookup_key.h"
#include "tws/contract.h"
#include "tws/objects.h"
#include "velk/dispatch.h"
#include "velk/ordered_map.h"

namespace app {

// A symbol text the toolkit cannot read; the text says why. The text is the
// trader's (a word typed as a symbol, an option symbol, a contract id), so it
// is input to mend, answered as such wherever the command that read it runs.
struct SymbolError : velk::InputError {
  using velk::InputError::InputError;
};

// What the futures forms default to: the contract month of a future typed
// without a month code, and the local clock's year and month.
struct SymbolDefaults {
  std::string futExp;
  int year = 0;
  unsigned month = 0;
};

// FUT_EXP and the local clock now.
SymbolDefaults currentSymbolDefaults();

// One symbol text -> one unqualified broker contract. Case does not matter;
// `exchange` and `currency` fill the forms that take them. Fails with
// SymbolError, tws::ContractError for a bad forex pair, or std::out_of_range
// for a futures option whose root is no futures table key.
tws::Contract contractForName(std::string_view sym, std::string_view exchange = "SMART",
                              std::string_view currency = "USD");
tws::Contract contractForName(std::string_view sym, std::string_view exchange, std::string_view currency,
                              const SymbolDefaults& defaults);

// A month code ("Z5") -> "YYYYMM" in the current decade of `year`.
std::string convert_futures_code(std::string_view code);
std::string convert_futures_code(std::string_view code, int year);

// The generic tick list of a market-data subscription, by record kind.
std::string tickFieldsForContract(const tws::Contract& contract);
// The open interest of the contract itself, as its tick list asks for it: an
// option's (a call's or a put's, by its right) or a future's; none for other
// kinds, or before the broker sent it.
std::optional<double> ownOpenInterest(const tws::Ticker& ticker, const tws::Contract& contract);

// The broker's YYYYMMDD, or an ISO date "YYYY-MM-DD", optionally followed by
// a time of day that is dropped; absent when the text is neither.
std::optional<orvalis::cal::Date> readExpiry(std::string_view text);

// The "date", "strike" and "PC" columns of an order row: set from an
// option, warrant or futures option; all null for other kinds.
struct OptionFields {
  std::optional<orvalis::cal::Date> date;
  std::optional<double> strike;
  std::optional<std::string> PC;
  bool operator==(const OptionFields&) const = default;
};
// Absent when an option's expiry cannot be read (an error line naming the
// contract is logged): the row then gets none of the three columns.
std::optional<OptionFields> parseContractOptionFields(const tws::Contract& contract);

// False for absent and for the broker's unset-number marker (the largest
// finite double, also as an exact decimal); true otherwise, NaN included.
bool isset(std::optional<double> x);
bool isset(const std::optional<velk::Decimal>& x);

// "LOCALSYMBOL :: SECTYPE position MKT:price CB:cost-per-unit :: conId",
// numbers as 1,234.50. Fails with velk::ValueError on a multiplier that is
// not a number and with std::domain_error on a zero multiplier.
std::string strFromPositionRow(const tws::PortfolioItem& o);

// The two values whose percent difference from `mid` is `percent` (a
// fraction). Fails with std::domain_error for percent 2 or -2.
std::pair<double, double> boundsByPercentDifference(double mid, double percent);

// Sort key of an open trade: (last log status, date, symbol, first word of
// the local symbol). Fails with std::out_of_range for an empty log.
std::vector<std::string> tradeOrderCmp(const tws::Trade& o);

// Sort key of a portfolio row: its one local-symbol word, or the
// sortLocalSymbol of its words reversed (options: expiry, then root).
// Fails with std::out_of_range for a blank local symbol.
std::vector<std::string> portSort(const tws::PortfolioItem& p);
// (first six characters of s[0], s[1]); std::out_of_range for fewer than two.
std::vector<std::string> sortLocalSymbol(const std::vector<std::string>& s);

// Index of the value of the ascending list nearest to target (the lower on
// a tie, the first of equal values); -1 for an empty list.
long find_nearest(const std::vector<double>& lst, double target);

// Qualified contracts by contract id, for naming the legs of a spread.
class LegCache {
 public:
  virtual ~LegCache() = default;
  virtual bool empty() const = 0;
  virtual std::optional<tws::Contract> get(int conId) const = 0;
};

// The symbol text of a contract: OCC options without blanks, futures options
// "/" + symbol, YYMMDD, right, strike x 1000 and "-" + trading class, "/" +
// local symbol for futures, the type prefixes "I:", "F:", "C:", "B:", "CFD:"
// and "W:", and a spread as its legs' "ACTION RATIO NAME" (leg names from
// `cdb` when given and not empty, else contract ids). Any other kind
// (commodity, fund, continuous future, plain contract) is named by its lookup
// key (local symbol without blanks, else symbol), else its contract id; fails
// with velk::AssertionError for a contract with none of them.
std::string nameForContract(const tws::Contract& contract, const LegCache* cdb = nullptr);

// secType-localSymbol-symbol-expiry-right-strike-tradingClass, with
// "NoDate", "NoRight", "NoStrike" and "NoTradingClass" for empty fields: the
// contract cache's key of a contract by its descriptive fields.
std::string contractToSymbolDescriptor(const tws::Contract& contract);

// A new record of the kind named ("Stock", "FuturesOption", ...) with only
// conId or symbol set; velk::ValueError for any other name.
tws::Contract contractFromTypeId(std::string_view contractType, int conId);
tws::Contract contractFromSymbolDescriptor(std::string_view contractType, std::string_view symbol);

// The key of a contract in the live quote state: a single contract's local
// symbol without blanks (else its symbol); for a bag, its legs' (ratio,
// action, conId) in ascending order.
using LegKey = orvalis::LegKey;
using LookupKey = orvalis::LookupKey;

// Both take a single contract's text as it is, so that the quote state is
// searched by a text key without building a LookupKey (and copying the text)
// first; a text hashes as the LookupKey holding it does.
struct LookupKeyHash {
  using is_transparent = void;
  std::size_t operator()(const LookupKey& k) const;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
};

struct LookupKeyEq {
  using is_transparent = void;
  bool operator()(const LookupKey& a, const LookupKey& b) const { return a == b; }
  bool operator()(const LookupKey& a, std::string_view b) const {
    const auto* text = std::get_if<std::string>(&a);
    return text && *text == b;
  }
  bool operator()(std::string_view a, const LookupKey& b) const { return (*this)(b, a); }
  bool operator()(const LookupKey& a, const std::string& b) const { return (*this)(a, std::string_view(b)); }
  bool operator()(const std::string& a, const LookupKey& b) const { return (*this)(b, std::string_view(a)); }
};

class ITicker;

// The live quotes by key, in the order they were added.
using QuoteState = velk::OrderedMap<LookupKey, std::shared_ptr<ITicker>, LookupKeyHash, LookupKeyEq>;

// The contract's key, memoised for the life of the process under the broker
// contract equality (qualified contracts by conId and secType, bags by every
// field); absent (nullptr) for a contract with neither local symbol nor
// symbol. The pointer stays valid until the process ends. Fails with
// tws::ContractError for a non-bag without conId (qualify it first).
const LookupKey* lookupKey(const tws::Contract& contract);

}  // namespace app
