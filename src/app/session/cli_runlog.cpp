// The run logs: three files per run under the data directory and the console.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <date/tz.h>

#include "app/session/cli.h"
#include "app/contracts/definitions.h"
#include "velk/clip.h"
#include "velk/log.h"
#include "velk/datadir.h"

namespace app {

// Formats time stamps and sets up the logging of a run: the session clock gives a month directory
// and a file stem, three append files are opened under it, and the old sinks are replaced by a
// console sink and one sink per file. Records are split by logger name, so those of the broker
// library go to their own file and the others to the console and both app files. The files are
// opened before the old sinks are removed, so a failed open throws while the earlier logging still
// works.
std::string zonedStamp(std::chrono::system_clock::time_point tp, const std::string& zone) {
  auto us = std::chrono::time_point_cast<std::chrono::microseconds>(tp);
  auto zt = date::make_zoned(zone, us);
  auto info = zt.get_info();
  auto local = zt.get_local_time();
  // floor goes to the earlier day even before 1970, so the time of day below is never negative.
  auto day = date::floor<date::days>(local);
  date::hh_mm_ss<std::chrono::microseconds> tod(local - day);
  std::string out = date::format("%Y-%m-%d", day);
  char buf[64];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(tod.hours().count()),
                static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()));
  out += buf;
  // Whole seconds get no fraction: 5000 microseconds print as ".005000", 0 as nothing, so stamps
  // differ in length.
  if (auto micro = tod.subseconds().count(); micro != 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micro));
    out += buf;
  }
  // The sign is taken off before the division: an offset of -210 minutes gives '-', then 210 / 60
  // = 3 and 210 % 60 = 30, so "-03:30".
  auto off = std::chrono::duration_cast<std::chrono::minutes>(info.offset).count();
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, static_cast<long long>(off / 60),
                static_cast<long long>(off % 60));
  out += buf;
  return out;
}

namespace {

// A file opened for appending, handed to a logging sink that then owns it.
struct AppendFile {
  explicit AppendFile(const std::string& path) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  }
  ~AppendFile() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice.
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // Leaves -1 behind, so the destructor does not close a descriptor the sink now owns.
  int release() { return std::exchange(fd, -1); }
  int fd = -1;
};

// Records of the broker client library ("tws.*" modules) belong to its own file.
bool fromBrokerLibrary(const velk::log::Record& r) { return r.name == "tws" || r.name.rfind("tws.", 0) == 0; }

// The user's zone, from the shared definitions.
std::string userZone() { return USE_TZ(); }

// An unset variable and a level name that levelNo rejects both give INFO, so a mistyped setting
// does not stop the start.
int defaultConsoleLevel() {
  const char* v = std::getenv("LOGURU_LEVEL");
  std::string name = v ? v : "INFO";
  try {
    return velk::log::levelNo(name);
  } catch (const velk::log::LogError&) {
    return velk::log::INFO;
  }
}

}  // namespace

void DEREVerizadUvo::setupLogging() {
  auto tp = clock_();
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm local{};
  localtime_r(&t, &local);
  char ym[32];
  // tm_year counts from 1900 and tm_mon from 0: 125 and 2 give "2025/03", which makes two
  // directory levels.
  std::snprintf(ym, sizeof ym, "%04d/%02d", local.tm_year + 1900, local.tm_mon + 1);

  const std::optional<std::string> dd = velk::dataDirEnv();
  if (!dd) throw std::out_of_range("KORVANE_DATA_DIR");
  const char* ld = std::getenv("KORVANE_LOGDIR");
  // An absolute KORVANE_LOGDIR replaces the data directory, as path's "/" operator does with an
  // absolute right side.
  std::filesystem::path logdir = std::filesystem::path(*dd) / (ld ? ld : "runlogs") / ym;
  std::filesystem::create_directories(logdir);

  // Client 7 in a zone five hours behind UTC gets a stem like "kx-id=7-2025-03-04_09:30:00-05:00"
  // once the blank is replaced.
  std::string stem = "kx-id=" + std::to_string(clientId) + "-" + zonedStamp(tp, userZone());
  for (auto& c : stem)
    if (c == ' ') c = '_';
  logFileTemplate = (logdir / stem).string();

  AppendFile ibkr(logFileTemplate + "-ibkr.log");
  // Goes through the sinks that are still in place, so the new files do not hold this line.
  velk::log::info("Logging session with prefix: {}", logFileTemplate);

  AppendFile app(logFileTemplate + "-app.log");
  AppendFile color(logFileTemplate + "-app-color.log");

  velk::log::removeAll();
  auto notBroker = [](const velk::log::Record& r) { return !fromBrokerLibrary(r); };
  // The console and the run-log files take a loop turn's records in one write.
  // No record fills them: a message past kLogRecordBytes is cut.
  velk::log::addStdout(velk::log::SinkOptions{.threshold = defaultConsoleLevel(), .colorize = true,
                                              .filter = notBroker, .coalesce = true,
                                              .mostMessageBytes = velk::kLogRecordBytes});
  // Levels outlive removeAll's sinks as far as this code assumes, hence the check before each is
  // added.
  if (!velk::log::hasLevel("FRAME")) velk::log::addLevel("FRAME", 25);
  if (!velk::log::hasLevel("ARGS")) velk::log::addLevel("ARGS", 40, "<blue>");
  velk::log::addFd(app.release(), velk::log::SinkOptions{.threshold = velk::log::TRACE, .colorize = false,
                                                          .filter = notBroker, .coalesce = true,
                                                          .mostMessageBytes = velk::kLogRecordBytes});
  velk::log::addFd(color.release(), velk::log::SinkOptions{.threshold = velk::log::TRACE, .colorize = true,
                                                            .filter = notBroker, .coalesce = true,
                                                            .mostMessageBytes = velk::kLogRecordBytes});
  // The other sinks filter these records out, so a broker record below INFO is written nowhere.
  velk::log::addFd(ibkr.release(), velk::log::SinkOptions{.threshold = velk::log::INFO, .colorize = false,
                                                           .format = "{time:YYYY-MM-DD HH:mm:ss,SSS} {message}",
                                                           .filter = fromBrokerLibrary, .coalesce = true});
}

}  // namespace app
