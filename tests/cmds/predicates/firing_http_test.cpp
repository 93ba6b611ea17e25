// Triggers firing end to end: quotes moved on the fake gateway program, the
// actions' effects read back over HTTP and from the gateway's report, and
// what checks that keep failing write to the run logs. A bid tick carries a
// size: the broker client drops a bid quoted without one.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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
  // Takes the bid away: a price of -1 with no size, the broker's "no bid".
  void noBid() { svc.broker().say(std::string("tick ") + kAapl + " 1 -1 0"); }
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

// is none, is not none, true, false and exists, on a quote with a bid and
// then without one. A none needed a fetcher, and every check of it failed:
// none of these fired.
TEST(TriggersFiring, NoneTrueFalseAndExistsFireOnAQuoteWithAndWithoutABid) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  const std::pair<const char*, const char*> withBid[] = {
      {"if AAPL bid is not none and AAPL bid > 0: set notnone yes", "notnone"},
      {"if true and (AAPL bid) exists: set exists yes", "exists"},
  };
  const std::pair<const char*, const char*> withoutBid[] = {
      {"if AAPL bid is none or AAPL bid > 100000: set none1 yes", "none1"},
      {"if false or AAPL bid is none: set none2 yes", "none2"},
      {"if AAPL { bid is none }: set none3 yes", "none3"},
      {"if AAPL bid is not none or false: set back yes", "back"},
  };
  for (const auto& [text, key] : withBid) {
    auto made = d.svc.execute(std::string("ifthen ") + text);
    ASSERT_EQ(made.status, 200) << text << ": " << made.body;
  }
  ASSERT_TRUE(d.bidUntil(159.5, [&] { return d.value("notnone") == "yes" && d.value("exists") == "yes"; }))
      << daemonLog(d.svc);
  for (const auto& [text, key] : withoutBid) {
    auto made = d.svc.execute(std::string("ifthen ") + text);
    ASSERT_EQ(made.status, 200) << text << ": " << made.body;
  }
  d.bid("159.4");
  // "back" fires on a bid, the none rows only once it is gone.
  ASSERT_TRUE(d.becomes("back", "yes")) << daemonLog(d.svc);
  for (const char* key : {"none1", "none2", "none3"}) EXPECT_EQ(d.value(key), "") << key;
  bool gone = false;
  for (int i = 0; i < 40 && !gone; ++i) {
    d.noBid();
    gone = e2e::eventually([&] { return d.value("none1") == "yes"; }, 0.5);
  }
  ASSERT_TRUE(gone) << daemonLog(d.svc);
  EXPECT_TRUE(d.becomes("none2", "yes")) << daemonLog(d.svc);
  EXPECT_TRUE(d.becomes("none3", "yes")) << daemonLog(d.svc);
  EXPECT_EQ(d.svc.runLogs().find("Check failed for predicate"), std::string::npos);
}

// Quoted texts are values where they are no symbol: right of an operator,
// before the action's colon and at the start. Each such trigger was refused
// with a 400: the dispatcher's words had lost their quotes.
TEST(TriggersFiring, QuotedTextsInAConditionAreValues) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  for (const char* text : {"ifthen if 'x' == 'x' and AAPL bid > 0: set q1 yes",
                           "ifthen if AAPL bid > 0 and 'long' is not 'short': set q2 yes",
                           "ifthen if AAPL bid > 0 and \"a b\" is 'a b': \"set q3 yes; set q4 yes\"",
                           "ifthen if AAPL bid is 'long': set never yes"}) {
    auto made = d.svc.execute(text);
    EXPECT_EQ(made.status, 200) << text << ": " << made.body;
  }
  ASSERT_TRUE(d.bidUntil(159.5, [&] { return d.value("q4") == "yes"; })) << daemonLog(d.svc);
  for (const char* key : {"q1", "q2", "q3"}) EXPECT_TRUE(d.becomes(key, "yes")) << key;
  EXPECT_EQ(d.value("never"), "");
}

// What the run logs hold now, in bytes.
uintmax_t runLogBytes(const ServiceHarness& svc) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& f : std::filesystem::recursive_directory_iterator(svc.dataDir() / "runlogs", ec))
    if (f.is_regular_file(ec)) bytes += f.file_size(ec);
  return bytes;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// 100 triggers whose check fails on every update ("ema" without a prefix
// reads no data), over 30 s of ticks: each failure wrote a line to both run
// logs. Their first failures are logged, and nothing more inside a minute;
// they are still checked on every update.
TEST(TriggersFiring, ChecksThatKeepFailingLogOnceAMinute) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  Daemon d;
  ASSERT_TRUE(d.svc.waitHealthy()) << daemonLog(d.svc);
  constexpr size_t kTriggers = 100;
  std::string first;
  for (size_t i = 0; i < kTriggers; ++i) {
    auto made = d.svc.execute("ifthen if AAPL ema 20 > 1: say x");
    ASSERT_EQ(made.status, 200) << made.body;
    if (i == 0) first = json::serialize(made.json.at("result").at("id"));
  }
  const std::string failed = "Check failed for predicate";
  ASSERT_TRUE(e2e::eventually(
      [&] {
        d.bid("159.5");
        return count(d.svc.runLogs(), failed) >= 2 * kTriggers;
      },
      20))
      << daemonLog(d.svc);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  d.svc.get("/health");
  const size_t firstFailures = count(d.svc.runLogs(), failed);
  const uintmax_t before = runLogBytes(d.svc);
  const auto start = std::chrono::steady_clock::now();
  int ticks = 0;
  for (; std::chrono::steady_clock::now() - start < std::chrono::seconds(30); ++ticks) {
    d.bid(std::to_string(159.5 + 0.01 * (ticks % 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  d.svc.get("/health");
  const uintmax_t grown = runLogBytes(d.svc) - before;
  const std::string logs = d.svc.runLogs();
  std::printf("%zu triggers failing over %d ticks of 30 s: the run logs grew by %ju bytes\n", kTriggers, 2 * ticks,
              grown);
  EXPECT_LT(grown, uintmax_t{1} << 20) << "the run logs grew by " << grown << " bytes";
  EXPECT_EQ(count(logs, failed), firstFailures) << "failures logged again inside a minute";
  // Still checked on every update: a listing shows each check counted.
  auto listed = d.svc.execute("iflist " + first);
  ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 400);
  const size_t at = listed.body.find(", checked=", listed.body.find("createdAt="));
  ASSERT_NE(at, std::string::npos) << listed.body.substr(0, 2000);
  EXPECT_GT(std::stol(listed.body.substr(at + 10)), ticks) << listed.body.substr(at, 40);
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
    if (c.said) {
      EXPECT_TRUE(d.logs(c.said)) << c.name << daemonLog(d.svc);
    }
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
