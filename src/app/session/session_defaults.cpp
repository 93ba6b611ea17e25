#include "app/session/session_defaults.h"

#include <utility>

#include "app/contracts/definitions.h"

namespace app {

std::vector<tws::Contract> startupContracts() {
  static const std::vector<std::string> stocks = {"QQQ", "SPY", "AAPL"};
  static const std::vector<std::pair<std::string, std::vector<std::string>>> sfutures = {
      {"CME", {"ES", "RTY", "MNQ", "GBP"}}, {"CBOT", {"YM"}}};
  static const std::vector<std::pair<std::string, std::string>> idxs = {
      {"SPX", "CBOE"},       {"VIN", "CBOE"},       {"VIF", "CBOE"},    {"VIX", "CBOE"},
      {"TICK-NYSE", "NYSE"}, {"TRIN-NYSE", "NYSE"}, {"AD-NYSE", "NYSE"}};
  std::vector<tws::Contract> out;
  for (const auto& s : stocks) out.push_back(tws::Stock(s, "SMART", "USD"));
  for (const auto& [exchange, symbols] : sfutures)
    for (const auto& s : symbols) out.push_back(tws::Future(s, FUT_EXP(), exchange, "", "", "USD"));
  for (const auto& [symbol, exchange] : idxs) out.push_back(tws::Index(symbol, exchange));
  return out;
}

}  // namespace app
