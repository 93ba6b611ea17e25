// The data directory's one reader: unset and set-but-empty are the same.
#include "velk/datadir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

TEST(DataDirEnv, EmptyIsUnset) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"/srv/korvane", "/srv/korvane"},
      {"relative/dir", "relative/dir"},
      {" ", " "},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("KORVANE_DATA_DIR", c.value, 1);
    else
      ::unsetenv("KORVANE_DATA_DIR");
    EXPECT_EQ(velk::dataDirEnv(), c.want) << (c.value ? c.value : "<unset>");
  }
  ::unsetenv("KORVANE_DATA_DIR");
}

}  // namespace
