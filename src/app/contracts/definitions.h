// The service's shared vocabulary fixed at start-up: the user's time zone,
// the default futures month, the order-type aliases, the futures month codes
// and the shared constants and value types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <unordered_map>
#include <optional>
#include <string>
#include <utility>

#include "app/quotes/twema.h"
#include "orvalis/cal.h"
#include "velk/decimal.h"

namespace app {

// Algorithm words users type in order texts -> the broker's order types.
// Keys are exact and upper case.
inline const std::map<std::string, std::string, std::less<>> ALGOMAP{
    {"LMT", "LMT"},
    {"LIM", "LMT"},
    {"LIMIT", "LMT"},
    {"AF", "LMT + ADAPTIVE + FAST"},
    {"AS", "LMT + ADAPTIVE + SLOW"},
    {"MID", "MIDPRICE"},
    {"MIDPRICE", "MIDPRICE"},
    {"SNAPMID", "SNAP MID"},
    {"SNAPMKT", "SNAP MKT"},
    {"SNAPREL", "SNAP PRIM"},
    {"SNAPPRIM", "SNAP PRIM"},
    {"MTL", "MTL"},
    {"PRTMKT", "MKT PRT"},
    {"PRTSTOP", "STP PRT"},
    {"PRTSTP", "STP PRT"},
    {"PEGMID", "PEG MID"},
    {"REL", "REL"},
    {"STOP", "STP"},
    {"STP", "STP"},
    {"STPLMT", "STP LMT"},
    {"STP_LMT", "STP LMT"},
    {"TSL", "TRAIL LIMIT"},
    {"MKT", "MKT"},
    {"MIT", "MIT"},
    {"LIT", "LIT"},
    {"AFM", "MKT + ADAPTIVE + FAST"},
    {"AMF", "MKT + ADAPTIVE + FAST"},
    {"ASM", "MKT + ADAPTIVE + SLOW"},
    {"AMS", "MKT + ADAPTIVE + SLOW"},
    {"MOO", "MOO"},
    {"MOC", "MOC"},
};

// Exchange futures month letters -> two-digit months.
inline const std::map<std::string, std::string, std::less<>> FUTS_MONTH_MAPPING{
    {"F", "01"}, {"G", "02"}, {"H", "03"}, {"J", "04"}, {"K", "05"}, {"M", "06"},
    {"N", "07"}, {"Q", "08"}, {"U", "09"}, {"V", "10"}, {"X", "11"}, {"Z", "12"},
};

// A missing price or quote value.
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline const velk::Decimal D100{100};
// RTH_EMA_VWAP, the seconds of the six and a half hours of regular trading,
// is declared with the averages that use it (app/twema.h).

using FPrice = double;
using MaybePrice = std::optional<FPrice>;
// (percent change, amount change); both absent when no change can be computed.
using PercentAmount = std::pair<MaybePrice, MaybePrice>;

// A least-recently-used memo of duration texts: a hit becomes the most
// recently used; a miss computes and stores, dropping the least recently
// used entry beyond `capacity`.
class DurationTextMemo {
 public:
  using Compute = std::function<std::string(double)>;
  explicit DurationTextMemo(Compute compute, size_t capacity = 16)
      : compute_(std::move(compute)), capacity_(capacity) {}
  std::string operator()(double seconds);
  // Entries held; a NaN argument is computed every time and never held.
  size_t size() const { return index_.size(); }

 private:
  Compute compute_;
  size_t capacity_;
  std::list<std::pair<double, std::string>> order_;  // most recent first
  std::unordered_map<double, std::list<std::pair<double, std::string>>::iterator> index_;
};

// convert_time through the process's 16-entry memo.
std::string convertTimeMemoised(double seconds);

// The configuration values read once at start-up, in the order they are made.
struct Definitions {
  std::string USE_TZ;
  orvalis::cal::Date futexp;
  std::map<std::string, std::string> FU_DEFAULT;
  std::map<std::string, std::string> FU_CONFIG;
  std::string FUT_EXP;
};

// Builds the configuration from the machine's local date, the process
// environment and the settings file `dotenvFile` (only read; a missing file
// adds nothing). The file's entries override the computed default and the
// environment overrides both.
Definitions makeDefinitions(orvalis::cal::Date localToday, const std::map<std::string, std::string>& environment,
                            const std::filesystem::path& dotenvFile);

// The process's configuration, made on first use from the local clock, the
// environment and ".env" of the working directory, and fixed from then on.
// The entry program asks for it once settings files are loaded.
const Definitions& definitions();
inline const std::string& USE_TZ() { return definitions().USE_TZ; }
inline const std::string& FUT_EXP() { return definitions().FUT_EXP; }

// The whole process environment as a map.
std::map<std::string, std::string> processEnvironment();

}  // namespace app
