// The daemon's rig for benchmarks that run the built programs: start a
// program with its output in a file, the fake gateway program with its
// control lines, a free port, one keep-alive HTTP connection to the daemon,
// the daemon's environment and the wait until it is connected.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace benchrig {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline pid_t launch(const fs::path& exe, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const fs::path& out, int stdinFd) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY), 0);
    dup2(o, 1);
    dup2(o, 2);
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

// The fake gateway program on a port of its own, reading its control lines
// from a pipe: `pid` is 0 and `port` empty when it did not start listening.
struct FakeGateway {
  pid_t pid = 0;
  std::string port;
  int control = -1;  // write end; the gateway reads one control line a line

  bool say(const std::string& line) const {
    const std::string l = line + "\n";
    return ::write(control, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // Its control lines end and it is stopped.
  void stop() {
    if (control >= 0) close(control);
    control = -1;
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    pid = 0;
  }
};

// `port` "0": one the system picks.
inline FakeGateway startFakeGateway(const fs::path& build, const fs::path& scenario, const fs::path& out,
                                    const std::string& port = "0") {
  FakeGateway gw;
  int control[2];
  if (pipe(control) != 0) return gw;
  fcntl(control[1], F_SETFD, FD_CLOEXEC);
  gw.control = control[1];
  gw.pid = launch(build / "tools/fake-gateway/korvane-fake-gateway",
                  {"--port", port, "--scenario", scenario.string(), "--quiet"}, {}, out, control[0]);
  close(control[0]);
  for (int i = 0; i < 2000 && gw.port.empty(); ++i) {
    std::string text = readFile(out);
    auto at = text.find("listening on 127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos)
      gw.port = text.substr(at + 23, text.find('\n', at) - at - 23);
    else
      usleep(10000);
  }
  return gw;
}

inline int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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

inline uint16_t freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// One keep-alive connection: sends a request, reads one answer with its
// Content-Length body. The answer's text, empty when the connection failed.
struct Connection {
  int fd = -1;
  uint16_t port = 0;
  std::string pending;

  std::string ask(const std::string& request) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd < 0) fd = connectTo(port);
      if (fd < 0) return "";
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string answer = readAnswer();
        if (!answer.empty()) return answer;
      }
      close(fd);
      fd = -1;
      pending.clear();
    }
    return "";
  }
  std::string readAnswer() {
    char buf[16384];
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t len = 0;
        size_t cl = pending.find("Content-Length: ");
        if (cl == std::string::npos) cl = pending.find("content-length: ");
        if (cl != std::string::npos && cl < end) len = std::strtoul(pending.c_str() + cl + 16, nullptr, 10);
        if (pending.size() >= end + 4 + len) {
          std::string one = pending.substr(0, end + 4 + len);
          pending.erase(0, end + 4 + len);
          return one;
        }
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return "";
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

// The environment `korvane _daemon` runs in here: its home and data under
// `dir`, HTTP on `port`, the fake gateway's `brokerPort`, a refresh of 3 s.
inline std::map<std::string, std::string> daemonEnv(const fs::path& dir, uint16_t port, const std::string& brokerPort,
                                                    int clientId = 0) {
  return {{"HOME", (dir / "home").string()},
          {"KORVANE_DATA_DIR", (dir / "data").string()},
          {"KORVANE_IBKR_ACCOUNT_ID", "DU1234567"},
          {"_KORVANE_GATEWAY_HOST", "127.0.0.1"},
          {"_KORVANE_GATEWAY_PORT", std::to_string(port)},
          {"_KORVANE_IBKR_HOST", "127.0.0.1"},
          {"_KORVANE_IBKR_PORT", brokerPort},
          {"_KORVANE_REFRESH", "3"},
          {"_KORVANE_CLIENT_ID", std::to_string(clientId)}};
}

// Whether the daemon `pid` on `port` answers /health connected to the
// broker within 30 s.
inline bool connected(pid_t pid, uint16_t port) {
  bool ready = false;
  for (int i = 0; pid > 0 && i < 3000 && !ready; ++i) {
    Connection c{.port = port};
    ready = c.ask("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("\"ib_connected\":true") != std::string::npos;
    if (!ready) usleep(10000);
  }
  return ready;
}

inline long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace benchrig
