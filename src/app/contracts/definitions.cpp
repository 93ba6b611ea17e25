/*
 * Settles the process configuration once and memoises duration texts. makeDefinitions layers the
 * computed futures month, the settings file and the environment in rising precedence;
 * definitions() feeds it the local date and processEnvironment() on first use and keeps the result
 * in a function-local static. Both futures tables load inside that same initialisation, so an
 * exception from either leaves definitions() without a value.
 */
#include "app/contracts/definitions.h"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

#include "app/terminal/durations.h"
#include "app/contracts/futsexchanges.h"
#include "velk/dotenv.h"

extern char** environ;

namespace app {

Definitions makeDefinitions(orvalis::cal::Date localToday, const std::map<std::string, std::string>& environment,
                            const std::filesystem::path& dotenvFile) {
  Definitions d;
  auto tz = environment.find("KORVANE_TIMEZONE");
  d.USE_TZ = tz == environment.end() ? "US/Eastern" : tz->second;

  // The roll lookup is given a date two days ahead: a localToday of 10 March asks with 12 March.
  d.futexp = orvalis::cal::nextFuturesRollDate(
      orvalis::cal::Date{date::sys_days{localToday} + date::days{2}});
  d.FU_DEFAULT["KORVANE_FUT_EXP"] = fmt::format("{}{:02}", static_cast<int>(d.futexp.year()),
                                                static_cast<unsigned>(d.futexp.month()));

  d.FU_CONFIG = d.FU_DEFAULT;
  velk::dotenv::Options read;
  // Names requested through this hook resolve from the map passed in, not from the live process
  // environment.
  read.env = [&environment](const std::string& name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  // A bare name without "=" sets nothing, so the default stays.
  for (auto& [key, value] : velk::dotenv::toMap(velk::dotenv::readFile(dotenvFile, read))) d.FU_CONFIG[key] = value;
  for (const auto& [key, value] : environment) d.FU_CONFIG[key] = value;
  // at() cannot miss: the key was seeded in FU_DEFAULT, and later layers only replace its value.
  d.FUT_EXP = d.FU_CONFIG.at("KORVANE_FUT_EXP");
  return d;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // The first "=" splits, so "A=b=c" gives A the value "b=c".
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    out[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  return out;
}

const Definitions& definitions() {
  static const Definitions d = [] {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    orvalis::cal::Date today = date::year{tm.tm_year + 1900} / static_cast<unsigned>(tm.tm_mon + 1) /
                               static_cast<unsigned>(tm.tm_mday);
    Definitions made = makeDefinitions(today, processEnvironment(), ".env");
    // The futures tables load with the definitions: a table that cannot be
    // built stops the start.
    FUTS_EXCHANGE();
    FUTS_TICK_DETAIL();
    return made;
  }();
  return d;
}

std::string DurationTextMemo::operator()(double seconds) {
  // NaN equals no key: a stored NaN could never be found again nor dropped
  // from the index, which would grow with every call.
  if (std::isnan(seconds)) return compute_(seconds);
  if (auto it = index_.find(seconds); it != index_.end()) {
    // splice relinks the node without invalidating iterators, so the one in index_ still holds.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  // compute_ runs before either container changes; if it throws, nothing is stored.
  order_.emplace_front(seconds, compute_(seconds));
  index_[seconds] = order_.begin();
  if (order_.size() > capacity_) {
    // The index entry goes first because its key is read from the node about to be popped.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  return order_.front().second;
}

std::string convertTimeMemoised(double seconds) {
  static DurationTextMemo memo([](double s) { return convert_time(s); });
  return memo(seconds);
}

}  // namespace app
