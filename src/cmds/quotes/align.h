// Command: align
//
// Category: Live Market Quotes
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace cmds {

class IOpQuotesAlign : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpQuotesAlign";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.align";
  static constexpr std::string_view kHelp =
      "Add a preset group of aligned quotes and spreads.\n\n"
      "    Adds ATM strangle, straddle, call spread, and put spread at specified widths.\n\n"
      "    Arguments:\n"
      "        * symbol: Underlying symbol\n\n"
      "    Returns:\n"
      "        Quotes added to live display. No return value.\n\n"
      "    Examples:\n"
      "        # Add aligned quotes\n"
      "        align AAPL\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The four straddle runs of one align, with the figures its log line shows.
// Numbers keep their kind: the whole-number defaults print as "10", typed
// words (floats) as "10.0", and a sum with a float in it is a float.
struct AlignPlan {
  velk::Value points;  // distance of the strangle and the verticals' near strikes from the money
  velk::Value width;   // the verticals' width, as computed back from the far strike's distance
  velk::Value offset;  // distance of the verticals' far strikes: points + width
  std::array<std::string, 4> straddles;  // straddle, strangle, put vertical, call vertical
};

AlignPlan alignPlan(const std::string& symbol, const velk::Value& points, const velk::Value& width,
                    const std::string& tradingClass);

// A typed points or width word as a float; velk::ValueError when it is none.
velk::Value alignNumber(const velk::Value& word);

}  // namespace cmds
