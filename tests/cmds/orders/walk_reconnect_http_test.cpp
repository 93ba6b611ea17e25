// A walked buy across a lost broker connection, end to end: the korvane
// program against the fake gateway program, the buy over HTTP, the drop as
// the gateway's control line.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/service_harness.h"
#include "velk/diskcache.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;
namespace e2e = korvane::testing::e2e;
using korvane::testing::orders_http::gatewayOrder;
using korvane::testing::orders_http::gatewayReport;
using korvane::testing::orders_http::startedWithFillsHeld;
using korvane::testing::orders_http::placements;

constexpr int kMsft = 272093;  // buy.json: no position, not among the start-up quotes

ServiceHarness::Options buyScenario() {
  ServiceHarness::Options o;
  o.scenario = "buy.json";
  return o;
}

// WIDE 100.00 / 101.00: a walk takes many steps.
ServiceHarness::Options wideScenario() {
  ServiceHarness::Options o;
  o.scenario = "wide.json";
  return o;
}

// Whether the gateway has MSFT subscribed on a connection made after `since`
// connections (the ones before it are gone).
bool msftSubscribedAfter(ServiceHarness& svc, int since) {
  const json::value r = gatewayReport(svc);
  if (!r.is_object() || r.at("connectionsSoFar").to_number<int>() <= since) return false;
  for (const auto& m : r.at("marketData").as_array())
    if (m.at("conId").to_number<int>() == kMsft && m.at("connection").to_number<int>() > since) return true;
  return false;
}

// The walk's quote was live but in no snapshot: after the drop the service
// subscribes it again, the walk goes on modifying its one order, and the
// answer is the filled order.
TEST(WalkReconnectOverHttp, ADropMidWalkSubscribesTheQuoteAgainAndTheWalkEndsFilled) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 2; }, 30);
  const json::value before = gatewayReport(svc);
  const int since = before.is_object() ? before.at("connectionsSoFar").to_number<int>() : 0;
  ASSERT_TRUE(svc.broker().say("drop"));
  const bool restored = e2e::eventually([&] { return msftSubscribedAfter(svc, since); }, 30);
  // The walk steps again on the new connection.
  const size_t sent = placements(svc).size();
  const bool again = e2e::eventually([&] { return placements(svc).size() > sent; }, 30);
  ASSERT_TRUE(svc.broker().say("fills release"));
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  EXPECT_TRUE(restored) << svc.report();
  EXPECT_TRUE(again) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  ASSERT_TRUE(walked.json.is_object()) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  EXPECT_EQ(result.at("status").at("status").as_string(), "Filled") << walked.body;

  const auto got = placements(svc);
  const int id = got[0].at("orderId").to_number<int>();
  for (const auto& p : got) EXPECT_EQ(p.at("orderId").to_number<int>(), id) << "one order, never placed again";
  const json::value r = gatewayReport(svc);
  ASSERT_TRUE(r.is_object()) << svc.report();
  int kept = 0;  // the orders the gateway keeps of this order's client
  int clientId = -1;
  for (const auto& held : r.at("orders").as_array())
    if (held.at("orderId").to_number<int>() == id) clientId = held.at("clientId").to_number<int>();
  for (const auto& held : r.at("orders").as_array()) kept += held.at("clientId").to_number<int>() == clientId;
  EXPECT_EQ(kept, 1) << svc.report();
  svc.stopService();
}

std::string priceText(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", p);
  return buf;
}

// The entry fills while the connection is down (answers stalled, the drop,
// the fill, then traffic again): the buy answers the fill, and nothing is
// sent for the filled order after the drop.
TEST(WalkReconnectOverHttp, AnEntryFilledDuringAStallThenDropAnswersFilled) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 2; }, 30);
  ASSERT_TRUE(svc.broker().say("stall on"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a step goes out unread
  const auto before = placements(svc);
  const int id = before.empty() ? -1 : before[0].at("orderId").to_number<int>();
  const int client = before.empty() ? -1 : before[0].at("clientId").to_number<int>();
  const json::value held = gatewayOrder(svc, client, id);
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(svc.broker().say("fills release"));
  if (held.is_object()) {
    ASSERT_TRUE(svc.broker().say("tick " + std::to_string(kMsft) + " 2 " +
                                 priceText(held.at("lmtPrice").to_number<double>()) + " 10"));
  }
  ASSERT_TRUE(svc.broker().say("stall off"));
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  ASSERT_TRUE(held.is_object()) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  EXPECT_EQ(result.at("status").at("status").as_string(), "Filled") << walked.body;
  EXPECT_EQ(result.at("status").at("filled").to_number<double>(), 100) << walked.body;
  EXPECT_FALSE(result.at("fills").as_array().empty()) << walked.body;
  EXPECT_EQ(placements(svc).size(), before.size()) << svc.report();
  EXPECT_EQ(gatewayOrder(svc, client, id).at("status").as_string(), "Filled");
  svc.stopService();
}

// The placement never reaches the broker: the buy answers that the broker
// holds no such order, and the next order's id was never used before.
TEST(WalkReconnectOverHttp, APlacementLostInADropAnswersWhyAndItsIdIsNotUsedAgain) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  // The quote is live before the broker stops reading.
  const e2e::Answer first = svc.execute("buy MSFT 1 LMT @ 1.05");
  ASSERT_EQ(first.status, 200) << first.body;
  const e2e::Answer added = svc.execute("add MSFT");
  ASSERT_EQ(added.status, 200) << added.body;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(svc.broker().say("stall on"));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(svc.broker().say("stall off"));
  buyer.join();
  ASSERT_EQ(walked.status, 200) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  const int lost = result.at("order").at("orderId").to_number<int>();
  EXPECT_EQ(result.at("stopped").as_string(),
            "the broker holds no working order " + std::to_string(lost) + " and no fills for it")
      << walked.body;
  // The broker's word for an order it does not work.
  EXPECT_EQ(result.at("status").at("status").as_string(), "Inactive") << walked.body;
  EXPECT_EQ(result.at("orders").at(0).at("status").as_string(), "Inactive") << walked.body;
  EXPECT_FALSE(result.as_object().contains("note")) << walked.body;

  const e2e::Answer next = svc.execute("buy MSFT 5 LMT @ 1.10");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_GT(next.json.at("result").at("order").at("orderId").to_number<int>(), lost) << next.body;
  for (const auto& p : placements(svc)) {
    EXPECT_NE(p.at("orderId").to_number<int>(), lost) << "the lost id is never sent";
    if (p.at("totalQuantity").to_number<double>() == 5) {
      EXPECT_EQ(p.at("lmtPrice").to_number<double>(), 1.10);
    }
  }
  svc.stopService();
}

// The broker refuses the walk's price change: the buy answers why, with the
// broker's price and status; the order is still listed and cancellable.
TEST(WalkReconnectOverHttp, ARefusedPriceChangeLeavesTheOrderListedAndCancellable) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  const bool placed = e2e::eventually([&] { return !placements(svc).empty(); }, 30);
  const auto sent = placements(svc);
  const int id = sent.empty() ? -1 : sent[0].at("orderId").to_number<int>();
  const int client = sent.empty() ? -1 : sent[0].at("clientId").to_number<int>();
  ASSERT_TRUE(svc.broker().say("refuse " + std::to_string(id) + " 201 Order rejected - reason:price too far"));
  buyer.join();
  ASSERT_TRUE(placed) << svc.report();
  ASSERT_EQ(walked.status, 200) << walked.body;
  const json::value& result = walked.json.at("result");
  ASSERT_TRUE(result.is_object()) << walked.body;
  EXPECT_EQ(result.at("stopped").as_string(),
            "the broker refused the price change: Error 201: Order rejected - reason:price too far")
      << walked.body;
  const json::value held = gatewayOrder(svc, client, id);
  ASSERT_TRUE(held.is_object()) << svc.report();
  EXPECT_EQ(result.at("order").at("lmtPrice").to_number<double>(), held.at("lmtPrice").to_number<double>());
  EXPECT_EQ(result.at("status").at("status").as_string(), "Submitted") << walked.body;

  const e2e::Answer listed = svc.execute("orders");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_NE(listed.body.find(std::to_string(id)), std::string::npos) << listed.body;
  const e2e::Answer cancelled = svc.execute("cancel " + std::to_string(id));
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.json.at("result").at("cancelled").as_array().front().to_number<int>(), id) << cancelled.body;
  svc.stopService();
}

// The trader cancels a walked order, and the broker answers the cancel 3 s
// late: no price step goes to the order meanwhile, and the walk answers it
// cancelled, at the price the broker holds. A message on the order while
// the cancel is pending (a code the session has no word for) changes
// nothing of that: the walk answers it as its notice.
TEST(WalkReconnectOverHttp, ACancelPendingSendsNoStepAndTheWalkAnswersTheBrokersOrder) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(wideScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  const struct {
    const char* symbol;
    const char* message;  // sent 0.2 s after the cancel, if any
  } rows[] = {{"WIDE", nullptr}, {"WIDB", "10999 A message on the order the session has no word for."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message ? row.message : "no message");
    const size_t first = placements(svc).size();
    e2e::Answer walked;
    std::thread buyer([&] { walked = svc.execute(std::string("buy ") + row.symbol + " 10 AF"); });
    const bool stepped = e2e::eventually([&] { return placements(svc).size() >= first + 3; }, 30);
    const auto sent = placements(svc);
    const int id = sent.size() > first ? sent[first].at("orderId").to_number<int>() : -1;
    const int client = sent.size() > first ? sent[first].at("clientId").to_number<int>() : -1;
    ASSERT_TRUE(svc.broker().say("delay 4 3000"));
    const e2e::Answer cancelled = svc.execute("cancel " + std::to_string(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (row.message) {
      ASSERT_TRUE(svc.broker().say("error " + std::to_string(id) + " " + row.message));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a step sent before the cancel is read
    const size_t before = placements(svc).size();
    buyer.join();
    ASSERT_TRUE(svc.broker().say("delay 4 0"));
    ASSERT_TRUE(stepped) << svc.report();
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(placements(svc).size(), before) << "a step went to an order being cancelled: " << svc.report();
    ASSERT_EQ(walked.status, 200) << walked.body;
    const json::value& result = walked.json.at("result");
    ASSERT_TRUE(result.is_object()) << walked.body;
    EXPECT_EQ(result.at("status").at("status").as_string(), "Cancelled") << walked.body;
    EXPECT_FALSE(result.as_object().contains("stopped")) << walked.body;
    const json::value* notice = result.as_object().if_contains("notice");
    if (row.message) {
      EXPECT_TRUE(notice && notice->as_string() ==
                                "Error 10999: A message on the order the session has no word for.")
          << walked.body;
    } else {
      EXPECT_FALSE(notice) << walked.body;
    }
    const json::value held = gatewayOrder(svc, client, id);
    ASSERT_TRUE(held.is_object()) << svc.report();
    EXPECT_EQ(held.at("status").as_string(), "Cancelled");
    EXPECT_EQ(result.at("order").at("lmtPrice").to_number<double>(), held.at("lmtPrice").to_number<double>())
        << walked.body;
  }
  svc.stopService();
}

// The lines of the service's plain run logs that hold `text`.
size_t appLogLinesWith(ServiceHarness& svc, const std::string& text) {
  size_t n = 0;
  std::error_code ec;
  const std::filesystem::path dir = svc.dataDir() / "runlogs";
  if (!std::filesystem::exists(dir, ec)) return n;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!f.is_regular_file(ec) || !f.path().filename().string().ends_with("-app.log")) continue;
    std::istringstream lines(e2e::readFile(f.path()));
    for (std::string line; std::getline(lines, line);) n += line.find(text) != std::string::npos;
  }
  return n;
}

// The cancel requests of one order the gateway read.
size_t cancelsOf(ServiceHarness& svc, int id) {
  const json::value r = gatewayReport(svc);
  size_t n = 0;
  if (r.is_object())
    for (const auto& c : r.at("cancels").as_array()) n += c.at("orderId").to_number<int>() == id;
  return n;
}

// How the trader's cancel fails to reach the broker.
enum class Loss {
  Drop,            // the broker reads nothing (stall) and the connection drops
  Unacknowledged,  // the same, of an order whose placement the broker never acknowledged
  ReadPending,     // the broker reads it and holds the order PendingCancel; its answer is lost in the drop
  Restart,         // unread when `korvane stop` ends the service; the next `korvane start` finds it
  Unreadable,      // the same, beside an unreadable entry in the service's store of kept cancels
};

// The trader cancels while the broker reads nothing, and the connection
// drops before it does: the cancel is lost with the connection. After the
// reconnect the session sends it again, once, and the broker ends the order;
// meanwhile `modify` of the order is refused and a walk sends no step. Its
// fills were held until after the drop: nothing fills. When the broker
// refuses the cancel sent again (161: not in a cancellable state), the order
// stays as the broker holds it, working, the walk answers the refusal without
// another step, and the cancel is no longer pending: `modify` reaches the
// broker. The same holds for an order the broker had not acknowledged when
// the cancel went out (the broker's order under the same ids, contract and
// side is that order), and across a stop and start of the service (the
// cancel is kept in the data directory; an unreadable entry there is moved
// aside and changes nothing else). A cancel the broker read and holds
// PendingCancel is not sent again: the broker ends the order, and no 161.
TEST(WalkReconnectOverHttp, ATradersCancelLostInADropIsSentAgainOnce) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  const struct {
    const char* buy;
    bool walked;
    bool refused;  // the broker refuses the cancel sent again
    Loss loss;
  } rows[] = {
      {"buy WIDB 5 AF", true, false, Loss::Drop},
      {"buy WIDB 5 LMT @ 50.10", false, false, Loss::Drop},
      {"buy WIDB 5 AF", true, true, Loss::Drop},
      {"buy WIDB 5 AF", true, false, Loss::Unacknowledged},
      {"buy WIDB 2 LMT @ 50.20", false, false, Loss::Unacknowledged},
      {"buy WIDB 5 AF", true, false, Loss::ReadPending},
      {"buy WIDB 2 LMT @ 50.20", false, false, Loss::Restart},
      {"buy WIDB 2 LMT @ 50.20", false, false, Loss::Unreadable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.buy) + (row.refused ? ", the cancel refused" : "") + ", loss " +
                 std::to_string(static_cast<int>(row.loss)));
    const bool restarted = row.loss == Loss::Restart || row.loss == Loss::Unreadable;
    ServiceHarness svc(wideScenario());
    ASSERT_TRUE(startedWithFillsHeld(svc));
    if (row.loss == Loss::Unacknowledged) ASSERT_TRUE(svc.broker().say("withhold 3 on"));
    e2e::Answer bought;
    std::thread buyer([&] { bought = svc.execute(row.buy); });
    if (row.loss == Loss::Unacknowledged) {
      // A walk waits for the broker's word on its placement before a step.
      const bool placed = e2e::eventually([&] { return !placements(svc).empty(); }, 30);
      std::this_thread::sleep_for(std::chrono::milliseconds(3000));
      if (!placed) buyer.join();
      ASSERT_TRUE(placed) << svc.report();
    } else if (row.walked) {
      const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 3; }, 30);
      if (!stepped) buyer.join();
      ASSERT_TRUE(stepped) << svc.report();
    } else {
      buyer.join();
      ASSERT_EQ(bought.status, 200) << bought.body;
    }
    const int id = placements(svc).at(0).at("orderId").to_number<int>();
    const int client = placements(svc).at(0).at("clientId").to_number<int>();
    if (row.loss == Loss::ReadPending) {
      ASSERT_TRUE(svc.broker().say("cancels hold"));
      ASSERT_TRUE(svc.broker().say("withhold 4 on"));
    } else {
      ASSERT_TRUE(svc.broker().say("stall on"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t sent = placements(svc).size();
    const e2e::Answer cancelled = svc.execute("cancel " + std::to_string(id));
    const e2e::Answer modified = svc.execute("modify " + std::to_string(id) + " @ 50.20");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (row.refused) {
      ASSERT_TRUE(svc.broker().say("refuse cancel " + std::to_string(id) +
                                   " 161 Cancel attempted when order is not in a cancellable state."));
    }
    if (restarted) {
      EXPECT_TRUE(svc.stopService()) << svc.last().err;
    }
    ASSERT_TRUE(svc.broker().say("drop"));
    ASSERT_TRUE(svc.broker().say("withhold 3 off"));
    ASSERT_TRUE(svc.broker().say("withhold 4 off"));
    ASSERT_TRUE(svc.broker().say("stall off"));
    if (row.loss == Loss::Unreadable) {
      velk::DiskCache store((svc.dataDir() / "cancels-pending").string());
      store.setRaw("\xff\xfe", "\xff");
    }
    if (restarted) {
      ASSERT_TRUE(svc.startService()) << svc.last().err;
      ASSERT_TRUE(svc.waitHealthy()) << svc.report();
    }
    if (row.loss == Loss::ReadPending) {
      // The broker ends the order once the service has seen its replay.
      EXPECT_TRUE(e2e::eventually([&] { return appLogLinesWith(svc, "holds the order PendingCancel") == 1; }, 30));
      ASSERT_TRUE(svc.broker().say("cancels release"));
    }
    if (!row.refused) ASSERT_TRUE(svc.broker().say("fills release"));
    const std::string held = row.refused ? "Submitted" : "Cancelled";
    const bool ended = e2e::eventually([&] {
      const json::value o = gatewayOrder(svc, client, id);
      return o.is_object() && o.at("status").as_string() == held && cancelsOf(svc, id) == 1;
    }, 30);
    if (buyer.joinable()) buyer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // time for steps and cancels that should not come

    EXPECT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(modified.status, 400) << modified.body;
    EXPECT_NE(modified.body.find("a cancel of order " + std::to_string(id) + " is pending"), std::string::npos)
        << modified.body;
    EXPECT_TRUE(ended) << svc.report();
    EXPECT_EQ(gatewayOrder(svc, client, id).at("status").as_string(), held) << svc.report();
    EXPECT_EQ(placements(svc).size(), sent) << "a step went to an order the trader cancelled: " << svc.report();
    EXPECT_EQ(cancelsOf(svc, id), 1u) << "the lost cancel is sent again once: " << svc.report();
    EXPECT_EQ(appLogLinesWith(svc, "sending the cancel again"), row.loss == Loss::ReadPending ? 0u : 1u);
    EXPECT_EQ(appLogLinesWith(svc, "The broker refused the cancel (Error 161)"), row.refused ? 1u : 0u);
    EXPECT_EQ(appLogLinesWith(svc, "not cancelled again"), 0u);
    if (restarted) {
      EXPECT_EQ(appLogLinesWith(svc, "is still kept: sent again after the next start"), 1u);
    }
    if (row.loss == Loss::Unreadable) {
      EXPECT_EQ(appLogLinesWith(svc, "Kept cancel unreadable in"), 1u);
      EXPECT_EQ(appLogLinesWith(svc, "cancels-pending.quarantine)"), 1u);
    }
    if (row.walked) EXPECT_EQ(bought.status, 200) << bought.body;
    if (row.walked && bought.status == 200) {
      const json::value& result = bought.json.at("result");
      EXPECT_EQ(result.at("status").at("status").as_string(), held) << bought.body;
      EXPECT_EQ(result.at("status").at("filled").to_number<double>(), 0) << bought.body;
      if (row.refused) {
        ASSERT_TRUE(result.as_object().contains("stopped")) << bought.body;
        EXPECT_NE(json::value_to<std::string>(result.at("stopped")).find("Error 161"), std::string::npos)
            << bought.body;
      } else {
        EXPECT_FALSE(result.as_object().contains("stopped")) << bought.body;
      }
    }
    if (row.refused) {
      const e2e::Answer changed = svc.execute("modify " + std::to_string(id) + " @ 50.20");
      EXPECT_EQ(changed.body.find("is pending"), std::string::npos) << changed.body;
      EXPECT_TRUE(e2e::eventually([&] { return placements(svc).size() == sent + 1; }, 10)) << svc.report();
    } else {
      const e2e::Answer listed = svc.execute("orders");
      EXPECT_EQ(listed.body.find("\"id\":" + std::to_string(id)), std::string::npos) << listed.body;
    }
    svc.stopService();
  }
}

// What the daemon spent during an outage of `seconds`: the broker takes no
// traffic and drops the connection, and every reconnect attempt gets nowhere
// until it is back.
struct Cost {
  double cpu = 0;
  size_t lines = 0;
};
Cost outage(ServiceHarness& svc, double seconds) {
  const long pid = svc.pid().value_or(0);
  const double cpu = e2e::cpuSeconds(pid);
  const size_t lines = svc.appLogLines();
  EXPECT_TRUE(svc.broker().say("stall on"));
  EXPECT_TRUE(svc.broker().say("drop"));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Cost spent{e2e::cpuSeconds(pid) - cpu, svc.appLogLines() - lines};
  EXPECT_TRUE(svc.broker().say("stall off"));
  return spent;
}

// The same outage with no walk and with a walk waiting through it: the walk
// adds next to no CPU and a few lines (in proportion, under 1 s of CPU and
// 100 lines a minute), and goes on to its fill once the broker is back.
TEST(WalkReconnectOverHttp, AnOutageDuringAWalkCostsTheDaemonNextToNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  constexpr double kSeconds = 10;
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  ASSERT_TRUE(svc.pid());
  const Cost alone = outage(svc, kSeconds);
  ASSERT_TRUE(e2e::eventually([&] { return svc.healthSays(true); }, 60)) << svc.report();

  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 2; }, 30);
  const Cost walking = outage(svc, kSeconds);
  const bool back = e2e::eventually([&] { return svc.healthSays(true); }, 60);
  const size_t sent = placements(svc).size();
  const bool again = e2e::eventually([&] { return placements(svc).size() > sent; }, 30);
  EXPECT_TRUE(svc.broker().say("fills release"));
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  EXPECT_TRUE(back);
  EXPECT_TRUE(again) << svc.report();
  std::printf("outage of %.0f s: no walk %.2f s CPU, %zu lines; a walk %.2f s CPU, %zu lines\n", kSeconds, alone.cpu,
              alone.lines, walking.cpu, walking.lines);
  EXPECT_LT(walking.cpu - alone.cpu, 0.25) << alone.cpu << " s alone, " << walking.cpu << " s with a walk";
  EXPECT_LT(static_cast<double>(walking.lines) - static_cast<double>(alone.lines), 100.0 * kSeconds / 60)
      << alone.lines << " lines alone, " << walking.lines << " with a walk";
  ASSERT_EQ(walked.status, 200) << walked.body;
  EXPECT_EQ(walked.json.at("result").at("status").at("status").as_string(), "Filled") << walked.body;
  svc.stopService();
}

// `reconnect stop` during a walk: the walk answers that the broker
// connection was stopped, its order left working; the service runs on.
TEST(WalkReconnectOverHttp, StoppingTheBrokerConnectionEndsARunningWalkSayingSo) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(buyScenario());
  ASSERT_TRUE(startedWithFillsHeld(svc));
  e2e::Answer walked;
  std::thread buyer([&] { walked = svc.execute("buy MSFT 100 AF"); });
  const bool stepped = e2e::eventually([&] { return placements(svc).size() >= 2; }, 30);
  const e2e::Answer stopped = svc.execute("reconnect stop");
  buyer.join();
  ASSERT_TRUE(stepped) << svc.report();
  EXPECT_EQ(stopped.status, 200) << stopped.body;
  ASSERT_EQ(walked.status, 200) << walked.body;
  const json::value& result = walked.json.at("result");
  EXPECT_EQ(result.at("stopped").as_string(), "the broker connection was stopped") << walked.body;
  EXPECT_EQ(result.at("note").as_string(), "The order is left working at the broker as it stands.") << walked.body;
  EXPECT_TRUE(svc.healthSays(false));
  svc.stopService();
}

}  // namespace
