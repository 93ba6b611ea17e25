// A disconnect resets the wrapper while the last batch's tickers are still
// listed as pending; the sanitizer build catches a reset that reads them
// after letting them go.
#include <gtest/gtest.h>

#include "tws/wrapper.h"

namespace {

TEST(WrapperReset, LetsGoOfPendingTickersItAloneHolds) {
  tws::Wrapper w;
  tws::Contract c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  {
    auto t = w.startTicker(1, c);
    w.startBatch();
    w.priceSizeTick(1, 1, 189.5, 300);
    w.endBatch();
    ASSERT_EQ(w.pendingTickers.size(), 1u);
  }  // the caller dropped its ticker: the wrapper holds the only reference
  w.reset();
  EXPECT_TRUE(w.pendingTickers.empty());
  EXPECT_TRUE(w.tickers.empty());
}

}  // namespace
