// Local stand-ins for outside HTTP(S) services: a server on 127.0.0.1 that
// records every request and answers as the test tells it, plus a throw-away
// certificate authority for the TLS cases, and a helper that runs one
// awaitable on a loop to its end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Runs `aw` on `io` until it ends and returns its value or rethrows its error.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value = std::move(v);
    done = true;
  });
  io.restart();
  while (!done && io.run_one()) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run(asio::io_context& io, asio::awaitable<void> aw) {
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(aw), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io.restart();
  while (!done && io.run_one()) {
  }
  if (error) std::rethrow_exception(error);
}

// Runs the loop for about `ms` milliseconds of wall time.
inline void runFor(asio::io_context& io, int ms) {
  io.restart();
  io.run_for(std::chrono::milliseconds(ms));
}

struct Seen {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (beast::iequals(n, name)) return v;
    return {};
  }
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  bool hang = false;      // read the request and never answer
  bool raw = false;       // send `body` as the whole raw answer, then close
  bool closeAfter = false;  // answer as keep-alive, then drop the connection
  std::vector<std::pair<std::string, std::string>> headers;  // added as given (Set-Cookie may repeat)
};

// A throw-away CA and a server certificate for 127.0.0.1 and localhost.
struct TestCa {
  std::filesystem::path dir;
  std::filesystem::path caPem, certPem, keyPem;
  explicit TestCa(const std::string& san = "IP:127.0.0.1,DNS:localhost") {
    dir = std::filesystem::temp_directory_path() / ("korvane-ca-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    caPem = dir / "ca.pem";
    certPem = dir / "server.pem";
    keyPem = dir / "server.key";
    std::string d = dir.string();
    std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
        " -days 2 -subj /CN=korvane-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
        " -subj /CN=localhost && "
        "printf 'subjectAltName=" + san + "\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
        " -extfile ext.cnf";
    std::string cmd = "(" + script + ") >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test CA");
  }
  ~TestCa() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const Seen&)>;

  // Plain HTTP, or HTTPS when `ca` is given.
  explicit HttpServer(asio::io_context& io, Handler handler = {}, const TestCa* ca = nullptr)
      : io_(io), acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        handler_(std::move(handler)), ssl_(asio::ssl::context::tls_server) {
    if (ca) {
      tls_ = true;
      ssl_.use_certificate_chain_file(ca->certPem.string());
      ssl_.use_private_key_file(ca->keyPem.string(), asio::ssl::context::pem);
    }
    asio::co_spawn(io_, accept(), asio::detached);
  }
  ~HttpServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& s : open_) s->close(ec);
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()); }

  std::vector<Seen> seen;
  int connections = 0;

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++connections;
      auto shared = std::make_shared<tcp::socket>(std::move(sock));
      open_.push_back(shared);
      asio::co_spawn(io_, serve(this, shared), asio::detached);
    }
  }

  template <class Stream>
  static asio::awaitable<void> session(HttpServer* self, Stream& stream) {
    beast::flat_buffer buf;
    for (;;) {
      bhttp::request<bhttp::string_body> req;
      auto [ec, n] = co_await bhttp::async_read(stream, buf, req, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      Seen s;
      s.method = std::string(req.method_string());
      s.target = std::string(req.target());
      for (const auto& f : req) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      self->seen.push_back(s);
      Reply r = self->handler_ ? self->handler_(s) : Reply{};
      if (r.hang) {
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
        auto waited = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)waited;
        co_return;
      }
      if (r.raw) {
        auto written = co_await asio::async_write(stream, asio::buffer(r.body), asio::as_tuple(asio::use_awaitable));
        (void)written;
        co_return;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), 11};
      res.set(bhttp::field::content_type, r.contentType);
      for (const auto& [name, value] : r.headers) res.insert(name, value);
      res.body() = r.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      auto [wec, wn] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !req.keep_alive() || r.closeAfter) co_return;
    }
  }

  static asio::awaitable<void> serve(HttpServer* self, std::shared_ptr<tcp::socket> sock) {
    if (!self->tls_) {
      co_await session(self, *sock);
    } else {
      beast::ssl_stream<tcp::socket&> stream(*sock, self->ssl_);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (!ec) co_await session(self, stream);
    }
    boost::system::error_code ignored;
    sock->shutdown(tcp::socket::shutdown_both, ignored);
    sock->close(ignored);
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Handler handler_;
  asio::ssl::context ssl_;
  bool tls_ = false;
  std::vector<std::shared_ptr<tcp::socket>> open_;
};

// A port on 127.0.0.1 that refuses connections (bound, then closed).
inline unsigned short refusedPort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  unsigned short p = a.local_endpoint().port();
  a.close();
  return p;
}

// An HttpServer on a loop and thread of its own, for a service that runs in
// another process (the end-to-end tests): the handler runs on that thread,
// so what it shares with the test needs a lock or an atomic.
struct ServerThread {
  explicit ServerThread(HttpServer::Handler handler) : server(io, std::move(handler)) {}
  ~ServerThread() {
    work.reset();
    io.stop();
    runner.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  std::string url() const { return server.url(); }

  asio::io_context io;
  HttpServer server;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
};

}  // namespace fake
