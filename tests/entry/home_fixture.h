// Every entry test program runs with HOME and the working directory in a
// fresh temporary directory, set before the configuration directory is
// first computed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace entrytest {

inline std::filesystem::path& home() {
  static std::filesystem::path h;
  return h;
}

class HomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/korvane-entry-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a home directory like /tmp/korvane-entry-XXXXXX");
    home() = tmpl;
    setenv("HOME", home().c_str(), 1);
    std::filesystem::create_directories(home() / "work");
    std::filesystem::current_path(home() / "work");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(home(), ec);
  }
};

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
  if (!p.parent_path().empty()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace entrytest

inline ::testing::Environment* const kHomeEnvironment =
    ::testing::AddGlobalTestEnvironment(new entrytest::HomeEnvironment);
