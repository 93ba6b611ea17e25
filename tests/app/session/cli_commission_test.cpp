// A commission report of a fill of no shares: the handler fails where it
// takes the per-share commission, and nothing reaches the executed positions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "velk/log.h"

namespace {

class CommissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KORVANE_ULVOX_URL");
    app::SessionArgs a;
    a.accountId = "DU1234567";
    a.clientId = 3;
    s = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  }

  void report(double shares, const std::string& execId = "z.1") {
    tws::Trade t;
    t.contract = tws::Stock("AAPL", "SMART", "USD");
    t.contract.conId = 265598;
    t.contract.localSymbol = "AAPL";
    t.order.orderId = 9;
    t.order.totalQuantity = 10;
    t.orderStatus.orderId = 9;
    t.orderStatus.status = "Filled";
    tws::Fill f;
    f.contract = t.contract;
    f.execution.execId = execId;
    f.execution.orderId = 9;
    f.execution.side = "BOT";
    f.execution.shares = shares;
    f.execution.price = 190;
    f.execution.cumQty = shares;
    f.commissionReport.commission = 1.0;
    f.live = true;
    s->commissionHandler(t, f, f.commissionReport);
  }

  ScratchDataDir scratch{"korvane-commission"};
  std::unique_ptr<app::DEREVerizadUvo> s;
};

TEST_F(CommissionTest, NoSharesFailsAndRecordsNothing) {
  velk::log::Capture cap;
  for (double shares : {0.0, -0.0}) {
    try {
      report(shares);
      ADD_FAILURE() << "a fill of no shares was handled";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "float division by zero");
    }
  }
  EXPECT_EQ(countLines(cap, "commission: "), 0u) << "no commission line with an infinite share price";
  EXPECT_FALSE(s->ordermgr->position(265598));

  // The failed report did not use up its execution: a sound one still counts, once.
  report(10);
  report(10);
  auto p = s->ordermgr->position(265598);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->trades.size(), 1u);
  EXPECT_EQ(p->qty(), 10);
}

}  // namespace
