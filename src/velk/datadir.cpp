#include "velk/datadir.h"

#include <cstdlib>

namespace velk {

std::optional<std::string> dataDirEnv() {
  const char* v = std::getenv("KORVANE_DATA_DIR");
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace velk
