// The balance command against a session on the fake gateway: which account
// values it logs for which words, and that it always answers the whole summary.
#include "cmds/portfolio/balance.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/log.h"
#include "velk/ourjson.h"

namespace {

using korvane::testing::CommandSession;

// The INFO lines the command wrote (the dispatcher's own lines left out).
std::vector<std::string> balanceLines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == "INFO" && (r.message.starts_with("{") || r.message.starts_with("[balance")))
      out.push_back(r.message);
  return out;
}

// A summary in first-storage order, deliberately not alphabetical.
void fillSummary(app::DEREVerizadUvo& s) {
  s.summary.clear();
  s.summary["NetLiquidation"] = velk::Value("100250.75");
  s.summary["AvailableFunds"] = velk::Value("50000.00");
  s.summary["BuyingPower"] = velk::Value("325003.00");
  s.summary["AccountType"] = velk::Value("INDIVIDUAL");
  s.summary["DailyPnL"] = velk::Value(12.5);
}

constexpr const char* kWhole =
    "{\"NetLiquidation\":\"100250.75\",\"AvailableFunds\":\"50000.00\",\"BuyingPower\":\"325003.00\","
    "\"AccountType\":\"INDIVIDUAL\",\"DailyPnL\":12.5}";

TEST(Balance, WordsChooseWhatIsLoggedInSummaryOrderWhileTheResultIsTheWholeSummary) {
  struct Case {
    const char* line;
    const char* logged;
  } cases[] = {
      {"balance",
       "{\n    'NetLiquidation': '100250.75',\n    'AvailableFunds': '50000.00',\n"
       "    'BuyingPower': '325003.00',\n    'AccountType': 'INDIVIDUAL',\n    'DailyPnL': 12.5\n}"},
      {"balance avail", "{'AvailableFunds': '50000.00'}"},
      {"balance AVAILABLEFUNDS", "{'AvailableFunds': '50000.00'}"},
      {"balance Funds", "{}"},  // a prefix test only
      {"balance buy net", "{'NetLiquidation': '100250.75', 'BuyingPower': '325003.00'}"},
      {"balance AvailableFunds AvailableFunds", "{'AvailableFunds': '50000.00'}"},
      {"balance a", "{'AvailableFunds': '50000.00', 'AccountType': 'INDIVIDUAL'}"},
      {"balance daily", "{'DailyPnL': 12.5}"},  // numbers stay numbers
  };
  CommandSession s;
  for (const auto& c : cases) {
    fillSummary(s.session());
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(velk::toJson(r.value), kWhole) << c.line;
    EXPECT_EQ(balanceLines(cap), std::vector<std::string>{c.logged}) << c.line;
  }
}

TEST(Balance, AnEmptyQuotedWordMatchesEveryName) {
  CommandSession s;
  fillSummary(s.session());
  s.session().summary.erase("NetLiquidation");
  s.session().summary.erase("BuyingPower");
  velk::log::Capture cap;
  const velk::RunResult r = s.run("balance \"\"");
  ASSERT_TRUE(r.ran());
  // Longer than a line's text may be: one entry per line.
  EXPECT_EQ(balanceLines(cap), std::vector<std::string>{"{\n    'AvailableFunds': '50000.00',\n"
                                                        "    'AccountType': 'INDIVIDUAL',\n    'DailyPnL': 12.5\n}"});
}

TEST(Balance, AnEmptySummaryAnswersAnEmptyMapping) {
  CommandSession s;
  s.session().summary.clear();
  for (const char* line : {"balance", "balance net"}) {
    velk::log::Capture cap;
    const velk::RunResult r = s.run(line);
    ASSERT_TRUE(r.ran()) << line;
    EXPECT_EQ(velk::toJson(r.value), "{}") << line;
    EXPECT_EQ(balanceLines(cap), std::vector<std::string>{"{}"}) << line;
  }
}

// The broker sends an account P&L without a daily figure: the summary holds
// no 1.8e308 marker but NaN, which answers as null.
TEST(Balance, AnUnsetProfitFigureAnswersNull) {
  CommandSession s;
  s.session().summary.clear();
  tws::PnL pnl;
  pnl.dailyPnL = tws::UNSET_DOUBLE;
  pnl.unrealizedPnL = 30.0;
  pnl.realizedPnL = tws::UNSET_DOUBLE;
  s.session().updatePNL(pnl);
  const velk::RunResult r = s.run("balance");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{\"UnrealizedPnL\":30.0,\"RealizedPnL\":null,\"DailyPnL\":null}");
}

TEST(Balance, HelpDoesNotRun) {
  CommandSession s;
  velk::log::Capture cap;
  EXPECT_EQ(s.run("balance?").status, velk::RunResult::Status::Help);
  const auto got = balanceLines(cap);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "[balance :: *fields] Command: balance [*fields]");
  const std::string_view help = cmds::IOpBalance::kHelp;
  EXPECT_EQ(got[1], "[balance :: *fields] " + std::string(help.substr(0, help.size() - 5)));
}

}  // namespace
