// Scratch space for tests that touch the disk: a fresh temporary directory,
// and work done in a child process, as a restarted service finds it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace korvane::testing {

// A new empty directory below the test's temporary directory, named after
// `tag`. Throws when it cannot be made, which fails the test (or its SetUp)
// on the spot.
inline std::string freshTempDir(const std::string& tag) {
  std::string tmpl = ::testing::TempDir() + "/" + tag + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a directory like " + tmpl);
  return tmpl;
}

// A fresh temporary directory (freshTempDir) removed with everything in it
// when the owner ends.
struct ScopedTempDir {
  explicit ScopedTempDir(const std::string& tag) : path(freshTempDir(tag)) {}
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string path;
};

// Runs `work` in a forked child; true when the child returned from it
// without an exception.
inline bool ranInChild(const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int rc = 0;
    try {
      work();
    } catch (...) {
      rc = 1;
    }
    _exit(rc);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvane::testing
