// The answers the request framework gives on its own (unknown paths, wrong
// methods, bodies it refuses, and how it reads `cmd` and query parameters)
// pinned to the real thing: the same raw requests go to our server and to the
// FastAPI peer app of the HTTP benchmark, served by uvicorn on another
// loopback port with our catalogue, and the status, the body (request ids
// aside) and the Allow header must agree. A `cmd` that is no JSON string is
// refused here where the peer makes text of it (request_body_test).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "gateway/serving.h"
#include "support/scratch.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// What one server said, reduced to the parts the test compares. A default-made Answer, with status
// 0, stands for a failed connection as well as for text that is no HTTP answer.
struct Answer {
  int status = 0;  // 0: nothing answered
  // Value of the Allow header, or empty when the answer carries none.
  std::string allow;
  std::string body;
};

// One raw request on a fresh connection, read to the end.
Answer exchange(uint16_t port, const std::string& raw) {
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The read below stops only when the server closes the connection, so the raw request must ask
    // for "Connection: close", as request() does. A kept-alive connection would hold the test up.
    asio::write(s, asio::buffer(raw));
    std::string text;
    boost::system::error_code ec;
    // The end of the stream arrives as an error code. The throwing overload would turn each
    // complete answer into an exception, and so into status 0.
    asio::read(s, asio::dynamic_buffer(text), ec);
    const size_t end = text.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters long, with the status code at offset 9. Anything shorter, or
    // without the blank line that ends the headers, counts as no answer.
    if (text.size() < 12 || end == std::string::npos) return {};
    Answer a;
    a.status = std::stoi(text.substr(9, 3));
    std::smatch m;
    // The match results point into this string, so it has to be a named variable that outlives the
    // copy of m[1].
    const std::string head = text.substr(0, end);
    // The leading line break ties the match to the start of a header line, so a longer header name
    // that merely ends in "allow" is not taken. Letter case is ignored because the two servers may
    // spell header names differently.
    if (std::regex_search(head, m, std::regex("\r\nallow: *([^\r]*)", std::regex::icase))) a.allow = m[1];
    // Request ids and run times differ from one run to the next, so both servers' bodies get the
    // same marks before they are compared. An id of another form than eight lower-case hex digits
    // stays and shows up as a difference.
    a.body = std::regex_replace(text.substr(end + 4), std::regex("\"req-[0-9a-f]{8}\""), "\"RID\"");
    a.body = std::regex_replace(a.body, std::regex("\"execution_time_ms\":[0-9]+"), "\"execution_time_ms\":T");
    return a;
  } catch (const std::exception&) {
    return {};
  }
}

// Binding to port 0 makes the kernel choose an unused port. The acceptor closes on return, which
// leaves the number for uvicorn to bind.
uint16_t freePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Tries the imports in a separate interpreter, since a present python3 says nothing about its
// packages. A false result makes the test skip itself.
bool canServePeer() {
  if (access(kPython, X_OK) != 0) return false;
  return std::system("/usr/bin/python3 -c 'import fastapi, uvicorn' >/dev/null 2>&1") == 0;
}

// The peer app under uvicorn, as the benchmark serves it.
struct Peer {
  pid_t pid = -1;
  // Set before the constructor's body runs, so the number is known before the fork: the child
  // passes it to uvicorn and the parent polls it.
  uint16_t port = freePort();
  explicit Peer(const std::string& catalogue) {
    const std::string dir = std::string(KORVANE_SOURCE_DIR) + "/bench/peer";
    const std::string p = std::to_string(port);
    pid = fork();
    if (pid == 0) {
      // The child's three standard streams go to /dev/null, so nothing uvicorn prints mixes with
      // the test's output.
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // These are set after the fork and so change the child's environment only. The health case
      // compares whole bodies, which is why the account must be the one our session reports.
      setenv("KORVANE_PEER_CATALOGUE", catalogue.c_str(), 1);
      setenv("KORVANE_PEER_ACCOUNT", "DU123", 1);
      execl(kPython, kPython, "-m", "uvicorn", "app:app", "--app-dir", dir.c_str(), "--host", "127.0.0.1", "--port",
            p.c_str(), "--log-level", "warning", "--no-access-log", nullptr);
      // Reached only if execl fails. _exit leaves without running the exit handlers and buffer
      // flushes copied from the test process.
      _exit(127);
    }
    // Polls every 20 ms for at most 30 seconds. Running out of time raises nothing here, so the
    // caller has to check ready() itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asks for a real answer with status 200, because an open port alone would not show that the app
  // has loaded.
  bool ready() const { return exchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").status == 200; }
  ~Peer() {
    // The wait after the signal blocks until the child has ended and reaps it, so no zombie
    // process remains.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// `extra` holds whole header lines, each with its own line end. The last line end here closes the
// header block, so a body is simply appended to the result.
std::string request(const std::string& method, const std::string& target, const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n";
}

// The length is counted in bytes, so bodies with zero bytes or broken UTF-8 go out whole. An empty
// `type` leaves the Content-Type header out; the case with a present but empty header is therefore
// written by hand.
std::string post(const std::string& body, const std::string& type = "application/json") {
  std::string extra = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!type.empty()) extra += "Content-Type: " + type + "\r\n";
  return request("POST", "/api/v1/execute", extra) + body;
}

// Puts a zero byte after each character, which is right for ASCII input only: "{" becomes 7B 00.
// No byte order mark is added, so a reader must recognise the encoding from the bytes.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

}  // namespace

TEST(GatewayPeerAnswers, FrameworkAnswersMatchTheFastApiPeer) {
  if (!canServePeer()) GTEST_SKIP() << "fastapi or uvicorn cannot be imported by /usr/bin/python3";
  gwtest::Serving ours;
  ours.session.connected = true;  // as the peer reports
  // The peer knows the same catalogue: our search answer, saved.
  const korvane::testing::ScopedTempDir dir("korvane-peer");
  const std::string catalogue = dir.path + "/search.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the peer starts.
  std::ofstream(catalogue) << exchange(ours.server->port(), request("GET", "/api/v1/search")).body;
  // Declared after `dir`, so it is destroyed first: the peer has ended before its catalogue's
  // directory goes.
  Peer peer(catalogue);
  ASSERT_TRUE(peer.ready()) << "the peer app did not come up";

  // Each row is a label and a complete raw request. The control character row gives its length,
  // 13, because a string built from the bare literal would stop at the zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unknown path", request("GET", "/nope")},
      {"unknown nested path", request("GET", "/api/v1/nope?x=1")},
      {"GET on execute", request("GET", "/api/v1/execute")},
      {"POST on health", request("POST", "/health", "Content-Length: 2\r\n") + "{}"},
      {"DELETE on root", request("DELETE", "/")},
      {"PUT on search", request("PUT", "/api/v1/search")},
      {"HEAD on health", request("HEAD", "/health")},
      {"no body", post("")},
      {"empty object", post("{}")},
      {"cmd null", post(R"({"cmd":null})")},
      {"cmd list", post(R"({"cmd":["rid"]})")},
      {"cmd object", post(R"({"cmd":{}})")},
      {"array body", post(R"(["rid"])")},
      {"string body", post(R"("rid")")},
      {"number body", post("5")},
      {"null body", post("null")},
      {"text/plain", post(R"({"cmd":"x"})", "text/plain")},
      {"form", post("cmd=x", "application/x-www-form-urlencoded")},
      {"unparsable type", post(R"({"cmd":"x"})", "nonsense")},
      {"no type", post(R"({"cmd":"x"})", "")},
      {"json with charset", post(R"({"cmd":"x"})", "application/json; charset=utf-8")},
      {"vendor json", post(R"({"cmd":"x"})", "application/vnd.korvane+json")},
      {"empty type header", request("POST", "/api/v1/execute", "Content-Type: \r\nContent-Length: 11\r\n") + R"({"cmd":"x"})"},
      {"two slashes", post(R"({"cmd":"x"})", "application/a/b+json")},
      {"open brace", post("{")},
      {"trailing comma", post(R"({"cmd":"rid",})")},
      {"control character", post(std::string("{\"cmd\":\"a\0b\"}", 13))},
      {"multi-line fault", post("{\n  \"cmd\": \n  rid\n}")},
      {"single quotes", post("{'cmd':'rid'}")},
      {"extra data", post(R"({"cmd":"x"} {})")},
      {"non-ASCII before a fault", post("{\"cmd\":\"\xc3\xa9\xe2\x82\xac\" x}")},
      {"bytes that are not UTF-8", post("{\"cmd\":\"\xff\"}")},
      {"cut UTF-8 sequence", post("{\"cmd\":\"\xe2\x82\"}")},
      {"nesting too deep", post(R"({"cmd":"x","a":)" + std::string(2000, '[') + std::string(2000, ']') + "}")},
      {"nesting that is fine", post(R"({"cmd":"x","a":)" + std::string(500, '[') + std::string(500, ']') + "}")},
      {"UTF-8 byte order mark", post("\xef\xbb\xbf{\"cmd\":\"x\"}")},
      {"UTF-16 text", post(utf16le(R"({"cmd":"x"})"))},
      {"NaN elsewhere", post(R"({"cmd":"x","n":NaN})")},
      {"repeated key", post(R"({"cmd":5,"cmd":"x"})")},
      {"escaped key", post(R"({"c\u006dd":"z\u00e9"})")},
      {"cmd in a nested object only", post(R"({"a":{"cmd":"x"}})")},
      {"blank command", post(R"({"cmd":"   "})")},
      {"unknown help", post(R"({"cmd":"xyz?"})")},
      // Routes that pass the framework, on the same catalogue.
      {"health", request("GET", "/health")},
      {"search", request("GET", "/api/v1/search")},
      {"search by category", request("GET", "/api/v1/search?category=Portfolio")},
      {"search by query", request("GET", "/api/v1/search?query=Q&category=")},
      {"search with escapes", request("GET", "/api/v1/search?query=%71%71&category=Quote+Management")},
      {"search with repeats", request("GET", "/api/v1/search?query=zz&query=if&category")},
      {"unique prefix", post(R"({"cmd":"bal"})")},
      {"ambiguous prefix", post(R"({"cmd":"e *"})")},
      {"case matters", post(R"({"cmd":"BALANCE"})")},
      {"help", post(R"({"cmd":"  balance?   x  "})")},
  };
  for (const auto& [what, raw] : cases) {
    const Answer theirs = exchange(peer.port, raw);
    const Answer mine = exchange(ours.server->port(), raw);
    // Two failed exchanges would compare equal in all fields and let the case pass, so a silent
    // peer ends the test here.
    ASSERT_NE(theirs.status, 0) << what << ": the peer did not answer";
    EXPECT_EQ(mine.status, theirs.status) << what;
    std::string want = theirs.body;
    // A help request answers the help's text here, where the peer answers null.
    if (std::string(what) == "help") {
      // If the peer's body lacks this text, `want` stays unchanged and the comparison below
      // reports the difference.
      const std::string null = "\"result\":null";
      if (const size_t at = want.find(null); at != std::string::npos)
        want.replace(at, null.size(), "\"result\":\"help of balance\"");
    }
    EXPECT_EQ(mine.body, want) << what;
    // A missing header reads as empty, so this also fails when just one side sends Allow.
    EXPECT_EQ(mine.allow, theirs.allow) << what;
  }
}
