// Command: clear
//
// Category: Utilities
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"
#include "velk/clock.h"

namespace cmds {

class IOpClearDetails : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpClearDetails";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.clear";
  static constexpr std::string_view kHelp =
      "Clear toolbar or account status details.\n\n"
      "    Usage:\n"
      "        clear <what> [extra]\n\n"
      "    Arguments:\n"
      "        * what: What to clear ('highlow', 'pnl', 'noquote', 'opt', 'expired', 'unused')\n"
      "        * extra: Optional extra parameter (e.g., 'today' for expired)\n\n"
      "    Returns:\n"
      "        None (operates on state directly)\n\n"
      "    Examples:\n"
      "        # Clear high/low values\n"
      "        clear highlow\n\n"
      "        # Clear PnL fields\n"
      "        clear pnl\n\n"
      "        # Remove quotes without bids\n"
      "        clear noquote\n\n"
      "        # Remove all option quotes\n"
      "        clear opt\n\n"
      "        # Remove expired options\n"
      "        clear exp\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The expiry (YYYYMMDD) below which the expired mode removes options, at
// `now` in US/Eastern: today's date until the 16:00 close, the next day from
// then on or with "today", and one day later again with "tomorrow".
std::string expiryCutoff(velk::WallTime now, std::string_view extra);

}  // namespace cmds
