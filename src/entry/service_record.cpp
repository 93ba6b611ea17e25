#include "entry/service_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "entry/config.h"
#include "entry/pidfile.h"
#include "velk/datadir.h"

namespace entry {
namespace fs = std::filesystem;

fs::path get_record_file() { return get_pid_file().parent_path() / "korvane.service.json"; }

void write_record(const ServiceRecord& r) {
  const fs::path path = get_record_file();
  fs::create_directories(path.parent_path());
  boost::json::object o{{"pid", r.pid},
                        {"host", r.host},
                        {"port", r.port},
                        {"ibkr_host", r.ibkr_host},
                        {"ibkr_port", r.ibkr_port},
                        {"client_id", r.client_id}};
  if (r.account) o["account"] = *r.account;
  if (r.data_dir) o["data_dir"] = *r.data_dir;
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << boost::json::serialize(o) << "\n";
    out.close();
    if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::optional<ServiceRecord> read_record(long pid) {
  std::ifstream in(get_record_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(ss.str(), ec);
  if (ec || !v.is_object()) return std::nullopt;
  const boost::json::object& o = v.as_object();
  auto text = [&](const char* k) -> const boost::json::string* {
    const boost::json::value* f = o.if_contains(k);
    return f ? f->if_string() : nullptr;
  };
  auto number = [&](const char* k) -> std::optional<int64_t> {
    const boost::json::value* f = o.if_contains(k);
    if (!f || !f->is_int64()) return std::nullopt;
    return f->as_int64();
  };
  auto p = number("pid"), port = number("port"), ibkrPort = number("ibkr_port"), client = number("client_id");
  const boost::json::string *host = text("host"), *ibkrHost = text("ibkr_host");
  if (!p || !port || !ibkrPort || !client || !host || !ibkrHost) return std::nullopt;
  if (*p != pid || !valid_port(*port) || !valid_port(*ibkrPort) || *client < INT32_MIN || *client > INT32_MAX)
    return std::nullopt;
  auto optionalText = [&](const char* k) -> std::optional<std::string> {
    const boost::json::string* t = text(k);
    return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
  };
  return ServiceRecord{pid,
                       std::string(*host),
                       static_cast<int>(*port),
                       std::string(*ibkrHost),
                       static_cast<int>(*ibkrPort),
                       static_cast<int>(*client),
                       optionalText("account"),
                       optionalText("data_dir")};
}

void remove_record() {
  std::error_code ec;
  fs::remove(get_record_file(), ec);
}

std::string probeHost(const std::string& host) {
  if (host == "0.0.0.0" || host.empty()) return "127.0.0.1";
  if (host == "::" || host == "[::]") return "[::1]";
  if (host.find(':') != std::string::npos && !host.starts_with("[")) return "[" + host + "]";
  return host;
}

ServiceLock::ServiceLock() {
  const fs::path path = get_pid_file().parent_path() / "korvane.lock";
  fs::create_directories(path.parent_path());
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd_);
    throw std::system_error(e, std::generic_category(), "cannot lock " + path.string());
  }
}

ServiceLock::~ServiceLock() {
  if (fd_ >= 0) ::close(fd_);
}

void ServiceLock::forget() {
  if (fd_ >= 0) ::close(fd_);  // the lock stays with the parent's descriptor
  fd_ = -1;
}

fs::path get_startup_log() {
  const std::optional<std::string> dd = velk::dataDirEnv();
  return (dd ? fs::path(*dd) : get_config_dir()) / "korvane-startup.log";
}

void note_startup_failure(const std::string& what) {
  try {
    std::string line = what;
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const fs::path path = get_startup_log();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::app) << stamp << " " << line << "\n";
  } catch (...) {
  }
}

bool valid_port(long port) { return port >= 1 && port <= 65535; }

}  // namespace entry
