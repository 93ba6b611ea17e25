// The whole service end to end, as a user runs it: the fake gateway program
// with a scenario, the built `korvane` program in a scratch home against it,
// plain HTTP requests to the daemon, and the programs' ends.
//
//   korvane::testing::ServiceHarness svc;          // test.json, account DU1234567
//   ASSERT_TRUE(svc.startService()) << svc.last().err;
//   ASSERT_TRUE(svc.waitHealthy());
//   auto rid = svc.execute("rid");                 // status 200, rid.json["success"]
//   svc.stopService();
//
// Everything runs in child processes; the test process's own environment,
// working directory and descriptors are left as they were. HTTP goes over
// plain sockets with a receive limit, so a silent daemon fails a request
// instead of hanging the test.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace korvane::testing {

namespace e2e {

namespace fs = std::filesystem;

inline fs::path korvaneProgram() { return fs::path(KORVANE_BINARY_DIR) / "src/entry/korvane"; }
inline fs::path fakeGatewayProgram() {
  return fs::path(KORVANE_BINARY_DIR) / "tools/fake-gateway/korvane-fake-gateway";
}
// A scenario of tools/fake-gateway/scenarios by its file name.
inline fs::path scenario(const std::string& name) {
  return fs::path(KORVANE_SOURCE_DIR) / "tools/fake-gateway/scenarios" / name;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& p, const std::string& text) {
  if (!p.parent_path().empty()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Polls `done` every 5 ms until it holds or `seconds` pass; whether it held.
// A bound on waiting for the programs, never a measurement.
inline bool eventually(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Moves this process into a network namespace of its own with its loopback
// up, once; whether it now has one (it needs the right to unshare).
inline bool privateNetwork() {
  static const bool ok = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return up;
  }();
  return ok;
}

// A TCP socket bound to 127.0.0.1:`port` (0: any), or -1.
inline int bindLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool portFree(uint16_t port) {
  int fd = bindLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The first port of the system's ephemeral range, where bind(0) and every
// outgoing connection take their local port.
inline uint16_t ephemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  if (!(in >> low) || low < 4096 || low > 65535) low = 32768;
  return static_cast<uint16_t>(low);
}

// A port nothing listens on at this moment, for a server a test starts
// later. It lies below the ephemeral range: a port from bind(0) could be
// taken by any of the suite's client connections before the server binds it.
inline uint16_t freePort() {
  static std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(getpid())};
  const int high = ephemeralLow() - 1, low = std::max(1024, high - 12000);
  std::uniform_int_distribution<int> pick(low, high);
  for (int i = 0; i < 200; ++i) {
    const auto port = static_cast<uint16_t>(pick(rng));
    if (portFree(port)) return port;
  }
  int fd = bindLoopback(0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:`port` whose reads give up after
// `seconds`, or -1. A `receiveBuffer` above 0 is the size its kernel buffer
// for incoming bytes asks for (a client that reads slowly, or never).
inline int connectLoopback(uint16_t port, double seconds = 30, int receiveBuffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  timeval tv{static_cast<time_t>(seconds), static_cast<suseconds_t>((seconds - static_cast<time_t>(seconds)) * 1e6)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One HTTP answer: status 0 when nothing (or nothing readable) came back.
struct Answer {
  int status = 0;
  std::string head;  // status line and header fields
  std::string body;
  boost::json::value json;  // the body parsed, null when it is not JSON
  bool closed = false;      // the server closed the connection after it
};

// Reads an answer's text: the status line, the header fields and the body.
inline Answer parseAnswer(const std::string& text, bool closed) {
  Answer a;
  a.closed = closed;
  size_t end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/") || end == std::string::npos) return a;
  size_t sp = text.find(' ');
  try {
    a.status = std::stoi(text.substr(sp + 1, 3));
  } catch (const std::exception&) {
    return a;
  }
  a.head = text.substr(0, end);
  a.body = text.substr(end + 4);
  boost::system::error_code ec;
  a.json = boost::json::parse(a.body, ec);
  if (ec) a.json = nullptr;
  return a;
}

// Sends `bytes` as they are on a fresh connection and reads until the server
// closes it (or `seconds` pass without a byte); the first answer in it.
inline Answer converse(uint16_t port, const std::string& bytes, double seconds = 30) {
  int fd = connectLoopback(port, seconds);
  if (fd < 0) return {};
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string text;
  char buf[65536];
  bool closed = false;
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      closed = true;
      break;
    }
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return parseAnswer(text, closed);
}

// One request with "Connection: close"; `headers` are whole field lines.
inline Answer request(uint16_t port, const std::string& method, const std::string& path, const std::string& body = "",
                      const std::vector<std::string>& headers = {"Host: 127.0.0.1"}) {
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "Connection: close\r\n";
  if (!body.empty() || method == "POST")
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  return converse(port, req);
}

// One keep-alive connection: requests go one after another on the same
// socket, each answer read by its Content-Length.
class KeepAlive {
 public:
  explicit KeepAlive(uint16_t port, double seconds = 30) : fd_(connectLoopback(port, seconds)) {}
  ~KeepAlive() {
    if (fd_ >= 0) close(fd_);
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;
  bool connected() const { return fd_ >= 0; }

  Answer get(const std::string& path) { return exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"); }

  // Sends `bytes` as they are; whether all went.
  bool sendOnly(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // Whether the server closed the connection within `seconds`, with nothing
  // more to read before its end.
  bool closedByServer(double seconds) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

  // Sends `bytes` (one whole request) and reads its answer.
  Answer exchange(const std::string& bytes) {
    if (!sendOnly(bytes)) return {};
    char buf[16384];
    for (;;) {
      const size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t len = 0;
        std::string head = pending_.substr(0, end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t cl = head.find("content-length:");
        if (cl != std::string::npos) len = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
        if (pending_.size() >= end + 4 + len) {
          Answer a = parseAnswer(pending_.substr(0, end + 4 + len), false);
          pending_.erase(0, end + 4 + len);
          return a;
        }
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

// The JSON text of `s`, quoted and escaped.
inline std::string quoted(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

struct Run {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Starts `exe` with `args` in `dir`, the environment `env` added to this
// process's own (an empty value removes the variable); standard output and
// error go to the files named. Standard input is `stdinFd`, else the null
// device. With `maxFiles`, the child's descriptor limit is lowered to it.
inline pid_t launch(const fs::path& exe, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const fs::path& dir, const fs::path& out,
                    const fs::path& err, int stdinFd = -1, std::optional<rlim_t> maxFiles = std::nullopt) {
  pid_t pid = fork();
  if (pid == 0) {
    if (maxFiles) {
      rlimit lim{*maxFiles, *maxFiles};
      if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(125);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> words{exe.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

inline int waitStatus(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Whether `pid` still names a live process (a zombie has no executable).
inline bool alive(long pid) {
  std::error_code ec;
  (void)fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return !ec;
}

// The CPU time (user and system) process `pid` has used, in seconds.
inline double cpuSeconds(long pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream in(stat.substr(paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether `pid` runs the built `korvane` program.
inline bool isKorvane(long pid) {
  std::error_code ec, ec2;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(korvaneProgram(), ec2) &&
         !ec;
}

}  // namespace e2e

// The fake gateway program serving a scenario on 127.0.0.1, its control
// lines on a pipe, its standard output in a file of `dir`.
class FakeGatewayProcess {
 public:
  // `port` 0 lets the system choose.
  // `env` is added to the program's environment (e2e::launch).
  FakeGatewayProcess(const std::filesystem::path& scenario, const std::filesystem::path& dir, uint16_t port = 0,
                     const std::map<std::string, std::string>& env = {})
      : out_(dir / "fake-gateway.out") {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    pid_ = e2e::launch(e2e::fakeGatewayProgram(),
                       {"--port", std::to_string(port), "--scenario", scenario.string(), "--quiet"}, env, dir, out_,
                       dir / "fake-gateway.err", fds[0]);
    close(fds[0]);
    control_ = fds[1];
    e2e::eventually([&] { return findPort(); }, 20);
  }
  ~FakeGatewayProcess() {
    if (control_ >= 0) close(control_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeGatewayProcess(const FakeGatewayProcess&) = delete;
  FakeGatewayProcess& operator=(const FakeGatewayProcess&) = delete;

  bool listening() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Sends one control line ("drop", "withhold 71 on", "tick 265598 1 190.5"...)
  // and waits for the program to answer it: whether it answered "ok". The
  // program reads its control lines and the service's messages on one loop in
  // no set order, so a test that went on at once could reach it through the
  // service before the line: a request meant to be withheld would be
  // answered, or one meant to be answered again withheld.
  bool say(const std::string& line) {
    std::error_code ec;
    const auto before = std::filesystem::file_size(out_, ec);
    if (ec || !post(line)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      // Only what came after the line is read: earlier reports stay unread.
      std::ifstream in(out_, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(before));
      const std::string answer(std::istreambuf_iterator<char>(in), {});
      if (answer.ends_with('\n')) return answer == "ok\n";
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // What the program wrote on standard output after the control line
  // "report", once it has stopped growing (empty when nothing came within
  // `seconds`). The report's own format is the fake gateway's.
  std::string report(double seconds = 10) {
    const size_t before = e2e::readFile(out_).size();
    if (!post("report")) return "";
    std::string text;
    e2e::eventually([&] { return e2e::readFile(out_).size() > before; }, seconds);
    size_t seen = 0;
    for (;;) {  // the answer is complete when a few polls add nothing more
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      text = e2e::readFile(out_).substr(std::min(before, e2e::readFile(out_).size()));
      if (text.size() == seen && text.ends_with('\n')) break;
      if (text.empty()) break;
      seen = text.size();
    }
    return text;
  }

  // Everything it wrote on standard output.
  std::string output() const { return e2e::readFile(out_); }

 private:
  // Writes one control line, answered or not.
  bool post(const std::string& line) {
    std::string text = line + "\n";
    return control_ >= 0 && write(control_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  bool findPort() {
    std::string text = e2e::readFile(out_);
    auto at = text.find("listening on 127.0.0.1:");
    if (at == std::string::npos) return false;
    auto end = text.find('\n', at);
    if (end == std::string::npos) return false;
    port_ = static_cast<uint16_t>(std::stoi(text.substr(at + 23, end - at - 23)));
    return true;
  }

  std::filesystem::path out_;
  pid_t pid_ = -1;
  int control_ = -1;
  uint16_t port_ = 0;
};

// The `korvane` program in a scratch home against a fake gateway program.
class ServiceHarness {
 public:
  struct Options {
    std::string scenario = "test.json";  // a file of tools/fake-gateway/scenarios
    std::string account = "DU1234567";
    uint16_t brokerPort = 0;  // 0: any free port
    uint16_t httpPort = 0;    // 0: a free port chosen now
    std::map<std::string, std::string> env;  // added to every run of the program
    std::map<std::string, std::string> brokerEnv;  // added to the fake gateway program's environment
  };

  ServiceHarness() : ServiceHarness(Options{}) {}
  explicit ServiceHarness(Options o)
      : options_(std::move(o)), scratch_("korvane-e2e"), home_(scratch_.path), work_(home_ / "work") {
    std::filesystem::create_directories(work_);
    broker_ = std::make_unique<FakeGatewayProcess>(e2e::scenario(options_.scenario), home_, options_.brokerPort,
                                                   options_.brokerEnv);
    httpPort_ = options_.httpPort ? options_.httpPort : e2e::freePort();
  }
  ~ServiceHarness() {
    // Whatever a failed check left running goes with the test.
    if (auto p = pid()) seen_.push_back(*p);
    for (long p : seen_)
      if (e2e::alive(p) && e2e::isKorvane(p)) {
        kill(static_cast<pid_t>(p), SIGKILL);
        waitpid(static_cast<pid_t>(p), nullptr, 0);  // reaps our own children; others are not ours to wait for
      }
    broker_.reset();
  }
  ServiceHarness(const ServiceHarness&) = delete;
  ServiceHarness& operator=(const ServiceHarness&) = delete;

  static bool programsBuilt() {
    return std::filesystem::exists(e2e::korvaneProgram()) && std::filesystem::exists(e2e::fakeGatewayProgram());
  }

  FakeGatewayProcess& broker() { return *broker_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& workDir() const { return work_; }  // where the program runs
  std::filesystem::path configDir() const { return home_ / ".korvane"; }
  std::filesystem::path pidFile() const { return configDir() / "korvane.pid"; }
  std::filesystem::path dataDir() const { return home_ / "data"; }
  uint16_t httpPort() const { return httpPort_; }
  // Keeps the HTTP port as it is, even when something else holds it at the
  // start (a test that takes the port itself).
  void keepHttpPort() { options_.httpPort = httpPort_; }
  const Options& options() const { return options_; }

  // The environment every run gets: the scratch home, the account, the
  // data directory, then the options' own.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = {{"HOME", home_.string()},
                                              {"KORVANE_IBKR_ACCOUNT_ID", options_.account},
                                              {"KORVANE_DATA_DIR", dataDir().string()}};
    for (const auto& [k, v] : options_.env) env[k] = v;
    return env;
  }

  // Runs `korvane args...` to its end in the scratch home, `env` over the
  // harness's environment.
  e2e::Run korvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> all = environment();
    for (const auto& [k, v] : env) all[k] = v;
    const auto out = home_ / "run.out", err = home_ / "run.err";
    pid_t p = e2e::launch(e2e::korvaneProgram(), args, all, work_, out, err);
    last_ = {e2e::waitStatus(p), e2e::readFile(out), e2e::readFile(err)};
    return last_;
  }
  // The last run's status and output.
  const e2e::Run& last() const { return last_; }

  // Starts `korvane _daemon` directly with the hand-over variables for this
  // harness's ports (what `start` spawns); its output goes to files of the
  // home. The caller waits for it (waitStatus) or signals it. With
  // `maxFiles`, the daemon may hold at most that many descriptors.
  pid_t launchDaemon(const std::map<std::string, std::string>& env = {},
                     std::optional<rlim_t> maxFiles = std::nullopt) {
    std::map<std::string, std::string> all = environment();
    all["_KORVANE_GATEWAY_HOST"] = "127.0.0.1";
    all["_KORVANE_GATEWAY_PORT"] = std::to_string(httpPort_);
    all["_KORVANE_IBKR_HOST"] = "127.0.0.1";
    all["_KORVANE_IBKR_PORT"] = std::to_string(broker_->port());
    all["_KORVANE_REFRESH"] = "3";
    all["_KORVANE_CLIENT_ID"] = "0";
    for (const auto& [k, v] : env) all[k] = v;
    pid_t p = e2e::launch(e2e::korvaneProgram(), {"_daemon"}, all, work_, home_ / "daemon.out", home_ / "daemon.err",
                          -1, maxFiles);
    seen_.push_back(p);
    return p;
  }

  // `korvane start --port <http> --ibkr-port <broker> extra...`; true when
  // it reported a started service and recorded its id.
  // A port the harness chose itself that another test took in the meantime
  // is chosen again.
  bool startService(const std::vector<std::string>& extra = {}, const std::map<std::string, std::string>& env = {}) {
    for (int attempt = 0;; ++attempt) {
      std::vector<std::string> args{"start", "--port", std::to_string(httpPort_), "--ibkr-port",
                                    std::to_string(broker_->port())};
      args.insert(args.end(), extra.begin(), extra.end());
      korvane(args, env);
      auto p = pid();
      if (p) seen_.push_back(*p);
      if (last_.status == 0 && p.has_value()) return true;
      const bool portTaken = (last_.err + last_.out).find("Address already in use") != std::string::npos;
      if (!portTaken || options_.httpPort || attempt == 2) return false;
      httpPort_ = e2e::freePort();
    }
  }

  // The recorded service's process id.
  std::optional<long> pid() const {
    std::string text = e2e::readFile(pidFile());
    try {
      if (!text.empty()) return std::stol(text);
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  // Remembers a process to end with the harness (one a restart made).
  void adopt(long p) { seen_.push_back(p); }

  // Waits until /health answers 200 with the broker connected (or, with
  // `connected` false, disconnected); whether it did within `seconds`.
  bool waitHealthy(double seconds = 30, bool connected = true) {
    return e2e::eventually([&] { return healthSays(connected); }, seconds);
  }
  bool healthSays(bool connected) {
    e2e::Answer h = get("/health");
    const boost::json::object* o = h.json.if_object();
    return h.status == 200 && o && o->if_contains("ib_connected") &&
           o->at("ib_connected") == boost::json::value(connected);
  }

  e2e::Answer get(const std::string& path) { return e2e::request(httpPort_, "GET", path); }
  e2e::Answer post(const std::string& path, const std::string& body) {
    return e2e::request(httpPort_, "POST", path, body);
  }
  // Sends `bytes` unchanged on a fresh connection (requests a client would
  // not make).
  e2e::Answer raw(const std::string& bytes, double seconds = 30) { return e2e::converse(httpPort_, bytes, seconds); }

  // POST /api/v1/execute {"cmd": cmd}: the HTTP status and the parsed body.
  e2e::Answer execute(const std::string& cmd) { return post("/api/v1/execute", "{\"cmd\":" + e2e::quoted(cmd) + "}"); }

  // The fake gateway's report of what it received (see FakeGatewayProcess).
  std::string report() { return broker_->report(); }

  // Every run log the service has written so far, one text (the files may
  // still be growing while it runs).
  std::string runLogs() const {
    std::string all;
    std::error_code ec;
    const std::filesystem::path dir = dataDir() / "runlogs";
    if (!std::filesystem::exists(dir, ec)) return all;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec))
      if (f.is_regular_file(ec)) all += e2e::readFile(f.path());
    return all;
  }

  // The lines of the service's plain run logs (the app logs; the colour
  // copies and the broker logs left out) written so far.
  size_t appLogLines() const {
    size_t n = 0;
    std::error_code ec;
    const std::filesystem::path dir = dataDir() / "runlogs";
    if (!std::filesystem::exists(dir, ec)) return n;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec))
      if (f.is_regular_file(ec) && f.path().filename().string().ends_with("-app.log")) {
        const std::string text = e2e::readFile(f.path());
        n += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
      }
    return n;
  }

  // `korvane stop`; true when it ended the service.
  bool stopService() {
    korvane({"stop"});
    return last_.status == 0;
  }

 private:
  Options options_;
  ScopedTempDir scratch_;
  std::filesystem::path home_, work_;
  std::unique_ptr<FakeGatewayProcess> broker_;
  uint16_t httpPort_ = 0;
  std::vector<long> seen_;
  e2e::Run last_;
};

}  // namespace korvane::testing
