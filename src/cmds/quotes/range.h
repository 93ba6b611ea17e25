// Command: range
//
// Category: Live Market Quotes
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "velk/value.h"

namespace cmds {

class IOpOptionChainRange : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOptionChainRange";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.range";
  static constexpr std::string_view kHelp =
      "Print OCC option symbols for an underlying with specified strike width range.\n\n"
      "    Usage:\n"
      "        range <symbol> <width>\n\n"
      "    Arguments:\n"
      "        * symbol: Underlying symbol\n"
      "        * width: Strike width from ATM (e.g., 5 = ATM ±5 strikes)\n\n"
      "    Returns:\n"
      "        OCC symbols printed to console. No return value.\n\n"
      "    Examples:\n"
      "        # Print range with ±5 strikes\n"
      "        range AAPL 5\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// How many 0.25-second passes the price wait makes before it gives up.
inline constexpr int PRICE_WAIT_PASSES = 120;

// The OCC symbol of one strike with an unpadded root: root, YYMMDD of an
// eight-digit date, "P" or "C", the strike in thousandths as at least eight
// digits.
std::string occSymbol(std::string_view root, std::string_view date, char right, double strike);

// The put and call symbols of each strike strictly inside (low, high), of
// the earliest expiration not before `today` (YYYYMMDD); the expirations
// before it are logged as skipped. `chain` maps date texts to strike lists.
std::vector<std::string> strikeRange(std::string_view root, const velk::Map& chain, double low, double high,
                                     std::string_view today);

// The strike list file's text: each symbol followed by a line break (a
// single line break when there are none).
std::string strikeFileText(const std::vector<std::string>& symbols);

// The strike list file of a root: "strikes-<root>.txt".
std::string strikeFileName(std::string_view root);

// The longest file name the strike list may take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// Why a root cannot name a file in the working directory (a separator or
// NUL in it, a file name past kMaxFileNameBytes), or none.
std::optional<std::string> unsafeRoot(std::string_view root);

}  // namespace cmds
