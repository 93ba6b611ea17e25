// A session over a scratch data directory whose command table is a fake of
// the test's own (`Runner`), with every log line it writes captured. The
// scratch directory, the loop helpers and the session connected to the fake
// gateway are support/live_session.h's.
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
#include "support/live_session.h"
#include "velk/log.h"
#include "velk/loop.h"

using korvane::testing::countLines;
using korvane::testing::pumpUntil;
using korvane::testing::ScratchDataDir;

template <class Runner>
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<ScratchDataDir>("korvane-session");
    dir = scratch->path;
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
    scratch.reset();  // resets the log sinks, removes the directory
  }
  // Captured lines holding `part`, each cut at its first line break.
  std::vector<std::string> lines(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& t : cap->texts())
      if (t.find(part) != std::string::npos) out.push_back(t.substr(0, t.find('\n')));
    return out;
  }
  bool logged(const std::string& part) const { return !lines(part).empty(); }

  std::unique_ptr<ScratchDataDir> scratch;
  std::filesystem::path dir;
  Runner* runner = nullptr;
  std::unique_ptr<app::DEREVerizadUvo> session;
  std::unique_ptr<velk::log::Capture> cap;
};
