// The warning about an account the broker did not give for the login: none
// when the broker names the account or names none, else the text with at
// most ten of the broker's accounts named.
#include <gtest/gtest.h>

#include "app/session/account_check.h"

namespace {

std::string warningFor(const std::string& account, const std::string& named) {
  return "The account " + account + " is not among the broker's accounts for this login (" + named +
         "): orders name an account the broker did not give, and positions show nothing; check "
         "KORVANE_IBKR_ACCOUNT_ID";
}

std::vector<std::string> accounts(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("DU" + std::to_string(1000 + i));
  return out;
}

}  // namespace

TEST(ForeignAccountWarning, NamesAtMostTenOfTheBrokersAccounts) {
  const std::string ten = "DU1001, DU1002, DU1003, DU1004, DU1005, DU1006, DU1007, DU1008, DU1009, DU1010";
  struct Case {
    const char* name;
    std::string account;
    std::vector<std::string> managed;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"the broker names the account", "DU1234567", {"DU1234567"}, std::nullopt},
      {"one of several", "DU1003", accounts(12), std::nullopt},
      {"the broker names none: no check", "DU0000000", {}, std::nullopt},
      {"another account", "DU0000000", {"DU7654321"}, warningFor("DU0000000", "DU7654321")},
      {"ten others", "DU0000000", accounts(10), warningFor("DU0000000", ten)},
      {"twelve others", "DU0000000", accounts(12), warningFor("DU0000000", ten + " and 2 more")},
  };
  for (const Case& c : cases) EXPECT_EQ(app::foreignAccountWarning(c.account, c.managed), c.warning) << c.name;
}
