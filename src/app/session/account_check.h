// Whether the configured account is one the broker gave this login: the
// warning the session logs at each connection and /health carries.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

// The warning when `account` is not among `managed`, the accounts the broker
// named at the connection (the first 10 of them, then how many more); none
// when it is, or when the broker named none.
std::optional<std::string> foreignAccountWarning(const std::string& account, const std::vector<std::string>& managed);

}  // namespace app
