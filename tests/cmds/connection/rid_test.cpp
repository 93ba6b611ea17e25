// The rid command through the session dispatcher.
#include "cmds/connection/rid.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "cmds/fake_session.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace {

std::vector<std::string> lines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records()) out.push_back(r.level + "|" + r.message);
  return out;
}

velk::RunResult run(cmdstest::FakeSession& s, std::string word, std::string args) {
  return velk::runUntilComplete(s.dispatch().runop(std::move(word), std::move(args), s.opstate()));
}

}  // namespace

TEST(Rid, ReportsTheCounterAndAnEmptyServerId) {
  struct Case {
    std::string word, args;
  };
  const Case cases[] = {{"rid", ""}, {"rid", "any words at all"}, {"ri", ""}, {"r", ""}};
  for (const auto& c : cases) {
    cmdstest::FakeSession s;
    s.client.seq = 17;
    velk::log::Capture cap;
    const velk::RunResult r = run(s, c.word, c.args);
    ASSERT_TRUE(r.ran()) << c.word << " " << c.args;
    EXPECT_EQ(velk::toJson(r.value), "{\"request_id\":17,\"next_request_id\":null}");
    EXPECT_EQ(lines(cap), (std::vector<std::string>{"INFO|CLI Request ID: 17",
                                                     "INFO|Server Next Request ID: None (see server log)"}));
    EXPECT_EQ(s.client.reqIdsCalls, 1);
    EXPECT_EQ(s.client.seq, 17);  // the request uses no id of its own
    const velk::RunResult again = run(s, "rid", "");
    EXPECT_EQ(velk::toJson(again.value), velk::toJson(r.value));
  }
}

TEST(Rid, DisconnectedFailsAndLogsNothing) {
  cmdstest::FakeSession s;
  s.client.connected = false;
  velk::log::Capture cap;
  try {
    run(s, "rid", "");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Not connected");
  }
  EXPECT_TRUE(cap.records().empty());
}

TEST(Rid, OverTheBrokerClientItIsNotConnectedBeforeConnecting) {
  boost::asio::io_context io;
  tws::IB ib(io);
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
  cmdstest::FakeSession s;
  velk::log::Capture cap;
  EXPECT_EQ(run(s, "rid?", "").status, velk::RunResult::Status::Help);
  const auto got = lines(cap);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "INFO|[rid] Command: rid ");
  // The help text with the white space at its ends trimmed.
  const std::string_view help = cmds::IOpRID::kHelp;
  ASSERT_EQ(help.substr(help.size() - 5), "\n    ");
  EXPECT_EQ(got[1], "INFO|[rid] " + std::string(help.substr(0, help.size() - 5)));
  EXPECT_EQ(s.client.reqIdsCalls, 0);
}
