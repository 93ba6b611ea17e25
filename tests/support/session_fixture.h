// What a command test runs against: a real session connected to the
// in-process fake gateway, with the dispatcher over the whole command
// catalogue and the session's command state, so that a test reads
//
//   korvane::testing::CommandSession s;
//   velk::RunResult r = s.run("rid");
//   EXPECT_EQ(s.live.frames(REQ_IDS).size(), 1u);
//
// Test programs using it link korvane_cmds and korvane_fakegw.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "cmds/dispatch.h"
#include "cmds/session_state.h"
#include "support/live_session.h"
#include "velk/dispatch.h"
#include "velk/loop.h"

namespace korvane::testing {

class CommandSession {
 public:
  // Connected (or started up, with options.prepare) when construction ends.
  explicit CommandSession(LiveSessionOptions options = commandOptions())
      : live([] { return std::make_unique<cmds::Dispatch>(); }, std::move(options)), state(*live.session) {
    live.connect();
  }

  // Runs one command line as the HTTP road does: the first word names the
  // command (exact, alias or unique prefix; a trailing "?" asks for its
  // help), the other words joined by single blanks are its argument text.
  // A command's exception reaches the caller; one that runs past `seconds`
  // raises velk::TimeoutError.
  velk::RunResult run(const std::string& line, double seconds = 30) {
    auto [name, args] = splitLine(line);
    return velk::runUntilComplete(
        velk::withTimeout(live.session->dispatch->runop(std::move(name), std::move(args), &state), seconds));
  }

  app::DEREVerizadUvo& session() { return *live.session; }
  fakegw::Gateway& gateway() { return *live.gateway; }

  // The command name and the argument text of a command line.
  static std::pair<std::string, std::string> splitLine(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      const size_t b = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      if (i > b) words.push_back(line.substr(b, i - b));
    }
    std::pair<std::string, std::string> out;
    for (size_t w = 0; w < words.size(); ++w) {
      if (w == 0)
        out.first = words[0];
      else
        out.second += (w > 1 ? " " : "") + words[w];
    }
    return out;
  }

  static LiveSessionOptions commandOptions() {
    LiveSessionOptions o;
    o.dataDirPrefix = "korvane-command";
    return o;
  }

  LiveSession live;
  cmds::SessionState state;  // the session's opstate: what its commands run against
};

}  // namespace korvane::testing
