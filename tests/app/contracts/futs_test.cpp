// The futures symbol table (rows, generated rows, trading-class aliases) and
// the contract specification table.
#include "app/contracts/futsexchanges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using app::FutureSymbol;

TEST(FutsExchange, HoldsWrittenGeneratedAndAliasKeys) {
  const auto& t = app::FUTS_EXCHANGE();
  EXPECT_EQ(t.size(), 522u);
  std::set<const FutureSymbol*> distinct;
  for (const auto& [key, record] : t.items()) distinct.insert(record);
  EXPECT_EQ(distinct.size(), 370u);  // aliases share their base row's record
  // Insertion order: first written row, first generated row, first alias.
  EXPECT_EQ(t.items()[0].first, "10Y");
  EXPECT_EQ(t.items()[359].first, "ECBTC");
  EXPECT_EQ(t.items()[370].first, "AW");
  EXPECT_EQ(t.items().back().first, "MUN");
}

TEST(FutsExchange, LookupsByKeyAliasAndWeek) {
  struct Row {
    const char* key;
    FutureSymbol want;
  };
  const Row rows[] = {
      {"VX", {"VIX", "CFE", "CBOE VOLATILITY INDEX", "VX", "USD", true}},
      {"VX07", {"VIX", "CFE", "CBOE VOLATILITY INDEX EXPIRATION WEEK 7", "VX07", "USD", false}},
      {"VX52", {"VIX", "CFE", "CBOE VOLATILITY INDEX EXPIRATION WEEK 52", "VX52", "USD", false}},
      {"ECBTC", {"ECBTC", "CME", "ECBTC", "ECBTC", "USD", false}},
      {"10Y", {"10Y", "CBOT", "10 YEAR MICRO TREASURY YIELD", "10Y", "USD", false}},
  };
  for (const auto& r : rows) EXPECT_EQ(app::FUTS_EXCHANGE().at(r.key), r.want) << r.key;

  const auto& t = app::FUTS_EXCHANGE();
  EXPECT_EQ(t.find("6E"), t.find("EUR"));
  EXPECT_EQ(t.at("6E").symbol, "EUR");
  EXPECT_EQ(t.at("6E").tradingClass, "6E");
  EXPECT_EQ(t.at("6E").exchange, "CME");
  EXPECT_EQ(t.at("XC").symbol, "YC");
  EXPECT_EQ(t.at("XC").exchange, "CBOT");
  EXPECT_EQ(t.find("6R"), t.find("RUR *"));
  EXPECT_EQ(t.at("KS200.EU").currency, "KRW");
  EXPECT_EQ(t.at("FESX").symbol, "ESTX50");
  EXPECT_EQ(t.at("FESX").currency, "EUR");
  EXPECT_TRUE(t.at("ES").hasOptions);
  EXPECT_FALSE(t.contains("FES"));  // ES's trading class is its key: no alias
  for (const char* missing : {"es", "VX53", "VX7", "VX00", "", "EUR "}) {
    EXPECT_EQ(t.find(missing), nullptr) << missing;
    EXPECT_THROW(t.at(missing), std::out_of_range) << missing;
  }
}

TEST(FutsExchange, ColumnCountsOfTheShippedRows) {
  size_t options = 0, nonUsd = 0;
  std::set<const FutureSymbol*> seen;
  for (const auto& [key, record] : app::FUTS_EXCHANGE().items()) {
    if (!seen.insert(record).second) continue;
    options += record->hasOptions;
    nonUsd += record->currency != "USD";
  }
  EXPECT_EQ(options, 126u);
  EXPECT_EQ(nonUsd, 113u);
}

TEST(FutsExchange, ATradingClassThatIsAKeyStopsTheLoad) {
  std::vector<std::pair<std::string, FutureSymbol>> rows{
      {"ES", {"ES", "CME", "", "ES", "USD", true}},
      {"MES", {"MES", "CME", "", "ES", "USD", true}},
      {"AUD", {"AUD", "CME", "", "6A", "USD", true}},
  };
  try {
    app::buildFuturesTable(rows);
    FAIL() << "no clash reported";
  } catch (const app::FuturesTableError& e) {
    EXPECT_STREQ(e.what(), "Trading Class and Futures Symbols have conflicting names: ES");
  }
  // Without the clash the later row of a shared class owns the alias.
  rows = {{"A1", {"A1", "CME", "", "SHARED", "USD", false}}, {"A2", {"A2", "CME", "", "SHARED", "USD", false}}};
  auto t = app::buildFuturesTable(rows);
  EXPECT_EQ(t.at("SHARED").symbol, "A2");
  EXPECT_EQ(t.size(), 2u + 11u + 1u);
}

TEST(FutsExchange, RecordText) {
  EXPECT_EQ(app::toString(app::FUTS_EXCHANGE().at("ECBTC")),
            "FutureSymbol(symbol='ECBTC', exchange='CME', name='ECBTC', tradingClass='ECBTC', currency='USD', "
            "hasOptions=False)");
}

TEST(FutsTickDetail, ShippedRecords) {
  const auto* es = app::findTickDetail("ES");
  ASSERT_NE(es, nullptr);
  EXPECT_EQ(es->name, "E-Mini S&P 500");
  EXPECT_EQ(es->tick.toString(), "0.25");
  EXPECT_EQ(es->decimals, 2);
  EXPECT_EQ(es->valuePerTick, "$12.5");
  for (const char* missing : {"es", "CL", "EUR"}) EXPECT_EQ(app::findTickDetail(missing), nullptr) << missing;
  EXPECT_EQ(app::findTickDetail("MYM")->valuePerTick, "$0.5");
  EXPECT_EQ(app::findTickDetail("FDXS")->valuePerTick, "€1");
  EXPECT_EQ(app::findTickDetail("6J")->decimals, 7);
  EXPECT_EQ(app::findTickDetail("6J")->tick.toString(), "5E-7");
  EXPECT_EQ(app::findTickDetail("CLT")->decimals, 0);
  EXPECT_EQ(app::findTickDetail("BTC")->decimals, 0);
  EXPECT_EQ(app::findTickDetail("RF")->valuePerTick, "CHF12.5");
  EXPECT_EQ(app::findTickDetail("ZT")->decimals, 8);
  // The outright tick of the euro future is the exchange's current half pip, not the older full pip.
  ASSERT_NE(app::findTickDetail("6E"), nullptr);
  EXPECT_EQ(app::findTickDetail("6E")->decimals, 5);
  EXPECT_EQ(app::findTickDetail("6E")->valuePerTick, "$6.25");
}

TEST(FutsTickDetail, EveryCodeIsListedOnceAndKeysMatchSymbols) {
  std::set<std::string> codes;
  for (const auto& [code, detail] : app::FUTS_TICK_DETAIL()) {
    EXPECT_EQ(code, detail.symbol);
    EXPECT_EQ(detail.decimals, app::tickDecimals(detail.tick)) << code;
    EXPECT_FALSE(detail.months.empty()) << code;
    codes.insert(code);
  }
  for (const auto& [code, exchange] : app::unsourcedTickDetail()) {
    EXPECT_FALSE(exchange.empty());
    EXPECT_TRUE(codes.insert(code).second) << code << " is both loaded and unsourced";
  }
  EXPECT_EQ(codes.size(), 150u);
  // A product whose specification is not sourced is listed, not loaded.
  const auto& missing = app::unsourcedTickDetail();
  EXPECT_NE(std::find(missing.begin(), missing.end(), std::pair<std::string, std::string>{"FGBL", "EUREX"}),
            missing.end());
  EXPECT_EQ(app::findTickDetail("FGBL"), nullptr);
}

TEST(FutsTickDetail, TickDecimalsFollowTheWrittenForm) {
  const std::pair<const char*, int> rows[] = {{"0.00005", 5}, {"0.25", 2}, {"1", 0}, {"5", 0},
                                              {"0.00390625", 8}, {"5E-7", 7}, {"1E-7", 7}, {"0.0025", 4}};
  for (auto [text, decimals] : rows) {
    auto d = app::makeFutureDetail("X", "CME", "", "", "", text, "");
    EXPECT_EQ(d.decimals, decimals) << text;
  }
  EXPECT_THROW(app::makeFutureDetail("X", "CME", "", "", "", "abc", ""), app::FuturesTableError);
  EXPECT_THROW(app::makeFutureDetail("X", "CME", "", "", "", "", ""), app::FuturesTableError);
}

// The compiled-in rows are those of the data files.
TEST(FutsTables, CompiledRowsMatchTheDataFiles) {
  std::string cmd = std::string("/usr/bin/python3 ") + KORVANE_SOURCE_DIR +
                    "/tools/futs-tables/tables_to_cpp.py --check --root " + KORVANE_SOURCE_DIR;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

namespace {

// The table generators' own tests, on saved pages (no network).
TEST(FutsTables, GeneratorsReadSavedPages) {
  std::string cmd = std::string("cd ") + KORVANE_SOURCE_DIR +
                    "/tools/futs-tables && PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -q test_futs_tables 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
