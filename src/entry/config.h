// The entry program's settings: the start-up filling of the environment, the
// configuration directory and fixed addresses, and the settings loader.
#pragma once

#include "app/session/exit.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace entry {

// Ends the running command with an exit status (after its message was given).
using ExitRequest = app::ExitRequest;

inline constexpr const char* kVersion = "2.4.0";
inline constexpr const char* GATEWAY_HOST = "127.0.0.1";
inline constexpr int GATEWAY_PORT = 18080;

// "~/.korvane" with "~" expanded from HOME (or the password database).
std::filesystem::path get_config_dir();
// The configuration directory as computed once at start-up.
const std::filesystem::path& CONFIG_DIR();

// Start-up: the `.env` the search from the working directory finds, without
// override; LOGURU_LEVEL and KORVANE_DATA_DIR defaults when absent; the
// logger's standard-error output at LOGURU_LEVEL.
void startupEnvironment();

// Loads the working directory's `.env`, else the configuration directory's,
// with override on; a first candidate that exists but is no file loads nothing.
void load_config();

struct Config {
  std::string ACCOUNT_ID;
  std::string HOST;
  int PORT = 4001;
  int CLIENT_ID = 0;
  double REFRESH = 3.33;
};

// load_config(), then the five settings from the environment over their
// defaults. A missing account id logs "Please provide KORVANE_IBKR_ACCOUNT_ID"
// and raises ExitRequest(1); a text that does not convert raises
// std::invalid_argument naming it.
Config get_config();
// The same with `kept`, the account id a running service was started with,
// standing in for a KORVANE_IBKR_ACCOUNT_ID that is configured nowhere.
Config get_config(const std::optional<std::string>& kept);

// KORVANE_IBKR_HOST and KORVANE_IBKR_PORT are read (and checked) by
// get_config() but never used: the broker address comes from start's options
// (`defaults` when not given), and restart keeps the running service's
// (`kept`). One warning line for each of the two that the environment, after
// the settings files, sets to something other than `used`.
struct BrokerAddress {
  std::string host;
  int port = 0;
};
std::vector<std::string> unusedBrokerSettings(const BrokerAddress& used, bool kept, const BrokerAddress& defaults);

// Whole-number and floating-point conversions of setting texts (optional
// sign, surrounding blanks); std::invalid_argument when the text is not one.
int toInt(const std::string& name, const std::string& text);
double toFloat(const std::string& name, const std::string& text);
// The shortest text that reads back to v, with ".0" for a whole value.
std::string floatText(double v);

}  // namespace entry
