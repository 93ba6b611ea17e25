// korvane-fake-gateway: serves a scenario on 127.0.0.1 until stopped.
//
// Prints "listening on 127.0.0.1:<port>" once ready (with --port 0 the port
// is the one the system chose). Control lines on standard input:
//   tick <conId> <tickType> <value> [<size>]   inject a price or size tick
//   error <reqId> <code> <text...>             send a broker error message
//   drop                                       close every connection
//   stall on|off                               stop / resume all traffic
//   delay <requestMsgId> <ms>                  delay replies (0 clears)
//   withhold <requestMsgId> on|off             answer nothing to that request
//   withhold details <conId> on|off            answer no lookup of that instrument
//   report                                     what it received and holds now, one JSON line
//   fills hold|release                         hold fills / release them (fill what the quotes allow)
//   refuse <orderId> <code> <text...>|off      refuse that order's modifications with a broker error
//   refuse cancel <orderId> <code> <text...>|off  refuse that order's cancels with a broker error
//   cancels hold|release                       leave cancelled orders pending cancel / end them cancelled
//   repeat <times> <everyMs> <line...>         run that control line again and again (a flood of errors)
//   repeat stop                                end every repeat still running
//   quit                                       stop the gateway
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <CLI/CLI.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "fake-gateway/gateway.h"

namespace asio = boost::asio;

namespace {

// Bumped by `repeat stop`: a repeat started before it ends.
auto repeatsStopped = std::make_shared<int>(0);

std::string runCommand(fakegw::Gateway& gw, asio::io_context& io, const std::string& line);

// One control line run `times` times, the k-th at start + k * every: a loop
// that falls behind catches up, so the rate holds over the run.
asio::awaitable<void> repeatLine(fakegw::Gateway& gw, asio::io_context& io, long times, double everyMs,
                                 std::string line, int generation) {
  using Clock = std::chrono::steady_clock;
  asio::steady_timer timer(io);
  const Clock::time_point start = Clock::now();
  const auto every = std::chrono::duration<double, std::milli>(everyMs);
  for (long k = 0; k < times && *repeatsStopped == generation; ++k) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(every * static_cast<double>(k));
    if (Clock::now() < due) {
      timer.expires_at(due);
      boost::system::error_code ec;
      auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(waiting);
      if (*repeatsStopped != generation) break;
    }
    const std::string answer = runCommand(gw, io, line);
    if (answer != "ok") {
      std::cout << "repeat: " << answer << std::endl;
      break;
    }
  }
}

std::string runCommand(fakegw::Gateway& gw, asio::io_context& io, const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return "";
  if (cmd == "repeat") {
    static const char* usage = "usage: repeat <times> <everyMs> <control line> | repeat stop";
    std::string first;
    in >> first;
    if (first == "stop") {
      ++*repeatsStopped;
      return "ok";
    }
    long times = 0;
    double everyMs = 0;
    if (!(std::istringstream(first) >> times) || !(in >> everyMs) || times <= 0 || !(everyMs >= 0)) return usage;
    std::string inner;
    std::getline(in >> std::ws, inner);
    std::string innerCmd = inner.substr(0, inner.find(' '));
    if (innerCmd.empty() || innerCmd == "repeat" || innerCmd == "quit" || innerCmd == "report") return usage;
    asio::co_spawn(io, repeatLine(gw, io, times, everyMs, inner, *repeatsStopped), asio::detached);
    return "ok";
  }
  if (cmd == "tick") {
    int conId = 0, type = 0;
    double value = 0, size = 0;
    if (!(in >> conId >> type >> value)) return "usage: tick <conId> <tickType> <value> [<size>]";
    std::optional<double> sz;
    if (in >> size) sz = size;
    gw.injectTick(conId, type, value, sz);
    return "ok";
  }
  if (cmd == "error") {
    int reqId = 0, code = 0;
    if (!(in >> reqId >> code)) return "usage: error <reqId> <code> <text...>";
    std::string text;
    std::getline(in >> std::ws, text);
    gw.sendError(reqId, code, text);
    return "ok";
  }
  if (cmd == "drop") {
    gw.dropConnections();
    return "ok";
  }
  if (cmd == "stall") {
    std::string on;
    in >> on;
    if (on != "on" && on != "off") return "usage: stall on|off";
    gw.stall(on == "on");
    return "ok";
  }
  if (cmd == "delay") {
    int msgId = 0, ms = 0;
    if (!(in >> msgId >> ms)) return "usage: delay <requestMsgId> <ms>";
    gw.delayReplies(msgId, std::chrono::milliseconds(ms));
    return "ok";
  }
  if (cmd == "withhold" && in >> std::ws && in.peek() == 'd') {
    std::string details, on;
    int conId = 0;
    if (!(in >> details >> conId >> on) || details != "details" || (on != "on" && on != "off"))
      return "usage: withhold details <conId> on|off";
    gw.withholdDetails(conId, on == "on");
    return "ok";
  }
  if (cmd == "withhold") {
    int msgId = 0;
    std::string on;
    if (!(in >> msgId >> on) || (on != "on" && on != "off")) return "usage: withhold <requestMsgId> on|off";
    gw.withholdReplies(msgId, on == "on");
    return "ok";
  }
  if (cmd == "report") return fakegw::reportJson(gw.report());
  if (cmd == "refuse") {
    const std::string usage = "usage: refuse [cancel] <orderId> <code> <text...>|off";
    bool cancels = false;
    if (in >> std::ws && in.peek() == 'c') {
      std::string word;
      in >> word;
      if (word != "cancel") return usage;
      cancels = true;
    }
    int orderId = 0;
    std::string code;
    if (!(in >> orderId >> code)) return usage;
    if (code == "off") {
      if (cancels)
        gw.acceptCancels(orderId);
      else
        gw.acceptModifications(orderId);
      return "ok";
    }
    std::string text;
    std::getline(in >> std::ws, text);
    int number = 0;
    if (!(std::istringstream(code) >> number)) return usage;
    if (cancels)
      gw.refuseCancels(orderId, number, text);
    else
      gw.refuseModifications(orderId, number, text);
    return "ok";
  }
  if (cmd == "fills") {
    std::string how;
    in >> how;
    if (how != "hold" && how != "release") return "usage: fills hold|release";
    if (how == "hold")
      gw.holdFills(true);
    else
      gw.releaseFills();
    return "ok";
  }
  if (cmd == "cancels") {
    std::string how;
    in >> how;
    if (how != "hold" && how != "release") return "usage: cancels hold|release";
    if (how == "hold")
      gw.holdCancels();
    else
      gw.releaseCancels();
    return "ok";
  }
  if (cmd == "quit") {
    gw.stop();
    io.stop();
    return "ok";
  }
  return "unknown command: " + cmd;
}

asio::awaitable<void> readCommands(fakegw::Gateway& gw, asio::io_context& io) {
  asio::posix::stream_descriptor input(io, ::dup(STDIN_FILENO));
  asio::streambuf buf;
  for (;;) {
    boost::system::error_code ec;
    auto reading = asio::async_read_until(input, buf, '\n', asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(reading);
    if (ec) co_return;  // end of input: keep serving until a signal
    std::istream is(&buf);
    std::string line;
    std::getline(is, line);
    auto answer = runCommand(gw, io, line);
    if (!answer.empty()) std::cout << answer << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Fake broker gateway serving a scenario"};
  int port = 4002;
  std::string scenarioPath;
  bool quiet = false;
  app.add_option("--port", port, "TCP port on 127.0.0.1 (0 picks a free one)")->check(CLI::Range(0, 65535));
  app.add_option("--scenario", scenarioPath, "scenario JSON file")->required();
  app.add_flag("--quiet", quiet, "no diagnostics on standard error");
  CLI11_PARSE(app, argc, argv);

  fakegw::Scenario scenario;
  try {
    scenario = fakegw::loadScenario(scenarioPath);
  } catch (const fakegw::ScenarioError& e) {
    std::cerr << "korvane-fake-gateway: " << e.what() << "\n";
    return 2;
  }

  asio::io_context io;
  fakegw::Gateway gw(io, std::move(scenario));
  if (!quiet) gw.setLog([](const std::string& text) { std::cerr << "fake-gateway: " << text << "\n"; });
  try {
    gw.start(static_cast<unsigned short>(port));
  } catch (const std::exception& e) {
    std::cerr << "korvane-fake-gateway: cannot listen on 127.0.0.1:" << port << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening on 127.0.0.1:" << gw.port() << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    gw.stop();
    io.stop();
  });
  asio::co_spawn(io, readCommands(gw, io), asio::detached);
  io.run();
  return 0;
}
