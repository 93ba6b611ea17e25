// Qualification and the instrument database through the broker client
// against the fake gateway program, on a scenario of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/contracts/contracts_broker.h"
#include "app/contracts/contracts_qualify.h"
#include "app/contracts/instrumentdb.h"
#include "support/scratch.h"
#include "velk/log.h"

extern char** environ;

namespace {

using tws::Contract;
using velk::Decimal;

const char* kScenario = R"({
  "serverVersion": 178,
  "accounts": ["DU1234567"],
  "contracts": [
    {"conId": 265598, "symbol": "AAPL", "secType": "STK", "exchange": "SMART", "currency": "USD",
     "localSymbol": "AAPL", "tradingClass": "NMS",
     "details": {"marketRuleIds": "26,26", "validExchanges": "SMART,NASDAQ", "orderTypes": "LMT,MKT"}},
    {"conId": 38708077, "symbol": "AAPL", "secType": "STK", "exchange": "LSE", "currency": "GBP",
     "localSymbol": "AAPL", "tradingClass": "AAPL",
     "details": {"marketRuleIds": "26", "validExchanges": "LSE"}},
    {"conId": 676393112, "symbol": "AAPL", "secType": "OPT", "exchange": "SMART", "currency": "USD",
     "localSymbol": "AAPL  240119C00190000", "tradingClass": "AAPL", "lastTradeDateOrContractMonth": "20240119",
     "strike": 190, "right": "C", "multiplier": "100",
     "details": {"marketRuleIds": "32,110", "validExchanges": "SMART,CBOE"}}
  ],
  "marketRules": [
    {"id": 26, "increments": [{"lowEdge": 0, "increment": 0.01}]},
    {"id": 32, "increments": [{"lowEdge": 0, "increment": 0.01}, {"lowEdge": 3, "increment": 0.05}]},
    {"id": 110, "increments": [{"lowEdge": 0, "increment": 0.05}, {"lowEdge": 3, "increment": 0.1}]}
  ]
})";

// The gateway program, started once for the suite and stopped by its id.
class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string exe = std::string(KORVANE_BINARY_DIR) + "/tools/fake-gateway/korvane-fake-gateway";
    if (!std::filesystem::exists(exe)) return;
    // One file per test process: ctest runs this suite's tests side by side.
    scenarioPath = ::testing::TempDir() + "/idb-gateway-scenario-" + std::to_string(::getpid()) + ".json";
    std::ofstream(scenarioPath) << kScenario;
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {exe, "--port", "0", "--quiet", "--scenario", scenarioPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char ch;
    while (pid && read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    auto colon = line.rfind(':');
    if (colon != std::string::npos) port = std::atoi(line.c_str() + colon + 1);
  }
  static void TearDownTestSuite() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = 0;
    if (!scenarioPath.empty()) std::filesystem::remove(scenarioPath);
  }

  void SetUp() override {
    if (port == 0) {
      if (!std::filesystem::exists(std::string(KORVANE_BINARY_DIR) + "/tools/fake-gateway/korvane-fake-gateway"))
        GTEST_SKIP() << "the fake gateway program is not built";
      FAIL() << "the fake gateway program did not start";
    }
    dir = korvane::testing::freshTempDir("idbgw");
    setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    ib = std::make_unique<tws::IB>(velk::ioContext());
    velk::runUntilComplete(ib->connectAsync("127.0.0.1", port, 41, false, "", tws::StartupFetchNONE, 4.0));
    broker = std::make_unique<app::IBContractsBroker>(*ib);
    cache = app::openContractCache();
    q = std::make_unique<app::ContractQualifier>(*cache, *broker);
  }
  void TearDown() override {
    if (ib) ib->disconnect();
    velk::runUntilComplete(velk::sleep(0.005));
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  int brokerRounds(const velk::log::Capture& logs) const {
    int n = 0;
    for (const auto& t : logs.texts()) n += t.find("Qualifying ") != std::string::npos;
    return n;
  }

  static inline pid_t pid = 0;
  static inline int port = 0;
  static inline std::string scenarioPath;
  std::string dir;
  std::unique_ptr<tws::IB> ib;
  std::unique_ptr<app::IBContractsBroker> broker;
  std::unique_ptr<velk::DiskCache> cache;
  std::unique_ptr<app::ContractQualifier> q;
};

TEST_F(GatewayTest, QualifyMissThenHitPerExchange) {
  velk::log::Capture logs(velk::log::INFO);
  auto us = velk::runUntilComplete(q->qualify({tws::Stock("AAPL", "SMART", "USD")}));
  ASSERT_EQ(us.size(), 1u);
  EXPECT_EQ(us[0].conId, 265598);
  EXPECT_EQ(brokerRounds(logs), 1);

  auto again = velk::runUntilComplete(q->qualify({tws::Stock("AAPL", "SMART", "USD")}));
  EXPECT_EQ(again[0].conId, 265598);
  EXPECT_EQ(brokerRounds(logs), 1);  // served by the cache

  // The same symbol in London is its own instrument, not the cached one.
  auto london = velk::runUntilComplete(q->qualify({tws::Stock("AAPL", "LSE", "GBP")}));
  EXPECT_EQ(london[0].conId, 38708077);
  EXPECT_EQ(brokerRounds(logs), 2);

  auto unknown = velk::runUntilComplete(q->qualify({tws::Stock("NOPE", "SMART", "USD")}));
  EXPECT_EQ(unknown[0].conId, 0);
  EXPECT_NE(logs.joined().find("No contract ID resolved for: "), std::string::npos);
}

TEST_F(GatewayTest, RoundingThroughTheBroker) {
  app::IInstrumentDatabase db(*q);
  Contract aapl = velk::runUntilComplete(q->qualify({tws::Stock("AAPL", "SMART", "USD")}))[0];
  auto p = velk::runUntilComplete(db.round(aapl, Decimal::fromString("189.503")));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->toString(), "189.50");
  EXPECT_EQ(db.exchangesCount(aapl), 2);
  EXPECT_EQ(db.orderTypes(aapl), (std::set<std::string>{"LMT", "MKT"}));

  Contract opt = tws::Option("AAPL", "20240119", 190, "C", "SMART", "100", "USD");
  opt = velk::runUntilComplete(q->qualify({opt}))[0];
  ASSERT_EQ(opt.conId, 676393112);
  struct Case {
    const char* exchange;
    const char* price;
    const char* want;
  } cases[] = {{"SMART", "3.07", "3.05"}, {"SMART", "2.999", "3.00"}, {"CBOE", "3.07", "3.10"},
               {"CBOE", "2.53", "2.55"}};
  for (const auto& c : cases) {
    Contract on = opt;
    on.exchange = c.exchange;
    auto got = velk::runUntilComplete(app::complyNear(db, on, Decimal::fromString(c.price)));
    ASSERT_TRUE(got) << c.exchange;
    EXPECT_EQ(got->toString(), c.want) << c.exchange << " " << c.price;
  }
  Contract cboe = opt;
  cboe.exchange = "CBOE";
  EXPECT_EQ(velk::runUntilComplete(app::tickIncrement(db, cboe))->toString(), "0.05");

  // A combination rounds through its first leg on the leg's exchange.
  Contract bag = tws::Bag({{676393112, 1, "BUY", "SMART"}});
  bag.symbol = "AAPL";
  EXPECT_EQ(velk::runUntilComplete(db.round(bag, Decimal::fromString("3.07")))->toString(), "3.05");
}

}  // namespace
