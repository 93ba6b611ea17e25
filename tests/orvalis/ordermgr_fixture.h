// Helpers of the position-tracking tests: trades at fixed times and a data
// directory of their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvalis/ordermgr.h"

namespace ordermgr_test {

inline orvalis::Timestamp at(int64_t seconds, std::string zone = "UTC") {
  return orvalis::Timestamp{std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(seconds)),
                            std::move(zone)};
}

// A trade of client 7's order `order`.
inline orvalis::Trade trade(int64_t order, double price, orvalis::Qty qty, double commission = 0, int64_t when = 0,
                            std::string execId = "") {
  std::vector<std::string> ids;
  if (!execId.empty()) ids.push_back(execId);
  return orvalis::Trade(orvalis::OrderId{7, order}, price, qty, commission, at(when), ids);
}

inline orvalis::PositionPtr position(orvalis::Key key, std::vector<orvalis::Trade> trades) {
  auto p = std::make_shared<orvalis::Position>(key);
  for (auto& t : trades) p->trades.push_back(t);
  return p;
}

// KORVANE_DATA_DIR set to a fresh directory for the test.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("korvane-om-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

}  // namespace ordermgr_test
