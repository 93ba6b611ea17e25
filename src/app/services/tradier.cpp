#include "app/services/tradier.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <unordered_map>

#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <date/tz.h>

#include "velk/clock.h"
#include "velk/httpclient.h"
#include "velk/ourjson.h"
#include "velk/workers.h"

namespace app {

std::map<std::pair<std::string, std::string>, CachedOpenInterest> _OPTION_CHAIN_OI_CACHE;
size_t openInterestCacheBytes = size_t{256} << 20;

namespace json = boost::json;

// What reading an option chain's or its expirations' answer holds at its
// height, in times its text (velk/workers.h): the document, at 4.8 times
// a 64 MB chain, and what is kept of it (bench/outside_readings.md).
constexpr velk::ReadingCost kChainReadingCost{6};

namespace {

std::optional<std::string> token() {
  const char* v = std::getenv("TRADIER_KEY");
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

void throwOnStatus(int status) {
  if (auto why = tradierStatusText(status)) throw TradierStatusError(status, *why);
}

// One GET with a fresh client that is gone before the body is read. An
// answer past the bound is the service's refusal, said with its size.
boost::asio::awaitable<std::string> fetchBody(TradierSettings settings, std::string path, velk::http::Fields query,
                                              std::string bearer) {
  auto ex = co_await boost::asio::this_coro::executor;
  velk::http::ClientOptions opts;
  opts.caFile = settings.caFile;
  opts.keepAlive = false;
  opts.maxBodyBytes = kTradierAnswerBytes;
  std::string body;
  std::optional<std::string> tooLarge;
  {
    velk::http::Client client(ex, opts);
    velk::http::Request req;
    req.url = settings.baseUrl + path;
    req.query = std::move(query);
    req.headers = {{"Authorization", "Bearer " + bearer}, {"Accept", "application/json"}};
    try {
      velk::http::Response res = co_await client.fetch(std::move(req));
      throwOnStatus(res.status);
      body = std::move(res.body);
    } catch (const velk::http::AnswerTooLarge& e) {
      tooLarge = e.refusal("Tradier");
    }
  }
  if (tooLarge) throw TradierStatusError(200, *tooLarge);
  co_return body;
}

// The answer read, its text let go of at once: a large answer's text is not
// held beside what is read of it. The document keeps its nodes in blocks of
// its own, let go of together when it goes.
json::value parsedJson(std::string& body) {
  boost::system::error_code ec;
  json::value doc = json::parse(body, ec, json::make_shared_resource<json::monotonic_resource>());
  std::string().swap(body);
  if (ec) throw std::runtime_error("Tradier answer is not JSON: " + ec.message());
  return doc;
}

const json::value* member(const json::value& v, std::string_view key) {
  const json::object* o = v.if_object();
  if (!o) throw std::runtime_error("Tradier answer has no object where '" + std::string(key) + "' belongs");
  auto it = o->find(key);
  if (it == o->end() || it->value().is_null()) return nullptr;
  return &it->value();
}

// A list, a single entry in place of a list, or nothing.
std::vector<const json::value*> entries(const json::value* v) {
  std::vector<const json::value*> out;
  if (!v) return out;
  if (const json::array* a = v->if_array()) {
    for (const auto& e : *a) out.push_back(&e);
  } else {
    out.push_back(v);
  }
  return out;
}

double number(const json::value& v) {
  if (v.is_double()) return v.get_double();
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  throw std::runtime_error("Tradier answer has a non-number where a number belongs: " + json::serialize(v));
}

// A count from the answer, truncated as a count is; one no int64 holds
// exactly (1e300, inf) is refused rather than converted.
int64_t openInterestCount(const json::value& v) {
  double n = number(v);
  constexpr double kMaxCount = 9007199254740992.0;  // 2^53
  if (!(n >= -kMaxCount && n <= kMaxCount))
    throw std::runtime_error("Tradier answer's open_interest is out of range: " + json::serialize(v));
  return static_cast<int64_t>(n);
}

bool truthy(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return v.get_bool();
    case json::kind::int64: return v.get_int64() != 0;
    case json::kind::uint64: return v.get_uint64() != 0;
    case json::kind::double_: return v.get_double() != 0;
    case json::kind::string: return !v.get_string().empty();
    case json::kind::array: return !v.get_array().empty();
    case json::kind::object: return !v.get_object().empty();
  }
  return false;
}

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every expiration with at least five strikes; a date listed again keeps its
// place and takes the later strikes. Each date is found by its text, so the
// work grows with the answer, not with its dates times itself.
std::optional<ExpirationChain> readExpirations(std::string body) {
  const json::value doc = parsedJson(body);
  const json::value* expirations = member(doc, "expirations");
  if (!expirations || !truthy(*expirations)) return std::nullopt;
  ExpirationChain chain;
  std::unordered_map<std::string, size_t> at;
  for (const json::value* entry : entries(member(*expirations, "expiration"))) {
    const json::value* strikes = member(*entry, "strikes");
    std::vector<double> list;
    for (const json::value* s : entries(strikes ? member(*strikes, "strike") : nullptr)) list.push_back(number(*s));
    if (list.size() < 5) continue;
    const json::value* date = member(*entry, "date");
    if (!date || !date->is_string()) throw std::runtime_error("Tradier expiration without a date");
    std::string key;
    for (char c : date->get_string())
      if (c != '-') key += c;
    auto [place, added] = at.try_emplace(key, chain.size());
    if (!added)
      chain[place->second].second = std::move(list);
    else
      chain.emplace_back(std::move(key), std::move(list));
  }
  return chain;
}

std::shared_ptr<const OpenInterest> readOpenInterest(std::string body) {
  const json::value doc = parsedJson(body);
  const json::value* options = member(doc, "options");
  auto oi = std::make_shared<OpenInterest>();
  for (const json::value* entry : entries(options ? member(*options, "option") : nullptr)) {
    const json::value* strike = member(*entry, "strike");
    const json::value* type = member(*entry, "option_type");
    const json::value* open = member(*entry, "open_interest");
    if (!strike || number(*strike) == 0) continue;
    if (!type || !type->is_string() || type->get_string().empty()) continue;
    int64_t count = open ? openInterestCount(*open) : 0;
    (*oi)[{number(*strike), std::string(type->get_string())}] = count;
  }
  return oi;
}

// Stores `oi` under `key` within the cache's bound: the expired maps go
// first, then the maps stored first until it fits. A map larger than the
// whole bound is answered and not kept.
void storeOpenInterest(std::pair<std::string, std::string> key, std::shared_ptr<const OpenInterest> oi,
                       size_t bytes) {
  static uint64_t lastStored = 0;
  auto& cache = _OPTION_CHAIN_OI_CACHE;
  cache.erase(key);
  if (bytes > openInterestCacheBytes) return;
  const auto now = velk::wallNow();
  size_t held = 0;
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->second.expires <= now) {
      it = cache.erase(it);
    } else {
      held += it->second.bytes;
      ++it;
    }
  }
  while (!cache.empty() && held + bytes > openInterestCacheBytes) {
    auto oldest = std::min_element(cache.begin(), cache.end(), [](const auto& a, const auto& b) {
      return a.second.stored < b.second.stored;
    });
    held -= std::min(held, oldest->second.bytes);
    cache.erase(oldest);
  }
  cache[std::move(key)] = CachedOpenInterest{std::move(oi), openInterestExpiry(now), bytes, ++lastStored};
}

}  // namespace

size_t openInterestBytes(const OpenInterest& oi) {
  // A tree node: its colour and three links, the entry, the allocator's
  // header, in the allocator's 16-byte steps.
  constexpr size_t kNodeBytes = (4 * sizeof(void*) + sizeof(OpenInterest::value_type) + sizeof(size_t) + 15) / 16 * 16;
  static const size_t kInlineText = std::string().capacity();
  size_t bytes = sizeof(OpenInterest) + oi.size() * kNodeBytes;
  for (const auto& [key, count] : oi)
    if (key.second.capacity() > kInlineText) bytes += key.second.capacity() + 1;
  return bytes;
}

std::optional<std::string> tradierStatusText(int status) {
  const std::string code = " (HTTP " + std::to_string(status) + ")";
  if (status == 200) return std::nullopt;
  if (status == 401) return "Tradier refused the token: check TRADIER_KEY" + code;
  if (status == 403) return "Tradier refused access to this data" + code;
  if (status == 429) return "Tradier rate limit reached, try again later" + code;
  if (status >= 500) return "Tradier service error, try again later" + code;
  return "Tradier answered with an error" + code;
}

std::chrono::system_clock::time_point openInterestExpiry(std::chrono::system_clock::time_point fetched) {
  static const date::time_zone* eastern = date::locate_zone("US/Eastern");
  const auto local = eastern->to_local(fetched);
  auto refresh = date::floor<date::days>(local) + std::chrono::hours(6);
  if (refresh <= local) refresh += date::days(1);
  const std::chrono::system_clock::time_point at = eastern->to_sys(refresh, date::choose::earliest);
  return std::min<std::chrono::system_clock::time_point>(at, fetched + std::chrono::hours(24));
}

TradierSettings TradierSettings::fromEnv() {
  TradierSettings s;
  if (const char* v = std::getenv("KORVANE_TRADIER_URL"); v && *v) s.baseUrl = v;
  if (const char* v = std::getenv("KORVANE_TRADIER_CA_FILE"); v && *v) s.caFile = v;
  return s;
}

boost::asio::awaitable<std::optional<ExpirationChain>> getExpirationsFromTradier(std::string symbol,
                                                                                   TradierSettings settings) {
  auto bearer = token();
  if (!bearer) throw std::runtime_error("Tradier Token Needed for Tradier Data Fetching!");
  velk::http::Fields query{{"symbol", symbol},
                           {"includeAllRoots", "true"},
                           {"strikes", "true"},
                           {"contractSize", "true"},
                           {"expirationType", "true"}};
  std::string body = co_await fetchBody(settings, "/v1/markets/options/expirations", std::move(query), *bearer);
  const size_t bytes = body.size();
  auto reading = velk::runOnWorkerWhenLarge(
      bytes, [body = std::move(body)]() mutable { return readExpirations(std::move(body)); }, kChainReadingCost);
  std::optional<ExpirationChain> chain = co_await std::move(reading);
  co_return chain;
}

boost::asio::awaitable<std::shared_ptr<const OpenInterest>> getOptionChainOIFromTradier(std::string symbol,
                                                                                         std::string expiration,
                                                                                         TradierSettings settings) {
  symbol = upper(std::move(symbol));
  auto bearer = token();
  if (!bearer) co_return nullptr;
  auto key = std::make_pair(symbol, expiration);
  if (auto hit = _OPTION_CHAIN_OI_CACHE.find(key); hit != _OPTION_CHAIN_OI_CACHE.end()) {
    if (velk::wallNow() < hit->second.expires) co_return hit->second.oi;
    _OPTION_CHAIN_OI_CACHE.erase(hit);
  }

  velk::http::Fields query{{"symbol", symbol}, {"expiration", expiration}};
  std::string body = co_await fetchBody(settings, "/v1/markets/options/chains", std::move(query), *bearer);
  const size_t bytes = body.size();
  auto reading = velk::runOnWorkerWhenLarge(
      bytes,
      [body = std::move(body)]() mutable {
        std::shared_ptr<const OpenInterest> oi = readOpenInterest(std::move(body));
        return std::make_pair(oi, openInterestBytes(*oi));
      },
      kChainReadingCost);
  auto [result, held] = co_await std::move(reading);
  if (!result->empty()) storeOpenInterest(std::move(key), result, held);
  co_return result;
}

boost::asio::awaitable<std::optional<velk::Value>> fetchChainOIFromTradier(std::string symbol, std::string expiration,
                                                                          TradierSettings settings) {
  auto bearer = token();
  if (!bearer) co_return std::nullopt;
  velk::http::Fields query{{"symbol", symbol}, {"expiration", expiration}};
  std::string body = co_await fetchBody(settings, "/v1/markets/options/chains", std::move(query), *bearer);
  const size_t bytes = body.size();
  // The whole chain is read into values (dge walks all of it), the text let
  // go of once it is read.
  auto reading = velk::runOnWorkerWhenLarge(bytes, [body = std::move(body)]() mutable {
    std::optional<velk::Value> doc = velk::ourjson::loads(body);
    std::string().swap(body);
    return doc;
  });
  std::optional<velk::Value> doc = co_await std::move(reading);
  co_return doc;
}

}  // namespace app
