// Price levels of a quote computed from its bar history, grouped by bar size,
// whose crossings the live analytics announce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct LevelLevels {
  std::string levelType;  // "sma", ...
  int64_t lookback;
  std::string lookbackName;
  double level;

  LevelLevels(std::string type, int64_t lookback_, std::string name, double level_)
      : levelType(std::move(type)), lookback(lookback_), lookbackName(std::move(name)), level(level_) {
    if (lookbackName == "open") lookbackName = "start";
  }
};

struct LevelBreacher {
  int64_t duration;
  std::vector<LevelLevels> levels;
  std::string durationName;  // convert_time of duration, set at construction
  bool enabled = true;

  explicit LevelBreacher(int64_t duration_, std::vector<LevelLevels> levels_ = {}, bool enabled_ = true);
};

}  // namespace app
