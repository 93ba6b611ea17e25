// The rid command against a session connected to the fake gateway.
#include "cmds/connection/rid.h"

#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/io_context.hpp>

#include "support/session_fixture.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

// The outgoing message type to filter recorded frames by; it is also the first field of the frame
// expected below.
constexpr int REQ_IDS = 8;

// The lines rid and the help printer write, as "level|message".
std::vector<std::string> ridLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  // Other parts of the session may log during a run, so the capture is cut down to these lines
  // before it is compared whole.
  for (const auto& r : cap.records())
    if (r.message.find("Request ID") != std::string::npos || r.message.starts_with("[rid]"))
      out.push_back(r.level + "|" + r.message);
  return out;
}

// The counter is read once before the loop, and each spelling must report that same number. Extra
// words and uneven spacing change neither the reply nor what is sent.
TEST(Rid, ReportsTheCounterAndAsksTheBrokerForItsNextId) {
  CommandSession s;
  const int seq = s.session().ib->client.reqIdSeq();
  const std::string want = "{\"request_id\":" + std::to_string(seq) + ",\"next_request_id\":null}";
  for (const char* line : {"rid", "rid any words at all", "  rid   spaced  out "}) {
    // Marking before the run limits the later frame check to what this one command sent.
    const size_t from = s.live.mark();
    velk::log::Capture cap;
    const velk::RunResult r = s.run(line);
    ASSERT_TRUE(r.ran()) << line;
    EXPECT_EQ(velk::toJson(r.value), want) << line;
    EXPECT_EQ(ridLines(cap), (std::vector<std::string>{"INFO|CLI Request ID: " + std::to_string(seq),
                                                        "INFO|Server Next Request ID: None (see server log)"}))
        << line;
    // One request for the next id reached the broker, asking for no ids.
    EXPECT_EQ(s.live.frames(REQ_IDS, from), (std::vector<std::vector<std::string>>{{"8", "1", "0"}})) << line;
    // The request uses no id of its own, and the broker's answer moves nothing.
    EXPECT_EQ(s.session().ib->client.reqIdSeq(), seq) << line;
  }
}

// Losing the connection is not undone, so each case gets a session of its own.
TEST(Rid, WithoutAConnectionFailsAndLogsNothing) {
  struct Case {
    const char* name;
    std::function<void(CommandSession&)> lose;
  } cases[] = {
      {"the session disconnects", [](CommandSession& s) { s.session().ib->disconnect(); }},
      {"the gateway drops the connection",
       [](CommandSession& s) {
         s.gateway().dropConnections();
         // The session learns of the drop only as its event loop runs, so the loop is pumped until
         // it sees it. Without the wait, rid could still find a connection.
         ASSERT_TRUE(korvane::testing::pumpUntil([&s] { return !s.session().ib->isConnected(); }));
       }},
  };
  for (const auto& c : cases) {
    CommandSession s;
    c.lose(s);
    const size_t from = s.live.mark();
    velk::log::Capture cap;
    try {
      s.run("rid");
      // This records the failure without leaving the test, so the remaining case still runs.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const tws::ConnectionError& e) {
      EXPECT_STREQ(e.what(), "Not connected") << c.name;
    }
    EXPECT_TRUE(ridLines(cap).empty()) << c.name;
    EXPECT_TRUE(s.live.frames(REQ_IDS, from).empty()) << c.name;
  }
}

TEST(Rid, OverTheBrokerClientItIsNotConnectedBeforeConnecting) {
  boost::asio::io_context io;
  tws::IB ib(io);
  // The adapter wraps the client of an IB that never connected: reading the counter still works,
  // while sending a request throws.
  cmds::TwsBrokerClient client(ib.client);
  EXPECT_EQ(client.reqIdSeq(), ib.client.reqIdSeq());
  try {
    client.reqIds(0);
    FAIL() << "no error";
  } catch (const tws::ConnectionError& e) {
    EXPECT_STREQ(e.what(), "Not connected");
  }
}

TEST(Rid, HelpAndCatalogueEntry) {
  CommandSession s;
  const size_t from = s.live.mark();
  velk::log::Capture cap;
  EXPECT_EQ(s.run("rid?").status, velk::RunResult::Status::Help);
  const auto got = ridLines(cap);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "INFO|[rid] Command: rid ");
  // The help text with the white space at its ends trimmed.
  const std::string_view help = cmds::IOpRID::kHelp;
  // The tail is a newline and four spaces, five characters. Checking it first keeps the cut in the
  // expected text below from removing real words.
  ASSERT_EQ(help.substr(help.size() - 5), "\n    ");
  EXPECT_EQ(got[1], "INFO|[rid] " + std::string(help.substr(0, help.size() - 5)));
  EXPECT_TRUE(s.live.frames(REQ_IDS, from).empty());  // help asks the broker nothing
}

}  // namespace
