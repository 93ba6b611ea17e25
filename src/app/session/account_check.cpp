/*
 * Compares the configured account with the broker's list by exact text and words the warning when
 * it is absent.
 */
#include "app/session/account_check.h"

#include <algorithm>

namespace app {

std::optional<std::string> foreignAccountWarning(const std::string& account, const std::vector<std::string>& managed) {
  if (managed.empty() || std::find(managed.begin(), managed.end(), account) != managed.end()) return std::nullopt;
  constexpr size_t kNamed = 10;
  std::string named;
  for (size_t i = 0; i < managed.size() && i < kNamed; ++i) named += (i ? ", " : "") + managed[i];
  // With 12 managed accounts, the loop names ten and this adds " and 2 more"; with exactly ten
  // nothing is added.
  if (managed.size() > kNamed) named += " and " + std::to_string(managed.size() - kNamed) + " more";
  return "The account " + account + " is not among the broker's accounts for this login (" + named +
         "): orders name an account the broker did not give, and positions show nothing; check "
         "KORVANE_IBKR_ACCOUNT_ID";
}

}  // namespace app
