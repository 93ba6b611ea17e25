// The service's HTTP JSON interface: the four routes over one session, the
// command lookup of the execute route, and the server that serves them on
// the process's event loop (Beast stays inside server.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "velk/dispatch.h"
#include "velk/line_budget.h"
#include "velk/loop.h"

namespace boost::asio {
class io_context;
}

namespace gateway {

// The search route's answer parts, made from a catalogue once (routes.cpp).
struct SearchIndex;

// What the gateway needs of the session; the session's adapter implements it.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // The session's dispatcher and the state it hands every command.
  virtual velk::CommandRunner& dispatcher() = 0;
  virtual velk::OpState* opstate() = 0;
  // The command catalogue: categories in registration order, names within.
  virtual const velk::CommandMap& catalogue() const = 0;
  // Whether the broker client reports a live connection (may throw: false).
  virtual bool brokerConnected() = 0;
  // The broker account id (may throw: null).
  virtual std::optional<std::string> accountId() = 0;
  // Set while the account is not among the broker's accounts for the login.
  virtual std::optional<std::string> accountWarning() { return std::nullopt; }

  // The search route's items of catalogue(), made on first use and kept: a
  // view's catalogue does not change while it serves.
  const SearchIndex& searchIndex() const;

 private:
  mutable std::shared_ptr<const SearchIndex> searchIndex_;
};

// How a command word resolved.
struct Lookup {
  std::optional<std::string> name;    // the registered name, when exactly one
  std::vector<std::string> matches;   // every name the word is a prefix of, when several
};

// An exact name anywhere in the catalogue first; else a prefix only when it
// begins exactly one name. Case-sensitive.
Lookup find_command(const velk::CommandMap& catalogue, std::string_view word);

// One HTTP answer as the routes produce it.
struct Reply {
  int status = 200;
  std::string body;  // JSON text (or plain text where noted)
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra fields
  // A large body's share of the answers in flight, held until it is sent.
  std::shared_ptr<velk::InFlightHold> held;
};

// One request as the routes see it.
struct Incoming {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path with query
  std::optional<std::string> contentType;
  std::string body;
};

// Routes one request (no transport): the root, health, search and execute
// routes and the framework-style 404/405/422 answers.
velk::Awaitable<Reply> route(SessionView& session, Incoming request);

// "req-" and eight lower-case hexadecimal digits.
std::string makeRequestId();

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 18080;  // 0: any free port
  size_t maxBodyBytes = 1u << 20;
  double headerTimeoutSeconds = 30;   // a client must finish its headers within this
  double idleTimeoutSeconds = 75;     // an idle keep-alive connection is closed after this
  // An answer whose client takes less than the floor's bytes of it in its
  // window is dropped with its connection (counted from what leaves the
  // socket's queue): 64 KB in 10 s, so a reader of 16 KB a second keeps it.
  double slowReaderWindowSeconds = 10;
  size_t slowReaderFloorBytes = size_t{64} << 10;
  // An answer past largeAnswerBytes (what holds much of the memory bound)
  // must also be taken at a rate that frees it within minutes: at least the
  // large floor's bytes in each of its windows, 15 MB a minute (256 KB a
  // second on average), else it is dropped the same way.
  size_t largeAnswerBytes = size_t{16} << 20;
  double largeReaderWindowSeconds = 60;
  size_t largeReaderFloorBytes = size_t{15} << 20;
  // The most HTTP connections open at once; past it a new one closes the
  // oldest still reading its first request, else the one idle the longest
  // between requests, and answers 503 when every one is busy. Unset:
  // defaultConnectionBound().
  std::optional<size_t> maxConnections;
};

// 1,024 connections, or half the process's descriptor limit when that is
// less: the other half stays for the broker session, the outside services'
// connections, the logs and the caches.
size_t defaultConnectionBound();
// Half the process's descriptor limit (none when it has no limit): a bound
// set above it would let connections take the descriptors the service needs,
// and accepting stop for every client.
std::optional<size_t> connectionCeiling();

// The answer to a request the HTTP parser gave up on with `ec`: 413 for a
// body over the limit, 431 for header fields over the parser's limit, 400
// for anything else malformed; none for a client that went away, a read that
// failed or timed out, or a message cut short by the peer. The connection is
// closed after it.
std::optional<Reply> parserRefusal(const boost::system::error_code& ec);

// Whether a request's Host fields are as HTTP requires: exactly one, or none
// on an HTTP/1.0 request (`version` 10 or 11).
bool hostFieldsValid(size_t hostFields, unsigned version);

// True for "localhost", 127.0.0.0/8 and ::1 (with or without brackets).
bool isLoopbackName(std::string_view host);

// The HTTP server over one session on one io_context.
class Server {
 public:
  Server(SessionView& session, ServerOptions options, boost::asio::io_context& io);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; throws boost::system::system_error when it cannot.
  void listen();
  // The bound port (after listen()).
  uint16_t port() const;
  // The HTTP connections open now, and the most that may be (after
  // listen()); read on the loop's thread.
  size_t openConnections() const;
  size_t connectionBound() const;
  // Accepts and serves until shutdown(); returns once every connection has
  // ended (requests in progress are answered first).
  velk::Awaitable<void> serve();
  // Stops accepting, closes idle connections and cancels running requests:
  // each answers what its command has when cancelled (503 when the command
  // had no answer of its own), then its connection closes. An answer being
  // written is cut once its client takes none of it for half a second, and
  // at the latest 1.5 s after the stop, so that serve() returns by then
  // whatever the clients do.
  void shutdown();

  struct Impl;  // defined in server.cpp

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace gateway
