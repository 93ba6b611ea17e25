// The HTTP server: one coroutine per connection on the process's event loop,
// keep-alive, bounded bodies, header and idle time limits, graceful shutdown.
#include "gateway/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <set>

#include "velk/log.h"
#include "velk/loop.h"

namespace gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Conn {
  beast::tcp_stream* stream = nullptr;
  bool busy = false;
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(SessionView& s, ServerOptions o, asio::io_context& io) : session(s), options(std::move(o)), io(io), acceptor(io) {}

  SessionView& session;
  ServerOptions options;
  asio::io_context& io;
  tcp::acceptor acceptor;
  bool stopping = false;
  bool loopback = true;
  std::set<Conn*> conns;
  velk::Event allClosed;

  void closeIdle() {
    for (Conn* c : conns)
      if (!c->busy) c->stream->socket().close();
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
  Conn conn{&stream, false};
  impl->conns.insert(&conn);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    if (impl->stopping) break;
    http::request_parser<http::string_body> parser;
    parser.body_limit(impl->options.maxBodyBytes);
    stream.expires_after(seconds(impl->options.headerTimeoutSeconds));
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      // The announced body is over the limit: answer and close without reading it.
      auto res = toResponse(Reply{413, "{\"detail\":\"Request Entity Too Large\"}"}, 11, false);
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (ec) break;
    conn.busy = true;
    stream.expires_after(seconds(impl->options.idleTimeoutSeconds));
    auto& head = parser.get();
    const unsigned version = head.version();
    bool keepAlive = head.keep_alive();
    std::optional<Reply> early;
    if (head[http::field::content_length].size() &&
        parser.content_length() && *parser.content_length() > impl->options.maxBodyBytes) {
      early = Reply{413, "{\"detail\":\"Request Entity Too Large\"}"};
      keepAlive = false;
    }
    if (!early) {
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) {
        early = Reply{413, "{\"detail\":\"Request Entity Too Large\"}"};
        keepAlive = false;
      } else if (ec) {
        break;
      }
    }
    stream.expires_never();
    auto req = parser.release();
    const bool isHead = req.method() == http::verb::head;
    Reply reply;
    if (early) {
      reply = std::move(*early);
    } else if (impl->loopback && req.count(http::field::host) &&
               !isLoopbackName(hostName(req[http::field::host]))) {
      reply = plain(400, "Invalid host header");
    } else {
      Incoming in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      if (req.count(http::field::content_type)) in.contentType = std::string(req[http::field::content_type]);
      in.body = std::move(req.body());
      try {
        reply = co_await route(impl->session, std::move(in));
      } catch (...) {
        if (velk::isCancellation(std::current_exception())) throw;
        reply = plain(500, "Internal Server Error");
      }
    }
    if (impl->stopping) keepAlive = false;
    auto res = toResponse(std::move(reply), version, isHead);
    res.keep_alive(keepAlive);
    stream.expires_after(seconds(impl->options.idleTimeoutSeconds));
    co_await recordsWritten();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    conn.busy = false;
    if (ec || !keepAlive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
  impl->forget(&conn);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Server::Impl> impl) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await impl->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (impl->stopping || !impl->acceptor.is_open()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      continue;  // a client that went away before it was accepted, or too many open files
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(impl->io, connection(std::move(socket), impl), asio::detached);
  }
}

}  // namespace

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
  if (!impl_->loopback) {
    velk::log::warning("Serving on {}: trading commands are reachable without authentication",
                       impl_->options.host);
  }
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

velk::Awaitable<void> Server::serve() {
  std::shared_ptr<Impl> impl = impl_;
  co_await acceptLoop(impl);
  impl->stopping = true;
  impl->closeIdle();
  if (!impl->conns.empty()) co_await impl->allClosed.wait();
}

void Server::shutdown() {
  impl_->stopping = true;
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  impl_->closeIdle();
}

}  // namespace gateway
