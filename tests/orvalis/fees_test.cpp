#include "orvalis/fees.h"

#include <gtest/gtest.h>

#include <cmath>

using orvalis::FeeLegs;
using orvalis::mn;
using orvalis::OptionFees;

namespace {

OptionFees sellOnly(FeeLegs legs) {
  OptionFees f;
  f.legs_buy = FeeLegs{};
  f.legs_sell = std::move(legs);
  return f;
}

}  // namespace

TEST(OptionFees, TwoLegSpreadFiguresAndReport) {
  auto f = OptionFees::legsTwo(10, 1.00, 1.50);
  EXPECT_NEAR(f.sec(), 0.0417, 1e-12);
  EXPECT_NEAR(f.taf(), 0.0279, 1e-12);
  EXPECT_NEAR(f.orf(), 0.537, 1e-12);
  EXPECT_NEAR(f.occ(), 0.40, 1e-12);
  EXPECT_NEAR(f.total(), 1.0066, 1e-12);
  EXPECT_DOUBLE_EQ(f.buyPrice(), 1000);
  EXPECT_DOUBLE_EQ(f.sellPrice(), 1500);
  EXPECT_DOUBLE_EQ(f.netPrice(), -500);
  EXPECT_EQ(f.str(),
            "BUY 10; SELL 10; TOTAL 20\nSelling: $1,500.00\nBuying:  $1,000.00\nNet:     -$500.00\n"
            "SEC: $0.04\nTAF: $0.03\nORF: $0.54\nOCC: $0.40\nTotal estimate: $1.01");
}

TEST(OptionFees, FourLegsPayFloorsPerLeg) {
  auto f = OptionFees::legsFour(1, 1.00, 2.00, 1.00, 2.00);
  EXPECT_EQ(f.abuys(), 2);
  EXPECT_EQ(f.asells(), 2);
  EXPECT_DOUBLE_EQ(f.buyPrice(), 200);
  EXPECT_DOUBLE_EQ(f.sellPrice(), 400);
  EXPECT_DOUBLE_EQ(f.netPrice(), -200);
  EXPECT_NEAR(f.sec(), 0.02, 1e-12);
  EXPECT_NEAR(f.taf(), 0.02, 1e-12);
  EXPECT_NEAR(f.orf(), 0.1074, 1e-12);
  EXPECT_NEAR(f.occ(), 0.08, 1e-12);
  auto b = f.buys();
  EXPECT_EQ(b.counts, (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(b.prices, (std::vector<double>{1.0, 1.0}));
}

TEST(OptionFees, FloorsAndCapsApplyToEachLeg) {
  struct Case {
    int64_t count;
    double price;
    double sec, taf, occ;
  } cases[] = {
      {1, 1.00, 0.01, 0.01, 0.02},       // both raised to the floor
      {1, 0.0, 0.01, 0.01, 0.02},        // a free leg still pays the SEC floor
      {0, 1.0, 0.01, 0.01, 0.0},         // no contracts: TAF floor, no OCC
      {2132, 0.0, 0.01, 5.94828, 42.64},
      {2133, 0.0, 0.01, 5.95, 42.66},    // TAF cap
      {2750, 0.0, 0.01, 5.95, 55.0},     // OCC cap
      {9000, 0.0, 0.01, 5.95, 55.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    auto f = sellOnly({{c.count, c.price}});
    EXPECT_NEAR(f.sec(), c.sec, 1e-9);
    EXPECT_NEAR(f.taf(), c.taf, 1e-9);
    EXPECT_NEAR(f.occ(), c.occ, 1e-9);
  }
  auto big = OptionFees::legsTwo(3000, 0.05, 0.10);
  EXPECT_NEAR(big.sec(), 0.834, 1e-9);
  EXPECT_NEAR(big.taf(), 5.95, 1e-12);
  EXPECT_NEAR(big.orf(), 161.1, 1e-9);
  EXPECT_NEAR(big.occ(), 110.0, 1e-12);
  EXPECT_NEAR(big.total(), 277.884, 1e-9);
}

TEST(OptionFees, NaNAmountsKeepTheConstant) {
  auto f = sellOnly({{1, std::nan("")}});
  EXPECT_DOUBLE_EQ(f.sec(), 0.01);
}

TEST(OptionFees, EmptyListsAndMissingLists) {
  OptionFees empty;
  empty.legs_buy = FeeLegs{};
  empty.legs_sell = FeeLegs{};
  EXPECT_EQ(empty.total(), 0.0);
  EXPECT_TRUE(empty.buys().empty());
  EXPECT_EQ(empty.str(),
            "BUY 0; SELL 0; TOTAL 0\nSelling: $0.00\nBuying:  $0.00\nNet:     $0.00\nSEC: $0.00\nTAF: $0.00\n"
            "ORF: $0.00\nOCC: $0.00\nTotal estimate: $0.00");
  OptionFees missing;
  EXPECT_THROW(missing.sec(), std::invalid_argument);
  EXPECT_THROW(missing.abuys(), std::invalid_argument);
  missing.legs_buy = FeeLegs{{1, 1.0}};
  EXPECT_EQ(missing.abuys(), 1);
  EXPECT_THROW(missing.total(), std::invalid_argument);
}

TEST(OptionFees, MoneyText) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1234.5, "$1,234.50"}, {-500, "-$500.00"}, {-0.001, "-$0.00"},
               {1234567.891, "$1,234,567.89"}, {0, "$0.00"}, {2.675, "$2.67"}};
  for (const auto& c : cases) EXPECT_EQ(mn(c.v), c.text) << c.v;
}
