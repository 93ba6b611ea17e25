// Symbol text to broker contract: every form, the futures forms with their
// table look-ups and month codes, and the errors of bad input.
#include <gtest/gtest.h>

#include <string>

#include "app/contracts/helpers.h"
#include "velk/log.h"

namespace {

const app::SymbolDefaults kMarch2026{"202603", 2026, 3};

std::string read(const std::string& text, const app::SymbolDefaults& d = kMarch2026) {
  return app::contractForName(text, "SMART", "USD", d).repr();
}

struct Case {
  const char* text;
  const char* contract;
};

const Case kForms[] = {
    {"123", "Stock(symbol='123', exchange='SMART', currency='USD')"},
    {"1234", "Contract(conId=1234)"},
    {"S:1234", "Stock(symbol='1234', exchange='SMART', currency='USD')"},
    {"K:7", "Contract(conId=7)"},
    {"xyz", "Stock(symbol='XYZ', exchange='SMART', currency='USD')"},
    {"", "Stock(exchange='SMART', currency='USD')"},
    {"c:btc", "Crypto(symbol='BTC', exchange='PAXOS', currency='USD')"},
    {"W:XYZ", "Warrant(symbol='XYZ', right='C', exchange='SMART', currency='USD')"},
    {"B:XS0000000000", "Bond(symbol='XS0000000000', exchange='SMART', currency='USD')"},
    {"I:VIX", "Index(symbol='VIX')"},
    {"F:EURUSD", "Forex('EURUSD', exchange='IDEALPRO')"},
    {"CFD:XYZ", "CFD(symbol='XYZ')"},
    {"XYZ250117P00042500",
     "Option(symbol='XYZ', lastTradeDateOrContractMonth='20250117', strike=42.5, right='P', exchange='SMART', "
     "currency='USD', tradingClass='XYZ')"},
    {"/ES", "Future(symbol='ES', lastTradeDateOrContractMonth='202603', exchange='CME', currency='USD')"},
    {",ES", "Future(symbol='ES', lastTradeDateOrContractMonth='202603', exchange='CME', currency='USD')"},
    {"/esz5", "Future(symbol='ES', lastTradeDateOrContractMonth='202512', exchange='CME', currency='USD')"},
    {"/VX",
     "Future(symbol='VIX', lastTradeDateOrContractMonth='202603', exchange='CFE', currency='USD', tradingClass='VX')"},
    {"/VIX", "Future(symbol='VIX', lastTradeDateOrContractMonth='202603', exchange='CFE', currency='USD')"},
    {"/VX07",
     "Future(symbol='VIX', lastTradeDateOrContractMonth='202603', exchange='CFE', currency='USD', "
     "tradingClass='VX07')"},
    {"/VX07F6",
     "Future(symbol='VIX', lastTradeDateOrContractMonth='202601', exchange='CFE', currency='USD', "
     "tradingClass='VX07')"},
    {"/FDAX", "Future(symbol='DAX', lastTradeDateOrContractMonth='202603', exchange='EUREX', currency='USD')"},
    {"/SPXDIVANZ5",
     "Future(symbol='SPXDIVAN', lastTradeDateOrContractMonth='202512', exchange='CME', currency='USD')"},
    {"/EU3Z5", "Future(symbol='EU3', lastTradeDateOrContractMonth='202512', exchange='EUREX', currency='USD')"},
    {"/J7Z5", "Future(symbol='J7', lastTradeDateOrContractMonth='202512', exchange='CME', currency='USD')"},
    {"/ESZ5C6000", "FuturesOption(exchange='CME', localSymbol='ESZ5 C6000', tradingClass='ES')"},
    {"/ESZ5P590-EW", "FuturesOption(exchange='CME', localSymbol='ESZ5 P590', tradingClass='EW')"},
    {"/ECESZ5C5000", "FuturesOption(exchange='CME', localSymbol='ECESZ5 C5000', tradingClass='ECES')"},
    {"/ES251219C06000000",
     "FuturesOption(symbol='ES', lastTradeDateOrContractMonth='20251219', strike=6000.0, right='C', exchange='CME', "
     "currency='USD')"},
    {"/ESZ5251219C06000000-ES",
     "FuturesOption(symbol='ES', lastTradeDateOrContractMonth='20251219', strike=6000.0, right='C', exchange='CME', "
     "currency='USD', tradingClass='ES')"},
};

TEST(ContractForName, EveryForm) {
  for (const auto& c : kForms) EXPECT_EQ(read(c.text), c.contract) << c.text;
}

TEST(ContractForName, ExchangeAndCurrencyReachTheFormsThatTakeThem) {
  app::SymbolDefaults d = kMarch2026;
  EXPECT_EQ(app::contractForName("s:7203", "TSEJ", "JPY", d).repr(),
            "Stock(symbol='7203', exchange='TSEJ', currency='JPY')");
  EXPECT_EQ(app::contractForName("/FDAX", "IGNORED", "EUR", d).repr(),
            "Future(symbol='DAX', lastTradeDateOrContractMonth='202603', exchange='EUREX', currency='EUR')");
  EXPECT_EQ(app::contractForName("I:DAX", "EUREX", "EUR", d).repr(), "Index(symbol='DAX')");
}

TEST(ContractForName, MonthCodesFallInTheCurrentDecade) {
  const std::pair<int, const char*> rows[] = {{2020, "202512"}, {2029, "202512"}, {2030, "203512"}, {2039, "203512"}};
  for (auto [year, month] : rows) {
    app::SymbolDefaults d{"202603", year, 1};
    EXPECT_EQ(app::contractForName("/ESZ5", "SMART", "USD", d).lastTradeDateOrContractMonth, month) << year;
  }
  EXPECT_EQ(app::convert_futures_code("H0", 2029), "202003");
  EXPECT_EQ(app::convert_futures_code("f3", 2026), "202301");
  for (const char* bad : {"Z", "Z55", "ZZ", ""}) {
    try {
      app::convert_futures_code(bad, 2026);
      ADD_FAILURE() << bad;
    } catch (const app::SymbolError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Futures codes are two characters like F3 for January 2023, but we got: " + std::string(bad));
    }
  }
  EXPECT_THROW(app::convert_futures_code("I5", 2026), app::SymbolError);
}

TEST(ContractForName, YieldFuturesDefaultToTheCurrentMonth) {
  app::SymbolDefaults may{"202606", 2026, 5};
  EXPECT_EQ(app::contractForName("/10Y", "SMART", "USD", may).lastTradeDateOrContractMonth, "202605");
  EXPECT_EQ(app::contractForName("/10YM6", "SMART", "USD", may).lastTradeDateOrContractMonth, "202605");
  EXPECT_EQ(app::contractForName("/10YN6", "SMART", "USD", may).lastTradeDateOrContractMonth, "202607");
  EXPECT_EQ(app::contractForName("/ES", "SMART", "USD", may).lastTradeDateOrContractMonth, "202606");
}

TEST(ContractForName, ErrorTexts) {
  const Case rows[] = {
      {"CFD:ABCDEFGHIJKLM", "Invalid option format right: E in CFD:ABCDEFGHIJKLM"},
      {"XYZ250117X00042500", "Invalid option format right: X in XYZ250117X00042500"},
      {"Q:X", "Invalid contract type requested: Q"},
      {"/ABCDEFGHIJKLMN", "Unknown future mapping requested: ABCDEFGHIJKLMN"},
      {"/EU3", "Unknown future mapping requested: E"},
      {"/J7", "Unknown future mapping requested: "},
      {"/es12", "Unknown future mapping requested: ES12"},
  };
  for (const auto& r : rows) {
    try {
      read(r.text);
      ADD_FAILURE() << r.text << " was read";
    } catch (const app::SymbolError& e) {
      EXPECT_EQ(std::string(e.what()), r.contract) << r.text;
    }
  }
}

TEST(ContractForName, UnknownFuturesAndTypesAreLogged) {
  velk::log::Capture capture(velk::log::ERROR);
  EXPECT_THROW(read("/NOPE"), app::SymbolError);
  EXPECT_THROW(read("Q:X"), app::SymbolError);
  ASSERT_EQ(capture.texts().size(), 2u);
  EXPECT_EQ(capture.texts()[0], "ERROR|[NOPE] Symbol not in our futures database mapping!\n");
  EXPECT_EQ(capture.texts()[1], "ERROR|Invalid contract type: Q\n");
}

TEST(ContractForName, MalformedTextFailsWithoutCrashing) {
  const char* bad[] = {"A:B:C", "/", "/5", "K:abc", "K:99999999999999", "F:EUR", "/ES-A-B251219C06000000",
                       "/XX251219C06000000", "/ZZZZZZZZZZ", "XYZ2501170C0004X500", "/-251219C06000000",
                       "99999999999999999999"};
  for (const char* text : bad) EXPECT_ANY_THROW(read(text)) << text;
  for (const std::string& text : {std::string(10000, 'A'), "/" + std::string(10000, '9'), std::string("Zürich"),
                                  std::string("\xff\xfe:\x80"), "/" + std::string(12, '\xc3')}) {
    try {
      read(text);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
