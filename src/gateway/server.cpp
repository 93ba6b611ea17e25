// The HTTP server: one coroutine per connection on the process's event loop,
// keep-alive, bounded bodies, header and idle time limits, answers dropped
// when their client stops reading, and a shutdown bounded in time.
#include "gateway/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <set>

#include "gateway/origin.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/workers.h"

namespace gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Conn {
  // Where the connection is: waiting for a request, reading one, routing it
  // (its command running) or writing its answer.
  enum class Phase { Waiting, Reading, Routing, Writing };
  beast::tcp_stream* stream = nullptr;
  Phase phase = Phase::Waiting;
  velk::Task running;  // the request being routed, while there is one
};

// An answer whose client takes none of it for this long is dropped with its
// connection: an answer nobody reads must not hold the service's memory.
constexpr auto kStalledAnswer = std::chrono::seconds(10);
// Once the service stops, a write that makes no progress for this long is
// cut, and no write goes on past kStopWrites after the stop, whatever its
// client does: the process must end by itself, well before the stop command
// would kill it.
constexpr auto kStopStalled = std::chrono::milliseconds(500);
constexpr auto kStopWrites = std::chrono::milliseconds(1500);

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(SessionView& s, ServerOptions o, asio::io_context& io) : session(s), options(std::move(o)), io(io), acceptor(io) {}

  SessionView& session;
  ServerOptions options;
  asio::io_context& io;
  tcp::acceptor acceptor;
  bool stopping = false;
  std::chrono::steady_clock::time_point stoppedAt;
  bool loopback = true;
  uint16_t boundPort = 0;
  std::set<Conn*> conns;
  velk::Event allClosed;
  std::set<std::string> refusedSites;  // each logged once (bounded: a page can make up origins)

  // A refused cross-site request is logged the first time its reason is seen.
  void noteRefused(const std::string& reason) {
    if (refusedSites.size() >= 256 || !refusedSites.insert(reason).second) return;
    velk::log::warning("Refused a cross-site request to /api/v1/execute ({}): no command runs for another site's page",
                       reason);
  }

  void beginStop() {
    if (stopping) return;
    stopping = true;
    stoppedAt = std::chrono::steady_clock::now();
  }
  // A connection waiting for a request is closed; one reading a request is
  // cut (a request read now would only be refused).
  void closeIdle() {
    for (Conn* c : conns) {
      if (c->phase == Conn::Phase::Waiting) c->stream->socket().close();
      if (c->phase == Conn::Phase::Reading) c->stream->cancel();
    }
  }
  // A stop does not wait for requests to end of themselves: each is
  // cancelled at its wait and answers what it has.
  void cancelRunning() {
    for (Conn* c : conns)
      if (c->running.valid()) c->running.cancel();
  }
  // The write in progress was timed for a client the service waits on; it is
  // cancelled, and goes on timed by the stop's limits.
  void retimeWrites() {
    for (Conn* c : conns)
      if (c->phase == Conn::Phase::Writing) c->stream->cancel();
  }
  // How long the next piece of an answer may take to leave.
  std::chrono::steady_clock::duration writeLimit() const {
    if (!stopping) return kStalledAnswer;
    const auto left = stoppedAt + kStopWrites - std::chrono::steady_clock::now();
    return std::min<std::chrono::steady_clock::duration>(kStopStalled, left);
  }
  void forget(Conn* c) {
    conns.erase(c);
    if (stopping && conns.empty()) allClosed.set();
  }
};

namespace {

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

http::response<http::string_body> toResponse(Reply r, unsigned version, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::server, "korvane");
  res.set(http::field::content_type, r.contentType);
  for (const auto& [k, v] : r.headers) res.set(k, v);
  res.body() = std::move(r.body);
  res.prepare_payload();
  if (head) res.body().clear();
  return res;
}

Reply plain(int status, std::string text) { return Reply{status, std::move(text), "text/plain; charset=utf-8", {}}; }

// A Host header value without its port.
std::string hostName(std::string_view h) {
  if (h.starts_with("[")) {
    size_t e = h.find(']');
    return std::string(h.substr(0, e == std::string_view::npos ? h.size() : e + 1));
  }
  return std::string(h.substr(0, h.find(':')));
}

Reply tooLarge() { return Reply{413, "{\"detail\":\"Request Entity Too Large\"}"}; }
Reply crossSite() { return Reply{403, "{\"detail\":\"Cross-site requests are refused\"}"}; }

// The execute route refuses what a browser marks as sent by another site's page.
std::optional<std::string> crossSiteRequest(const http::request<http::string_body>& req, const Server::Impl& impl,
                                            uint16_t port) {
  // A request with neither mark is never refused: its target need not be read.
  const bool hasOrigin = req.count(http::field::origin) != 0;
  const bool hasFetchSite = req.count("sec-fetch-site") != 0;
  if (!hasOrigin && !hasFetchSite) return std::nullopt;
  // The path as the routes read it (percent-decoded), so no spelling of it slips past.
  auto url = boost::urls::parse_origin_form(req.target());
  if (!url || url->path() != "/api/v1/execute") return std::nullopt;
  SiteMarks marks;
  if (hasOrigin) marks.origin = std::string(req[http::field::origin]);
  if (hasFetchSite) marks.fetchSite = std::string(req["sec-fetch-site"]);
  return crossSiteReason(marks, impl.options.host, port);
}
Reply invalidRequest() { return plain(400, "Invalid HTTP request received."); }

// The answer of a request a stop cancelled before its command could answer.
Reply cancelledByStop() {
  return Reply{503, "{\"detail\":\"The service is stopping: the request was cancelled before it ended\"}"};
}

// The route of one request, run as a task of its own so that a stop can
// cancel it; its answer is left in `out`. The cancellation ends the wait it
// reaches; a command that catches it to answer what it has goes on to that
// answer (later waits are not refused for it).
asio::awaitable<void> routeInto(SessionView* session, Incoming in, std::shared_ptr<std::optional<Reply>> out) {
  co_await asio::this_coro::throw_if_cancelled(false);
  Reply r = co_await route(*session, std::move(in));
  out->emplace(std::move(r));
}

// A request body or an answer past this size makes the server give free
// memory back once the answer is sent.
constexpr size_t kLargeBytes = size_t{256} << 10;

// A request that ran this long has the allocator's held memory looked at
// afterwards; a quicker one (a /health, a small command) cannot have built
// enough to matter.
constexpr auto kWorkWorthALook = std::chrono::milliseconds(2);

// Writes `res` a piece at a time, each piece within the server's write
// limit: a client that reads nothing of it for that long loses it, and the
// error says so.
asio::awaitable<boost::system::error_code> writeWatched(beast::tcp_stream& stream,
                                                        http::response<http::string_body>& res,
                                                        const Server::Impl& impl) {
  http::response_serializer<http::string_body> sr{res};
  boost::system::error_code ec;
  while (!sr.is_done()) {
    const auto limit = impl.writeLimit();
    if (limit <= std::chrono::steady_clock::duration::zero()) co_return beast::error::timeout;
    stream.expires_after(limit);
    co_await http::async_write_some(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    // The stop cancelled the piece in progress (nothing of it was sent) to
    // time it anew.
    if (ec == asio::error::operation_aborted && impl.stopping) continue;
    if (ec) break;
  }
  stream.expires_never();
  co_return ec;
}

// Sends `reply` marked as closing the connection; the caller then closes it.
asio::awaitable<void> sendAndClose(beast::tcp_stream& stream, Reply reply, const Server::Impl& impl) {
  auto res = toResponse(std::move(reply), 11, false);
  res.keep_alive(false);
  co_await writeWatched(stream, res, impl);
}

// What a request logged is in the run logs before its answer leaves. The
// records the run logs hold back are written at the end of the loop's turn,
// once for every request answered in it: the answer waits for that.
asio::awaitable<void> recordsWritten() {
  const uint64_t mark = velk::log::heldMark();
  for (int turn = 0; !velk::log::written(mark); ++turn) {
    if (turn == 2) {  // the end-of-turn write did not come (the loop is being torn down)
      velk::log::flush();
      break;
    }
    co_await velk::yieldNow();
  }
}

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<Server::Impl> impl) {
  beast::tcp_stream stream(std::move(socket));
  Conn conn{&stream};
  impl->conns.insert(&conn);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    if (impl->stopping) break;
    http::request_parser<http::string_body> parser;
    parser.body_limit(impl->options.maxBodyBytes);
    stream.expires_after(seconds(impl->options.headerTimeoutSeconds));
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (std::optional<Reply> refusal = parserRefusal(ec)) {
      // A request the parser refuses: say why, then close without reading on.
      co_await sendAndClose(stream, std::move(*refusal), *impl);
      break;
    }
    if (ec) break;
    conn.phase = Conn::Phase::Reading;
    stream.expires_after(seconds(impl->options.idleTimeoutSeconds));
    auto& head = parser.get();
    const unsigned version = head.version();
    bool keepAlive = head.keep_alive();
    std::optional<Reply> early;
    if (head[http::field::content_length].size() &&
        parser.content_length() && *parser.content_length() > impl->options.maxBodyBytes) {
      early = tooLarge();
      keepAlive = false;
    }
    if (!early && !hostFieldsValid(head.count(http::field::host), head.version())) {
      // HTTP/1.1 names exactly one host; a request naming none or several is refused whole.
      co_await sendAndClose(stream, invalidRequest(), *impl);
      break;
    }
    if (!early) {
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) {
        early = tooLarge();
        keepAlive = false;
      } else if (std::optional<Reply> refusal = parserRefusal(ec)) {
        co_await sendAndClose(stream, std::move(*refusal), *impl);  // a malformed body (a bad chunk)
        break;
      } else if (ec) {
        break;
      }
    }
    stream.expires_never();
    conn.phase = Conn::Phase::Routing;
    auto req = parser.release();
    const auto began = std::chrono::steady_clock::now();
    const bool large = req.body().size() > kLargeBytes;
    const bool isHead = req.method() == http::verb::head;
    Reply reply;
    if (early) {
      reply = std::move(*early);
    } else if (impl->loopback && req.count(http::field::host) &&
               !isLoopbackName(hostName(req[http::field::host]))) {
      reply = plain(400, "Invalid host header");
    } else if (std::optional<std::string> why =
                   crossSiteRequest(req, *impl, impl->boundPort)) {
      impl->noteRefused(*why);
      reply = crossSite();
    } else {
      Incoming in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      if (req.count(http::field::content_type)) in.contentType = std::string(req[http::field::content_type]);
      in.body = std::move(req.body());
      auto out = std::make_shared<std::optional<Reply>>();
      conn.running = velk::spawn("request", routeInto(&impl->session, std::move(in), out));
      if (impl->stopping) conn.running.cancel();  // a request read while the stop began
      try {
        co_await conn.running.join();
        reply = std::move(**out);
      } catch (...) {
        reply = velk::isCancellation(std::current_exception()) ? cancelledByStop()
                                                               : plain(500, "Internal Server Error");
      }
      conn.running = velk::Task();
    }
    if (impl->stopping) keepAlive = false;
    std::shared_ptr<velk::InFlightHold> held = std::move(reply.held);  // until the answer is sent
    auto res = toResponse(std::move(reply), version, isHead);
    res.keep_alive(keepAlive);
    co_await recordsWritten();
    conn.phase = Conn::Phase::Writing;
    ec = co_await writeWatched(stream, res, *impl);
    conn.phase = Conn::Phase::Waiting;
    if (ec == beast::error::timeout && impl->stopping)
      velk::log::warning("An answer of {} bytes was cut by the stop: its client was not taking it", res.body().size());
    else if (ec == beast::error::timeout)
      velk::log::warning("An answer of {} bytes was dropped: its client took none of it for {} s", res.body().size(),
                         kStalledAnswer.count());
    if (large || res.body().size() > kLargeBytes) {
      // What a large request or answer took (the body, the value, the text)
      // is free once the answer is sent: the connection's buffer shrinks and
      // the allocator gives the memory back to the system instead of keeping
      // it as the process's high-water mark.
      res = {};
      held.reset();
      buffer.shrink_to_fit();
      velk::trimMemorySoon();
    } else if (std::chrono::steady_clock::now() - began >= kWorkWorthALook) {
      // A request that ran a while may have built much and answered little
      // (a table written to a file, triggers removed): what it left free is
      // given back when it is much.
      velk::giveBackMemorySoon();
    }
    if (ec || !keepAlive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
  impl->forget(&conn);
}

// Accepting fails for want of resources (descriptors, buffers, memory)
// until some are released; retrying at once would only spin.
bool outOfResources(const boost::system::error_code& ec) {
  using E = boost::system::errc::errc_t;
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::make_error_code(E::too_many_files_open_in_system) ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Server::Impl> impl) {
  bool starved = false;  // in an episode of accept failing for want of resources
  asio::steady_timer pause(impl->io);
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await impl->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (impl->stopping || !impl->acceptor.is_open()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (!outOfResources(ec)) continue;  // a client that went away before it was accepted
      // New clients wait in the listen queue while the open connections are
      // served; accepting resumes once something has been released.
      if (!starved) {
        velk::log::warning("Cannot accept connections: {}; pausing new connections, serving the {} open",
                           ec.message(), impl->conns.size());
        starved = true;
      }
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (starved) {
      velk::log::info("Accepting connections again ({} open)", impl->conns.size() + 1);
      starved = false;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(impl->io, connection(std::move(socket), impl), asio::detached);
  }
}

}  // namespace

std::optional<Reply> parserRefusal(const boost::system::error_code& ec) {
  if (!ec || ec.category() != http::make_error_code(http::error::end_of_stream).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec == http::error::body_limit) return tooLarge();
  if (ec == http::error::header_limit) return plain(431, "Request Header Fields Too Large");
  return invalidRequest();
}

bool hostFieldsValid(size_t hostFields, unsigned version) {
  return hostFields == 1 || (hostFields == 0 && version < 11);
}

Server::Server(SessionView& session, ServerOptions options, asio::io_context& io)
    : impl_(std::make_shared<Impl>(session, std::move(options), io)) {}

Server::~Server() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void Server::listen() {
  boost::system::error_code ec;
  asio::ip::address addr = asio::ip::make_address(impl_->options.host, ec);
  if (ec) {  // a host name: its first address
    tcp::resolver resolver(impl_->io);
    auto found = resolver.resolve(impl_->options.host, "");
    addr = found.begin()->endpoint().address();
  }
  impl_->loopback = addr.is_loopback();
  tcp::endpoint ep(addr, impl_->options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->boundPort = impl_->acceptor.local_endpoint().port();
  if (!impl_->loopback) {
    velk::log::warning("Serving on {}: trading commands are reachable without authentication",
                       impl_->options.host);
  }
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

velk::Awaitable<void> Server::serve() {
  std::shared_ptr<Impl> impl = impl_;
  co_await acceptLoop(impl);
  impl->beginStop();
  impl->closeIdle();
  if (!impl->conns.empty()) co_await impl->allClosed.wait();
}

void Server::shutdown() {
  impl_->beginStop();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  impl_->closeIdle();
  impl_->cancelRunning();
  impl_->retimeWrites();
}

}  // namespace gateway
