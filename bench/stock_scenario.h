// The benches' live-quote rig pieces: 100 stocks on a two-band price rule
// (0.01 up to 3, then 0.05), quoted, as a fake gateway scenario, and a wait
// that runs the loop until a condition holds.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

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

inline bool pumpUntil(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    velk::runUntilComplete(velk::sleep(0.002));
  }
  return true;
}

}  // namespace bench
