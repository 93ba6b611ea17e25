#include "velk/httpclient.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_http.h"

namespace {

using namespace std::chrono_literals;
using velk::http::Client;
using velk::http::ClientOptions;
using velk::http::HttpError;
using velk::http::Phase;
using velk::http::Request;
using velk::http::Response;

struct HttpClientTest : ::testing::Test {
  boost::asio::io_context io;

  Response get(Client& c, Request r) { return fake::run(io, c.fetch(std::move(r))); }

  // The error a request ends with; fails the test when it succeeds.
  HttpError failure(Client& c, Request r) {
    try {
      get(c, std::move(r));
    } catch (const HttpError& e) {
      return e;
    }
    ADD_FAILURE() << "request succeeded";
    return HttpError(Phase::Address, false, "");
  }
};

TEST_F(HttpClientTest, SendsQueryAndHeadersAndReturnsAnyStatus) {
  fake::HttpServer server(io, [](const fake::Seen&) { return fake::Reply{404, "missing"}; });
  Client client(io.get_executor());
  Response res = get(client, {"GET", server.url() + "/v1/x?fixed=1",
                              {{"symbol", "BRK B"}, {"amp", "a&b=c"}, {"n", "-100"}},
                              {{"Authorization", "Bearer t"}, {"Accept", "application/json"}}});
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "missing");
  EXPECT_EQ(res.header("content-type"), "application/json");
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.seen[0].target, "/v1/x?fixed=1&symbol=BRK+B&amp=a%26b%3Dc&n=-100");
  EXPECT_EQ(server.seen[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(server.seen[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, PathIsSentAsGiven) {
  fake::HttpServer server(io);
  Client client(io.get_executor());
  get(client, {"GET", server.url() + "//say"});
  get(client, {"GET", server.url()});
  EXPECT_EQ(server.seen.at(0).target, "//say");
  EXPECT_EQ(server.seen.at(1).target, "/");
}

TEST_F(HttpClientTest, ReusesPooledConnectionAndRecoversFromStaleOne) {
  bool drop = false;
  fake::HttpServer server(io, [&](const fake::Seen&) {
    fake::Reply r;
    r.closeAfter = drop;
    return r;
  });
  Client client(io.get_executor());
  get(client, {"GET", server.url() + "/a"});
  get(client, {"GET", server.url() + "/b"});
  EXPECT_EQ(server.connections, 1);
  // The server now drops each connection after answering; the pooled one is
  // stale by the next request, which is sent again on a new connection.
  drop = true;
  get(client, {"GET", server.url() + "/c"});
  fake::runFor(io, 20);
  Response res = get(client, {"GET", server.url() + "/d"});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(server.seen.back().target, "/d");
  EXPECT_EQ(server.connections, 2);
}

TEST_F(HttpClientTest, FailuresCarryTheirPhase) {
  struct Case {
    const char* name;
    fake::Reply reply;
    size_t maxBody;
    Phase phase;
    bool timedOut;
  };
  fake::Reply hang;
  hang.hang = true;
  fake::Reply garbage;
  garbage.raw = true;
  garbage.body = "this is not http\r\n\r\n";
  fake::Reply big{200, std::string(1000, 'x')};
  const Case cases[] = {
      {"never answers", hang, 1 << 20, Phase::Read, true},
      {"malformed answer", garbage, 1 << 20, Phase::Read, false},
      {"oversized body", big, 100, Phase::Read, false},
  };
  for (const Case& c : cases) {
    fake::HttpServer server(io, [&](const fake::Seen&) { return c.reply; });
    ClientOptions opts;
    opts.timeouts.read = 50ms;
    opts.maxBodyBytes = c.maxBody;
    Client client(io.get_executor(), opts);
    HttpError e = failure(client, {"GET", server.url() + "/"});
    EXPECT_EQ(e.phase, c.phase) << c.name << ": " << e.what();
    EXPECT_EQ(e.timedOut, c.timedOut) << c.name;
  }
}

TEST_F(HttpClientTest, RefusedConnectionAndBadAddresses) {
  Client client(io.get_executor());
  HttpError refused = failure(client, {"GET", "http://127.0.0.1:" + std::to_string(fake::refusedPort()) + "/say"});
  EXPECT_EQ(refused.phase, Phase::Connect);
  EXPECT_FALSE(refused.timedOut);
  EXPECT_NE(std::string(refused.what()).find("refused"), std::string::npos) << refused.what();
  for (const char* url : {"", "/say", "ftp://127.0.0.1/x", "http:///nohost", "not a url"})
    EXPECT_EQ(failure(client, {"GET", url}).phase, Phase::Address) << url;
}

TEST_F(HttpClientTest, HttpsVerifiesThePeer) {
  fake::TestCa ca;
  fake::TestCa otherName("DNS:elsewhere.invalid");
  fake::HttpServer good(io, [](const fake::Seen&) { return fake::Reply{200, "secure"}; }, &ca);
  fake::HttpServer wrongName(io, {}, &otherName);

  ClientOptions trusted;
  trusted.caFile = ca.caPem.string();
  Client client(io.get_executor(), trusted);
  EXPECT_EQ(get(client, {"GET", good.url() + "/x"}).body, "secure");
  EXPECT_EQ(get(client, {"GET", "https://localhost:" + std::to_string(good.port()) + "/x"}).body, "secure");

  // A certificate for another name, or from an authority not trusted, fails.
  ClientOptions otherCa;
  otherCa.caFile = otherName.caPem.string();
  Client nameCheck(io.get_executor(), otherCa);
  EXPECT_EQ(failure(nameCheck, {"GET", wrongName.url()}).phase, Phase::Tls);
  Client systemStore(io.get_executor());
  HttpError untrusted = failure(systemStore, {"GET", good.url()});
  EXPECT_EQ(untrusted.phase, Phase::Tls);
  EXPECT_NE(std::string(untrusted.what()).find("certificate verify failed"), std::string::npos) << untrusted.what();

  ClientOptions missing;
  missing.caFile = "/nonexistent/ca.pem";
  Client noFile(io.get_executor(), missing);
  EXPECT_EQ(failure(noFile, {"GET", good.url()}).phase, Phase::Tls);
}

TEST_F(HttpClientTest, SilentPeerTimesOutInTheTlsHandshake) {
  // Accepts connections and never says a word.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> held;
  std::function<void()> acceptNext = [&] {
    auto s = std::make_shared<boost::asio::ip::tcp::socket>(io);
    silent.async_accept(*s, [&, s](boost::system::error_code ec) {
      if (ec) return;
      held.push_back(s);
      acceptNext();
    });
  };
  acceptNext();
  ClientOptions opts;
  opts.timeouts.tls = 50ms;
  Client client(io.get_executor(), opts);
  HttpError e = failure(client, {"GET", "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/"});
  EXPECT_EQ(e.phase, Phase::Tls) << e.what();
  EXPECT_TRUE(e.timedOut);
  silent.close();
}

TEST(FormEncode, Fields) {
  EXPECT_EQ(velk::http::formEncode({}), "");
  EXPECT_EQ(velk::http::formEncode({{"say", "Hello World"}, {"prio", "-100"}, {"x", "é/~"}}),
            "say=Hello+World&prio=-100&x=%C3%A9%2F~");
}

}  // namespace
