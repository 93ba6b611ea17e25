// Command: qclean
//
// Category: Quote Management
#pragma once

#include <string>
#include <string_view>

#include "cmds/base.h"
#include "velk/clock.h"

namespace cmds {

class IOpQuoteClean : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuoteClean";
  static constexpr std::string_view kModule = "korvane.cmds.quote_mgmt.qclean";
  static constexpr std::string_view kHelp =
      "Remove expired/spread quotes from a group.\n\n"
      "    Usage:\n"
      "        qclean <group>\n\n"
      "    Arguments:\n"
      "        * group: Quote group name to clean\n\n"
      "    Returns:\n"
      "        Group cleaned. No return value.\n\n"
      "    Examples:\n"
      "        qclean mygroup\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override { return {velk::DArg("group")}; }
  velk::Awaitable<velk::Value> run() override;
};

// The expiry cut-off at `now`: the US/Eastern date as YYMMDD (years from
// 2000 unpadded), the day before until 16:15 there.
std::string expiryCutoff(velk::WallTime now);

// Whether a member's option expired by the cut-off: its last fifteen
// characters (after a trailing "-CLASS" that follows an option tail) must be
// six date digits, "C" or "P" and eight strike digits.
bool expiredMember(std::string_view member, std::string_view cutoff);

}  // namespace cmds
