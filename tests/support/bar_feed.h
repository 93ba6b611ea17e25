// A fake of the Quorrel bar feed: a websocket server on 127.0.0.1 whose
// connection N follows script N (the last script repeats), for the feed
// client's tests and for everything that reads the feed through a session.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace korvane::testing {

// The aliases stay in here, out of the namespace every test sees.
namespace bar_feed_detail {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// What the fake feed does on one connection, step by step.
struct Step {
  enum Kind { Send, Close, CloseWithError, Drop, Deaf, Listen } kind;
  std::string text;
};
using Script = std::vector<Step>;

// A websocket feed on 127.0.0.1: connection N follows script N (the last
// script repeats).
class FakeFeed {
 public:
  FakeFeed(asio::io_context& io, std::vector<Script> scripts)
      : io_(io), acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), scripts_(std::move(scripts)) {
    asio::co_spawn(io_, accept(this), asio::detached);
  }
  ~FakeFeed() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& s : sockets_) s->next_layer().close(ec);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/bars"; }

  int connections = 0;
  std::vector<std::string> userAgents;  // per connection, empty when none was sent
  std::vector<std::string> targets;

 private:
  using Ws = websocket::stream<tcp::socket>;

  static asio::awaitable<void> accept(FakeFeed* self) {
    for (;;) {
      auto [ec, sock] = co_await self->acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto ws = std::make_shared<Ws>(std::move(sock));
      self->sockets_.push_back(ws);
      const Script& script = self->scripts_[std::min<size_t>(self->connections, self->scripts_.size() - 1)];
      ++self->connections;
      asio::co_spawn(self->io_, serve(self, ws, script), asio::detached);
    }
  }

  static asio::awaitable<void> serve(FakeFeed* self, std::shared_ptr<Ws> ws, Script script) {
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    auto [rec, rn] = co_await beast::http::async_read(ws->next_layer(), buf, req, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return;
    self->userAgents.emplace_back(req[beast::http::field::user_agent]);
    self->targets.emplace_back(req.target());
    auto [aec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (aec) co_return;
    for (const Step& step : script) {
      switch (step.kind) {
        case Step::Send: {
          ws->text(true);
          auto [wec, wn] = co_await ws->async_write(asio::buffer(step.text), asio::as_tuple(asio::use_awaitable));
          if (wec) co_return;
          break;
        }
        case Step::Close:
        case Step::CloseWithError: {
          auto code = step.kind == Step::Close ? websocket::close_code::normal : websocket::close_code::internal_error;
          auto closed = co_await ws->async_close(code, asio::as_tuple(asio::use_awaitable));
          (void)closed;
          co_return;
        }
        case Step::Drop: {
          boost::system::error_code ec;
          ws->next_layer().close(ec);
          co_return;
        }
        case Step::Deaf: {  // never reads again, so pings go unanswered
          asio::steady_timer t(ws->get_executor(), std::chrono::hours(1));
          auto waited = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
          (void)waited;
          co_return;
        }
        case Step::Listen: {  // reads (and so answers pings) until the link ends
          for (;;) {
            beast::flat_buffer b;
            auto [lec, ln] = co_await ws->async_read(b, asio::as_tuple(asio::use_awaitable));
            if (lec) co_return;
          }
        }
      }
    }
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::vector<Script> scripts_;
  std::vector<std::shared_ptr<Ws>> sockets_;
};

inline Step send(std::string text) { return {Step::Send, std::move(text)}; }

}  // namespace bar_feed_detail

using bar_feed_detail::FakeFeed;
using bar_feed_detail::Script;
using bar_feed_detail::send;
using bar_feed_detail::Step;

}  // namespace korvane::testing
