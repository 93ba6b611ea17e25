#include "orvalis/buylang.h"

#include <gtest/gtest.h>

#include "orvalis/fees.h"
#include "orvalis/parse_error.h"

using orvalis::OLang;
using orvalis::Order;
using orvalis::OrderRequest;
using orvalis::OrderSymbolError;
using orvalis::ParseError;
using orvalis::Side;

namespace {

struct Leg {
  Side side;
  int64_t qty;
  const char* symbol;
};

std::string legsText(const OrderRequest& r) {
  std::string s;
  for (const auto& o : r.orders)
    s += std::string(orvalis::sideName(o.side)) + " " + std::to_string(o.multiplier) + " " + o.symbol + "; ";
  return s;
}

std::string legsText(const std::vector<Leg>& legs) {
  std::string s;
  for (const auto& l : legs)
    s += std::string(orvalis::sideName(l.side)) + " " + std::to_string(l.qty) + " " + l.symbol + "; ";
  return s;
}

}  // namespace

TEST(OLang, ReadsInstrumentsAndSpreads) {
  struct Case {
    const char* text;
    std::vector<Leg> legs;
  } cases[] = {
      {"AAPL", {{Side::UNSET, 1, "AAPL"}}},
      {"  AAPL  ", {{Side::UNSET, 1, "AAPL"}}},
      {"AAPL # the stock", {{Side::UNSET, 1, "AAPL"}}},
      {"aapl", {{Side::UNSET, 1, "AAPL"}}},
      {"brk_b", {{Side::UNSET, 1, "BRK B"}}},
      {"'brk_b'", {{Side::UNSET, 1, "BRK_B"}}},
      {"/MES210604C04200000", {{Side::UNSET, 1, "/MES210604C04200000"}}},
      {"AAPL240119C00150000-EW3", {{Side::UNSET, 1, "AAPL240119C00150000-EW3"}}},
      {"CRYPTO:BTC", {{Side::UNSET, 1, "CRYPTO:BTC"}}},
      {"I:TICK-NYSE", {{Side::UNSET, 1, "I:TICK-NYSE"}}},
      {"buy 1 X sell 1 Y", {{Side::BUY, 1, "X"}, {Side::SELL, 1, "Y"}}},
      {"sell 2 X buy 1 Y buy 1 Z", {{Side::SELL, 2, "X"}, {Side::BUY, 1, "Y"}, {Side::BUY, 1, "Z"}}},
      {"BUY AAPL", {{Side::BUY, 1, "AAPL"}}},
      {"buy to open 3 X sell to close 1 Y", {{Side::BTO, 3, "X"}, {Side::STC, 1, "Y"}}},
      {"Buy To Open 3 X", {{Side::BTO, 3, "X"}}},
      {"sto 1 X btc 2 Y", {{Side::STO, 1, "X"}, {Side::BTC, 2, "Y"}}},
      {"buy 2AAPL", {{Side::BUY, 2, "AAPL"}}},
      {"buy 1 2330", {{Side::BUY, 1, "2330"}}},
      {"buy 1 BTC", {{Side::BUY, 1, "BTC"}}},
      {"buyer", {{Side::UNSET, 1, "BUYER"}}},
      {"sell 1 X buy100 Y", {{Side::SELL, 1, "X"}, {Side::BUY, 100, "Y"}}},
      {"buy 0 X", {{Side::BUY, 0, "X"}}},
      {"buy 007 X", {{Side::BUY, 7, "X"}}},
      {"buy 1 X # first\nsell 1 Y # second", {{Side::BUY, 1, "X"}, {Side::SELL, 1, "Y"}}},
      {"/ABCDEFGHIJKLMNO", {{Side::UNSET, 1, "/ABCDEFGHIJKLMNO"}}},
      {"buy 1 \"a\\\"b\"", {{Side::BUY, 1, "A\\\"B"}}},
  };
  OLang ol;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ol.parse(c.text);
    EXPECT_EQ(legsText(r), legsText(c.legs));
    EXPECT_EQ(r.size, 1);
    EXPECT_FALSE(r.start || r.end);
  }
}

TEST(OLang, RefusesWhatTheLanguageDoesNotHold) {
  struct Case {
    const char* text;
    ParseError::Kind kind;
  } cases[] = {
      {"buy  to open 3 X", ParseError::Kind::UnexpectedToken},
      {"buy 2330", ParseError::Kind::UnexpectedToken},
      {"BTC", ParseError::Kind::UnexpectedToken},
      {"AAPL MSFT", ParseError::Kind::UnexpectedToken},
      {"buy", ParseError::Kind::UnexpectedToken},
      {"buy 5", ParseError::Kind::UnexpectedToken},
      {"", ParseError::Kind::UnexpectedToken},
      {"   ", ParseError::Kind::UnexpectedToken},
      {"aapl240119c00150000", ParseError::Kind::UnexpectedToken},
      {"ABCDEFGHIJKLMNOP", ParseError::Kind::UnexpectedToken},
      {"AAPL  240119C00150000", ParseError::Kind::UnexpectedToken},
      {"buy 1 X\rsell 1 Y", ParseError::Kind::UnexpectedCharacters},
      {"\"open", ParseError::Kind::UnexpectedCharacters},
      {"'a\nb'", ParseError::Kind::UnexpectedCharacters},
      {"buy 1 X !", ParseError::Kind::UnexpectedCharacters},
  };
  OLang ol;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ol.parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.kind, c.kind) << e.what();
      std::string msg = e.what();
      EXPECT_TRUE(msg.find("token") != std::string::npos || msg.find("terminal") != std::string::npos) << msg;
    }
  }
}

TEST(OLang, ErrorsCarryTheTokenAndItsPosition) {
  OLang ol;
  try {
    ol.parse("AAPL MSFT");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.token, "STOCK");
    EXPECT_EQ(e.tokenText, "MSFT");
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 6);
    EXPECT_EQ(e.expected, std::vector<std::string>{"$END"});
  }
  try {
    ol.parse("buy 5");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.token, "$END");
  }
}

TEST(OLang, LegSymbolsThatReadAsCommandsAreRefused) {
  OLang ol;
  EXPECT_THROW(ol.parse("\"buy 1 AAPL\""), OrderSymbolError);
  EXPECT_THROW(ol.parse("buy_1_aapl"), OrderSymbolError);
  try {
    Order(Side::BUY, 1, "buy 1 aapl");
    FAIL();
  } catch (const OrderSymbolError& e) {
    EXPECT_STREQ(e.what(),
                 "Why does your order symbol look like an order command? Requested order symbol: "
                 "self.symbol='BUY 1 AAPL' but our commands have FORBIDDEN_SYMBOL_PARTS={'BUY', 'SELL'}");
  }
  EXPECT_EQ(Order(Side::BUY, 1, "BUY AAPL").symbol, "BUY AAPL");
  EXPECT_EQ(Order(Side::BUY, 1, "BTO 1 AAPL").symbol, "BTO 1 AAPL");
  EXPECT_EQ(Order(Side::BUY, 1, "aapl ").symbol, "AAPL");
  EXPECT_FALSE(orvalis::looksLikeOrderCommand("buy 1 aapl"));
  EXPECT_TRUE(orvalis::looksLikeOrderCommand("BUY AAPL"));
  EXPECT_FALSE(orvalis::looksLikeOrderCommand(""));
}

TEST(OrderLegs, OptionFieldsAndSides) {
  Order call(Side::BUY, 1, "AAPL240119C00150000");
  EXPECT_EQ(call.underlying(), "AAPL");
  EXPECT_TRUE(call.isCall());
  EXPECT_FALSE(call.isPut());
  EXPECT_EQ(call.strike(), 150.0);
  Order fop(Side::SELL, 1, "/MES210604C04200000");
  EXPECT_EQ(fop.underlying(), "/MES");
  EXPECT_EQ(fop.strike(), 4200.0);
  Order stock(Side::BUY, 1, "AAPL");
  EXPECT_FALSE(stock.isCall() || stock.isPut());
  EXPECT_FALSE(stock.strike());
  EXPECT_EQ(stock.underlying(), "");
  EXPECT_FALSE(Order(Side::BUY, 1, "ABCDEFGHIJKLMNO").isCall());
  EXPECT_TRUE(Order(Side::BUY, 1, "X24011900C00150").isPut() == false);
  EXPECT_EQ(Order(Side::BUY, 1, "AAPL240119P00150500").strike(), 150.5);
  EXPECT_THROW(Order(Side::BUY, 1, "AAPL240119P0015X500").strike(), std::invalid_argument);

  struct SideCase {
    Side side;
    bool buy, sell, open, close;
  } sides[] = {{Side::BTO, 1, 0, 1, 0}, {Side::STO, 0, 1, 1, 0}, {Side::BTC, 1, 0, 0, 1}, {Side::STC, 0, 1, 0, 1},
               {Side::BUY, 1, 0, 0, 0}, {Side::SELL, 0, 1, 0, 0}, {Side::UNSET, 0, 0, 0, 0}};
  for (const auto& c : sides) {
    Order o(c.side, 1, "X");
    EXPECT_EQ(o.isBuy(), c.buy) << orvalis::sideName(c.side);
    EXPECT_EQ(o.isSell(), c.sell);
    EXPECT_EQ(o.isOpen(), c.open);
    EXPECT_EQ(o.isClose(), c.close);
  }
}

TEST(OrderRequests, QueriesAndButterflies) {
  OrderRequest none;
  EXPECT_FALSE(none.isSpread() || none.isSingle() || none.isButterfly());
  EXPECT_EQ(none.totalQuantity(), 0);
  EXPECT_EQ(none.fees(), 0);

  OLang ol;
  auto fly = [&](const char* text) { return ol.parse(text).isButterfly(); };
  EXPECT_TRUE(fly("buy 1 X240119C00100000 sell 2 X240119C00110000 buy 1 X240119C00120000"));
  EXPECT_TRUE(fly("sell 2 X240119C00110000 buy 1 X240119C00100000 buy 1 X240119C00120000"));
  EXPECT_TRUE(fly("sell 1 X240119P00100000 buy 2 X240119P00110000 sell 1 X240119P00120000"));
  EXPECT_FALSE(fly("buy 1 X240119C00100000 sell 2 X240119P00110000 buy 1 X240119C00120000"));
  EXPECT_FALSE(fly("buy 1 X240119C00100000 sell 1 X240119C00110000 buy 1 X240119C00120000"));
  EXPECT_FALSE(fly("buy 1 X240119C00100000 sell 3 X240119C00110000 buy 1 X240119C00120000"));
  EXPECT_FALSE(fly("buy 2 X240119C00100000 sell 2 X240119C00110000 buy 1 X240119C00120000"));
  EXPECT_FALSE(fly("buy 1 X240119C00100000 sell 2 X240119C00110000 sell 1 X240119C00120000"));
  EXPECT_FALSE(fly("buy 1 X240119C00100000 buy 2 X240119C00110000 buy 1 X240119C00120000"));
  EXPECT_FALSE(fly("buy 1 X240119C00100000 sell 2 X240119C00110000 buy 1 X240119C00120000 buy 1 X240119C00130000"));
  OrderRequest unset{{Order(Side::UNSET, 1, "X240119C00100000"), Order(Side::SELL, 2, "X240119C00110000"),
                      Order(Side::BUY, 1, "X240119C00120000")}};
  EXPECT_FALSE(unset.isButterfly());

  auto r = ol.parse("buy 1 X sell 2 Y buy 1 Z");
  r.size = 3;
  EXPECT_EQ(r.totalQuantity(), 12);
  EXPECT_EQ(r.symbols(), (std::vector<std::string>{"X", "Y", "Z"}));

  // A request of size 5: buys (5, 2.0), sells (10, 0).
  OrderRequest fees{{Order(Side::BTO, 1, "X", 2.0), Order(Side::STO, 2, "Y")}, 5};
  orvalis::OptionFees expect;
  expect.legs_buy = orvalis::FeeLegs{{5, 2.0}};
  expect.legs_sell = orvalis::FeeLegs{{10, 0.0}};
  EXPECT_DOUBLE_EQ(fees.fees(), expect.total());
}
