// Quote lookup keys: text keys of single contracts, leg keys of bags, and
// the memo that fixes the first key of each contract.
#include <gtest/gtest.h>

#include "app/contracts/helpers.h"
#include "velk/log.h"

namespace {

using app::LegKey;
using app::LookupKey;

tws::Contract qualified(tws::Contract c, int conId) {
  c.conId = conId;
  return c;
}

tws::Contract bag(std::vector<tws::ComboLeg> legs, std::string symbol = "SPY") {
  tws::Contract b = tws::Bag(std::move(legs));
  b.symbol = std::move(symbol);
  return b;
}

tws::ComboLeg leg(int ratio, std::string action, int conId) {
  tws::ComboLeg l;
  l.ratio = ratio;
  l.action = std::move(action);
  l.conId = conId;
  return l;
}

TEST(LookupKey, TextKeysOfSingleContracts) {
  struct Row {
    tws::Contract contract;
    const char* key;
  };
  tws::Contract option = qualified(tws::Option("IWM", "20250117", 500, "C", "SMART"), 9001);
  option.localSymbol = "IWM   250117C00500000";
  tws::Contract blanksOnly = qualified(tws::Stock("XYZ"), 9002);
  blanksOnly.localSymbol = "   ";
  tws::Contract tabbed = qualified(tws::Stock("XYZ"), 9003);
  tabbed.localSymbol = "A\tB C";
  tws::Contract fakeBag = qualified(tws::Contract{}, 9004);
  fakeBag.secType = "BAG";
  fakeBag.symbol = "NOTABAG";
  const Row rows[] = {
      {option, "IWM250117C00500000"},
      {blanksOnly, ""},
      {tabbed, "A\tBC"},
      {qualified(tws::Stock("AAPL"), 9005), "AAPL"},
      {qualified(tws::Stock("BRK B"), 9006), "BRK B"},
      {fakeBag, "NOTABAG"},
  };
  for (const auto& r : rows) {
    const LookupKey* k = app::lookupKey(r.contract);
    ASSERT_NE(k, nullptr) << r.key;
    EXPECT_EQ(*k, LookupKey{std::string(r.key)}) << r.key;
  }
}

TEST(LookupKey, BagKeysAreTheSortedLegs) {
  const LookupKey want{std::vector<LegKey>{{1, "BUY", 9}, {1, "SELL", 5}, {2, "BUY", 1}}};
  auto a = app::lookupKey(bag({leg(1, "SELL", 5), leg(1, "BUY", 9), leg(2, "BUY", 1)}));
  auto b = app::lookupKey(bag({leg(2, "BUY", 1), leg(1, "BUY", 9), leg(1, "SELL", 5)}, "OTHER"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, want);
  EXPECT_EQ(*b, want);
  EXPECT_EQ(app::LookupKeyHash{}(*a), app::LookupKeyHash{}(*b));
  EXPECT_EQ(*app::lookupKey(bag({})), LookupKey{std::vector<LegKey>{}});
  EXPECT_NE(LookupKey{std::string("")}, LookupKey{std::vector<LegKey>{}});
}

TEST(LookupKey, FirstKeyOfAContractStands) {
  tws::Contract first = qualified(tws::Future("ES", "202603", "CME"), 7001);
  first.localSymbol = "ESH6";
  tws::Contract later = first;
  later.localSymbol = "CHANGED";
  const LookupKey* k1 = app::lookupKey(first);
  const LookupKey* k2 = app::lookupKey(later);
  EXPECT_EQ(k1, k2);
  EXPECT_EQ(*k2, LookupKey{std::string("ESH6")});
}

TEST(LookupKey, AContractWithoutNamesIsAbsentAndLoggedOnce) {
  velk::log::Capture capture(velk::log::ERROR);
  tws::Contract nameless = qualified(tws::Stock(), 7101);
  EXPECT_EQ(app::lookupKey(nameless), nullptr);
  EXPECT_EQ(app::lookupKey(nameless), nullptr);
  ASSERT_EQ(capture.texts().size(), 1u);
  EXPECT_NE(capture.texts()[0].find("Your contract doesn't have a symbol? Bad contract: Stock("), std::string::npos);
}

TEST(LookupKey, UnqualifiedSingleContractsAreRefused) {
  EXPECT_THROW(app::lookupKey(tws::Stock("AAPL")), tws::ContractError);
  // Nothing was stored: once qualified it is keyed normally.
  EXPECT_EQ(*app::lookupKey(qualified(tws::Stock("AAPL"), 7201)), LookupKey{std::string("AAPL")});
}

}  // namespace
