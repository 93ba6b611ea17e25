// The one `.env` settings-file reader: python-dotenv's syntax (comments,
// `export ` prefix, quoted values with escapes, `${NAME}` and `${NAME:-default}`
// expansion), reading into a map or loading into the process environment.
// Values are never logged; a line that cannot be read is reported by number.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::dotenv {

// One binding: `NAME=value`, or a bare `NAME` (no "="), whose value is absent.
struct Entry {
  std::string key;
  std::optional<std::string> value;
  bool operator==(const Entry&) const = default;
};

// Bindings in file order, a repeated key keeping its first place and its last
// value (the order of a Python dict filled line by line).
using Entries = std::vector<Entry>;

// What `${NAME}` expands from besides the file's own earlier entries.
// Absent means the variable is not set.
using Lookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment as a Lookup.
std::optional<std::string> processEnv(const std::string& name);

struct ParseResult {
  Entries entries;          // without expansion
  std::vector<int> badLines;  // 1-based first line of each statement that could not be read
};

// Reads the text without expanding variables.
ParseResult parse(std::string_view text);

struct Options {
  bool interpolate = true;
  // In expansion: true lets the file's own earlier entries win over the
  // environment, false lets the environment win.
  bool override = true;
  Lookup env = processEnv;
};

// The text's entries, expanded as `options` say. Unreadable lines are logged
// (line number only) and skipped.
Entries values(std::string_view text, const Options& options = {});

// The entries of the file at `path`; a path that is not a regular file or
// FIFO (missing, a directory) gives none. The environment is not changed.
Entries readFile(const std::filesystem::path& path, const Options& options = {});

// Looks an entry up by key (absent when missing or bare).
std::optional<std::string> get(const Entries& entries, std::string_view key);

// Entries with a value, as a map (bare keys left out).
std::map<std::string, std::string> toMap(const Entries& entries);

// Loads the file into the process environment. With `override` false a
// variable already set keeps its value; bare keys set nothing. Returns true
// when the file held at least one entry.
bool load(const std::filesystem::path& path, bool override = false);

// The first ".env" found in `start` or the nearest parent directory that has
// one, up to the root; absent when none exists.
std::optional<std::filesystem::path> find(const std::filesystem::path& start,
                                          std::string_view filename = ".env");

}  // namespace velk::dotenv
