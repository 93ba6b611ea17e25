// Option expirations with strikes, and open interest per strike and type,
// fetched from Tradier's market-data web API over verified HTTPS.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velk/value.h"

namespace app {

// Where the service is reached. The defaults read KORVANE_TRADIER_URL (the
// public API when unset) and KORVANE_TRADIER_CA_FILE (the system CA store
// when unset) at every call.
struct TradierSettings {
  std::string baseUrl = "https://api.tradier.com";
  std::string caFile;
  static TradierSettings fromEnv();
};

// Expiration "YYYYMMDD" -> strikes in the service's order, in the order the
// expirations were first listed.
using ExpirationChain = std::vector<std::pair<std::string, std::vector<double>>>;

// (strike, "call" or "put") -> open interest.
using OpenInterest = std::map<std::pair<double, std::string>, int64_t>;

// (upper-cased symbol, expiration as passed) -> a non-empty open-interest map,
// kept for the life of the process.
extern std::map<std::pair<std::string, std::string>, std::shared_ptr<const OpenInterest>> _OPTION_CHAIN_OI_CACHE;

// Every expiration of `symbol` with at least five strikes; no result when the
// answer holds no expirations. Throws without a TRADIER_KEY, and on transport
// failures and undecodable answers.
boost::asio::awaitable<std::optional<ExpirationChain>> getExpirationsFromTradier(
    std::string symbol, TradierSettings settings = TradierSettings::fromEnv());

// Open interest of one expiration ("YYYY-MM-DD"); nullptr without a
// TRADIER_KEY. Throws on transport failures and undecodable answers.
boost::asio::awaitable<std::shared_ptr<const OpenInterest>> getOptionChainOIFromTradier(
    std::string symbol, std::string expiration, TradierSettings settings = TradierSettings::fromEnv());

// The option chain of one expiration ("YYYY-MM-DD") with open interest, as
// the service's answer reads (velk::loads of the body, whatever the status),
// uncached; nothing without a TRADIER_KEY. Throws on transport failures and
// on a body that is not JSON.
boost::asio::awaitable<std::optional<velk::Value>> fetchChainOIFromTradier(
    std::string symbol, std::string expiration, TradierSettings settings = TradierSettings::fromEnv());

}  // namespace app
