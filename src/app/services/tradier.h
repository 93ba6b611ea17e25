// Option expirations with strikes, and open interest per strike and type,
// fetched from Tradier's market-data web API over verified HTTPS.
#pragma once

#include <chrono>
#include <cstddef>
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

// A non-empty open-interest map and the wall time from which it is stale.
struct CachedOpenInterest {
  std::shared_ptr<const OpenInterest> oi;
  std::chrono::system_clock::time_point expires;
  size_t bytes = 0;     // what the map holds (openInterestBytes)
  uint64_t stored = 0;  // when it was stored, in store order: the lowest is the oldest
};

// (upper-cased symbol, expiration as passed) -> the open interest last
// fetched for it, reused until it expires. It holds at most
// openInterestCacheBytes of maps: storing past it lets go of the maps
// stored first (those expired before any).
extern std::map<std::pair<std::string, std::string>, CachedOpenInterest> _OPTION_CHAIN_OI_CACHE;

// The bound of the cache above: 256 MB (tests lower it). One date of a
// large chain holds some 40 MB, and each new date was kept until 06:00.
extern size_t openInterestCacheBytes;

// What `oi` holds in memory, its nodes and the allocator's headers reckoned.
size_t openInterestBytes(const OpenInterest& oi);

// Open interest is counted once a day, overnight: figures fetched at `fetched`
// hold until the next 06:00 US/Eastern after it, when the next trading day's
// figures are out, and never longer than a day.
std::chrono::system_clock::time_point openInterestExpiry(std::chrono::system_clock::time_point fetched);

// The longest answer the service's readers take: a longer one is refused
// with its size, before it is read when it declares its length.
inline constexpr size_t kTradierAnswerBytes = size_t{64} << 20;

// A refusal or failure of the service, said from its HTTP status (401, 403,
// 429, 5xx, any other status but 200), or an answer past the bound above.
struct TradierStatusError : std::runtime_error {
  TradierStatusError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

// What a status other than 200 means; nothing for 200.
std::optional<std::string> tradierStatusText(int status);

// Every expiration of `symbol` with at least five strikes; no result when the
// answer holds no expirations. Throws without a TRADIER_KEY, on transport
// failures, on a status other than 200 (TradierStatusError) and on
// undecodable answers.
boost::asio::awaitable<std::optional<ExpirationChain>> getExpirationsFromTradier(
    std::string symbol, TradierSettings settings = TradierSettings::fromEnv());

// Open interest of one expiration ("YYYY-MM-DD"); nullptr without a
// TRADIER_KEY. Throws on transport failures, on a status other than 200
// (TradierStatusError) and on undecodable answers.
boost::asio::awaitable<std::shared_ptr<const OpenInterest>> getOptionChainOIFromTradier(
    std::string symbol, std::string expiration, TradierSettings settings = TradierSettings::fromEnv());

// The option chain of one expiration ("YYYY-MM-DD") with open interest, as
// the service's answer reads (velk::loads of the body), uncached; nothing
// without a TRADIER_KEY. Throws on transport failures, on a status other than
// 200 (TradierStatusError, checked before the body is read) and on a body
// that is not JSON.
boost::asio::awaitable<std::optional<velk::Value>> fetchChainOIFromTradier(
    std::string symbol, std::string expiration, TradierSettings settings = TradierSettings::fromEnv());

}  // namespace app
