// Triggers firing end to end: quotes moved on the fake gateway program, the
// actions' effects read back over HTTP and from the gateway's report. A bid
// tick carries a size: the broker client drops a bid quoted without one.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>
#include <string>

#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

constexpr const char* kAapl = "265598";

std::string daemonLog(ServiceHarness& svc) {
  return e2e::readFile(svc.home() / "daemon.out") + e2e::readFile(svc.home() / "daemon.err");
}

json::value lastReport(ServiceHarness& svc) {
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return nullptr;
  std::error_code ec;
  json::value v = json::parse(text.substr(start), ec);
  return ec ? json::value(nullptr) : v;
}

size_t placements(ServiceHarness& svc) {
  json::value v = lastReport(svc);
  if (!v.is_object() || !v.as_object().if_contains("placements")) return 9999;
  return v.as_object().at("placements").as_array().size();
}

size_t connectionsSoFar(ServiceHarness& svc) {
  json::value v = lastReport(svc);
  if (!v.is_object() || !v.as_object().if_contains("connectionsSoFar")) return 9999;
  const json::value& c = v.as_object().at("connectionsSoFar");
  return c.is_array() ? c.as_array().size() : c.is_number() ? c.to_number<size_t>() : 9999;
}

struct Daemon {
  ServiceHarness svc;
  pid_t pid = -1;
  Daemon() { pid = svc.launchDaemon(); }
  ~Daemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      e2e::waitStatus(pid);
    }
  }
  bool logs(const std::string& text, double seconds = 15) {
    return e2e::eventually([&] { return daemonLog(svc).find(text) != std::string::npos; }, seconds);
  }
  // Moves the bid, and the ask two cents above it, so an order's price checks see a tight market.
  void bid(const std::string& price) {
    svc.broker().say(std::string("tick ") + kAapl + " 2 " + std::to_string(std::stod(price) + 0.02) + " 100");
    svc.broker().say(std::string("tick ") + kAapl + " 1 " + price + " 100");
  }
  // Ticks the bid at `price` (and a cent above, by turns) until `done` holds:
  // a tick sent before the new subscription reaches the gateway goes nowhere.
  bool bidUntil(double price, const std::function<bool()>& done) {
    for (int i = 0; i < 40; ++i) {
      bid(std::to_string(price + (i % 2) * 0.01));
      if (e2e::eventually(done, 0.5)) return true;
    }
    return false;
  }
  // The value `set` holds under `key`, "" when none.
  std::string value(const std::string& key) {
    auto got = svc.execute("set " + key);
    if (!got.json.is_object()) return "";
    const json::value* r = got.json.as_object().if_contains("result");
    if (!r || !r->is_object() || !r->as_object().if_contains("value")) return "";
    const json::value& v = r->as_object().at("value");
    return v.is_string() ? std::string(v.as_string()) : "";
  }
  bool becomes(const std::string& key, const std::string& want, double seconds = 15) {
    return e2e::eventually([&] { return value(key) == want; }, seconds);
  }
  // The count in the last "All Predicates (N):" line after a listing.
  bool listsPredicates(size_t n) {
    svc.execute("iflist");
    return e2e::eventually(
        [&] {
          const std::string log = daemonLog(svc);
          const std::string want = "All Predicates (" + std::to_string(n) + "):";
          const size_t at = log.rfind("All Predicates (");
          return at != std::string::npos && log.compare(at, want.size(), want) == 0;
        },
        10);
  }
};

TEST(TriggersFiring, AnOrderTriggerFiresOnceAndGoes) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  // The scenario quotes AAPL at 189.50 and holds it at 150.25, and the buy's
  // safety bound allows up to 10 % above the cost: the trigger waits for the
  // bid to fall below 160.
  auto made = d.svc.execute("ifthen if AAPL bid < 160: buy AAPL 1 MKT");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(placements(d.svc), 0u);
  ASSERT_TRUE(d.bidUntil(159.5, [&] { return placements(d.svc) >= 1; })) << daemonLog(d.svc);
  d.bid("159.3");
  d.bid("158.8");
  EXPECT_TRUE(d.listsPredicates(0)) << daemonLog(d.svc);
  EXPECT_EQ(placements(d.svc), 1u);
}

// A command is filled in with the value last read: the bid of the term that
// held. The second term was not read in that check, and the command once
// took its value: "None".
TEST(TriggersFiring, ACommandGetsTheBidThatFiredIt) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  auto made = d.svc.execute("ifthen if AAPL bid < 160 or AAPL bid > 100000: set seen AAPL.bid");
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_TRUE(d.bidUntil(159.5, [&] { return !d.value("seen").empty(); })) << daemonLog(d.svc);
  EXPECT_EQ(d.value("seen").substr(0, 5), "159.5") << d.value("seen");
}

// The same where the bid also stands in a function or a sum, after the term
// that fires or in it: each command once took the occurrence the check did
// not reach, "None".
TEST(TriggersFiring, ACommandGetsTheBidThatFiredItBesideAFunctionOrASum) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  const char* const texts[] = {
      "if AAPL bid < 160 or abs(AAPL bid) > 100000: set s1 AAPL.bid",
      "if abs(AAPL bid) < 160 or AAPL bid > 100000: set s2 AAPL.bid",
      "if AAPL bid < 160 or AAPL bid + 0 > 100000: set s3 AAPL.bid",
      "if AAPL bid + 0 < 160 or AAPL bid > 100000: set s4 AAPL.bid",
  };
  for (const char* text : texts) {
    auto made = d.svc.execute(std::string("ifthen ") + text);
    ASSERT_EQ(made.status, 200) << text << ": " << made.body;
  }
  const auto allSet = [&] {
    for (const char* key : {"s1", "s2", "s3", "s4"})
      if (d.value(key).empty()) return false;
    return true;
  };
  ASSERT_TRUE(d.bidUntil(159.5, allSet)) << daemonLog(d.svc);
  for (const char* key : {"s1", "s2", "s3", "s4"})
    EXPECT_EQ(d.value(key).substr(0, 5), "159.5") << key << ": " << d.value(key);
}

// An entry, then a one-cancels-others pair of exits: the profit exit fires and
// the stop never does, from a YAML file and from the same flow file alike.
TEST(TriggersFiring, EntryThenOneExitCancelsTheOther) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  const std::string yaml = R"(predicates:
  entry:
    if: "if AAPL bid > 190: set ENTRY yes"
  target:
    if: "if AAPL bid > 192: set EXIT profit"
  stop:
    if: "if AAPL bid < 189: set EXIT loss"
  exits:
    peers: [target, stop]
  trade:
    active: entry
    waiting: exits
start:
  - trade
)";
  const std::string flow = R"(entry = "if AAPL bid > 190: set ENTRY yes"
target = "if AAPL bid > 192: set EXIT profit"
stop = "if AAPL bid < 189: set EXIT loss"
flow exits: target | stop
flow trade: entry -> exits
start: trade
)";
  for (const auto& [name, text] : {std::pair{"t.yaml", yaml}, std::pair{"t.ifthen", flow}}) {
    Daemon d;
    ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
    const auto path = d.svc.workDir() / name;
    e2e::writeFile(path, text);
    auto loaded = d.svc.execute("ifgroup :load " + path.string());
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    ASSERT_TRUE(d.logs("Created 5 predicates!")) << daemonLog(d.svc);
    d.bid("188.5");  // the stop is not armed yet
    ASSERT_TRUE(d.bidUntil(190.5, [&] { return d.value("ENTRY") == "yes"; })) << name << daemonLog(d.svc);
    EXPECT_EQ(d.value("EXIT"), "") << name;
    ASSERT_TRUE(d.bidUntil(192.5, [&] { return d.value("EXIT") == "profit"; })) << name << daemonLog(d.svc);
    d.bid("188.5");
    d.bid("188.4");
    d.svc.execute("iflist");
    EXPECT_EQ(d.value("EXIT"), "profit") << name;
    EXPECT_TRUE(d.listsPredicates(5)) << name;
  }
}

TEST(TriggersFiring, SimpleFlipperFlipsAndStopLeavesNothing) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  auto started = d.svc.execute(
      "auto start builtin:simple_flipper.dsl flip 'buy_condition=AAPL bid > 190' 'sell_condition=AAPL bid < 189' "
      "'action_buy=set FLIP buy' 'action_sell=set FLIP sell'");
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(d.bidUntil(190.5, [&] { return d.value("FLIP") == "buy"; })) << daemonLog(d.svc);
  ASSERT_TRUE(d.bidUntil(188.5, [&] { return d.value("FLIP") == "sell"; })) << daemonLog(d.svc);
  ASSERT_TRUE(d.bidUntil(190.5, [&] { return d.value("FLIP") == "buy"; })) << daemonLog(d.svc);
  auto stopped = d.svc.execute("auto stop builtin:simple_flipper.dsl flip");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_TRUE(d.listsPredicates(0)) << daemonLog(d.svc);
  d.bid("188.5");
  d.svc.execute("iflist");
  EXPECT_EQ(d.value("FLIP"), "buy");
}

// The last placement on the gateway, or null before any.
json::value lastPlacement(ServiceHarness& svc) {
  json::value v = lastReport(svc);
  if (!v.is_object() || !v.as_object().if_contains("placements")) return nullptr;
  const json::array& all = v.as_object().at("placements").as_array();
  return all.empty() ? json::value(nullptr) : all.back();
}

// The breakout and mean-reversion templates trade what their comments say: a
// fall of the last trade through the low level sells, and an RSI above the
// overbought level sells, each as a buy of the negative quantity.
TEST(TriggersFiring, BuiltinTemplatesPlaceTheirOrders) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  struct Case {
    const char* name;
    const char* start;
    std::function<void(Daemon&, int)> move;
    const char* orderType;
    const char* said;  // the start of the fired action's spoken text, with its value; nullptr: none checked
  } cases[] = {
      // AAPL last trades at 189.51: the low level is below it, the high far above.
      {"breakout_monitor",
       "auto start builtin:breakout_monitor.dsl b symbol=AAPL high_level=1000 low_level=189 qty=1",
       [](Daemon& d, int i) {
         d.svc.broker().say(std::string("tick ") + kAapl + " 4 " + std::to_string(188.5 - 0.01 * (i % 2)) + " 100");
       },
       "MKT", "say BREAKOUT LOW at 188."},
      // Every rise lifts the RSI: at 100 it is above 70, and never below 0.
      {"mean_reversion",
       "auto start builtin:mean_reversion.dsl m symbol=AAPL timeframe=90 rsi_high=70 rsi_low=0 qty=1",
       [](Daemon& d, int i) { d.bid(std::to_string(189.6 + 0.05 * i)); }, "LMT", nullptr},
  };
  for (const auto& c : cases) {
    Daemon d;
    ASSERT_TRUE(d.svc.waitHealthy()) << c.name << daemonLog(d.svc);
    auto started = d.svc.execute(c.start);
    ASSERT_EQ(started.status, 200) << c.name << ": " << started.body;
    EXPECT_EQ(placements(d.svc), 0u) << c.name;
    bool placed = false;
    for (int i = 0; i < 40 && !placed; ++i) {
      c.move(d, i);
      placed = e2e::eventually([&] { return placements(d.svc) >= 1 && placements(d.svc) != 9999; }, 0.5);
    }
    ASSERT_TRUE(placed) << c.name << daemonLog(d.svc);
    const json::value order = lastPlacement(d.svc);
    ASSERT_TRUE(order.is_object()) << c.name;
    EXPECT_EQ(order.at("symbol"), "AAPL") << c.name;
    EXPECT_EQ(order.at("action"), "SELL") << c.name << ": " << json::serialize(order);
    EXPECT_EQ(order.at("totalQuantity").to_number<double>(), 1.0) << c.name;
    EXPECT_EQ(order.at("orderType"), c.orderType) << c.name;
    EXPECT_EQ(daemonLog(d.svc).find("No command matches"), std::string::npos) << c.name;
    if (c.said) EXPECT_TRUE(d.logs(c.said)) << c.name << daemonLog(d.svc);
  }
}

// After the link is cut and made again, the stored triggers are wired to the
// new quotes and fire on them.
TEST(TriggersFiring, TriggersFireAfterAReconnection) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  auto made = d.svc.execute("ifthen if AAPL bid > 190: set AFTER fired");
  ASSERT_EQ(made.status, 200) << made.body;
  const size_t before = connectionsSoFar(d.svc);
  d.svc.broker().say("drop");
  ASSERT_TRUE(e2e::eventually([&] { return connectionsSoFar(d.svc) > before && connectionsSoFar(d.svc) != 9999; }, 60))
      << daemonLog(d.svc);
  ASSERT_TRUE(d.svc.waitHealthy(30)) << daemonLog(d.svc);
  EXPECT_TRUE(d.bidUntil(190.5, [&] { return d.value("AFTER") == "fired"; })) << daemonLog(d.svc);
}

}  // namespace
