// Estimate of the regulatory and clearing fees of a US option order: SEC fee
// and TAF on the legs sold, ORF and OCC on every contract, with a text report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalis {

// One leg: (contract count, price per share in dollars).
using FeeLeg = std::pair<int64_t, double>;
using FeeLegs = std::vector<FeeLeg>;

// The transposed legs: all counts, then all prices; empty when there are no legs.
struct FeeLegColumns {
  std::vector<int64_t> counts;
  std::vector<double> prices;
  bool empty() const { return counts.empty(); }
};

struct OptionFees {
  double rate_sec = 2.78e-05;  // dollars per dollar of sale value
  double rate_taf = 0.00279;   // dollars per contract sold
  double rate_orf = 0.02685;   // dollars per contract bought or sold
  double rate_occ = 0.02;      // dollars per contract bought or sold
  std::optional<FeeLegs> legs_buy;
  std::optional<FeeLegs> legs_sell;

  static OptionFees legsTwo(int64_t count, double buy, double sell);
  static OptionFees legsFour(int64_t count, double buy1, double sell1, double buy2, double sell2);

  FeeLegColumns buys() const;
  FeeLegColumns sells() const;
  int64_t abuys() const;
  int64_t asells() const;
  int64_t contracts() const;
  double buyPrice() const;
  double sellPrice() const;
  double netPrice() const;
  double sec() const;
  double taf() const;
  double orf() const;
  double occ() const;
  double total() const;

  // Sum of price x 100 over one leg list (one contract of each leg).
  static double priceOf(const FeeLegs& legs);
  template <class F>
  static double mathPerLeg(const FeeLegs& legs, F evalUsing) {
    double sum = 0;
    for (const auto& leg : legs) sum += evalUsing(leg);
    return sum;
  }

  std::string str() const;  // the nine-line fee report

  friend bool operator==(const OptionFees&, const OptionFees&) = default;
};

// Money text: "$1,234.50", "-$500.00".
std::string mn(double val);

}  // namespace orvalis
