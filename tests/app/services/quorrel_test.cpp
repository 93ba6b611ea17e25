/*
 * Drives app::Quorrel, a websocket client that merges JSON messages into a tree read by dotted
 * paths, against a scripted feed. Client and feed share the fixture's io_context, so nothing moves
 * between them unless the test body turns that loop with runUntil or run_for. A typical case
 * scripts a feed, points the client's url at it, spawns datafeed(), turns the loop until a
 * condition holds, and then inspects the merged data and the captured log lines. The url has to be
 * in place before the spawned coroutine first runs. Receivers that stay connected are ended by a
 * cancellation signal or by stop(), and the completion handler records whether an exception came
 * out.
 */
#include "app/services/quorrel.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>

#include "support/bar_feed.h"
#include "velk/log.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using korvane::testing::FakeFeed;
using korvane::testing::Script;
using korvane::testing::send;
using korvane::testing::Step;

// The io_context is declared first and so destroyed last, after the client that took its executor.
// The log capture also precedes the client, so it is listening by the time the client is
// constructed.
struct QuorrelTest : ::testing::Test {
  asio::io_context io;
  velk::log::Capture log{{.threshold = velk::log::TRACE, .colorize = false, .format = "{level}|{message}"}};
  app::Quorrel q{io.get_executor()};
  asio::cancellation_signal cancel;
  bool ended = false;
  std::exception_ptr error;

  // Millisecond delays keep several reconnects and the pause after an error well inside the two
  // seconds that runUntil allows.
  void SetUp() override {
    q.retryDelay = 5ms;
    q.retryDelayMax = 20ms;
    q.errorPause = 10ms;
  }
  // Spawning only queues the coroutine; it makes no progress until the loop is turned. Binding the
  // slot is what lets cancel.emit reach it. A null exception pointer in the handler means
  // datafeed() returned normally.
  void start() {
    asio::co_spawn(io, q.datafeed(), asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e) {
                     ended = true;
                     error = e;
                   }));
  }
  // Runs the loop until `done` holds (or two seconds pass).
  template <class F>
  bool runUntil(F done) {
    // A context that ran out of work stays stopped, and run_one_for would then return at once
    // without running a handler.
    io.restart();
    auto until = std::chrono::steady_clock::now() + 2s;
    while (!done() && std::chrono::steady_clock::now() < until) io.run_one_for(10ms);
    // Asked again because the last handler may have met the condition just as the time ran out.
    return done();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : log.records()) out.push_back(r.level + "|" + r.message);
    return out;
  }
  bool logged(const std::string& line) const {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // Serializing lets a whole subtree be compared as text. A stored string "absent" could not be
  // confused with a missing path, because it would come back with its JSON quotes.
  std::string at(const std::string& path) const {
    const json::value* v = q.read(path);
    return v ? json::serialize(*v) : "absent";
  }
};

TEST_F(QuorrelTest, MergesDurationsWholeAndReadsPaths) {
  // The outer list holds one script per connection and each inner list its steps in order. The
  // Listen step ends this script with the link still up, which the connected() check relies on.
  FakeFeed feed(io, {{send(R"({"AAPL": {"30": {"lb": {"vwap": {"5": {"sma": 101.5}, "10": {"sma": 100}}}, "x": 1}}})"),
                      send(R"({"AAPL": {"60": [1, 2]}})"),
                      send(R"({"MSFT": {"30": {"close": 2}}, "AAPL": {"30": {"lb": {"vwap": {"5": {"sma": 102}}}}}})"),
                      send("{}"),
                      send(R"({"SPY": {"": {"empty": true}, "1": null}})"),
                      {Step::Listen}}});
  q.url = feed.url();
  start();
  // Messages are merged in the order sent, so once SPY from the last one is readable the earlier
  // ones are in as well.
  ASSERT_TRUE(runUntil([&] { return q.read("SPY") != nullptr; }));
  EXPECT_TRUE(q.connected());
  EXPECT_EQ(feed.targets, std::vector<std::string>{"/bars"});
  EXPECT_EQ(feed.userAgents, std::vector<std::string>{""}) << "no User-Agent header";

  struct Case {
    const char* path;
    const char* value;
  };
  // Merging goes two levels deep, symbol and then duration, and what lies below is replaced whole.
  // The later AAPL "30" therefore turns 101.5 into 102 and drops both "10" and "x", while "60"
  // stays because that message did not name it. "SPY." ends in an empty key, which is a legal
  // member name, and a stored null reads the same as a missing one.
  const Case cases[] = {
      {"AAPL.30.lb.vwap.5.sma", "102"},
      {"AAPL.30.lb.vwap.10.sma", "absent"},  // the second message replaced "30" whole
      {"AAPL.30.x", "absent"},
      {"AAPL.60", "[1,2]"},
      {"MSFT.30.close", "2"},
      {"MSFT", R"({"30":{"close":2}})"},
      {"NVDA.30", "absent"},
      {"", "absent"},
      {"SPY.", R"({"empty":true})"},
      {"SPY.1", "absent"},
      {"SPY.1.more", "absent"},  // a null on the way
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.path), c.value) << c.path;
  EXPECT_FALSE(q.data.contains("NVDA")) << "reading creates nothing";
  // Stepping below a value that is not a map throws instead of reading as absent: 102 has no
  // members, and "0" is not taken as an index into [1,2].
  EXPECT_THROW(q.read("AAPL.30.lb.vwap.5.sma.deeper"), app::QuorrelPathError);
  EXPECT_THROW(q.read("AAPL.60.0"), app::QuorrelPathError);

  EXPECT_TRUE(logged("INFO|[Quorrel] Connecting to: " + feed.url()));
  EXPECT_TRUE(logged("INFO|[Quorrel :: " + feed.url() + "] Connected!"));
  // The signal only requests the end; the loop has to turn again before the completion handler
  // runs.
  cancel.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(runUntil([&] { return ended; }));
  EXPECT_FALSE(error) << "cancellation ends the receiver normally";
  EXPECT_FALSE(q.connected());
  EXPECT_EQ(lines().back(), "ERROR|[" + feed.url() + "] Exiting!");
  EXPECT_EQ(at("AAPL.60"), "[1,2]") << "data outlives the receiver";
}

TEST_F(QuorrelTest, BadMessagesEndTheReceiverKeepingEarlierData) {
  struct Case {
    const char* name;
    const char* bad;
  };
  // The last case puts a valid symbol ahead of the bad one, so the failure comes from inside the
  // merge and not from parsing.
  const Case cases[] = {
      {"not JSON", "{nope"},
      {"top level not a map", "[1]"},
      {"symbol value not a map", R"({"AAPL": {"30": 1}, "MSFT": 7})"},
  };
  for (const Case& c : cases) {
    // A new client and feed for each case start the data and the connection count from nothing.
    app::Quorrel feedClient(io.get_executor());
    FakeFeed feed(io, {{send(R"({"QQQ": {"5": 1}})"), send(c.bad), {Step::Listen}}});
    feedClient.url = feed.url();
    feedClient.errorPause = 10ms;
    bool done = false;
    std::exception_ptr err;
    log.clear();
    asio::co_spawn(io, feedClient.datafeed(), [&](std::exception_ptr e) {
      done = true;
      err = e;
    });
    ASSERT_TRUE(runUntil([&] { return done; })) << c.name;
    EXPECT_FALSE(err) << c.name;
    EXPECT_FALSE(feedClient.connected()) << c.name;
    EXPECT_EQ(feed.connections, 1) << c.name << ": no reconnect after an unexpected error";
    ASSERT_FALSE(log.records().empty());
    const auto& last = log.records().back();
    EXPECT_EQ(last.level + "|" + last.message, "ERROR|[" + feed.url() + "] Can't?") << c.name;
    EXPECT_FALSE(last.trace.empty()) << c.name;
    EXPECT_NE(feedClient.read("QQQ.5"), nullptr) << c.name;
  }
}

TEST_F(QuorrelTest, SymbolsBeforeTheBadOneAreMerged) {
  // The merge walks symbols in document order and does not roll back: AAPL is already stored when
  // MSFT throws, and SPY after it is never reached.
  EXPECT_THROW(q.merge(json::parse(R"({"AAPL": {"30": 1}, "MSFT": 7, "SPY": {"1": 2}})")), std::runtime_error);
  EXPECT_EQ(at("AAPL.30"), "1");
  EXPECT_EQ(at("SPY"), "absent");
}

TEST_F(QuorrelTest, ReconnectsAfterDropsAndCleanCloses) {
  struct Case {
    const char* name;
    Step ending;
    std::string logged;  // besides the url in it
  };
  // The feed's url is not known until the feed exists, so "{}" marks where it goes. The last
  // message has no marker and is compared as it stands.
  const Case cases[] = {
      {"link dropped", {Step::Drop}, "ERROR|[Quorrel :: {}] Connection dropped, reconnecting..."},
      {"closed with an error code", {Step::CloseWithError}, "ERROR|[Quorrel :: {}] Connection dropped, reconnecting..."},
      {"closed properly", {Step::Close}, "ERROR|How did we exit the forever loop?"},
  };
  for (const Case& c : cases) {
    app::Quorrel feedClient(io.get_executor());
    feedClient.retryDelay = 5ms;
    // B is sent only by the second script, so reading it proves that a second connection was made
    // and served.
    FakeFeed feed(io, {{send(R"({"A": {"1": 1}})"), c.ending}, {send(R"({"B": {"1": 2}})"), {Step::Listen}}});
    feedClient.url = feed.url();
    log.clear();
    asio::cancellation_signal stop;
    bool done = false;
    asio::co_spawn(io, feedClient.datafeed(),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr) { done = true; }));
    ASSERT_TRUE(runUntil([&] { return feedClient.read("B") != nullptr; })) << c.name;
    std::string expect = c.logged;
    if (auto p = expect.find("{}"); p != std::string::npos) expect.replace(p, 2, feed.url());
    EXPECT_TRUE(logged(expect)) << c.name;
    EXPECT_EQ(feed.connections, 2) << c.name;
    EXPECT_NE(feedClient.read("A"), nullptr) << c.name << ": data survives reconnection";
    EXPECT_TRUE(feedClient.connected()) << c.name;
    // The coroutine works on the client and flag local to this pass, so it has to finish before
    // they go out of scope.
    stop.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(runUntil([&] { return done; })) << c.name;
  }
}

TEST_F(QuorrelTest, UnansweredPingDropsTheLink) {
  FakeFeed feed(io, {{send(R"({"A": {"1": 1}})"), {Step::Deaf}}, {{Step::Listen}}});
  q.url = feed.url();
  q.pingInterval = 10ms;
  q.pingTimeout = 30ms;
  start();
  ASSERT_TRUE(runUntil([&] { return feed.connections == 2 && q.connected(); }));
  EXPECT_TRUE(logged("ERROR|[Quorrel :: " + feed.url() + "] Connection dropped, reconnecting..."));
  // An answered ping keeps the second link up.
  io.restart();
  // 80ms is longer than one ping interval plus its timeout (10 + 30), so an unanswered ping would
  // have dropped this link too.
  io.run_for(80ms);
  EXPECT_EQ(feed.connections, 2);
  q.stop();
  ASSERT_TRUE(runUntil([&] { return ended; }));
  EXPECT_EQ(lines().back(), "ERROR|[" + feed.url() + "] Exiting!");
}

TEST_F(QuorrelTest, UnreachableFeedRetriesSilentlyUntilCancelled) {
  asio::io_context probe;
  // Port 0 makes the system pick a free port. Closing the acceptor afterwards leaves an address
  // where connecting is refused.
  tcp::acceptor a(probe, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  q.url = "ws://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/bars";
  a.close();
  start();
  io.restart();
  // With delays between 5ms and 20ms this leaves room for several attempts, yet the log must still
  // hold just the first line.
  io.run_for(60ms);
  EXPECT_FALSE(ended);
  EXPECT_EQ(lines(), std::vector<std::string>{"INFO|[Quorrel] Connecting to: " + *q.url});
  cancel.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(runUntil([&] { return ended; }));
  EXPECT_FALSE(error);
  EXPECT_EQ(lines().back(), "ERROR|[" + *q.url + "] Exiting!");
}

TEST_F(QuorrelTest, EmptyAddressFailsAtOnce) {
  for (std::optional<std::string> url : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    q.url = url;
    // Without this reset the second pass would see the first one's end and never turn the loop for
    // its own.
    ended = false;
    error = nullptr;
    start();
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_TRUE(error);
  }
  EXPECT_TRUE(log.records().empty());
}

TEST(QuorrelDefaults, Address) {
  asio::io_context io;
  app::Quorrel q(io.get_executor());
  EXPECT_EQ(q.url, "ws://127.0.0.1:4442/bars");
  EXPECT_EQ(q.pingInterval, 10s);
  EXPECT_EQ(q.pingTimeout, 30s);
  EXPECT_EQ(q.openTimeout, 2s);
  EXPECT_FALSE(q.connected());
}

}  // namespace
