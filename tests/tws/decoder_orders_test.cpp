// Completed orders decoded field by field: every field lands in its own
// member (a delta-neutral order, pegged to a benchmark, with a condition), and
// a message cut short anywhere is a decode error.
#include <gtest/gtest.h>

#include "tws/decoder.h"
#include "fields.h"

using namespace tws;

namespace {

using F = std::vector<std::string>;

using tws::testing::msg;

// A completed-order message at server version 178, in the protocol's field order.
F completedOrderFields() {
  return {
      "101",                                                                    // message id
      "265598", "AAPL", "OPT", "20240119", "150", "C", "100", "SMART", "USD",  // contract
      "AAPL  240119C00150000", "AAPL",
      "BUY", "3", "PEG BENCH", "1.25", "0.5", "GTC", "oca1", "DU123", "C", "0", "ref7",  // action .. orderRef
      "424242",                                  // permId
      "1", "0", "0.05", "20240102 09:30:00",     // outsideRth, hidden, discretionaryAmt, goodAfterTime
      "grp", "method", "pct", "model", "20240131", "R", "0.1", "firm", "2", "loc", "7",  // FA .. exemptCode
      "1.5", "150.25", "0.4", "140", "160", "9",  // startingPrice .. displaySize
      "1", "0", "4", "3",                         // sweepToFill, allOrNone, minQty, ocaType
      "8",                                        // triggerMethod
      "0.3", "2", "LMT", "0.75", "99", "1", "5", "dnloc",  // volatility .. delta-neutral order
      "1", "1", "151", "2.5",                     // continuousUpdate .. trailingPercent
      "legs",                                     // comboLegsDescrip
      "0", "0", "0",                              // combo legs, order combo legs, routing params
      "", "", "",                                 // scale sizes and increment
      "",                                         // hedge type
      "clracct", "clrint", "1", "0",              // clearing, notHeld, no delta-neutral contract
      "",                                         // algo strategy
      "1",                                        // solicited
      "Filled",                                   // status
      "1", "0",                                   // randomize size, price
      "12345", "1", "0.2", "0.3", "ISLAND",       // pegged to benchmark
      "1", "1", "1", "1", "155", "12345", "SMART", "0",  // one price condition
      "1", "0",                                   // conditions ignore RTH, cancel order
      "152", "0.05", "1000",                      // trailStopPrice, lmtPriceOffset, cashQty
      "1", "0", "20240201", "3", "77", "1", "holder", "1", "0", "313",  // .. parentPermId
      "20240102 10:00:00", "Filled Size: 3",      // completedTime, completedStatus
      "10", "20", "0.01", "0.02", "0.03",         // peg best / peg mid offsets
  };
}

TEST(CompletedOrder, EveryFieldInItsPlace) {
  Wrapper w;
  Decoder d(w, 178);
  auto text = msg(completedOrderFields());
  FieldReader r(text);
  Contract c;
  OrderState st;
  Order o = d.readCompletedOrder(r, c, st);
  EXPECT_TRUE(r.atEnd());

  EXPECT_EQ(c.conId, 265598);
  EXPECT_EQ(c.right, "C");
  EXPECT_EQ(c.exchange, "SMART");
  EXPECT_EQ(c.tradingClass, "AAPL");
  EXPECT_EQ(c.comboLegsDescrip, "legs");
  EXPECT_EQ(o.action, "BUY");
  EXPECT_EQ(o.totalQuantity, 3);
  EXPECT_EQ(o.lmtPrice, 1.25);
  EXPECT_EQ(o.auxPrice, 0.5);
  EXPECT_EQ(o.openClose, "C");
  EXPECT_EQ(o.orderRef, "ref7");
  EXPECT_EQ(o.permId, 424242);
  EXPECT_TRUE(o.outsideRth);
  EXPECT_EQ(o.discretionaryAmt, 0.05);
  EXPECT_EQ(o.goodAfterTime, "20240102 09:30:00");
  EXPECT_EQ(o.faGroup, "grp");
  EXPECT_EQ(o.faProfile, "");  // no longer sent at 178
  EXPECT_EQ(o.modelCode, "model");
  EXPECT_EQ(o.percentOffset, 0.1);
  EXPECT_EQ(o.shortSaleSlot, 2);
  EXPECT_EQ(o.exemptCode, 7);
  EXPECT_EQ(o.startingPrice, 1.5);
  EXPECT_EQ(o.stockRangeUpper, 160);
  EXPECT_EQ(o.displaySize, 9);
  EXPECT_TRUE(o.sweepToFill);
  EXPECT_EQ(o.minQty, 4);
  EXPECT_EQ(o.ocaType, 3);
  EXPECT_EQ(o.triggerMethod, 8);
  EXPECT_EQ(o.volatility, 0.3);
  EXPECT_EQ(o.deltaNeutralOrderType, "LMT");
  EXPECT_EQ(o.deltaNeutralAuxPrice, 0.75);
  EXPECT_EQ(o.deltaNeutralConId, 99);
  EXPECT_EQ(o.deltaNeutralSettlingFirm, "");  // open orders only
  EXPECT_TRUE(o.deltaNeutralShortSale);
  EXPECT_EQ(o.deltaNeutralShortSaleSlot, 5);
  EXPECT_EQ(o.deltaNeutralDesignatedLocation, "dnloc");
  EXPECT_TRUE(o.continuousUpdate);
  EXPECT_EQ(o.trailingPercent, 2.5);
  EXPECT_EQ(o.clearingAccount, "clracct");
  EXPECT_TRUE(o.notHeld);
  EXPECT_TRUE(o.solicited);
  EXPECT_EQ(st.status, "Filled");
  EXPECT_TRUE(o.randomizeSize);
  EXPECT_EQ(o.referenceContractId, 12345);
  EXPECT_TRUE(o.isPeggedChangeAmountDecrease);
  EXPECT_EQ(o.referenceExchangeId, "ISLAND");
  ASSERT_EQ(o.conditions.size(), 1u);
  EXPECT_EQ(o.conditions[0].condType, 1);
  EXPECT_EQ(o.conditions[0].fields, (F{"1", "1", "155", "12345", "SMART", "0"}));
  EXPECT_TRUE(o.conditionsIgnoreRth);
  EXPECT_EQ(o.trailStopPrice, 152);
  EXPECT_EQ(o.lmtPriceOffset, 0.05);
  EXPECT_EQ(o.cashQty, 1000);
  EXPECT_TRUE(o.dontUseAutoPriceForHedge);
  EXPECT_EQ(o.autoCancelDate, "20240201");
  EXPECT_EQ(o.filledQuantity, 3);
  EXPECT_EQ(o.refFuturesConId, 77);
  EXPECT_EQ(o.shareholder, "holder");
  EXPECT_EQ(o.parentPermId, 313);
  EXPECT_EQ(st.completedTime, "20240102 10:00:00");
  EXPECT_EQ(st.completedStatus, "Filled Size: 3");
  EXPECT_EQ(o.minTradeQty, 10);
  EXPECT_EQ(o.minCompeteSize, 20);
  EXPECT_EQ(o.midOffsetAtHalf, 0.03);
}

TEST(CompletedOrder, EveryTruncationIsADecodeErrorWithItsId) {
  auto fields = completedOrderFields();
  for (std::size_t n = 1; n < fields.size(); ++n) {
    Wrapper w;
    Decoder d(w, 178);
    try {
      d.interpret(msg(F(fields.begin(), fields.begin() + n)));
      ADD_FAILURE() << "no error with " << n << " fields";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.msgId, 101);
    }
  }
}

}  // namespace
