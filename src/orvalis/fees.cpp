#include "orvalis/fees.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "velk/pytext.h"
#include "velk/value.h"

namespace orvalis {
namespace {

const FeeLegs& need(const std::optional<FeeLegs>& legs, const char* name) {
  if (!legs) throw std::invalid_argument(std::string("OptionFees: ") + name + " is not set");
  return *legs;
}

// Python's max(floor, x): keeps the constant when x is NaN.
double atLeast(double floor, double x) { return x > floor ? x : floor; }
// Python's min(cap, x): keeps the constant when x is NaN.
double atMost(double cap, double x) { return x < cap ? x : cap; }

FeeLegColumns columns(const FeeLegs& legs) {
  FeeLegColumns out;
  for (const auto& [count, price] : legs) {
    out.counts.push_back(count);
    out.prices.push_back(price);
  }
  return out;
}

int64_t countOf(const FeeLegs& legs) {
  int64_t n = 0;
  for (const auto& leg : legs) n += leg.first;
  return n;
}

double dollars(const FeeLegs& legs) {
  return OptionFees::mathPerLeg(legs, [](const FeeLeg& l) { return static_cast<double>(l.first) * l.second * 100; });
}

}  // namespace

OptionFees OptionFees::legsTwo(int64_t count, double buy, double sell) {
  OptionFees f;
  f.legs_buy = FeeLegs{{count, buy}};
  f.legs_sell = FeeLegs{{count, sell}};
  return f;
}

OptionFees OptionFees::legsFour(int64_t count, double buy1, double sell1, double buy2, double sell2) {
  OptionFees f;
  f.legs_buy = FeeLegs{{count, buy1}, {count, buy2}};
  f.legs_sell = FeeLegs{{count, sell1}, {count, sell2}};
  return f;
}

FeeLegColumns OptionFees::buys() const { return columns(need(legs_buy, "legs_buy")); }
FeeLegColumns OptionFees::sells() const { return columns(need(legs_sell, "legs_sell")); }
int64_t OptionFees::abuys() const { return countOf(need(legs_buy, "legs_buy")); }
int64_t OptionFees::asells() const { return countOf(need(legs_sell, "legs_sell")); }
int64_t OptionFees::contracts() const { return abuys() + asells(); }
double OptionFees::buyPrice() const { return dollars(need(legs_buy, "legs_buy")); }
double OptionFees::sellPrice() const { return dollars(need(legs_sell, "legs_sell")); }
double OptionFees::netPrice() const { return buyPrice() - sellPrice(); }

double OptionFees::priceOf(const FeeLegs& legs) {
  return mathPerLeg(legs, [](const FeeLeg& l) { return l.second * 100; });
}

double OptionFees::sec() const {
  return mathPerLeg(need(legs_sell, "legs_sell"), [this](const FeeLeg& l) {
    return atLeast(0.01, rate_sec * l.second * 100 * static_cast<double>(l.first));
  });
}

double OptionFees::taf() const {
  return mathPerLeg(need(legs_sell, "legs_sell"), [this](const FeeLeg& l) {
    return atMost(5.95, atLeast(0.01, rate_taf * static_cast<double>(l.first)));
  });
}

double OptionFees::orf() const { return rate_orf * static_cast<double>(contracts()); }

double OptionFees::occ() const {
  auto perLeg = [this](const FeeLeg& l) { return atMost(55.0, rate_occ * static_cast<double>(l.first)); };
  const auto& sell = need(legs_sell, "legs_sell");
  const auto& buy = need(legs_buy, "legs_buy");
  return mathPerLeg(sell, perLeg) + mathPerLeg(buy, perLeg);
}

double OptionFees::total() const { return sec() + taf() + orf() + occ(); }

std::string OptionFees::str() const {
  std::string s;
  s += "BUY " + std::to_string(abuys()) + "; SELL " + std::to_string(asells()) + "; TOTAL " +
       std::to_string(contracts());
  s += "\nSelling: " + mn(sellPrice());
  s += "\nBuying:  " + mn(buyPrice());
  s += "\nNet:     " + mn(netPrice());
  s += "\nSEC: " + mn(sec());
  s += "\nTAF: " + mn(taf());
  s += "\nORF: " + mn(orf());
  s += "\nOCC: " + mn(occ());
  s += "\nTotal estimate: " + mn(total());
  return s;
}

std::string mn(double val) {
  std::string s = "$" + velk::formatValue(velk::Value(val), ",.2f");
  if (s.rfind("$-", 0) == 0) s = "-$" + s.substr(2);
  return s;
}

}  // namespace orvalis
