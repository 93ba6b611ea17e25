/*
 * Builds the level watcher of one bar size, deriving its display name once from the duration
 * through convert_time.
 */
#include "app/quotes/levels.h"

#include "app/terminal/durations.h"

namespace app {

LevelBreacher::LevelBreacher(int64_t duration_, std::vector<LevelLevels> levels_, bool enabled_)
    : duration(duration_), levels(std::move(levels_)), durationName(convert_time(static_cast<double>(duration_))),
      enabled(enabled_) {}

}  // namespace app
