// Runs a reference script in Debian's python3 over many inputs at once: one
// JSON string per line in, one line out per input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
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

inline bool havePython() { return access("/usr/bin/python3", X_OK) == 0; }

inline std::vector<std::string> runPython(const std::string& script, const std::vector<std::string>& inputs) {
  char in[] = "/tmp/korvane-oracle-in-XXXXXX";
  int fd = mkstemp(in);
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  close(fd);
  {
    std::ofstream f(in);
    for (const auto& s : inputs) f << jsonString(s) << "\n";
  }
  std::string cmd = "PYTHONHASHSEED=0 /usr/bin/python3 '" + testPath(script) + "' < '" + in + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot start python3");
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
  int rc = pclose(p);
  unlink(in);
  if (rc != 0) throw std::runtime_error("python3 " + script + " failed with status " + std::to_string(rc));
  return out;
}

}  // namespace korvane::testing
