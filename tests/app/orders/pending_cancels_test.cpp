// The trader's cancels the session keeps apart from the order records: what
// ends one (the broker's final status, its refusal of the cancel), what does
// not (any other message), and what a reconnect's replay does with one that
// was never answered: an order the broker no longer works, or another order
// under the same id, is never cancelled again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/orders/pending_cancels.h"
#include "tws/ib.h"
#include "tws/wrapper.h"
#include "velk/loop.h"

namespace {

constexpr int kClient = 3;
constexpr int kPerm = 9001;

// Order 8 of client 3 as the broker replays it: working, with its permanent id.
std::shared_ptr<tws::Trade> working(tws::IB& ib, int permId = kPerm) {
  tws::Contract c = tws::Stock("MSFT", "SMART", "USD");
  c.conId = 272093;
  tws::Order o;
  o.orderId = 8;
  o.clientId = kClient;
  o.permId = permId;
  o.action = "BUY";
  o.orderType = "LMT";
  o.totalQuantity = 10;
  o.lmtPrice = 20;
  tws::OrderState st;
  st.status = tws::OrderStatus::Submitted;
  ib.wrapper.openOrder(8, c, o, st);
  ib.wrapper.orderStatus(8, tws::OrderStatus::Submitted, 0, 10, 0, permId, 0, 0, kClient, "", 0);
  return ib.tradeFor(o);
}

// The cancel as the client records it once sent.
void cancelled(app::PendingCancels& kept, const std::shared_ptr<tws::Trade>& t) {
  t->orderStatus.status = tws::OrderStatus::PendingCancel;
  t->log.push_back({{}, tws::OrderStatus::PendingCancel, "", 0});
  kept.sent(t);
}

TEST(PendingCancels, OnlyTheBrokersEndOfTheOrderOrItsRefusalSettlesTheCancel) {
  const struct {
    const char* name;
    int code;              // an error on the order, or 0
    const char* status;    // else the broker's status
    bool pending;          // the cancel still kept after it
  } cases[] = {
      {"cancelled", 0, "Cancelled", false},
      {"filled", 0, "Filled", false},
      {"pending cancel", 0, "PendingCancel", true},
      {"refused 161", 161, nullptr, false},
      {"refused 10148", 10148, nullptr, false},
      {"a message the session has no word for", 10999, nullptr, true},
      {"a notice", 2109, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tws::IB ib(velk::ioContext());
    ib.wrapper.clientId = kClient;
    app::PendingCancels kept(ib);
    auto t = working(ib);
    cancelled(kept, t);
    ASSERT_TRUE(kept.pending(kClient, 8));
    if (c.code)
      ib.wrapper.error(8, c.code, "a message", "");
    else
      ib.wrapper.orderStatus(8, c.status, std::string(c.status) == "Filled" ? 10 : 0,
                             std::string(c.status) == "Filled" ? 0 : 10, 0, kPerm, 0, 0, kClient, "", 0);
    EXPECT_EQ(kept.pending(kClient, 8), c.pending);
    EXPECT_EQ(kept.pending(*t), c.pending);
  }
}

// The reconnect forgets the records; the replay decides. Nothing is sent
// for an order the broker holds ended, holds no more, or that is another
// order under the same id (another permanent id).
TEST(PendingCancels, AReplayLetsGoOfACancelWhoseOrderTheBrokerNoLongerWorks) {
  const struct {
    const char* name;
    bool replayed;
    int permId;
    const char* status;
  } cases[] = {
      {"not replayed", false, kPerm, nullptr},
      {"another order under the same id", true, kPerm + 1, "Submitted"},
      {"filled while away", true, kPerm, "Filled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tws::IB ib(velk::ioContext());
    ib.wrapper.clientId = kClient;
    app::PendingCancels kept(ib);
    cancelled(kept, working(ib));
    ib.wrapper.reset();
    if (c.replayed) {
      working(ib, c.permId);
      if (std::string(c.status) == "Filled")
        ib.wrapper.orderStatus(8, "Filled", 10, 0, 20, c.permId, 0, 20, kClient, "", 0);
    }
    int sent = 0;
    ib.wrapper.cancelOrderEvent += [&](tws::Trade&) { ++sent; };
    kept.afterReplay();
    EXPECT_FALSE(kept.pending(kClient, 8));
    EXPECT_EQ(sent, 0);
  }
}

}  // namespace
