// Company data of one stock from Yahoo Finance's JSON endpoints: the company
// information and analyst modules (quoteSummary), the statements and
// valuation measures (fundamentals time series), dividends and splits (chart
// events) and the news stream. The endpoints want a session cookie and a
// crumb, fetched once per Ticker before its first request.
#pragma once

#include <stdexcept>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/services/yahoo_read.h"
#include "velk/value.h"

namespace velk::http {
class Client;
class CookieJar;
}  // namespace velk::http

namespace app::yahoo {

// Where the service is reached; every address can be pointed at a local
// stand-in. The defaults read KORVANE_YAHOO_COOKIE_URL, KORVANE_YAHOO_QUERY_URL,
// KORVANE_YAHOO_NEWS_URL (the public hosts when unset) and
// KORVANE_YAHOO_CA_FILE (the system CA store when unset) at every call.
// The longest answer read: Yahoo's largest, the whole daily chart of an old
// listing, is 1-3 MB. A longer one is refused before it is read.
inline constexpr size_t kYahooAnswerBytes = size_t{16} << 20;

// An answer past kYahooAnswerBytes, refused with its size; the reports pass it on
// rather than answer without the part.
struct TooLargeAnswer : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Settings {
  std::string cookieUrl = "https://fc.yahoo.com";
  std::string queryUrl = "https://query2.finance.yahoo.com";
  std::string newsUrl = "https://finance.yahoo.com";
  std::string caFile;
  static Settings fromEnv();
};

// The per-symbol data object of one command run. Its requests share one
// cookie jar and crumb; it must outlive each awaited call.
class Ticker {
 public:
  explicit Ticker(std::string symbol, Settings settings = Settings::fromEnv());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  const std::string symbol;

  boost::asio::awaitable<velk::Map> info();
  boost::asio::awaitable<std::optional<Table>> statement(Statement which, bool quarterly);
  boost::asio::awaitable<std::optional<Table>> actions();
  boost::asio::awaitable<velk::Map> modules(std::vector<std::string> names);
  boost::asio::awaitable<std::optional<Table>> valuation();
  // The stream's items, each made `eachItem(item)` as it is read when given.
  boost::asio::awaitable<velk::List> news(NewsItemShape eachItem = {});

 private:
  boost::asio::awaitable<void> handshake();
  boost::asio::awaitable<std::string> get(std::string url, std::vector<std::pair<std::string, std::string>> query);
  boost::asio::awaitable<std::string> post(std::string url, std::vector<std::pair<std::string, std::string>> query,
                                           std::string body);
  std::string path(std::string_view prefix) const;

  Settings settings_;
  std::unique_ptr<velk::http::Client> client_;
  std::unique_ptr<velk::http::CookieJar> jar_;
  std::optional<std::string> crumb_;
};

}  // namespace app::yahoo
