#include "entry/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>

#include "entry/config.h"
#include "entry/descriptors.h"
#include "entry/pidfile.h"
#include "entry/port_check.h"
#include "entry/service_record.h"
#include "velk/datadir.h"
#include "velk/httpclient.h"
#include "velk/log.h"
#include "velk/workers.h"

extern char** environ;

namespace entry {

double stopPollSeconds = 0.5;

ServiceFactory& serviceFactory() {
  static ServiceFactory f = makeSessionService;
  return f;
}

namespace {

void pause(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

std::string styled(const std::string& text, const char* colour) {
  if (!isatty(1)) return text;
  return std::string("\x1b[") + colour + "m" + text + "\x1b[0m";
}

// The recorded service, or the line and status when there is none.
std::optional<long> recorded(std::ostream& out) {
  std::optional<long> pid = read_pid();
  if (!pid) {
    out << "Korvane Gateway is not running" << std::endl;
    return std::nullopt;
  }
  if (!is_process_running(*pid)) {
    remove_pid_file();
    remove_record();
    out << "Korvane Gateway is not running (stale PID file removed)" << std::endl;
    return std::nullopt;
  }
  return pid;
}

// The health answer as an object, or nothing.
std::optional<boost::json::object> probeHealth(const std::string& host, int port) {
  try {
    velk::http::ClientOptions o;
    o.timeouts = {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                  std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
    o.keepAlive = false;
    velk::http::Client client(velk::ioContext().get_executor(), o);
    velk::http::Request req;
    req.url = "http://" + probeHost(host) + ":" + std::to_string(port) + "/health";
    velk::http::Response res = velk::runUntilComplete(client.fetch(req));
    if (res.status != 200) return std::nullopt;
    boost::json::value v = boost::json::parse(res.body);
    if (!v.is_object()) return std::nullopt;
    return v.as_object();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool truthy(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return v.as_bool();
    case boost::json::kind::int64: return v.as_int64() != 0;
    case boost::json::kind::uint64: return v.as_uint64() != 0;
    case boost::json::kind::double_: return v.as_double() != 0;
    case boost::json::kind::string: return !v.as_string().empty();
    case boost::json::kind::array: return !v.as_array().empty();
    case boost::json::kind::object: return !v.as_object().empty();
  }
  return false;
}

std::string plainText(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_null()) return "None";
  if (v.is_bool()) return v.as_bool() ? "True" : "False";
  return boost::json::serialize(v);
}

// The data directory a service started from this shell uses: its
// KORVANE_DATA_DIR, else the configuration directory.
std::string shellDataDir() { return velk::dataDirEnv().value_or(get_config_dir().string()); }

// Sends SIGTERM, waits, then SIGKILL. 0: gone during the wait; 1: SIGKILL
// sent; 2: SIGKILL found it gone.
int terminate(long pid) {
  for (int i = 0; i < 20; ++i) {
    pause(stopPollSeconds);
    if (!is_process_running(pid)) return 0;
  }
  return kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 1 : 2;
}

struct Signalled {
  int signal = 0;
};

velk::Awaitable<void> serveUntilSignal(gateway::Server* server, Service* service, Signalled* got) {
  boost::asio::signal_set signals(velk::ioContext(), SIGINT, SIGTERM);
  signals.async_wait([server, service, got](const boost::system::error_code& ec, int signo) {
    if (ec) return;
    got->signal = signo;
    // Requests still running are awaited by the shutdown: end the ones
    // that have no end of their own first.
    service->stopping();
    server->shutdown();
  });
  std::exception_ptr failure;
  try {
    co_await server->serve();
  } catch (...) {
    failure = std::current_exception();
  }
  boost::system::error_code ec;
  signals.cancel(ec);
  signals.clear(ec);
  if (failure) std::rethrow_exception(failure);
}

// KORVANE_HTTP_CONNECTIONS, the most HTTP connections open at once; unset,
// the server's own bound. A value that is no positive whole number is
// logged and the server's bound kept; one above half the descriptor limit
// is logged and lowered to it.
std::optional<size_t> connectionSetting() {
  const char* v = std::getenv("KORVANE_HTTP_CONNECTIONS");
  if (!v || !*v) return std::nullopt;
  try {
    if (const int n = toInt("KORVANE_HTTP_CONNECTIONS", v); n > 0) {
      const std::optional<size_t> ceiling = gateway::connectionCeiling();
      if (!ceiling || static_cast<size_t>(n) <= *ceiling) return static_cast<size_t>(n);
      velk::log::warning(
          "KORVANE_HTTP_CONNECTIONS={} is more than half the descriptor limit: at most {} connections are served at once",
          v, *ceiling);
      return ceiling;
    }
  } catch (const std::invalid_argument&) {
  }
  velk::log::warning("KORVANE_HTTP_CONNECTIONS={} is no positive whole number: at most {} connections are served at once",
                     v, gateway::defaultConnectionBound());
  return std::nullopt;
}

}  // namespace

int _start_gateway(const GatewaySettings& s) {
  velk::log::info("Starting Korvane Gateway on http://{}:{}, connecting to IBKR at {}:{}", s.gateway_host,
                  s.gateway_port, s.ibkr_host, s.ibkr_port);
  velk::keepLargeBlocksMapped();
  std::unique_ptr<Service> service = serviceFactory()(s);
  velk::runUntilComplete(service->setup());
  velk::runUntilComplete(service->prepare());
  gateway::ServerOptions options;
  options.host = s.gateway_host;
  options.port = static_cast<uint16_t>(s.gateway_port);
  options.maxConnections = connectionSetting();
  gateway::Server server(service->view(), options, velk::ioContext());
  Signalled got;
  int exitStatus = 0;
  try {
    server.listen();
    velk::runUntilComplete(serveUntilSignal(&server, service.get(), &got));
  } catch (const boost::system::system_error& e) {
    velk::log::error("[Errno {}] error while attempting to bind on address ('{}', {}): {}", e.code().value(),
                     s.gateway_host, s.gateway_port, e.code().message());
    note_startup_failure(cannotServeText(s.gateway_host, s.gateway_port, e.code().message()));
    exitStatus = 1;
  }
  if (got.signal == SIGTERM) {
    velk::log::flush();  // the run logs' last records, before the signal ends the process
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  }
  service->stop();
  velk::log::info("Korvane Gateway stopped");
  if (got.signal == SIGINT) {
    std::cerr << "Aborted!" << std::endl;
    return 1;
  }
  return exitStatus;
}

int daemon() {
  closeInheritedDescriptors();
  auto need = [](const char* name) {
    const char* v = std::getenv(name);
    if (!v) throw std::invalid_argument(std::string("KeyError: '") + name + "'");
    return std::string(v);
  };
  GatewaySettings s;
  s.ACCOUNT_ID = need("KORVANE_IBKR_ACCOUNT_ID");
  s.gateway_host = need("_KORVANE_GATEWAY_HOST");
  s.gateway_port = toInt("_KORVANE_GATEWAY_PORT", need("_KORVANE_GATEWAY_PORT"));
  s.ibkr_host = need("_KORVANE_IBKR_HOST");
  s.ibkr_port = toInt("_KORVANE_IBKR_PORT", need("_KORVANE_IBKR_PORT"));
  s.REFRESH = toFloat("_KORVANE_REFRESH", need("_KORVANE_REFRESH"));
  s.CLIENT_ID = toInt("_KORVANE_CLIENT_ID", need("_KORVANE_CLIENT_ID"));
  for (auto [name, port] : {std::pair{"_KORVANE_GATEWAY_PORT", s.gateway_port}, {"_KORVANE_IBKR_PORT", s.ibkr_port}})
    if (!valid_port(port))
      throw std::invalid_argument(std::string(name) + ": port out of range: " + std::to_string(port));
  return _start_gateway(s);
}

namespace {

// The start-up log's text from byte `from` on, its last `lines` lines.
std::string startupLogTail(uintmax_t from, size_t lines) {
  std::ifstream in(get_startup_log(), std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> kept;
  for (std::string line; std::getline(in, line);) {
    kept.push_back(line + "\n");
    if (kept.size() > lines) kept.erase(kept.begin());
  }
  std::string text;
  for (const auto& l : kept) text += l;
  return text;
}

uintmax_t fileSize(const std::filesystem::path& p) {
  std::error_code ec;
  uintmax_t n = std::filesystem::file_size(p, ec);
  return ec ? 0 : n;
}

// Whether the child ended within `seconds`, reaping it when it did.
bool endedWithin(pid_t child, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(child, &st, WNOHANG);
    if (r == child || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    pause(0.02);
  }
}

}  // namespace

double startWatchSeconds = 2.0;

int start(const StartOptions& o, std::ostream& out) {
  Config c = get_config();
  for (const std::string& line : unusedBrokerSettings({o.ibkr_host, o.ibkr_port}, false,
                                                      {StartOptions{}.ibkr_host, StartOptions{}.ibkr_port}))
    velk::log::warning("{}", line);
  const int clientId = o.client_id.value_or(c.CLIENT_ID);
  std::filesystem::create_directories(get_pid_file().parent_path());
  // Check, spawn and record as one step: a second start waits here and then
  // finds the first one's service.
  ServiceLock lock;
  std::optional<long> existing = read_pid();
  if (existing && *existing != 0 && is_process_running(*existing)) {
    velk::log::error("Korvane Gateway is already running (PID: {})", *existing);
    return 1;
  }
  // The daemon binds only once the broker is connected: a port another
  // program holds would otherwise pass the watch below unseen.
  if (const std::optional<std::string> refusal = serveRefusal(o.host, o.port)) {
    velk::log::error("{}", *refusal);
    return 1;
  }
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(o.host, ec);
  if (ec ? !gateway::isLoopbackName(o.host) : !addr.is_loopback()) {
    velk::log::warning("Serving on {}: trading commands are reachable without authentication", o.host);
  }
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["KORVANE_IBKR_ACCOUNT_ID"] = c.ACCOUNT_ID;
  env["_KORVANE_GATEWAY_HOST"] = o.host;
  env["_KORVANE_GATEWAY_PORT"] = std::to_string(o.port);
  env["_KORVANE_IBKR_HOST"] = o.ibkr_host;
  env["_KORVANE_IBKR_PORT"] = std::to_string(o.ibkr_port);
  env["_KORVANE_REFRESH"] = floatText(c.REFRESH);
  env["_KORVANE_CLIENT_ID"] = std::to_string(clientId);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& t : envText) envp.push_back(t.data());
  envp.push_back(nullptr);

  // The daemon's standard error goes to the start-up log, where a daemon
  // that dies before it serves leaves the reason.
  const std::filesystem::path startupLog = get_startup_log();
  std::filesystem::create_directories(startupLog.parent_path(), ec);
  const uintmax_t logStart = fileSize(startupLog);
  const std::string exe = selfExe().string();
  std::string arg0 = exe, arg1 = "_daemon";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, startupLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  int rc = posix_spawn(&child, exe.c_str(), &fa, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    velk::log::error("Failed to spawn gateway process: [Errno {}] {}", rc, std::string(std::strerror(rc)));
    return 1;
  }
  write_pid(child);
  write_record({child, o.host, o.port, o.ibkr_host, o.ibkr_port, clientId, c.ACCOUNT_ID, shellDataDir()});
  double watch = startWatchSeconds;
  if (const char* w = std::getenv("_KORVANE_START_WATCH")) watch = toFloat("_KORVANE_START_WATCH", w);
  if (endedWithin(child, watch)) {
    remove_pid_file();
    remove_record();
    velk::log::error("Korvane Gateway exited during start-up (PID: {}); from {}:", static_cast<long>(child),
                     startupLog.string());
    std::cerr << startupLogTail(logStart, 20) << std::flush;
    return 1;
  }
  out << "Korvane Gateway starting in background (PID: " << child << ")" << std::endl;
  return 0;
}

int status(std::ostream& out) {
  std::optional<long> pid = recorded(out);
  if (!pid) return 1;
  std::optional<ServiceRecord> rec = read_record(*pid);
  const std::string host = rec ? rec->host : GATEWAY_HOST;
  const int port = rec ? rec->port : GATEWAY_PORT;
  std::optional<boost::json::object> health = probeHealth(host, port);
  out << "Korvane Gateway is running (PID: " << *pid << ")" << std::endl;
  if (!health) {
    out << "  IBKR: Disconnected (API unreachable)" << std::endl;
    return 0;
  }
  const boost::json::value* c = health->if_contains("ib_connected");
  const boost::json::value* a = health->if_contains("account_id");
  const bool connected = c && truthy(*c);
  const std::string account = a ? plainText(*a) : "N/A";
  // Whatever else listens on the port (another service, one still
  // starting elsewhere) is not this one: its health is not ours to show.
  if (rec && rec->account && account != *rec->account) {
    out << "  IBKR: Unknown (" << host << ":" << port << " answers for another service, account " << account
        << ")" << std::endl;
    return 0;
  }
  const std::string icon = connected ? styled("🟢", "32") : styled("🔴", "31");
  out << "  IBKR: " << icon << " " << (connected ? "Connected" : "Disconnected") << std::endl;
  if (const boost::json::value* w = health->if_contains("account_warning"); w && w->is_string())
    out << "  " << styled("Warning: " + std::string(w->as_string()), "31") << std::endl;
  out << "  Account: " << account << std::endl;
  return 0;
}

int stop(std::ostream& out) {
  std::optional<long> pid = recorded(out);
  if (!pid) return 1;
  if (kill(static_cast<pid_t>(*pid), SIGTERM) != 0) {
    int e = errno;
    velk::log::error("Failed to send SIGTERM: [Errno {}] {}", e, std::string(std::strerror(e)));
    return 1;
  }
  out << "Korvane Gateway stopping (PID: " << *pid << ")..." << std::endl;
  int how = terminate(*pid);
  remove_pid_file();
  remove_record();
  if (how == 0) out << "Korvane Gateway stopped" << std::endl;
  if (how == 1) out << "Korvane Gateway force stopped (SIGKILL sent)" << std::endl;
  if (how == 2) out << "Korvane Gateway stopped (process already exited)" << std::endl;
  return 0;
}

bool _do_stop() {
  std::optional<long> pid = read_pid();
  if (!pid || !is_process_running(*pid)) return false;
  if (kill(static_cast<pid_t>(*pid), SIGTERM) != 0) return false;
  terminate(*pid);
  remove_pid_file();
  remove_record();
  return true;
}

namespace {

// What a restart starts: the running service's addresses, client id, account
// and data directory where its record keeps them, the shell's settings for
// the rest (and the fixed addresses without a record).
struct RestartPlan {
  GatewaySettings gateway;
  std::string dataDir;
};

// Reads and checks every setting; raises as get_config() does, before
// anything was stopped. Says where the running service's account or data
// directory wins over another one this shell names.
RestartPlan restartPlan(const std::optional<ServiceRecord>& rec, std::ostream& out) {
  const Config c = get_config(rec ? rec->account : std::nullopt);
  RestartPlan plan{{c.ACCOUNT_ID, GATEWAY_HOST, GATEWAY_PORT, "127.0.0.1", 4001, c.REFRESH, c.CLIENT_ID},
                   shellDataDir()};
  if (!rec) return plan;
  GatewaySettings& s = plan.gateway;
  s.gateway_host = rec->host;
  s.gateway_port = rec->port;
  s.ibkr_host = rec->ibkr_host;
  s.ibkr_port = rec->ibkr_port;
  s.CLIENT_ID = rec->client_id;
  auto keep = [&out](const char* what, const std::optional<std::string>& kept, std::string& value) {
    if (!kept) return;
    if (*kept != value)
      out << "Korvane Gateway keeps its " << what << " " << *kept << " (this shell's is " << value
          << "); stop and start it to change that" << std::endl;
    value = *kept;
  };
  keep("account", rec->account, s.ACCOUNT_ID);
  keep("data directory", rec->data_dir, plan.dataDir);
  return plan;
}

// The broker address settings of this shell, which a restart never uses.
void warnUnusedBrokerSettings(const GatewaySettings& s) {
  for (const std::string& line : unusedBrokerSettings({s.ibkr_host, s.ibkr_port}, true, {}))
    velk::log::warning("{}", line);
}

}  // namespace

int restart(std::ostream& out) {
  out << "Restarting Korvane Gateway..." << std::endl;
  ServiceLock lock;
  // The service comes back with the addresses, client id, account and data
  // directory it was started with; without a record of them, with the fixed
  // addresses and the shell's settings. A setting that fails leaves the
  // running service untouched.
  std::optional<ServiceRecord> rec;
  if (std::optional<long> pid = read_pid(); pid && is_process_running(*pid)) rec = read_record(*pid);
  const RestartPlan plan = restartPlan(rec, out);
  const GatewaySettings& s = plan.gateway;
  warnUnusedBrokerSettings(s);
  if (_do_stop()) {
    out << "Waiting for port release..." << std::endl;
    pause(1.0);
  }
  out.flush();
  std::cout.flush();
  std::cerr.flush();
  pid_t child = fork();
  if (child < 0) {
    int e = errno;
    velk::log::error("Failed to fork process: [Errno {}] {}", e, std::string(std::strerror(e)));
    return 1;
  }
  if (child > 0) {
    out << "Korvane Gateway restarting in background (PID: " << child << ")" << std::endl;
    return 0;
  }
  setsid();
  // The session reads both from the environment.
  setenv("KORVANE_IBKR_ACCOUNT_ID", s.ACCOUNT_ID.c_str(), 1);
  setenv("KORVANE_DATA_DIR", plan.dataDir.c_str(), 1);
  write_pid(getpid());
  write_record(
      {getpid(), s.gateway_host, s.gateway_port, s.ibkr_host, s.ibkr_port, s.CLIENT_ID, s.ACCOUNT_ID, plan.dataDir});
  lock.forget();
  closeInheritedDescriptors();
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);  // standard input on the null device, as a started service has it
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  return _start_gateway(s);
}

int runit(int argc, char** argv) {
  CLI::App app{"", "korvane"};
  app.set_version_flag("-V,--version", std::string(kVersion) + " (Korvane)", "Show the version and exit.");
  app.require_subcommand(0, 1);
  app.footer(
      "Settings (from the environment, or a .env file in the working directory or ~/.korvane):\n"
      "  KORVANE_IBKR_ACCOUNT_ID (required)  the broker account the service trades\n"
      "  KORVANE_IBKR_CLIENT_ID              the broker API client id (default 0)\n"
      "  KORVANE_REFRESH                     toolbar refresh interval in seconds (default 3.33)\n"
      "  KORVANE_DATA_DIR                    caches, run logs and the start-up log (default ~/.korvane)");
  StartOptions so;
  int result = 0;
  auto* startCmd = app.add_subcommand("start", "Start Korvane Gateway service.");
  startCmd->add_option("--host", so.host, "API bind host")->capture_default_str();
  // A port outside 1..65535 is refused like any other bad option (0 would
  // leave the service where no command finds it, or connect nowhere).
  startCmd->add_option("--port", so.port, "API bind port")->capture_default_str()->check(CLI::Range(1, 65535));
  startCmd->add_option("--ibkr-host", so.ibkr_host, "IBKR Gateway host")->capture_default_str();
  startCmd->add_option("--ibkr-port", so.ibkr_port, "IBKR Gateway port")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  startCmd->add_option("--client-id", so.client_id, "IBKR Client ID (overrides KORVANE_IBKR_CLIENT_ID env var)");
  auto* daemonCmd = app.add_subcommand("_daemon", "Internal: run gateway in subprocess (called by `start`).");
  daemonCmd->group("");
  auto* statusCmd = app.add_subcommand("status", "Check Korvane Gateway service status.");
  auto* stopCmd = app.add_subcommand("stop", "Stop Korvane Gateway service.");
  auto* restartCmd = app.add_subcommand("restart", "Restart Korvane Gateway service.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  try {
    if (startCmd->parsed()) result = start(so, std::cout);
    else if (daemonCmd->parsed()) result = daemon();
    else if (statusCmd->parsed()) result = status(std::cout);
    else if (stopCmd->parsed()) result = stop(std::cout);
    else if (restartCmd->parsed()) result = restart(std::cout);
    else std::cout << app.help();
  } catch (const ExitRequest& e) {
    return e.status;
  } catch (...) {
    velk::log::opt().withTrace().error("Korvane CLI error");
    if (daemonCmd->parsed()) {
      std::string what = "unknown error";
      try {
        throw;
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      note_startup_failure("Korvane CLI error: " + what);
    }
    return 1;  // a failure, never a success
  }
  return result;
}

}  // namespace entry
