#include "catalogue-rig/rig.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/session/cli.h"
#include "cmds/dispatch.h"
#include "cmds/registry.h"
#include "cmds/session_state.h"
#include "fake-gateway/gateway.h"
#include "fake-gateway/scenario.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/loop_timer.h"
#include "velk/workers.h"

namespace catrig {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kAccount = "DU1234567";  // the test scenario's account
constexpr int kClientId = 3;

double secondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

const fakegw::Scenario& scenario() {
  static const fakegw::Scenario s =
      fakegw::loadScenario(std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/test.json");
  return s;
}

// The names a command type answers to, in catalogue order.
std::vector<std::pair<std::string, velk::OpTypePtr>> catalogueNames() {
  std::vector<std::pair<std::string, velk::OpTypePtr>> out;
  for (const auto& entry : cmds::OP_MAP()) {
    if (const auto* group = std::get_if<velk::OpGroup>(&entry.value))
      out.insert(out.end(), group->names.begin(), group->names.end());
    else
      out.emplace_back(entry.key, std::get<velk::OpTypePtr>(entry.value));
  }
  return out;
}

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Runs what is ready, without moving the virtual clock, until the loop has
// been idle for a few polls in a row or `seconds` passed: requests written so
// far reach the gateway and its replies come back.
void settle(double seconds) {
  boost::asio::io_context& io = velk::ioContext();
  const auto start = Steady::now();
  int idle = 0;
  while (idle < 5 && secondsSince(start) < seconds) {
    if (io.stopped()) io.restart();
    if (io.poll_one() != 0) {
      idle = 0;
      continue;
    }
    ++idle;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The longest single turn and the longest wait, in seconds.
struct Driven {
  double turn = 0;
  double wait = 0;
};

// A handler posted while the loop is busy stands for a request that arrives
// meanwhile: it runs after everything queued ahead of it, so its wait is how
// long the loop kept new work waiting, however short each turn was. One is
// out at a time, and none is posted for its own turn, so the loop still idles
// and the virtual clock still moves.
class Arrival {
 public:
  void afterTurn(boost::asio::io_context& io) {
    if (out_ || ranLast_) {
      ranLast_ = false;
      return;
    }
    out_ = true;
    const auto at = Steady::now();
    boost::asio::post(io, [this, at] {
      longest_ = std::max(longest_, secondsSince(at));
      out_ = false;
      ranLast_ = true;
    });
  }
  double longest() const { return longest_; }
  bool out() const { return out_; }

 private:
  bool out_ = false;
  bool ranLast_ = false;
  double longest_ = 0;
};

// Runs the loop one handler at a time until `task` ends or `realLimit`
// seconds pass, moving the virtual clock when nothing is ready, as
// velk::runUntilComplete does.
Driven drive(const velk::Task& task, double realLimit) {
  boost::asio::io_context& io = velk::ioContext();
  const auto start = Steady::now();
  double longest = 0;
  Arrival arrival;
  while ((!task.done() || arrival.out()) && secondsSince(start) < realLimit) {
    if (io.stopped()) io.restart();
    auto t0 = Steady::now();
    if (io.poll_one() != 0) {
      longest = std::max(longest, secondsSince(t0));
      arrival.afterTurn(io);
      continue;
    }
    // Nothing is ready: a moment for work on other threads (name
    // resolution, the workers) to come back before time moves, or the
    // virtual clock would race past their timeouts. The turn's time here
    // includes that wait, at most two milliseconds.
    if (io.stopped()) io.restart();
    t0 = Steady::now();
    if (io.run_one_for(std::chrono::milliseconds(2)) != 0) {
      longest = std::max(longest, secondsSince(t0));
      continue;
    }
    // A worker still at its job: its answer comes in real time, and moving
    // the virtual clock meanwhile would fire timeouts the service never meets.
    if (velk::detail::workersBusy()) continue;
    if (velk::detail::advanceToNextDeadline()) continue;
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // waiting for real I/O
  }
  return {longest, arrival.longest()};
}

velk::Awaitable<void> runLine(velk::CommandRunner* dispatch, std::string name, std::string args,
                              velk::OpState* state, double limit, Outcome* out) {
  try {
    velk::RunResult r = co_await velk::withTimeout(dispatch->runop(std::move(name), std::move(args), state), limit);
    out->result = std::move(r);
  } catch (...) {
    out->error = std::current_exception();
  }
}

// A loopback port bound but not listening: a connection to it is refused at
// once. The socket stays open so no other program takes the port.
int refusedPort(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("catalogue rig: no loopback port");
  return ntohs(a.sin_port);
}

}  // namespace

const std::vector<std::string>& commandNames() {
  static const std::vector<std::string> names = [] {
    std::set<std::string> all;
    for (const auto& [name, type] : catalogueNames()) all.insert(name);
    return std::vector<std::string>(all.begin(), all.end());
  }();
  return names;
}

std::string Line::text() const { return name + (help ? "?" : "") + (args.empty() ? "" : " " + args); }

std::optional<Line> decodeLine(std::string_view input) {
  if (input.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(input[0]);
  const auto& names = commandNames();
  Line line;
  line.name = names[(first & 0x7f) % names.size()];
  line.help = (first & 0x80) != 0;
  line.args = std::string(input.substr(1));
  return line;
}

std::string encodeLine(const Line& line) {
  const auto& names = commandNames();
  const auto it = std::find(names.begin(), names.end(), line.name);
  if (it == names.end()) throw std::invalid_argument("not a command name: " + line.name);
  std::string out(1, static_cast<char>((it - names.begin()) | (line.help ? 0x80 : 0)));
  return out + line.args;
}

std::vector<Line> helpExamples() {
  std::vector<Line> out;
  std::set<std::string> seen;
  const auto all = catalogueNames();
  for (const auto& [owner, type] : all) {
    if (!type || !seen.insert(type->className).second) continue;
    std::set<std::string> own;
    for (const auto& [name, t] : all)
      if (t == type) own.insert(name);
    size_t b = 0;
    const std::string& doc = type->doc;
    while (b < doc.size()) {
      size_t e = doc.find('\n', b);
      if (e == std::string::npos) e = doc.size();
      std::string text = trimmed(std::string_view(doc).substr(b, e - b));
      b = e + 1;
      if (const size_t hash = text.find('#'); hash != std::string::npos) text = trimmed(text.substr(0, hash));
      const size_t blank = text.find(' ');
      const std::string word = text.substr(0, blank);
      if (!own.count(word)) continue;
      out.push_back({word, blank == std::string::npos ? "" : trimmed(text.substr(blank)), false});
    }
  }
  return out;
}

std::vector<Line> seedLines(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Line> out;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto line = decodeLine(bytes)) out.push_back(std::move(*line));
  }
  return out;
}

Rig::Rig()
    : scratch_(fs::temp_directory_path() / ("korvane-catrig-" + std::to_string(::getpid()))) {
  fs::remove_all(scratch_);
  fs::create_directories(scratch_ / "home");
  ::setenv("HOME", (scratch_ / "home").c_str(), 1);
  ::setenv("KORVANE_DATA_DIR", (scratch_ / "data").c_str(), 1);
  ::setenv("KORVANE_LOGDIR", (scratch_ / "logs").c_str(), 1);
  ::setenv("LOGURU_LEVEL", "CRITICAL", 1);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(refusedPort(refusedFd_));
  for (const char* var : {"KORVANE_ULVOX_URL", "KORVANE_TRADIER_URL", "FINNHUB_BASE", "KORVANE_SEC_URL",
                          "KORVANE_SEC_DATA_URL", "KORVANE_YAHOO_COOKIE_URL", "KORVANE_YAHOO_QUERY_URL",
                          "KORVANE_YAHOO_NEWS_URL", "KORVANE_EASTMONEY_URL"})
    ::setenv(var, nowhere.c_str(), 1);
  // With keys set the services' requests are made (and refused) rather than
  // skipped, so their error paths run too.
  ::setenv("TRADIER_KEY", "catalogue-rig", 1);
  ::setenv("FINNHUB_KEY", "catalogue-rig", 1);
  velk::log::removeAll();
}

Rig::~Rig() {
  if (refusedFd_ >= 0) ::close(refusedFd_);
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

Outcome Rig::run(const Line& line, double virtualLimit, double realLimit) {
  std::error_code ignored;
  fs::remove_all(scratch_ / "data", ignored);
  fs::create_directories(scratch_ / "data");

  Outcome out;
  auto gateway = std::make_unique<fakegw::Gateway>(velk::ioContext(), scenario());
  gateway->start(0);
  app::SessionArgs a;
  a.accountId = kAccount;
  a.port = gateway->port();
  a.clientId = kClientId;
  a.makeDispatch = [] { return std::make_unique<cmds::Dispatch>(); };
  auto session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  session->reconnectPause = 0.05;
  velk::runUntilComplete(velk::withTimeout(
      session->ib->connectAsync("127.0.0.1", gateway->port(), kClientId, false, kAccount,
                                tws::StartupFetchALL & ~tws::EXECUTIONS),
      10));
  session->connected = true;
  auto state = std::make_unique<cmds::SessionState>(*session);
  settle(0.05);

  const size_t frames = gateway->received().size();
  const size_t orders = gateway->orders().size();
  {
    velk::TestClock clock;
    const velk::MonoTime v0 = velk::monoNow();
    velk::Task task = velk::spawn("catalogue line", runLine(session->dispatch.get(), line.name + (line.help ? "?" : ""),
                                                            line.args, state.get(), virtualLimit, &out));
    const Driven driven = drive(task, realLimit);
    out.longestTurn = driven.turn;
    out.longestWait = driven.wait;
    out.ended = task.done();
    if (!out.ended) {
      task.cancel();
      drive(task, 2);
      // A cancelled run waiting on a worker resumes when the worker's job
      // ends, and then still touches its session: the session stays until then.
      for (int i = 0; i < 30 && !task.done() && velk::detail::workersBusy(); ++i) drive(task, 1);
    }
    out.virtualSeconds = std::chrono::duration<double>(velk::monoNow() - v0).count();
    out.timedOut = out.ended && !out.result && out.virtualSeconds >= virtualLimit;
    settle(0.02);
    out.framesSent = gateway->received().size() - frames;
    out.ordersPlaced = std::max(gateway->orders().size(), orders) - orders;
  }

  // As a test's session ends: the lost connection ends the session's
  // requests, then the session goes, then the gateway.
  state.reset();
  gateway->dropConnections();
  settle(0.2);
  session.reset();
  settle(0.05);
  gateway.reset();
  settle(0.05);
  return out;
}

}  // namespace catrig
