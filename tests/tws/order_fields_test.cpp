// The order record read and written by field name, and the status and what-if
// state maps: unset numbers are None both ways, unknown names and wrong kinds fail.
#include <gtest/gtest.h>

#include "tws/order_fields.h"
#include "velk/record.h"

using velk::Value;

TEST(OrderFields, UnsetNumbersReadAsNone) {
  tws::Order o = tws::LimitOrder("BUY", 10, 20.25);
  velk::Map m = tws::orderMap(o);
  EXPECT_EQ(m.size(), tws::orderFieldNames().size());
  EXPECT_EQ(m.entries().front().first, Value("orderId"));
  EXPECT_EQ(m.at(Value("action")), Value("BUY"));
  EXPECT_EQ(m.at(Value("lmtPrice")), Value(20.25));
  EXPECT_TRUE(m.at(Value("auxPrice")).isNone());
  EXPECT_TRUE(m.at(Value("minQty")).isNone());  // UNSET_INTEGER
  EXPECT_EQ(m.at(Value("exemptCode")), Value(-1));
  // The record's field list (JSON answers) is the same table, sentinels kept.
  Value rec = velk::record(o);
  Value fields = rec.asObject().fields(rec.asObject().ptr);
  ASSERT_EQ(fields.asMap().size(), m.size());
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(fields.asMap().entries()[i].first, m.entries()[i].first);
  EXPECT_EQ(fields.asMap().at(Value("auxPrice")), Value(tws::UNSET_DOUBLE));
  EXPECT_EQ(fields.asMap().at(Value("minQty")), Value(tws::UNSET_INTEGER));
}

TEST(OrderFields, WriteByName) {
  tws::Order o;
  struct Case {
    const char* name;
    Value v;
  } cases[] = {
      {"lmtPrice", Value(12.5)}, {"lmtPrice", Value(12)},  {"auxPrice", Value()},   {"totalQuantity", Value(3.0)},
      {"minQty", Value(100)},    {"minQty", Value()},      {"transmit", Value(false)}, {"orderType", Value("STP")},
      {"parentId", Value(7)},
  };
  for (const auto& c : cases) {
    tws::setOrderField(o, c.name, c.v);
    Value got = tws::orderField(o, c.name);
    EXPECT_TRUE(got == c.v) << c.name << " " << got.repr();
  }
  EXPECT_EQ(o.auxPrice, tws::UNSET_DOUBLE);
  EXPECT_EQ(o.minQty, tws::UNSET_INTEGER);
  tws::setOrderField(o, "smartComboRoutingParams",
                     Value(velk::List{velk::record(tws::TagValue{"NonGuaranteed", "1"}),
                                      Value(velk::Tuple{{"LeginPrio", "0"}})}));
  ASSERT_EQ(o.smartComboRoutingParams.size(), 2u);
  EXPECT_EQ(o.smartComboRoutingParams[1], (tws::TagValue{"LeginPrio", "0"}));
}

TEST(OrderFields, BadNamesAndValuesFail) {
  tws::Order o;
  EXPECT_THROW(tws::orderField(o, "limitPrice"), tws::OrderFieldError);
  EXPECT_THROW(tws::setOrderField(o, "lmtprice", Value(1.0)), tws::OrderFieldError);
  EXPECT_FALSE(tws::isOrderField("lmtprice"));
  EXPECT_TRUE(tws::isOrderField("lmtPrice"));
  struct Case {
    const char* name;
    Value v;
  } bad[] = {
      {"lmtPrice", Value("1.5")},  {"lmtPrice", Value(std::numeric_limits<double>::infinity())},
      {"orderId", Value(1.5)},     {"orderId", Value(int64_t{1} << 40)},
      {"transmit", Value(1)},      {"action", Value(1)},
      {"conditions", velk::List{}}, {"smartComboRoutingParams", velk::List{Value("x")}},
  };
  for (const auto& c : bad) EXPECT_THROW(tws::setOrderField(o, c.name, c.v), tws::OrderFieldError) << c.name;
  EXPECT_EQ(o.lmtPrice, tws::UNSET_DOUBLE);
  EXPECT_EQ(o.orderId, 0);
}

TEST(OrderFields, StatusAndStateMaps) {
  tws::OrderStatus s;
  s.orderId = 4;
  s.status = "Submitted";
  s.remaining = 2;
  velk::Map sm = tws::orderStatusMap(s);
  EXPECT_EQ(sm.at(Value("status")), Value("Submitted"));
  EXPECT_EQ(sm.at(Value("remaining")), Value(2.0));
  tws::OrderState st;
  st.initMarginChange = "1234.567";
  st.commission = tws::UNSET_DOUBLE;
  velk::Map nm = tws::orderStateMap(st.numeric(2));
  EXPECT_EQ(nm.at(Value("initMarginChange")), Value(1234.57));
  EXPECT_TRUE(nm.at(Value("commission")).isNone());
  EXPECT_TRUE(nm.at(Value("initMarginAfter")).isNone());
}
