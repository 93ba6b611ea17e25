// Account summary rows and P&L updates: the raw summary, the numeric account
// status with its derived buying-power levels and P&L percentages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/session/cli.h"
#include "session_fixture.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own session, built for DU1234567 with no gateway. The tests call the
// session's handlers directly through row and pnl, then read back its two stores: summary, which
// keeps what arrived, and accountStatus, which keeps doubles.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::SessionArgs a;
    a.accountId = "DU1234567";
    s = std::make_unique<app::DEREVerizadUvo>(std::move(a));
  }
  void TearDown() override {
    s.reset();
  }

  // Currency and model code are fixed, so a test varies just the tag, the value and, for the
  // paper-account check, the account.
  void row(const std::string& tag, const std::string& value, const std::string& account = "DU1234567") {
    tws::AccountValue v{account, tag, value, "USD", ""};
    s->updateSummary(v);
  }
  void pnl(double daily, double unrealized, double realized) {
    tws::PnL v{"DU1234567", "", daily, unrealized, realized};
    s->updatePNL(v);
  }
  // A linear search through the key and value pairs; nullopt means the tag has no entry, which the
  // tests keep apart from an entry of zero.
  std::optional<double> status(const std::string& tag) const {
    for (auto& [k, v] : s->accountStatus)
      if (k == tag) return v;
    return std::nullopt;
  }
  // Overwrites an existing entry and adds none: an unknown tag is silently ignored, so seed with
  // tags the new session already holds.
  void setStatus(const std::string& tag, double v) {
    for (auto& e : s->accountStatus)
      if (e.first == tag) e.second = v;
  }
  // Compares the printed digits, so a change in the order of arithmetic shows up even where a
  // tolerance would hide it.
  std::string statusRepr(const std::string& tag) const {
    auto v = status(tag);
    return v ? velk::floatRepr(*v) : "absent";
  }

  // Declared before the session so that it is made first and destroyed last.
  ScratchDataDir scratch{"korvane-account"};
  const fs::path& dir = scratch.path;
  std::unique_ptr<app::DEREVerizadUvo> s;
};

TEST_F(AccountTest, UnprocessedTagsOnlyReachTheSummary) {
  auto before = s->accountStatus;
  row("AccountType", "INDIVIDUAL");
  EXPECT_EQ(s->summary.at("AccountType"), velk::Value("INDIVIDUAL"));
  EXPECT_EQ(s->accountStatus, before);
}

// Rows for "All" leave the answer open. After U7654321 has set false, the later DU1234567 row does
// not turn it to true.
TEST_F(AccountTest, PaperAccountDecidedByTheFirstNamedAccount) {
  struct Case {
    std::vector<std::string> accounts;
    std::optional<bool> sandbox;
  } cases[] = {
      {{"All"}, std::nullopt},
      {{"All", "DU1234567"}, true},
      {{"All", "DU1234567", "U7654321"}, true},
      {{"U7654321", "DU1234567"}, false},
  };
  for (auto& c : cases) {
    // The cases share one session, so the earlier decision must be cleared or it would stand for
    // the next case.
    s->isSandbox.reset();
    for (auto& a : c.accounts) row("AccountType", "INDIVIDUAL", a);
    EXPECT_EQ(s->isSandbox, c.sandbox) << c.accounts.back();
  }
}

TEST_F(AccountTest, ProcessedRowsBecomeNumbers) {
  struct Case {
    std::string tag, value;
    std::vector<std::pair<std::string, std::string>> expect;  // key -> repr
  } cases[] = {
      {"BuyingPower", "100000",
       {{"BuyingPower4", "100000.0"}, {"BuyingPower3", "75000.000001875"}, {"BuyingPower2", "50000.0"}}},
      {"FullMaintMarginReq", "1234.5", {{"FullMaintMarginReq", "1234.5"}}},
      {"AvailableFunds", "81250.75", {{"AvailableFunds", "81250.75"}}},
      {"DayTradesRemaining", "-1", {{"DayTradesRemaining", "-1.0"}}},
  };
  for (auto& c : cases) {
    row(c.tag, c.value);
    EXPECT_EQ(s->summary.at(c.tag), velk::Value(c.value));
    for (auto& [k, r] : c.expect) EXPECT_EQ(statusRepr(k), r) << c.tag << " " << k;
  }
  EXPECT_FALSE(status("BuyingPower"));
}

// Each percentage is measured against the balance without that gain: 500 / (100000 - 500) * 100 =
// 0.5025 and -200 / (100000 + 200) * 100 = -0.1996. The total is their sum, 0.3029.
TEST_F(AccountTest, NetLiquidationRefreshesPercentages) {
  setStatus("UnrealizedPnL", 500.0);
  setStatus("RealizedPnL", -200.0);
  row("NetLiquidation", "100000");
  EXPECT_EQ(statusRepr("NetLiquidation"), "100000.0");
  EXPECT_EQ(statusRepr("RealizedPnL%"), "-0.19960079840319359");
  EXPECT_EQ(statusRepr("UnrealizedPnL%"), "0.5025125628140703");
  EXPECT_EQ(statusRepr("TotalPnL%"), "0.30291176441087675");
}

TEST_F(AccountTest, PnLBeforeNetLiquidationWritesNoPercentages) {
  pnl(12.5, 30.0, 0.0);
  EXPECT_EQ(s->summary.at("DailyPnL"), velk::Value(12.5));
  EXPECT_EQ(s->summary.at("UnrealizedPnL"), velk::Value(30.0));
  EXPECT_EQ(s->summary.at("RealizedPnL"), velk::Value(0.0));
  EXPECT_EQ(status("DailyPnL"), 12.5);
  EXPECT_EQ(status("UnrealizedPnL"), 30.0);
  EXPECT_FALSE(status("RealizedPnL%"));
  EXPECT_FALSE(status("TotalPnL%"));
}

// The total percentage is built from the unrealized and realized figures, so a NaN daily figure is
// stored but does not spread into it.
TEST_F(AccountTest, PnLWithNaNDailyFigure) {
  row("NetLiquidation", "100000");
  pnl(std::nan(""), 500.0, -200.0);
  EXPECT_TRUE(std::isnan(s->summary.at("DailyPnL").asFloat()));
  EXPECT_TRUE(std::isnan(*status("DailyPnL")));
  EXPECT_EQ(statusRepr("TotalPnL%"), "0.30291176441087675");
}

// The raw text is stored before it is parsed, so a failed parse still changes summary but not
// accountStatus. The session stays usable: the next row, with blanks and an exponent, parses to
// 50000.
TEST_F(AccountTest, BadNumberLeavesStatusAndFailsTheHandler) {
  auto before = s->accountStatus;
  EXPECT_ANY_THROW(row("NetLiquidation", "n/a"));
  EXPECT_EQ(s->summary.at("NetLiquidation"), velk::Value("n/a"));
  EXPECT_EQ(s->isSandbox, true);  // decided before the failure
  EXPECT_EQ(s->accountStatus, before);
  row("NetLiquidation", " 5e4 ");
  EXPECT_EQ(status("NetLiquidation"), 50000.0);
}

// Records are keyed by contract id, so a second update for 265598 leaves one entry, holding the
// newer value of 2000.
TEST_F(AccountTest, PnLSingleReplacesEarlierRecord) {
  tws::PnLSingle a{"DU1234567", "", 265598, 1, 2, 3, 100, 1000};
  tws::PnLSingle b{"DU1234567", "", 265598, 4, 5, 6, 100, 2000};
  s->updatePNLSingle(a);
  s->updatePNLSingle(b);
  ASSERT_EQ(s->pnlSingle.size(), 1u);
  EXPECT_EQ(s->pnlSingle.at(265598)->value, 2000);
}

}  // namespace
