// The server on 127.0.0.1 with raw client sockets: keep-alive, limits, the
// Host check and a shutdown that cancels a running request, which still answers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>
#include <thread>
#include <vector>
#include <unistd.h>

#include "gateway/fake_session.h"
#include "gateway/origin.h"
#include "velk/log.h"
#include "velk/memory_bound.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Serves the fake session on the process loop in a thread of its own.
struct Running {
  gwtest::FakeSession session;
  std::unique_ptr<gateway::Server> server;
  std::thread loop;
  std::atomic<bool> served{false};

  explicit Running(gateway::ServerOptions o = {}) {
    o.port = 0;
    server = std::make_unique<gateway::Server>(session, o, velk::ioContext());
    server->listen();
    velk::ioContext().restart();
    asio::co_spawn(velk::ioContext(), run(this), asio::detached);
    loop = std::thread([] { velk::ioContext().run(); });
  }
  static asio::awaitable<void> run(Running* self) {
    co_await self->server->serve();
    self->served = true;
  }
  void stop() {
    asio::post(velk::ioContext(), [this] { server->shutdown(); });
  }
  ~Running() {
    if (!loop.joinable()) return;  // stopped and joined by the test: nothing may be left queued for later loops
    stop();
    loop.join();
  }
};

tcp::socket connect(uint16_t port) {
  static asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return s;
}

void send(tcp::socket& s, const std::string& text) { asio::write(s, asio::buffer(text)); }

// Reads one answer (headers and a Content-Length body); empty at end of stream.
std::string receive(tcp::socket& s, std::string& pending) {
  for (;;) {
    size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t len = 0;
      size_t cl = pending.find("Content-Length: ");
      if (cl != std::string::npos && cl < end) len = std::stoul(pending.substr(cl + 16));
      if (pending.size() >= end + 4 + len) {
        std::string one = pending.substr(0, end + 4 + len);
        pending.erase(0, end + 4 + len);
        return one;
      }
    }
    char buf[4096];
    boost::system::error_code ec;
    size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) return "";
    pending.append(buf, n);
  }
}

// `f()` run on the loop's thread, its result handed back.
template <class F>
auto onLoop(F f) {
  std::promise<decltype(f())> p;
  auto got = p.get_future();
  asio::post(velk::ioContext(), [&] { p.set_value(f()); });
  return got.get();
}

// Whether the server closed `s` (end of stream) within two seconds, reading
// and dropping what came before.
bool closedByServer(tcp::socket& s) {
  timeval tv{2, 0};
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    boost::system::error_code ec;
    s.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
    if (ec) return false;  // the time ran out: still open
  }
}

std::string post(const std::string& body, const std::string& extra = "") {
  return "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(GatewayServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  Running r;
  auto s = connect(r.server->port());
  std::string pending;
  send(s, "GET /health HTTP/1.1\r\nHost: localhost:18080\r\n\r\n" + post(R"({"cmd":"rid"})"));
  std::string a = receive(s, pending), b = receive(s, pending);
  EXPECT_NE(a.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(a.find(R"({"status":"ok","ib_connected":false,"account_id":"DU123"})"), std::string::npos);
  EXPECT_NE(b.find(R"("success":true)"), std::string::npos) << b;
  send(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(receive(s, pending).find("Korvane Gateway API"), std::string::npos);
  EXPECT_EQ(receive(s, pending), "");  // closed after the answer
}

TEST(GatewayServer, RefusesLargeBodiesForeignHostsAndSlowHeaders) {
  gateway::ServerOptions o;
  o.headerTimeoutSeconds = 0.05;
  Running r(o);
  {
    auto s = connect(r.server->port());
    std::string pending;
    send(s, "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2000000\r\n\r\n{");
    EXPECT_NE(receive(s, pending).find("HTTP/1.1 413"), std::string::npos);
  }
  {
    auto s = connect(r.server->port());
    std::string pending;
    send(s, "POST /api/v1/execute HTTP/1.1\r\nHost: attacker.example\r\nContent-Type: application/json\r\n"
            "Content-Length: 13\r\n\r\n{\"cmd\":\"rid\"}");
    std::string a = receive(s, pending);
    EXPECT_NE(a.find("HTTP/1.1 400"), std::string::npos) << a;
    EXPECT_NE(a.find("Invalid host header"), std::string::npos);
  }
  {
    auto s = connect(r.server->port());
    std::string pending;
    send(s, "GET /health HTTP/1.1\r\nHo");  // never finishes its headers
    EXPECT_EQ(receive(s, pending), "");
  }
  EXPECT_TRUE(r.session.runner.calls.empty());
}

// A stop does not wait for a command that would run for an hour: the command
// is cancelled at its wait and the request answers at once, with what the
// command says when cancelled, else 503, before its connection closes.
TEST(GatewayServer, ShutdownCancelsARunningRequestWhichStillAnswers) {
  struct Case {
    bool answersWhenCancelled;
    const char* status;
    const char* body;
  };
  for (const Case& c : {Case{false, "HTTP/1.1 503", "The service is stopping: the request was cancelled"},
                        Case{true, "HTTP/1.1 200", "\"cancelled\":true"}}) {
    Running r;
    r.session.runner.delaySeconds = 3600;
    r.session.runner.answersWhenCancelled = c.answersWhenCancelled;
    auto busy = connect(r.server->port());
    auto idle = connect(r.server->port());
    std::string pb, pi;
    send(idle, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(receive(idle, pi).find("200"), std::string::npos);
    send(busy, post(R"({"cmd":"balance"})"));
    while (r.session.runner.calls.empty()) std::this_thread::yield();
    r.stop();
    std::string a = receive(busy, pb);
    EXPECT_NE(a.find(c.status), std::string::npos) << a;
    EXPECT_NE(a.find(c.body), std::string::npos) << a;
    EXPECT_NE(a.find("Connection: close"), std::string::npos) << a;
    EXPECT_EQ(receive(idle, pi), "");  // the idle connection was closed
    r.loop.join();
    EXPECT_TRUE(r.served);
  }
}

TEST(GatewayServer, ServesAThousandConcurrentConnections) {
  Running r;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 1000; ++i) clients.push_back(connect(r.server->port()));
  for (auto& c : clients) send(c, post(R"({"cmd":"rid"})"));
  int ok = 0;
  for (auto& c : clients) {
    std::string pending;
    if (receive(c, pending).find("HTTP/1.1 200") != std::string::npos) ++ok;
  }
  EXPECT_EQ(ok, 1000);
  EXPECT_EQ(r.session.runner.calls.size(), 1000u);
}

// Past its bound of open connections a new one closes an idle one: first
// the oldest that has not sent a whole request, then the one idle the
// longest between requests; never one whose command runs. With every one
// busy the new one answers 503 at once and closes.
TEST(GatewayServer, ConnectionsPastTheBoundCloseIdleOnesFirst) {
  gateway::ServerOptions o;
  o.maxConnections = 5;
  Running r(o);
  r.session.runner.delaySeconds = 3600;  // a command runs until the stop
  const uint16_t port = r.server->port();
  auto waitOpen = [&](size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (onLoop([&] { return r.server->openConnections(); }) != n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return onLoop([&] { return r.server->openConnections(); });
  };
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto served = [&](tcp::socket& s) {
    std::string pending;
    send(s, health);
    return receive(s, pending).starts_with("HTTP/1.1 200");
  };
  std::vector<tcp::socket> running;
  for (int i = 0; i < 2; ++i) {
    running.push_back(connect(port));
    send(running.back(), post(R"({"cmd":"balance"})"));
  }
  while (r.session.runner.calls.size() < 2) std::this_thread::yield();
  auto kept = connect(port);
  ASSERT_TRUE(served(kept));
  auto silentOld = connect(port);
  ASSERT_EQ(waitOpen(4), 4u);
  auto silentNew = connect(port);
  send(silentNew, "GET /health HTTP/1.1\r\nHo");  // half its headers
  ASSERT_EQ(waitOpen(5), 5u);

  auto a = connect(port);
  EXPECT_TRUE(served(a));
  EXPECT_TRUE(closedByServer(silentOld));
  auto b = connect(port);
  EXPECT_TRUE(served(b));
  EXPECT_TRUE(closedByServer(silentNew));
  auto c = connect(port);
  EXPECT_TRUE(served(c));
  EXPECT_TRUE(closedByServer(kept));  // idle since its answer, before a's
  auto d = connect(port);
  EXPECT_TRUE(served(d));
  EXPECT_TRUE(closedByServer(a));
  EXPECT_EQ(waitOpen(5), 5u);

  // Every connection busy: the new one is answered 503 and closed; the
  // running ones stay.
  for (tcp::socket* s : {&b, &c, &d}) send(*s, post(R"({"cmd":"balance"})"));
  while (r.session.runner.calls.size() < 5) std::this_thread::yield();
  auto e = connect(port);
  send(e, health);
  std::string pending;
  const std::string refused = receive(e, pending);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("Connection: close"), std::string::npos) << refused;
  EXPECT_TRUE(closedByServer(e));
  EXPECT_EQ(waitOpen(5), 5u);
  r.stop();
  for (tcp::socket& s : running) {
    std::string p;
    EXPECT_NE(receive(s, p).find("The service is stopping"), std::string::npos);
  }
  EXPECT_EQ(r.session.runner.calls.size(), 5u);
  r.loop.join();  // nothing of this server may be left queued for a later loop
}

// An answer is dropped only when its client takes less than the floor of it
// in a window, counted from what leaves the socket's queue: a reader of 16 KB
// a second keeps its whole answer, one of a byte a second loses it. An answer
// past 16 MB must be read at 256 KB a second besides, so that it does not
// hold the memory bound for hours: a reader of 16 KB a second loses it, one
// of 1 MB a second keeps it. Either drop is logged and gives back the
// answer's share of the bound. The floors' rates are the service's own (64
// KB in 10 s, 15 MB in 60 s), in windows of 2 s (its client's small receive
// buffer takes what it is sent in steps of a second or so).
TEST(GatewayServer, AnAnswerIsDroppedOnlyBelowTheReadingFloor) {
  gateway::ServerOptions o;
  o.slowReaderWindowSeconds = 2;
  o.slowReaderFloorBytes = (size_t{64} << 10) / 5;
  o.largeReaderWindowSeconds = 2;
  o.largeReaderFloorBytes = (size_t{15} << 20) / 30;
  Running r(o);
  std::string text;
  r.session.runner.answers["balance"] = [&] { return velk::RunResult{velk::RunResult::Status::Ran, velk::Value(text), ""}; };
  struct Reader {
    const char* name;
    size_t answerBytes;
    size_t bytesPerTick;  // taken every 100 ms for the first five seconds
    bool keepsItsAnswer;
    const char* logged;  // the drop's log line, when it is dropped
  };
  const Reader readers[] = {
      {"16 KB a second", size_t{8} << 20, 1600, true, nullptr},
      {"a byte a second", size_t{8} << 20, 0, false, "its client took less than 12 KB of it in 2 s"},
      {"16 KB a second of an answer past 16 MB", size_t{24} << 20, 1600, false,
       "its client took less than 512 KB of it in 2 s"},
      {"1 MB a second of an answer past 16 MB", size_t{24} << 20, 104858, true, nullptr},
  };
  for (const Reader& c : readers) {
    SCOPED_TRACE(c.name);
    text.assign(c.answerBytes, 'x');
    velk::log::Capture cap(velk::log::WARNING);
    static asio::io_context io;
    tcp::socket s(io);
    s.open(tcp::v4());
    s.set_option(asio::socket_base::receive_buffer_size(16 << 10));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), r.server->port()));
    send(s, post(R"({"cmd":"balance"})", "Connection: close\r\n"));
    std::string got;
    char buf[1 << 16];
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(5); ++tick) {
      const size_t want = c.bytesPerTick ? c.bytesPerTick : (tick % 10 == 0 ? 1 : 0);
      boost::system::error_code ec;
      for (size_t n = 0; n < want && !ec;) {
        const size_t k = s.read_some(asio::buffer(buf, std::min(sizeof buf, want - n)), ec);
        got.append(buf, k);
        n += k;
      }
      if (ec) break;  // dropped, and what was sent before is read
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    boost::system::error_code ec;
    for (;;) {  // the rest as fast as it comes, to the server's close
      const size_t k = s.read_some(asio::buffer(buf), ec);
      if (ec) break;
      got.append(buf, k);
    }
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const size_t body = got.size() - end - 4;
    const size_t whole = text.size() + 2;  // a JSON text
    if (c.keepsItsAnswer) {
      EXPECT_NE(got.find(R"("success":true)"), std::string::npos);
      EXPECT_GE(body, whole);
    } else {
      EXPECT_LT(body, whole / 2);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (velk::answersInFlight() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(velk::answersInFlight(), 0u);
    const std::string logs = onLoop([&] { return cap.joined(); });
    EXPECT_EQ(logs.find("was dropped") != std::string::npos, c.logged != nullptr) << logs;
    if (c.logged) {
      EXPECT_NE(logs.find(c.logged), std::string::npos) << logs;
    }
  }
}

TEST(GatewayServer, WhatARequestLoggedIsInTheRunLogBeforeItsAnswer) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("gateway-runlog-" + std::to_string(::getpid()) + ".log")).string();
  std::filesystem::remove(path);
  const velk::log::SinkId sink =
      velk::log::addFile(path, {.threshold = velk::log::TRACE, .format = "{message}", .coalesce = true});
  {
    Running r;
    r.session.runner.delaySeconds = 0.001;  // the command ends in a turn of its own
    std::atomic<bool> looked{false};
    r.session.runner.answers["balance"] = [&looked] {
      // Queued ahead of the end-of-turn write: keeps the loop from reaching it
      // for a while, so an answer sent before that write is seen here.
      asio::post(velk::ioContext(), [&looked] {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (!looked && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      });
      velk::log::info("inside the command");
      return velk::RunResult{velk::RunResult::Status::Ran, velk::Value(1), ""};
    };
    auto s = connect(r.server->port());
    std::string pending;
    send(s, post(R"({"cmd":"balance"})"));
    std::string answer = receive(s, pending);
    std::ifstream f(path);
    std::string logged((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    looked = true;
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(logged.find("inside the command\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Command completed: balance"), std::string::npos) << logged;
    EXPECT_LT(logged.find("Executing command: balance"), logged.find("inside the command")) << logged;
  }
  velk::log::remove(sink);
  std::filesystem::remove(path);
}

TEST(GatewayServer, WarnsWhenReachableBeyondThisMachine) {
  gwtest::FakeSession session;
  struct Case {
    const char* host;
    bool warns;
  } cases[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::WARNING);
    gateway::ServerOptions o;
    o.host = c.host;
    o.port = 0;
    gateway::Server server(session, o, velk::ioContext());
    server.listen();
    EXPECT_EQ(cap.joined().find("WARNING|Serving on") != std::string::npos, c.warns) << c.host;
  }
}

// A request the parser refuses is answered before the connection closes (431
// for header fields over the limit, 400 for malformed ones), and HTTP/1.1's
// Host rules hold: exactly one Host field.
TEST(GatewayServer, AnswersMalformedRequestsThenCloses) {
  Running r;
  const std::string tls = std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + std::string(64, '\x07');
  struct Case {
    const char* name;
    std::string bytes;
    const char* answer;  // the status line's start; empty: no answer at all
  };
  const std::vector<Case> cases = {
      {"oversize headers", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"many header fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n" + [] {
         std::string many;
         for (int i = 0; i < 1000; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
         return many;
       }() + "\r\n",
       "HTTP/1.1 431"},
      {"HTTP/0.9 line", "GET /health\r\n\r\n", "HTTP/1.1 400"},
      {"TLS bytes", tls, "HTTP/1.1 400"},
      {"garbage version", "GET /health HTTP/9.x\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400"},
      {"negative Content-Length", "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n{}",
       "HTTP/1.1 400"},
      {"two Content-Lengths",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       "HTTP/1.1 400"},
      {"Content-Length with Transfer-Encoding",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      // A transfer coding the server does not read: 501, never a body read
      // by its length or a coding ignored; a field that is no list of
      // codings, 400.
      {"unknown coding with a length",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: xchunked\r\nContent-Length: 13\r\n\r\n"
       "{\"cmd\":\"rid\"}",
       "HTTP/1.1 501"},
      {"gzip before chunked",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "d\r\n{\"cmd\":\"rid\"}\r\n0\r\n\r\n",
       "HTTP/1.1 501"},
      {"gzip in a field of its own",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
       "d\r\n{\"cmd\":\"rid\"}\r\n0\r\n\r\n",
       "HTTP/1.1 501"},
      {"identity",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: identity\r\nContent-Length: 13\r\n\r\n"
       "{\"cmd\":\"rid\"}",
       "HTTP/1.1 501"},
      {"malformed coding list",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked;\r\n\r\n"
       "d\r\n{\"cmd\":\"rid\"}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"coding of no token",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: \"chunked\"\r\nContent-Length: 13\r\n\r\n"
       "{\"cmd\":\"rid\"}",
       "HTTP/1.1 400"},
      {"empty coding list",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: ,\r\nContent-Length: 13\r\n\r\n"
       "{\"cmd\":\"rid\"}",
       "HTTP/1.1 400"},
      {"chunked twice in one field",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"
       "d\r\n{\"cmd\":\"rid\"}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"chunked in capitals, its parts apart",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nTransfer-Encoding: , CHUNKED \r\n\r\n"
       "d\r\n{\"cmd\":\"rid\"}\r\n0\r\n\r\n",
       "HTTP/1.1 200"},
      {"bad chunk size",
       "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"two Host fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 400"},
      {"two equal Host fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400"},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"HTTP/1.0 without Host", "GET /health HTTP/1.0\r\n\r\n", "HTTP/1.0 200"},
      {"headers cut short by the client", "GET /health HTTP/1.1\r\nHost: 12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = connect(r.server->port());
    send(s, c.bytes);
    if (std::string(c.answer).empty()) s.shutdown(tcp::socket::shutdown_send);
    std::string text;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(text), ec);  // to the server's close
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    if (std::string(c.answer).empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_EQ(text.substr(0, std::strlen(c.answer)), c.answer) << text.substr(0, 200);
    if (text.starts_with("HTTP/1.1 5")) {
      EXPECT_NE(text.find("Connection: close"), std::string::npos) << text.substr(0, 200);
    }
    if (text.starts_with("HTTP/1.1 4")) {
      EXPECT_NE(text.find("Connection: close"), std::string::npos) << text.substr(0, 200);
      EXPECT_NE(text.find(std::string_view(c.answer).ends_with("431") ? "Request Header Fields Too Large"
                                                                       : "Invalid HTTP request received."),
                std::string::npos)
          << text.substr(0, 200);
    }
  }
  EXPECT_EQ(r.session.runner.calls.size(), 1u);  // only the plainly chunked request reached a command
}

// A request to the execute route that a browser marks as sent by another
// site's page runs nothing and answers 403; the service's own origin, and
// requests with neither mark (curl, scripts, the korvane program), run as
// before. Other routes keep their answers.
TEST(GatewayServer, RefusesCrossSiteRequestsToExecute) {
  velk::log::Capture cap(velk::log::WARNING);
  Running r;
  const std::string port = std::to_string(r.server->port());
  struct Case {
    std::string origin;     // empty: no Origin field
    std::string fetchSite;  // empty: no Sec-Fetch-Site field
    std::string contentType;  // empty: no Content-Type field
    const char* answer;
    std::string target = "/api/v1/execute";
  };
  const std::vector<Case> cases = {
      {"", "", "application/json", "HTTP/1.1 200"},
      {"", "", "", "HTTP/1.1 200"},  // a missing Content-Type still reads as JSON
      {"", "none", "application/json", "HTTP/1.1 200"},  // typed by the user
      {"", "same-origin", "", "HTTP/1.1 200"},
      {"http://127.0.0.1:" + port, "same-origin", "application/json", "HTTP/1.1 200"},
      {"http://localhost:" + port, "", "application/json", "HTTP/1.1 200"},
      {"http://[::1]:" + port, "", "application/json", "HTTP/1.1 200"},
      {"HTTP://LocalHost:" + port, "", "application/json", "HTTP/1.1 200"},
      {"http://127.0.0.1:" + port, "", "text/plain", "HTTP/1.1 422"},  // refused types stay refused
      {"http://evil.example", "cross-site", "", "HTTP/1.1 403"},  // the no-cors POST a page can send
      {"http://evil.example", "", "application/json", "HTTP/1.1 403"},
      {"http://evil.example", "", "text/plain", "HTTP/1.1 403"},
      {"", "cross-site", "", "HTTP/1.1 403"},
      {"", "same-site", "application/json", "HTTP/1.1 403"},
      {"http://127.0.0.1:" + port, "cross-site", "", "HTTP/1.1 403"},
      {"null", "", "", "HTTP/1.1 403"},  // a sandboxed frame or a local file
      {"http://127.0.0.1", "", "", "HTTP/1.1 403"},  // port 80: another service
      {"http://127.0.0.1:1" + port, "", "", "HTTP/1.1 403"},
      {"https://127.0.0.1:" + port, "", "", "HTTP/1.1 403"},
      {"http://127.0.0.2:" + port, "", "", "HTTP/1.1 403"},
      {"http://127.0.0.1:" + port + ".evil.example", "", "", "HTTP/1.1 403"},
      {"http://127.0.0.1:" + port + "@evil.example", "", "", "HTTP/1.1 403"},
      {"http://127.0.0.1.evil.example:" + port, "", "", "HTTP/1.1 403"},
      {"http://evil.example", "cross-site", "", "HTTP/1.1 403", "/api/v1/%65xecute?x=1"},
      {"http://evil.example", "cross-site", "", "HTTP/1.1 405", "/api/v1/search"},  // other routes as before
  };
  size_t ran = 0;
  for (const auto& c : cases) {
    const std::string body = R"({"cmd":"rid"})";
    std::string text = "POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n";
    if (!c.origin.empty()) text += "Origin: " + c.origin + "\r\n";
    if (!c.fetchSite.empty()) text += "Sec-Fetch-Site: " + c.fetchSite + "\r\n";
    if (!c.contentType.empty()) text += "Content-Type: " + c.contentType + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto s = connect(r.server->port());
    std::string pending;
    send(s, text);
    const std::string answer = receive(s, pending);
    const std::string where = c.origin + " | " + c.fetchSite + " | " + c.contentType + " | " + c.target;
    EXPECT_TRUE(answer.starts_with(c.answer)) << where << "\n" << answer;
    if (std::string_view(c.answer) == "HTTP/1.1 200") ++ran;
    if (std::string_view(c.answer) == "HTTP/1.1 403") {
      EXPECT_NE(answer.find(R"({"detail":"Cross-site requests are refused"})"), std::string::npos) << answer;
    }
    EXPECT_EQ(r.session.runner.calls.size(), ran) << where;  // a refused request ran nothing
  }
  // Logged once per origin however often it comes.
  auto s = connect(r.server->port());
  std::string pending;
  send(s, post(R"({"cmd":"rid"})", "Origin: http://evil.example\r\n"));
  EXPECT_TRUE(receive(s, pending).starts_with("HTTP/1.1 403"));
  const std::string logged = cap.joined();
  const std::string line = "(origin http://evil.example)";
  size_t first = logged.find(line);
  ASSERT_NE(first, std::string::npos) << logged;
  EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
}

TEST(GatewayOrigin, OwnOriginSpellings) {
  struct Case {
    const char* origin;
    const char* ownHost;
    bool own;
  } cases[] = {
      {"http://127.0.0.1:18080", "127.0.0.1", true},   {"http://localhost:18080", "127.0.0.1", true},
      {"http://[::1]:18080", "127.0.0.1", true},       {"http://box.lan:18080", "box.lan", true},
      {"http://BOX.LAN:18080", "box.lan", true},       {"http://[fe80::1]:18080", "fe80::1", true},
      {"http://box.lan:18080", "127.0.0.1", false},    {"http://localhost:18081", "127.0.0.1", false},
      {"http://localhost:", "127.0.0.1", false},       {"http://localhost:0018080", "127.0.0.1", false},
      {"http://[::1:18080", "127.0.0.1", false},       {"http://:18080", "127.0.0.1", false},
      {"localhost:18080", "127.0.0.1", false},         {"", "127.0.0.1", false},
      {"http://localhost:99999999", "127.0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(gateway::isOwnOrigin(c.origin, c.ownHost, 18080), c.own) << c.origin;
}
