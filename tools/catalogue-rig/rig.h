// One command line run the way a request runs it, on a session of its own
// connected to the in-process fake gateway, with every turn of the event loop
// timed. The catalogue fuzzer and the loop-stall benchmark share it.
//
// A run gets a fresh data directory, gateway and session, so that one line
// reproduces alone. The outside services (speech, options data, calendars,
// company data, SEC, Yahoo, East Money) point at a loopback port nothing
// listens on, so their requests fail at once and nothing leaves the machine.
// The command runs under the test clock: its waits pass virtually, in order.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/dispatch.h"

namespace catrig {

// Every registered command name and alias, sorted.
const std::vector<std::string>& commandNames();

// One command line: a registered name, whether it asks for the help
// ("name?"), and the argument text.
struct Line {
  std::string name;
  std::string args;
  bool help = false;
  std::string text() const;  // "name args" or "name? args"
};

// The fuzzer's reading of an input: the first byte picks the name (its low
// seven bits, modulo the names' count; 0x80 asks for the help), the rest is
// the argument text. Empty input: none.
std::optional<Line> decodeLine(std::string_view input);
// decodeLine's inverse for a line whose name is registered.
std::string encodeLine(const Line& line);

// The help examples of every command: the lines of its help text that begin
// with one of its names, a trailing comment dropped.
std::vector<Line> helpExamples();
// The lines of the seed files in `folder` (each decoded as an input), in file
// name order.
std::vector<Line> seedLines(const std::filesystem::path& folder);

struct Outcome {
  std::optional<velk::RunResult> result;  // what runop answered
  std::exception_ptr error;               // what it raised instead
  bool ended = false;          // ended within the real-time limit
  bool timedOut = false;       // ran past the virtual-time limit
  double longestTurn = 0;      // the longest single turn of the loop, seconds
  double longestWait = 0;      // the longest a handler posted meanwhile waited to run, seconds
  double virtualSeconds = 0;   // virtual time the run took
  std::size_t framesSent = 0;  // request frames the gateway received meanwhile
  std::size_t ordersPlaced = 0;  // orders the gateway holds now that it did not before
};

class Rig {
 public:
  // Points the outside services at nothing, quietens the log and makes the
  // scratch directory; once per process.
  Rig();
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Runs `line` on a fresh session. A run past `virtualLimit` seconds of
  // virtual time is cut (timedOut); one past `realLimit` real seconds is
  // cancelled (ended false).
  Outcome run(const Line& line, double virtualLimit = 4 * 3600.0, double realLimit = 8.0);

 private:
  std::filesystem::path scratch_;
  int refusedFd_ = -1;
};

}  // namespace catrig
