// The road from a command to its session: a command built with the session's
// state reaches that session and its broker client, both after a bare
// connection and after the service's whole start-up.
#include <gtest/gtest.h>

#include "app/session/cli.h"
#include "cmds/connection/rid.h"
#include "support/session_fixture.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::LiveSessionOptions;

TEST(SessionRoad, ACommandReachesTheSessionItRunsAgainst) {
  struct Case {
    const char* name;
    bool prepare;
  } cases[] = {{"bare connection", false}, {"whole start-up", true}};
  for (const auto& c : cases) {
    LiveSessionOptions o = CommandSession::commandOptions();
    o.prepare = c.prepare;
    CommandSession s(o);
    EXPECT_TRUE(s.session().connected) << c.name;
    EXPECT_TRUE(s.session().ib->isConnected()) << c.name;
    EXPECT_EQ(s.session().opstate, &s.state) << c.name;  // what the session's own runners pass on

    cmds::IOpRID op(&s.state, "");
    EXPECT_EQ(&op.session(), &s.session()) << c.name;
    EXPECT_EQ(&op.commandState(), &s.state) << c.name;
    EXPECT_EQ(op.cache, s.session().cache.get()) << c.name;
    EXPECT_TRUE(s.run("rid").ran()) << c.name;
  }
}

TEST(SessionRoad, CommandLinesSplitAsOverHttp) {
  struct Case {
    const char* line;
    const char* name;
    const char* args;
  } cases[] = {
      {"rid", "rid", ""},
      {"buy AAPL 100 LMT", "buy", "AAPL 100 LMT"},
      {"  buy \t AAPL   100  ", "buy", "AAPL 100"},
      {"rid?", "rid?", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto [name, args] = CommandSession::splitLine(c.line);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(args, c.args) << c.line;
  }
}

}  // namespace
