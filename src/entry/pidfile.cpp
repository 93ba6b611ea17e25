#include "entry/pidfile.h"

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "entry/config.h"

namespace entry {
namespace fs = std::filesystem;

namespace {
// The target of /proc/<pid>/exe, without the mark of a replaced file.
std::optional<std::string> exeOf(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  std::string t = target.string();
  const std::string deleted = " (deleted)";
  if (t.ends_with(deleted)) t.erase(t.size() - deleted.size());
  return t;
}
}  // namespace

fs::path get_pid_file() { return CONFIG_DIR() / "korvane.pid"; }

std::optional<long> read_pid() {
  fs::path path = get_pid_file();
  if (!fs::exists(path)) return std::nullopt;  // a failing test raises to the caller
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  size_t b = text.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return std::nullopt;
  size_t e = text.find_last_not_of(" \t\n\r\f\v");
  std::string pid_str = text.substr(b, e - b + 1);
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(pid_str.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || pid_str.find_first_of(" \t") != std::string::npos) return std::nullopt;
  return v;
}

void write_pid(long pid) {
  fs::path path = get_pid_file();
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
  out << pid;
  out.close();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
}

void remove_pid_file() {
  fs::path path = get_pid_file();
  if (fs::exists(fs::symlink_status(path))) fs::remove(path);
}

fs::path selfExe() {
  auto t = exeOf("/proc/self/exe");
  return t ? fs::path(*t) : fs::path();
}

bool is_process_running(long pid, const fs::path& exe) {
  if (pid <= 0 || pid > INT_MAX) return false;  // 0 and negatives name groups, not one process
  if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  auto target = exeOf(proc / "exe");
  if (!target || exe.empty() || *target != exe.string()) return false;
  std::ifstream in(proc / "cmdline", std::ios::binary);
  std::string argv0, argv1;
  if (!std::getline(in, argv0, '\0') || !std::getline(in, argv1, '\0')) return false;
  return argv1 == "_daemon" || argv1 == "restart";
}

bool is_process_running(long pid) { return is_process_running(pid, selfExe()); }

}  // namespace entry
