// A session over a scratch data directory whose command table is a fake of
// the test's own (`Runner`), with every log line it writes captured.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "velk/log.h"
#include "velk/loop.h"

// A scratch data directory named after the running test, made the data
// directory of sessions built after it, with the console quietened. When the
// test ends the log sinks are reset and the directory removed.
struct ScratchDataDir {
  explicit ScratchDataDir(const std::string& prefix)
      : path(std::filesystem::temp_directory_path() /
             (prefix + "-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    ::setenv("KORVANE_DATA_DIR", path.c_str(), 1);
    ::setenv("LOGURU_LEVEL", "CRITICAL", 1);
  }
  ~ScratchDataDir() {
    velk::log::removeAll();
    velk::log::addStderr();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchDataDir(const ScratchDataDir&) = delete;
  ScratchDataDir& operator=(const ScratchDataDir&) = delete;
  const std::filesystem::path path;
};

// Runs the loop in steps of `step` seconds until `done` holds (true) or
// `seconds` pass (false).
inline bool pumpUntil(const std::function<bool()>& done, double seconds = 10, double step = 0.005) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    velk::runUntilComplete(velk::sleep(step));
  }
  return true;
}

// How many captured lines hold `text`.
inline size_t countLines(const velk::log::Capture& cap, const std::string& text) {
  size_t n = 0;
  for (const auto& t : cap.texts()) n += t.find(text) != std::string::npos;
  return n;
}

template <class Runner>
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvane-session-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    ::setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    ::setenv("LOGURU_LEVEL", "CRITICAL", 1);
    app::SessionArgs a;
    a.accountId = "DU1";
    a.makeDispatch = [this] {
      auto r = std::make_unique<Runner>();
      runner = r.get();
      return r;
    };
    session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    cap = std::make_unique<velk::log::Capture>(velk::log::TRACE);
  }
  void TearDown() override {
    cap.reset();
    session.reset();
    velk::log::removeAll();
    velk::log::addStderr();
    std::filesystem::remove_all(dir);
  }
  // Captured lines holding `part`, each cut at its first line break.
  std::vector<std::string> lines(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& t : cap->texts())
      if (t.find(part) != std::string::npos) out.push_back(t.substr(0, t.find('\n')));
    return out;
  }
  bool logged(const std::string& part) const { return !lines(part).empty(); }

  std::filesystem::path dir;
  Runner* runner = nullptr;
  std::unique_ptr<app::DEREVerizadUvo> session;
  std::unique_ptr<velk::log::Capture> cap;
};
