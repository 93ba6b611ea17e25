// The one reader of KORVANE_DATA_DIR, the directory of the service's stores,
// caches and run logs.
#pragma once

#include <optional>
#include <string>

namespace velk {

// The directory KORVANE_DATA_DIR names; absent when it is unset or set to
// the empty text (an empty value would put the stores at the filesystem root
// or in the working directory, depending on who read it).
std::optional<std::string> dataDirEnv();

}  // namespace velk
