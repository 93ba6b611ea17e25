// What the wrapper lets go of: a disconnect resets it while the last
// batch's tickers are still listed as pending (the sanitizer build catches a
// reset that reads them after letting them go); a ticker's end lets go of its
// request.
#include <gtest/gtest.h>

#include "tws/wrapper.h"

#include <algorithm>
#include <vector>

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

// Ten thousand one-shot quote lines of two symbols each end 20,000 market
// data requests: none of them leaves its contract (some 3 KB) behind.
TEST(WrapperReset, AnEndedTickerLetsGoOfItsRequestsContract) {
  tws::Wrapper w;
  tws::Contract aapl = tws::Stock("AAPL", "SMART", "USD"), msft = tws::Stock("MSFT", "SMART", "USD");
  aapl.conId = 265598;
  msft.conId = 272093;
  for (int reqId = 1; reqId <= 20'000; ++reqId) {
    ASSERT_TRUE(w.startTicker(reqId, reqId % 2 ? aapl : msft));
    ASSERT_TRUE(w.endTicker(reqId));
  }
  EXPECT_TRUE(w.reqId2Ticker.empty());
  EXPECT_EQ(w.reqId2Contract.size(), 0u);
  EXPECT_EQ(w.tickers.size(), 2u);  // a contract keeps its ticker for the session
  // Their ids stay quiet, each once, whatever order they ended in; a stray
  // tick of one of them (or of an id never known) adds nothing twice.
  for (int reqId : {20'003, 20'001, 20'002}) w.startTicker(reqId, aapl);
  for (int reqId : {20'003, 20'001, 20'002}) w.endTicker(reqId);
  w.priceSizeTick(20'002, 1, 189.5, 300);
  w.priceSizeTick(30'000, 1, 189.5, 300);
  w.priceSizeTick(30'000, 1, 189.5, 300);
  const std::vector<int>& quiet = w.quietTickerIds;
  EXPECT_EQ(quiet.size(), 20'004u);
  EXPECT_TRUE(std::is_sorted(quiet.begin(), quiet.end()));
  EXPECT_EQ(std::adjacent_find(quiet.begin(), quiet.end()), quiet.end());
}

}  // namespace
