// Contract to symbol text (and back), spreads with and without a leg cache,
// contract descriptors and empty records by kind name.
#include <gtest/gtest.h>

#include <map>

#include "app/contracts/helpers.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

tws::Contract withLocal(tws::Contract c, std::string local, int conId = 0) {
  c.localSymbol = std::move(local);
  c.conId = conId;
  return c;
}

tws::Contract fop(double strike, std::string expiry = "20241220", std::string tradingClass = "ES") {
  tws::Contract c = tws::FuturesOption("ES", std::move(expiry), strike, "C", "CME");
  c.tradingClass = std::move(tradingClass);
  return c;
}

class MapCache : public app::LegCache {
 public:
  std::map<int, tws::Contract> byId;
  bool empty() const override { return byId.empty(); }
  std::optional<tws::Contract> get(int conId) const override {
    auto it = byId.find(conId);
    if (it == byId.end()) return std::nullopt;
    return it->second;
  }
};

TEST(NameForContract, EveryKind) {
  tws::Contract plainOpt;
  plainOpt.secType = "OPT";
  plainOpt.localSymbol = "X 1";
  tws::Contract plainEc;
  plainEc.secType = "EC";
  plainEc.symbol = "ES";
  plainEc.lastTradeDateOrContractMonth = "20241220";
  plainEc.right = "P";
  plainEc.strike = 1;
  tws::Contract bond = tws::Bond();
  tws::Contract cfd = tws::CFD("XYZ");
  const std::pair<tws::Contract, const char*> rows[] = {
      {withLocal(tws::Option("AAPL", "20241220", 150, "C"), "AAPL  241220C00150000"), "AAPL241220C00150000"},
      {tws::Option("AAPL"), ""},
      {plainOpt, "X1"},
      {fop(5000), "/ES241220C05000000-ES"},
      {fop(4212.5), "/ES241220C04212500-ES"},
      {fop(123456.789), "/ES241220C123456789-ES"},
      {fop(5000, "202412", ""), "/ES2412C05000000-"},
      {plainEc, "/ES241220P00001000-"},
      {withLocal(tws::Future("ES"), "ES Z4"), "/ES Z4"},
      {withLocal(tws::Stock("BRK B"), "BRK B"), "BRK B"},
      {tws::Stock("XYZ"), ""},
      {withLocal(tws::Index("SPX"), "SPX"), "I:SPX"},
      {withLocal(tws::Forex("EURUSD"), "EUR.USD"), "F:EUR.USD"},
      {withLocal(tws::Crypto("BTC"), "BTC.USD"), "C:BTC.USD"},
      {bond, "B:0"},
      {withLocal(tws::Bond(), "", 42), "B:42"},
      {cfd, "CFD:XYZ"},
      {withLocal(tws::Warrant(), "XYZ 26C"), "W:XYZ 26C"},
      {tws::Bag(), ""},
  };
  for (const auto& [contract, name] : rows) EXPECT_EQ(app::nameForContract(contract), name) << contract.repr();
}

// Commodities, funds, continuous futures and plain contracts have no name
// form of their own: they are named by their lookup key (local symbol without
// blanks, else symbol), else their contract id. Only a contract with none of
// them has no name.
TEST(NameForContract, OtherKindsAreNamedByTheirLookupKey) {
  tws::Contract plain;
  plain.secType = "STK";
  plain.symbol = "XYZ";
  tws::Contract plainById;
  plainById.conId = 8314;
  const std::pair<tws::Contract, const char*> rows[] = {
      {tws::ContFuture("ES"), "ES"},
      {withLocal(tws::ContFuture("ES"), "ES Z4"), "ESZ4"},
      {tws::Commodity("XAUUSD"), "XAUUSD"},
      {withLocal(tws::Commodity("XAUUSD"), "XAUUSD", 69067924), "XAUUSD"},
      {withLocal(tws::MutualFund(), "VFIAX"), "VFIAX"},
      {withLocal(tws::MutualFund(), "", 12087792), "12087792"},
      {plain, "XYZ"},
      {plainById, "8314"},
  };
  for (const auto& [contract, name] : rows) EXPECT_EQ(app::nameForContract(contract), name) << contract.repr();
  for (const auto& c : {tws::MutualFund(), tws::Contract()}) {
    try {
      app::nameForContract(c);
      ADD_FAILURE() << c.repr();
    } catch (const velk::AssertionError& e) {
      EXPECT_EQ(std::string(e.what()).find("Unexpected contract for name creation? contract="), 0u) << e.what();
    }
  }
}

TEST(NameForContract, SpreadsNameTheirLegsFromTheCache) {
  tws::ComboLeg buy{.conId = 11, .ratio = 1, .action = "BUY"};
  tws::ComboLeg sell{.conId = 12, .ratio = 2, .action = "SELL"};
  tws::Contract spread = tws::Bag({buy, sell});
  MapCache cache;
  EXPECT_EQ(app::nameForContract(spread, &cache), "BUY 1 11 SELL 2 12");
  EXPECT_EQ(app::nameForContract(spread), "BUY 1 11 SELL 2 12");
  cache.byId[11] = withLocal(tws::Option("AAPL"), "AAPL  241220C00150000", 11);
  EXPECT_EQ(app::nameForContract(spread, &cache), "BUY 1 AAPL241220C00150000 SELL 2 12");
  cache.byId[12] = tws::ContFuture("ES");
  EXPECT_EQ(app::nameForContract(spread, &cache), "BUY 1 AAPL241220C00150000 SELL 2 ES");
}

TEST(NameForContract, WrittenTextsReadBack) {
  const app::SymbolDefaults d{"202603", 2026, 3};
  tws::Contract option = withLocal(tws::Option("AAPL", "20241220", 150, "C"), "AAPL  241220C00150000");
  auto back = app::contractForName(app::nameForContract(option), "SMART", "USD", d);
  EXPECT_EQ(back.kind, tws::ContractKind::Option);
  EXPECT_EQ(back.symbol, "AAPL");
  EXPECT_EQ(back.strike, 150.0);
  auto f = app::contractForName(app::nameForContract(fop(5000)), "SMART", "USD", d);
  EXPECT_EQ(f.kind, tws::ContractKind::FuturesOption);
  EXPECT_EQ(f.lastTradeDateOrContractMonth, "20241220");
  EXPECT_EQ(f.strike, 5000.0);
  EXPECT_EQ(f.tradingClass, "ES");
  auto w = app::contractForName(app::nameForContract(withLocal(tws::Warrant(), "XYZ")), "SMART", "USD", d);
  EXPECT_EQ(w.kind, tws::ContractKind::Warrant);
  EXPECT_EQ(w.symbol, "XYZ");
}

TEST(ContractDescriptor, SevenFields) {
  tws::Contract stock = tws::Stock("XYZ", "SMART", "USD");
  stock.secType = "STK";
  EXPECT_EQ(app::contractToSymbolDescriptor(stock), "STK--XYZ-NoDate-NoRight-NoStrike-NoTradingClass");
  stock.localSymbol = "XYZ";
  stock.tradingClass = "XYZ";
  EXPECT_EQ(app::contractToSymbolDescriptor(stock), "STK-XYZ-XYZ-NoDate-NoRight-NoStrike-XYZ");
  tws::Contract option = withLocal(tws::Option("AAPL", "20241220", 150, "C"), "AAPL  241220C00150000");
  option.tradingClass = "AAPL";
  EXPECT_EQ(app::contractToSymbolDescriptor(option), "OPT-AAPL  241220C00150000-AAPL-20241220-C-150.0-AAPL");
  option.strike = 152.5;
  EXPECT_NE(app::contractToSymbolDescriptor(option).find("-152.5-"), std::string::npos);
  tws::ComboLeg l{.conId = 1, .ratio = 1, .action = "BUY"};
  EXPECT_EQ(app::contractToSymbolDescriptor(tws::Bag({l})), app::contractToSymbolDescriptor(tws::Bag()));
}

TEST(ContractFromKindName, BuildsOnlyTheNamedKind) {
  auto s = app::contractFromTypeId("Stock", 42);
  EXPECT_EQ(s.kind, tws::ContractKind::Stock);
  EXPECT_EQ(s.conId, 42);
  EXPECT_EQ(s.symbol, "");
  EXPECT_EQ(app::contractFromSymbolDescriptor("FuturesOption", "ES").kind, tws::ContractKind::FuturesOption);
  EXPECT_EQ(app::contractFromSymbolDescriptor("FuturesOption", "ES").symbol, "ES");
  for (const char* bad : {"stock", "STK", "", "Contract"}) {
    try {
      app::contractFromTypeId(bad, 1);
      ADD_FAILURE() << bad;
    } catch (const velk::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unsupported contract type: ") + bad);
    }
  }
}

}  // namespace

namespace {

TEST(TickFields, ByRecordKind) {
  tws::Contract plainStk;
  plainStk.secType = "STK";
  const std::pair<tws::Contract, const char*> rows[] = {
      {tws::Stock("AAPL"), "233,295,294,104,106,236,595"},
      {tws::Future("ES"), "233,295,294,100,101,588"},
      {tws::Option("AAPL"), "233,295,294,100,101"},
      {tws::FuturesOption("ES"), "233,295,294,100,101"},
      {tws::Warrant(), "233,295,294,100,101"},
      {tws::Index("SPX"), "233,295,294"},
      {tws::Bag(), "233,295,294"},
      {tws::ContFuture("ES"), "233,295,294"},
      {plainStk, "233,295,294"},
  };
  for (const auto& [c, ticks] : rows) EXPECT_EQ(app::tickFieldsForContract(c), ticks) << c.repr();
}

TEST(OptionFields, OptionsGiveTheirColumnsOthersNulls) {
  using date::operator""_y;
  auto opt = app::parseContractOptionFields(tws::Option("AAPL", "20241220", 150, "C"));
  ASSERT_TRUE(opt);
  EXPECT_EQ(*opt, (app::OptionFields{2024_y / 12 / 20, 150.0, "C"}));
  auto war = tws::Warrant();
  war.lastTradeDateOrContractMonth = "2026-01-16";
  war.right = "P";
  ASSERT_TRUE(app::parseContractOptionFields(war));
  EXPECT_EQ(app::parseContractOptionFields(war)->date, orvalis::cal::Date{2026_y / 1 / 16});
  tws::Contract plainOpt;
  plainOpt.secType = "OPT";
  plainOpt.lastTradeDateOrContractMonth = "20241220";
  EXPECT_EQ(app::parseContractOptionFields(plainOpt), app::OptionFields{});
  EXPECT_EQ(app::parseContractOptionFields(tws::Stock("AAPL")), app::OptionFields{});
}

TEST(OptionFields, AnUnreadableExpiryLogsAndWritesNothing) {
  velk::log::Capture capture(velk::log::ERROR);
  for (const char* bad : {"", "soon", "20241332", "2024122"}) {
    EXPECT_EQ(app::parseContractOptionFields(tws::FuturesOption("ES", bad, 5000, "C")), std::nullopt) << bad;
  }
  ASSERT_EQ(capture.texts().size(), 4u);
  EXPECT_EQ(capture.texts()[0].find("ERROR|Row didn't have a good date? FuturesOption(symbol='ES'"), 0u);
}

}  // namespace
