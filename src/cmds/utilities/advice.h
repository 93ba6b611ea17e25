// Command: advice
//
// Category: Utilities
//
// A quick reading of market strength from quotes the session already
// streams: the SPX straddle legs and VIX against their VWAP, and the RTY, ES
// and NQ futures scored by their moving averages and quote flow.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cmds/base.h"

namespace app {
class ITicker;
}

namespace cmds {

class IOpAdviceMode : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpAdviceMode";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.advice";
  static constexpr std::string_view kHelp =
      "Generate a market strength score based on active data metrics.\n\n"
      "    Usage:\n"
      "        advice [symbol ...]\n\n"
      "    Arguments:\n"
      "        * symbol: Optional symbols to run stats for (defaults to include default futures)\n\n"
      "    Returns:\n"
      "        Dictionary with market strength metrics including:\n"
      "            - VWAP distances for calls and puts\n"
      "            - VIX analysis\n"
      "            - EMA crossovers for RTY, ES, NQ\n"
      "            - Long/short signals\n\n"
      "    Examples:\n"
      "        # Run advice with defaults\n"
      "        advice\n\n"
      "        # Run advice for specific symbols\n"
      "        advice SPX SPY";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

namespace advice {

// The long ("butt") and short ("crown") signals of one curve of averages.
struct CurveSignals {
  bool butt = false;
  bool crown = false;
  double buttscore = 0;
  double crownscore = 0;
};

// From the averages of the lookbacks between the shortest and the longest
// (15 to 3900 seconds on a standard quote), in ascending lookback order: the
// blended level (median and mean averaged) against the first and last
// averages. The scores are rounded to two decimals.
CurveSignals curveSignals(const std::vector<double>& emas);

// 100 x (EMA(fast) - EMA(slow)) / EMA(slow), rounded to two decimals; a slow
// average of 0 raises ZeroDivisionError.
double emaCheck(const app::ITicker& ticker, int64_t fast, int64_t slow);

// The score dictionary of one futures quote: "vwap", "medium", "long",
// "butt", "crown", "buttscore", "crownscore", "quoteflow".
velk::Value tickerScores(const app::ITicker& ticker);

// (price - VWAP) / VWAP; ZeroDivisionError for a VWAP of 0.
double vwapDistance(double price, double vwap);

}  // namespace advice

}  // namespace cmds
