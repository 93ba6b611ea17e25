// Start-up configuration: the default futures month by start date, its
// overrides, the time zone, and the alias and month-code tables.
#include "app/contracts/definitions.h"
#include "app/terminal/durations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

namespace {

using namespace date;
namespace fs = std::filesystem;

class DefinitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("definitions_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dotenv(const std::string& text) {
    std::ofstream(dir_ / ".env") << text;
    return dir_ / ".env";
  }
  fs::path none() const { return dir_ / "absent.env"; }
  fs::path dir_;
};

TEST_F(DefinitionsTest, DefaultFuturesMonthMovesTwoDaysBeforeEachRoll) {
  struct Row {
    orvalis::cal::Date start;
    const char* month;
  };
  const Row rows[] = {
      {2026_y / March / 10, "202603"},    {2026_y / March / 13, "202603"}, {2026_y / March / 14, "202606"},
      {2026_y / June / 13, "202609"},     {2026_y / December / 11, "202612"},
      {2026_y / December / 12, "202703"}, {2026_y / December / 17, "202703"},
      {2026_y / December / 31, "202703"},
  };
  for (const auto& r : rows) {
    auto d = app::makeDefinitions(r.start, {}, none());
    EXPECT_EQ(d.FUT_EXP, r.month) << date::format("%F", sys_days{r.start});
    EXPECT_EQ(d.FU_DEFAULT.at("KORVANE_FUT_EXP"), r.month);
  }
  EXPECT_EQ(date::format("%F", sys_days{app::makeDefinitions(2026_y / December / 12, {}, none()).futexp}),
            "2027-03-15");
}

TEST_F(DefinitionsTest, EnvironmentBeatsSettingsFileBeatsDefault) {
  const auto day = 2026_y / March / 10;
  EXPECT_EQ(app::makeDefinitions(day, {{"KORVANE_FUT_EXP", "202609"}}, dotenv("KORVANE_FUT_EXP=202612\n")).FUT_EXP,
            "202609");
  EXPECT_EQ(app::makeDefinitions(day, {}, dotenv("KORVANE_FUT_EXP=202609\n")).FUT_EXP, "202609");
  EXPECT_EQ(app::makeDefinitions(day, {}, dotenv("KORVANE_FUT_EXP=20260918\n")).FUT_EXP, "20260918");
  EXPECT_EQ(app::makeDefinitions(day, {{"KORVANE_FUT_EXP", ""}}, none()).FUT_EXP, "");
  // A bare name in the file sets nothing: the computed month stays.
  EXPECT_EQ(app::makeDefinitions(day, {}, dotenv("KORVANE_FUT_EXP\n")).FUT_EXP, "202603");
  // The file is read with the given environment for ${...}, and every
  // environment variable lands in the merged map.
  auto d = app::makeDefinitions(day, {{"BASE", "2027"}, {"OTHER", "x"}}, dotenv("KORVANE_FUT_EXP=${BASE}03\n"));
  EXPECT_EQ(d.FUT_EXP, "202703");
  EXPECT_EQ(d.FU_CONFIG.at("OTHER"), "x");
}

TEST_F(DefinitionsTest, TimeZoneIsTakenAsWritten) {
  EXPECT_EQ(app::makeDefinitions(2026_y / March / 10, {}, none()).USE_TZ, "US/Eastern");
  EXPECT_EQ(app::makeDefinitions(2026_y / March / 10, {{"KORVANE_TIMEZONE", "Not/AZone"}}, none()).USE_TZ,
            "Not/AZone");
}

TEST(Definitions, AliasAndMonthTables) {
  EXPECT_EQ(app::ALGOMAP.size(), 31u);
  const std::pair<const char*, const char*> aliases[] = {
      {"SNAPREL", "SNAP PRIM"}, {"SNAPPRIM", "SNAP PRIM"}, {"PRTSTOP", "STP PRT"}, {"PRTSTP", "STP PRT"},
      {"STPLMT", "STP LMT"},    {"STP_LMT", "STP LMT"},   {"TSL", "TRAIL LIMIT"},  {"AFM", "MKT + ADAPTIVE + FAST"},
      {"AMF", "MKT + ADAPTIVE + FAST"}, {"AS", "LMT + ADAPTIVE + SLOW"}, {"MID", "MIDPRICE"},
  };
  for (auto [alias, type] : aliases) EXPECT_EQ(app::ALGOMAP.at(alias), type) << alias;
  EXPECT_FALSE(app::ALGOMAP.contains("af"));

  EXPECT_EQ(app::FUTS_MONTH_MAPPING.size(), 12u);
  EXPECT_EQ(app::FUTS_MONTH_MAPPING.at("F"), "01");
  EXPECT_EQ(app::FUTS_MONTH_MAPPING.at("Z"), "12");
  EXPECT_FALSE(app::FUTS_MONTH_MAPPING.contains("I"));
  EXPECT_FALSE(app::FUTS_MONTH_MAPPING.contains("L"));
  EXPECT_EQ(app::D100.toString(), "100");
}

TEST(Definitions, DurationTextMemoDropsTheLeastRecentlyUsed) {
  int computed = 0;
  app::DurationTextMemo memo([&computed](double s) {
    ++computed;
    return std::to_string(static_cast<int>(s));
  });
  for (int i = 0; i < 16; ++i) memo(i);
  EXPECT_EQ(computed, 16);
  EXPECT_EQ(memo(0), "0");  // a hit: 0 is now the most recently used
  EXPECT_EQ(computed, 16);
  memo(16);  // pushes out 1, the least recently used
  EXPECT_EQ(memo.size(), 16u);
  memo(0);
  EXPECT_EQ(computed, 17);
  memo(1);
  EXPECT_EQ(computed, 18);
  EXPECT_EQ(app::convertTimeMemoised(0), app::convert_time(0));
  EXPECT_EQ(app::convertTimeMemoised(61), app::convert_time(61));
}

TEST(Definitions, DurationTextMemoStaysBoundedOnNaN) {
  int computed = 0;
  app::DurationTextMemo memo([&computed](double) {
    ++computed;
    return std::string("nan seconds");
  });
  for (int i = 0; i < 40; ++i) EXPECT_EQ(memo(std::nan("")), "nan seconds");
  EXPECT_EQ(computed, 40);
  EXPECT_EQ(memo.size(), 0u);
  for (int i = 0; i < 20; ++i) memo(i);
  EXPECT_EQ(memo.size(), 16u);
}

}  // namespace
