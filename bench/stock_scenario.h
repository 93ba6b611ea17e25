// The benches' live-quote rig pieces: 100 stocks on a two-band price rule
// (0.01 up to 3, then 0.05), quoted, as a fake gateway scenario; a session
// connected to an in-process fake gateway serving them; and a wait that runs
// the loop until a condition holds.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace bench {

constexpr int kQuotes = 100;
constexpr int kFirstConId = 7000;

inline std::string symbolOf(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "S%03d", i);
  return buf;
}

// Stock i is `symbolOf(i)`, contract id kFirstConId + i, bid 2.00 + i × 0.50.
inline std::string stockScenarioJson(const std::string& account) {
  std::string contracts;
  for (int i = 0; i < kQuotes; ++i) {
    std::string sym = symbolOf(i);
    double bid = 2.0 + i * 0.5;
    char quote[160];
    std::snprintf(quote, sizeof quote,
                  "{\"bid\": %.2f, \"ask\": %.2f, \"last\": %.2f, \"bidSize\": 300, \"askSize\": 200, "
                  "\"lastSize\": 100}",
                  bid, bid + 0.05, bid);
    if (i) contracts += ",";
    contracts += "{\"conId\": " + std::to_string(kFirstConId + i) + ", \"symbol\": \"" + sym +
                 "\", \"secType\": \"STK\", \"exchange\": \"SMART\", \"primaryExchange\": \"NASDAQ\", "
                 "\"currency\": \"USD\", \"localSymbol\": \"" + sym + "\", \"tradingClass\": \"NMS\", "
                 "\"details\": {\"minTick\": 0.01, \"orderTypes\": \"LMT,MKT\", \"validExchanges\": "
                 "\"SMART,NASDAQ\", \"marketRuleIds\": \"32,32\", \"timeZoneId\": \"US/Eastern\"}, "
                 "\"quote\": " + quote + "}";
  }
  return "{\"serverVersion\": 178, \"nextOrderId\": 1, \"accounts\": [\"" + account + "\"], \"contracts\": [" +
         contracts +
         "], \"marketRules\": [{\"id\": 32, \"increments\": [{\"lowEdge\": 0, \"increment\": 0.01}, "
         "{\"lowEdge\": 3, \"increment\": 0.05}]}]}";
}

// The session and its fake gateway, on a data folder of their own.
struct SessionRig {
  std::filesystem::path dir;
  std::unique_ptr<fakegw::Gateway> gw;
  std::unique_ptr<app::DEREVerizadUvo> session;
};

// Starts the gateway on the stock scenario for `account` and connects the
// session (client 9) with no log sink, so nothing is rendered or written.
inline void connectToStocks(SessionRig& r, const std::string& name, const std::string& account) {
  namespace fs = std::filesystem;
  r.dir = fs::temp_directory_path() / ("korvane-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(r.dir);
  fs::create_directories(r.dir);
  ::setenv("KORVANE_DATA_DIR", r.dir.c_str(), 1);
  r.gw = std::make_unique<fakegw::Gateway>(velk::ioContext(), fakegw::parseScenario(stockScenarioJson(account)));
  r.gw->start(0);
  app::SessionArgs a;
  a.accountId = account;
  a.clientId = 9;
  r.session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  velk::log::removeAll();
  velk::runUntilComplete(velk::withTimeout(
      r.session->ib->connectAsync("127.0.0.1", r.gw->port(), 9, false, account, tws::StartupFetchNONE), 10));
}

inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    velk::runUntilComplete(velk::sleep(0.002));
  }
  return true;
}

// Waits until every ticker shows a bid, or says on stderr that the
// gateway's quotes did not arrive.
inline void waitForBids(const std::vector<tws::Ticker*>& batch, const char* bench) {
  if (!pumpUntil([&batch] {
        for (auto* t : batch)
          if (!t->bid) return false;
        return true;
      }, 10))
    std::fprintf(stderr, "%s: the gateway's quotes did not arrive\n", bench);
}

}  // namespace bench
