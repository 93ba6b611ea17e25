// The one way tests run a reference program in Debian's python3 over many
// inputs at once: the inputs go to its standard input one per line, and its
// output comes back one line per answer. A program that cannot start or that
// ends with a non-zero status throws, so a broken oracle fails its test.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::testing {

inline std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The path of a script below tests/ (tests run with tests/ as working directory).
inline std::string testPath(const std::string& rel) { return std::string(KORVANE_SOURCE_DIR) + "/tests/" + rel; }

inline constexpr const char* kPython = "/usr/bin/python3";

inline bool havePython() { return access(kPython, X_OK) == 0; }

namespace detail {

// A temporary file that is removed when the guard ends.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    int fd = mkstemp(path_);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file for python3");
    close(fd);
    std::ofstream f(path_, std::ios::binary);
    f << contents;
    if (!f.flush()) throw std::runtime_error(std::string("cannot write ") + path_);
  }
  ~TempFile() { unlink(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_; }

 private:
  char path_[32] = "/tmp/korvane-oracle-XXXXXX";
};

inline std::string joinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) {
    all += l;
    all += '\n';
  }
  return all;
}

// Runs python3 on the program at `programPath` with `input` on its standard
// input; `what` names the program in errors.
inline std::vector<std::string> run(const std::string& programPath, const std::string& input,
                                    const std::string& what) {
  TempFile in(input);
  std::string cmd = std::string("PYTHONHASHSEED=0 ") + kPython + " '" + programPath + "' < '" + in.path() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start python3 for " + what);
  std::vector<std::string> out;
  std::string line;
  char buf[65536];
  while (fgets(buf, sizeof buf, p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      out.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) out.push_back(line);  // a last line without its newline
  int rc = pclose(p);
  if (rc != 0) throw std::runtime_error("python3 " + what + " failed with status " + std::to_string(rc));
  return out;
}

}  // namespace detail

// The script below tests/ over `lines` as they stand, one per line.
inline std::vector<std::string> runPythonLines(const std::string& script, const std::vector<std::string>& lines) {
  return detail::run(testPath(script), detail::joinLines(lines), script);
}

// A program given as its source text (kept beside the test that owns it) over
// `lines` as they stand.
inline std::vector<std::string> runPythonSource(const std::string& source, const std::vector<std::string>& lines) {
  detail::TempFile program(source);
  return detail::run(program.path(), detail::joinLines(lines), "inline program");
}

// True when Debian's python3 can import `module` (for oracles that need a
// package the system may lack); a module that fails to import, or a python3
// that does not run, counts as absent.
inline bool havePythonModule(const std::string& module) {
  if (!havePython()) return false;
  static const char* const kProbe =
      "import importlib,sys\n"
      "name=sys.stdin.readline().strip()\n"
      "try:\n"
      "  importlib.import_module(name)\n"
      "  print('yes')\n"
      "except Exception:\n"
      "  print('no')\n";
  try {
    const std::vector<std::string> answer = runPythonSource(kProbe, {module});
    return !answer.empty() && answer.back() == "yes";  // after anything the import printed
  } catch (const std::runtime_error&) {
    return false;  // python3 that cannot run cannot import it either
  }
}

// The script below tests/ over `inputs`, each sent as one JSON string.
inline std::vector<std::string> runPython(const std::string& script, const std::vector<std::string>& inputs) {
  std::vector<std::string> lines;
  lines.reserve(inputs.size());
  for (const auto& s : inputs) lines.push_back(jsonString(s));
  return runPythonLines(script, lines);
}

}  // namespace korvane::testing
