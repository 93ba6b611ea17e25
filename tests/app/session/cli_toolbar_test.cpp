// The session's toolbar style, its trading-day members and the quote-row
// tables it exposes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "orvalis/tradingdays.h"
#include "session_fixture.h"
#include "velk/clock.h"

namespace {

class NoCommands : public velk::CommandRunner {
 public:
  velk::Awaitable<velk::RunResult> runop(std::string, std::optional<std::string>, velk::OpState*) override {
    co_return velk::RunResult{};
  }
};

using ToolbarTest = SessionFixture<NoCommands>;

TEST_F(ToolbarTest, StyleSchemesAndDefinitions) {
  using Style = std::map<std::string, std::string>;
  EXPECT_EQ(session->toolbarStyle, (Style{{"bottom-toolbar", "fg:default bg:default"}}));

  session->updateToolbarStyle(velk::Value(std::string("solar1")));
  EXPECT_EQ(session->toolbarStyle, (Style{{"bottom-toolbar", "fg:#002B36 bg:#839496"}}));
  EXPECT_EQ(lines("Setting toolbar style"),
            std::vector<std::string>{"INFO|Setting toolbar style (solar1): fg:#002B36 bg:#839496"});

  for (const char* text : {"fg:ansiyellow bg:ansiblue", "bg:#abc bold", "fg:DarkSlateGray", "default"}) {
    session->updateToolbarStyle(velk::Value(std::string(text)));
    std::string want = std::string(text) == "default" ? "fg:default bg:default" : text;
    EXPECT_EQ(session->toolbarStyle, (Style{{"bottom-toolbar", want}})) << text;
  }
  EXPECT_TRUE(logged("Setting toolbar style: bg:#abc bold"));
  EXPECT_TRUE(logged("Setting toolbar style (default): fg:default bg:default"));
  EXPECT_EQ(session->promptOptions().style, "bottom-toolbar:fg:default bg:default");
}

TEST_F(ToolbarTest, AStyleThatCannotBeReadKeepsTheOldOne) {
  session->updateToolbarStyle(velk::Value(std::string("solar1")));
  const auto before = session->toolbarStyle;
  try {
    session->updateToolbarStyle(velk::Value(std::string("fg:dark")));
    FAIL() << "a style with an unknown colour was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Wrong color format 'dark'");
  }
  EXPECT_EQ(session->toolbarStyle, before);
  EXPECT_TRUE(logged("Setting toolbar style: fg:dark"));  // logged before it was read

  cap->clear();
  EXPECT_THROW(session->updateToolbarStyle(velk::Value(int64_t{3})), velk::ValueTypeError);
  EXPECT_THROW(session->updateToolbarStyle(velk::Value()), velk::ValueTypeError);
  EXPECT_EQ(session->toolbarStyle, before);
  EXPECT_FALSE(logged("Setting toolbar style"));
}

// The calculator's DIM and DIY and the chain's trading days read the
// calendar helpers, on the loop's clock.
TEST_F(ToolbarTest, TradingDayMembersReadTheCalendarHelpers) {
  orvalis::cal::resetTradingDayCaches();
  {
    // 2026-12-01 10:00 US/Eastern.
    auto utc = date::sys_days{date::year{2026} / 12 / 1} + std::chrono::hours{15};
    velk::TestClock clock{velk::WallTime{std::chrono::duration_cast<velk::WallTime::duration>(utc.time_since_epoch())}};
    EXPECT_EQ(session->dim(), 20);
    EXPECT_EQ(session->diy(), 21);
    EXPECT_EQ(session->calc->calc(":DIM")->toString(), "20");
    EXPECT_EQ(session->calc->calc(":diy")->toString(), "21");
    auto days = session->tradingDays(7);
    ASSERT_EQ(days.size(), 5u);
    EXPECT_EQ(date::format("%F %H:%M", days.front().get_local_time()), "2026-12-01 09:30");
  }
  orvalis::cal::resetTradingDayCaches();
}

TEST(SessionTables, SortWeightsMirrorAndRamp) {
  const auto& w = app::FUT_ORD();
  EXPECT_EQ(w.size(), 18u);
  struct Weight {
    const char* sym;
    int weight;
  } weights[] = {{"RTY", -10}, {"M2K", -10}, {"ES", -9}, {"NANOS", -9}, {"SPX", -9}, {"COMP", -8},
                 {"MNQ", -8},  {"DJI", -7},  {"MYM", -7}, {"SPY", -6},  {"DIA", -6}};
  for (const auto& c : weights) EXPECT_EQ(w.at(c.sym), c.weight) << c.sym;
  EXPECT_EQ(w.count("AAPL"), 0u);

  std::string text = "abc-xyz ABC 09";
  for (auto& ch : text) ch = app::ATOZTOA_TABLE()[static_cast<unsigned char>(ch)];
  EXPECT_EQ(text, "zyx-cba ABC 09");

  const auto& c = app::MONEY_COLORS();
  ASSERT_EQ(c.size(), app::COLOR_COUNT);
  EXPECT_EQ(c[0], "#8B0000");
  EXPECT_EQ(c[24], "#4DFF00");
  EXPECT_EQ(c[25], "#00FF99");
  EXPECT_EQ(c[38], "#000000");
  EXPECT_EQ(c[49], "#00FF00");
}

}  // namespace
