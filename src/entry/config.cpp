#include "entry/config.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "velk/dotenv.h"
#include "velk/log.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/datadir.h"

namespace entry {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(b, e - b + 1);
}
}  // namespace

fs::path get_config_dir() {
  std::string home;
  if (auto h = env("HOME")) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid())) {
    home = pw->pw_dir;
  }
  return fs::path(home) / ".korvane";
}

const fs::path& CONFIG_DIR() {
  static const fs::path dir = get_config_dir();
  return dir;
}

void startupEnvironment() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) {
    if (auto found = velk::dotenv::find(cwd)) velk::dotenv::load(*found, false);
  }
  if (!env("LOGURU_LEVEL")) setenv("LOGURU_LEVEL", "INFO", 1);
  // Set but empty counts as unset: the stores go to the default directory.
  if (!velk::dataDirEnv()) setenv("KORVANE_DATA_DIR", get_config_dir().c_str(), 1);
  int threshold = velk::log::INFO;
  try {
    std::string lvl = *env("LOGURU_LEVEL");
    threshold = std::all_of(lvl.begin(), lvl.end(), ::isdigit) && !lvl.empty() ? std::stoi(lvl)
                                                                                : velk::log::levelNo(lvl);
  } catch (const std::exception&) {
  }
  velk::log::removeAll();
  velk::log::addStderr({.threshold = threshold, .colorize = isatty(2) != 0});
  (void)CONFIG_DIR();
}

void load_config() {
  for (const fs::path& candidate : {fs::path(".env"), CONFIG_DIR() / ".env"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)) && !fs::exists(candidate, ec)) continue;
    velk::dotenv::load(candidate, true);  // a directory loads nothing
    return;
  }
}

int toInt(const std::string& name, const std::string& text) {
  std::string t = trimmed(text);
  errno = 0;
  char* end = nullptr;
  long v = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
    throw std::invalid_argument(name + ": invalid literal for int() with base 10: '" + text + "'");
  }
  return static_cast<int>(v);
}

double toFloat(const std::string& name, const std::string& text) {
  if (auto v = velk::readPyFloat(text)) return *v;
  throw std::invalid_argument(name + ": could not convert string to float: " + velk::reprText(text));
}

std::string floatText(double v) { return velk::floatRepr(v); }

std::vector<std::string> unusedBrokerSettings(const BrokerAddress& used, bool kept, const BrokerAddress& defaults) {
  struct Setting {
    const char* name;
    const char* what;
    const char* option;
    bool number;  // compared as the option would read it
    std::string usedText, defaultText;
  };
  const Setting settings[] = {
      {"KORVANE_IBKR_HOST", "host", "--ibkr-host", false, used.host, defaults.host},
      {"KORVANE_IBKR_PORT", "port", "--ibkr-port", true, std::to_string(used.port), std::to_string(defaults.port)},
  };
  std::vector<std::string> lines;
  for (const Setting& s : settings) {
    const std::optional<std::string> set = env(s.name);
    if (!set || trimmed(*set).empty()) continue;
    const std::string wanted = s.number ? std::to_string(toInt(s.name, *set)) : *set;
    if (wanted == s.usedText) continue;
    const std::string head = std::string(s.name) + "=" + *set + " is not used: ";
    const std::string option = std::string("`") + s.option + " " + wanted + "`";
    if (kept)
      lines.push_back(head + "the service keeps its broker " + s.what + " " + s.usedText + "; stop it and start it with " +
                      option);
    else
      lines.push_back(head + "the broker " + s.what + " is " + s.usedText + " (`" + s.option + "`, default " +
                      s.defaultText + "); give " + option);
  }
  return lines;
}

Config get_config() { return get_config(std::nullopt); }

Config get_config(const std::optional<std::string>& kept) {
  load_config();
  auto setting = [](const char* name, const char* fallback) { return env(name).value_or(fallback); };
  std::optional<std::string> account = env("KORVANE_IBKR_ACCOUNT_ID");
  if (!account) account = kept;
  if (!account) {
    velk::log::error("Please provide KORVANE_IBKR_ACCOUNT_ID");
    throw ExitRequest(1);
  }
  Config c;
  c.ACCOUNT_ID = *account;
  c.HOST = setting("KORVANE_IBKR_HOST", "127.0.0.1");
  c.PORT = toInt("KORVANE_IBKR_PORT", setting("KORVANE_IBKR_PORT", "4001"));
  c.CLIENT_ID = toInt("KORVANE_IBKR_CLIENT_ID", setting("KORVANE_IBKR_CLIENT_ID", "0"));
  c.REFRESH = toFloat("KORVANE_REFRESH", setting("KORVANE_REFRESH", "3.33"));
  return c;
}

}  // namespace entry
