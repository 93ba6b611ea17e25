#include "app/contracts/contracts_lookup.h"

#include <cmath>

#include "app/contracts/helpers.h"
#include "velk/dispatch.h"
#include "velk/glob.h"
#include "velk/pyfloat.h"

namespace app {

namespace {

std::string withoutChar(std::string_view text, char drop) {
  std::string out;
  for (char c : text)
    if (c != drop) out += c;
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::size_t> rowIndex(std::string_view text, std::size_t size) {
  std::size_t b = 0, e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  const auto count = static_cast<long long>(size);
  if (negative) n = count - n;
  if (n < 0 || n >= count) return std::nullopt;
  return static_cast<std::size_t>(n);
}

QuoteRef quoteResolve(std::string_view lookup, const QuoteRows& rows) {
  if (lookup.empty()) return {};
  auto at = rowIndex(lookup.substr(1), rows.size());
  if (!at) return {};
  const auto& quote = rows[*at].second;
  if (!quote || !quote->ticker || !quote->ticker->contract)
    throw velk::AssertionError("The quote row " + std::string(lookup) + " has no contract yet");
  const tws::Contract& c = *quote->ticker->contract;
  return {withoutChar(c.localSymbol.empty() ? c.symbol : c.localSymbol, ' '), c};
}

bool wildcardMatch(std::string_view pattern, std::string_view name) { return velk::globMatch(pattern, name); }

std::vector<std::tuple<tws::Contract, double, double>> contractsForPosition(
    const std::vector<tws::PortfolioItem>& portfolio, std::string_view sym, std::optional<double> qty) {
  const velk::Glob pattern(withoutChar(sym, '/'));
  std::vector<std::tuple<tws::Contract, double, double>> out;
  for (const auto& item : portfolio) {
    if (!pattern.matches(withoutChar(item.contract.localSymbol, ' '))) continue;
    double quantity = item.position;
    if (qty && std::fabs(*qty) < std::fabs(item.position))
      quantity = std::copysign(std::fabs(*qty), item.position);
    out.emplace_back(item.contract, quantity, item.marketPrice);
  }
  return out;
}

const std::map<int, tws::Position>& positionsDB(const tws::IB& ib, const std::string& accountId) {
  static const std::map<int, tws::Position> none;
  auto it = ib.wrapper.positions.find(accountId);
  return it == ib.wrapper.positions.end() ? none : it->second;
}

double quantityForContract(const std::map<int, tws::Position>& positions, const tws::Contract& contract) {
  auto it = positions.find(contract.conId);
  return it == positions.end() ? 0.0 : it->second.position;
}

double averagePriceForContract(const std::map<int, tws::Position>& positions, const tws::Contract& contract) {
  std::vector<int> ids;
  for (const auto& l : contract.comboLegs) ids.push_back(l.conId);
  if (ids.empty()) ids.push_back(contract.conId);
  double cost = 0.0;
  for (int id : ids) {
    auto it = positions.find(id);
    if (it == positions.end()) return 0.0;
    cost += it->second.avgCost;
  }
  return cost;
}

velk::Value multiplier(const ContractQualifier& contracts, const tws::Contract& contract) {
  std::string text = contract.multiplier;
  if (contract.isBag()) {
    if (contract.comboLegs.empty()) throw velk::KeyError("0");
    auto leg = contracts.get(contract.comboLegs.front().conId);
    if (!leg) throw velk::KeyError(std::to_string(contract.comboLegs.front().conId));
    text = leg->multiplier;
  }
  if (text.empty()) return velk::Value(1);
  // An infinite or not-a-number multiplier would turn every cost into one.
  const std::optional<double> read = velk::readPyFloat(text);
  if (!read || std::isnan(*read) || std::isinf(*read))
    throw velk::ValueError("could not convert string to float: " + tws::pyRepr(text));
  const double x = *read;
  if (x == std::trunc(x) && std::fabs(x) < 9e18) return velk::Value(static_cast<int64_t>(x));
  return velk::Value(x);
}

std::string nameForContract(const ContractQualifier& contracts, const tws::Contract& contract) {
  return app::nameForContract(contract, &contracts);
}

}  // namespace app
