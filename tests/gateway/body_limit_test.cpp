// The 1 MiB body limit also holds for a body that announces no length: a
// chunked body that grows past it gets 413 and the connection closes, and
// nothing runs; one just under it is read and answered.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "gateway/serving.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A chunked execute request whose body is {"cmd":"rid","pad":"xxx…"} of
// `size` bytes, sent in 64 KiB chunks; what came back before the server closed.
std::string sendChunked(uint16_t port, size_t size) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string head = R"({"cmd":"rid","pad":")", tail = "\"}";
  std::string body = head + std::string(size - head.size() - tail.size(), 'x') + tail;
  std::string req =
      "POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  asio::write(s, asio::buffer(req), ec);
  for (size_t at = 0; at < body.size() && !ec; at += 65536) {
    const std::string chunk = body.substr(at, 65536);
    char size16[32];
    std::snprintf(size16, sizeof size16, "%zx\r\n", chunk.size());
    asio::write(s, asio::buffer(size16 + chunk + "\r\n"), ec);
  }
  if (!ec) asio::write(s, asio::buffer(std::string("0\r\n\r\n")), ec);
  std::string answer;
  asio::read(s, asio::dynamic_buffer(answer), ec);
  return answer;
}

}  // namespace

TEST(GatewayBodyLimit, ChunkedBodiesAreHeldToTheLimitToo) {
  gwtest::Serving serving;
  const std::string over = sendChunked(serving.server->port(), (1u << 20) + 4096);
  EXPECT_EQ(over.substr(0, 12), "HTTP/1.1 413") << over.substr(0, 200);
  EXPECT_TRUE(serving.session.runner.calls.empty());

  const std::string under = sendChunked(serving.server->port(), (1u << 20) - 16);
  EXPECT_EQ(under.substr(0, 12), "HTTP/1.1 200") << under.substr(0, 200);
  ASSERT_EQ(serving.session.runner.calls.size(), 1u);
  EXPECT_EQ(serving.session.runner.calls[0].name, "rid");
}
