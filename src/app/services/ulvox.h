// Client of the speech announcement service: fire-and-forget requests to
// speak a text or play a sound, failures only as (throttled) warnings.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "velk/httpclient.h"

namespace app {

// What to speak; `extra` query fields follow the fixed four in this order.
struct Speech {
  std::string voice = "Alex";
  std::string say = "Hello World";
  int speed = 250;
  velk::http::Fields extra;
};

struct UlvoxClient {
  // Connecting, writing and waiting for a pooled connection are bounded;
  // the wait for the answer is not.
  static velk::http::ClientOptions httpxtimeout();

  // `url` is read from KORVANE_ULVOX_URL now; later changes do not reach it.
  explicit UlvoxClient(boost::asio::any_io_executor ex);

  std::optional<std::string> url;
  std::map<std::string, double> errorHistory;  // text -> wall-clock time of its last warning
  int error_throttle_seconds = 30;
  std::function<double()> clock;               // wall clock in seconds since the epoch

  // GET url + "/say"; never fails except by cancellation of the caller.
  boost::asio::awaitable<void> say(Speech speech);
  boost::asio::awaitable<void> say(std::string text, velk::http::Fields extra = {});
  // GET url + "/play" with the field `sound`; never fails except by cancellation.
  boost::asio::awaitable<void> sound(std::string sound = "blip");

  velk::http::Client client;
};

}  // namespace app
