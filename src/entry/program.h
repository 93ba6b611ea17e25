// The `korvane` command line: start, status, stop, restart and the hidden
// _daemon, with the daemon's start-up and serving.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "entry/service.h"

namespace entry {

// Runs the program with its arguments; the process's exit status. Start-up
// of the environment is the caller's (main) business.
int runit(int argc, char** argv);

// Which service the daemon and restart build (the stand-in until the
// session is wired); tests may replace it.
ServiceFactory& serviceFactory();

// The commands, each returning its exit status (or raising ExitRequest).
// Echoed lines go to `out`.
struct StartOptions {
  std::string host = "127.0.0.1";
  int port = 18080;
  std::string ibkr_host = "127.0.0.1";
  int ibkr_port = 4001;
  std::optional<int> client_id;
};
int start(const StartOptions& o, std::ostream& out);
int status(std::ostream& out);
int stop(std::ostream& out);
int restart(std::ostream& out);
int daemon();

// The quiet stop: true when it ended a live recorded service.
bool _do_stop();

// Wait between the probes of a stop (0.5 s; tests shorten it).
extern double stopPollSeconds;
// How long start watches a new daemon for an early death (2 s; the
// internal setting _KORVANE_START_WATCH, in seconds, overrides it).
extern double startWatchSeconds;

// Logs where it serves, builds and prepares the service, serves until
// SIGINT or SIGTERM, then stops the service. Returns the exit status.
int _start_gateway(const GatewaySettings& s);

}  // namespace entry
