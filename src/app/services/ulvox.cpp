/*
 * Sends speech and sound requests over HTTP and turns failures into log warnings instead of
 * exceptions. Both forms of say end in the one taking a Speech, which builds its query with
 * speechRequest and awaits the shared client. Cancellation passes through to the caller; other
 * standard exceptions end in a warning, which say limits per text through errorHistory and sound
 * does not limit.
 */
#include "app/services/ulvox.h"

#include <cctype>
#include <cstdlib>
#include <set>

#include <boost/system/system_error.hpp>

#include "app/terminal/message_throttle.h"
#include "velk/log.h"

namespace app {
namespace {

using namespace std::chrono_literals;

bool cancelled(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

velk::http::Request speechRequest(const std::optional<std::string>& base, const Speech& s) {
  velk::http::Request req;
  req.url = base.value_or("") + "/say";
  req.query = {{"voice", s.voice}, {"say", s.say}, {"speed", std::to_string(s.speed)}, {"prio", "-100"}};
  std::set<std::string> names{"voice", "say", "speed", "prio"};
  for (const auto& field : s.extra) {
    // The fixed four names are in the set from the start, so an extra field "voice" throws just as
    // a name given twice does. It is thrown inside say's try block, so it ends as a warning and
    // nothing is sent.
    if (!names.insert(field.first).second) throw std::invalid_argument("repeated query field '" + field.first + "'");
    req.query.push_back(field);
  }
  return req;
}

}  // namespace

velk::http::ClientOptions UlvoxClient::httpxtimeout() {
  velk::http::ClientOptions o;
  o.timeouts.resolve = 333ms;
  o.timeouts.connect = 333ms;
  o.timeouts.tls = 333ms;
  o.timeouts.write = 333ms;
  o.timeouts.read = 0ms;
  return o;
}

UlvoxClient::UlvoxClient(boost::asio::any_io_executor ex) : clock(wallClockSeconds), client(ex, httpxtimeout()) {
  if (const char* v = std::getenv("KORVANE_ULVOX_URL")) url = v;
}

boost::asio::awaitable<void> UlvoxClient::say(std::string text, velk::http::Fields extra) {
  Speech s;
  s.say = std::move(text);
  s.extra = std::move(extra);
  co_await say(std::move(s));
}

boost::asio::awaitable<void> UlvoxClient::say(Speech speech) {
  std::string failure;
  try {
    velk::http::Request req = speechRequest(url, speech);
    velk::http::Response ignored = co_await client.fetch(std::move(req));
    (void)ignored;
    co_return;
  } catch (const boost::system::system_error& e) {
    if (cancelled(e)) throw;
    failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  double now = clock();
  auto it = errorHistory.find(speech.say);
  double last = it == errorHistory.end() ? 0.0 : it->second;
  // With 30 seconds, a text warned about at 1000.0 stays quiet at 1029.9 and is logged again at
  // 1030.0. A quiet failure leaves the stored time alone, so steady failures still show up.
  if (now - last < error_throttle_seconds) co_return;
  velk::log::warning("Speaking failed ({}) for: {}", lower(failure), speech.say);
  errorHistory[speech.say] = now;
}

boost::asio::awaitable<void> UlvoxClient::sound(std::string sound) {
  try {
    velk::http::Request req;
    req.url = url.value_or("") + "/play";
    req.query = {{"sound", sound}};
    velk::http::Response ignored = co_await client.fetch(std::move(req));
    (void)ignored;
    co_return;
  } catch (const boost::system::system_error& e) {
    if (cancelled(e)) throw;
  } catch (const std::exception&) {
  }
  velk::log::warning("Sound failed to send!");
}

}  // namespace app
