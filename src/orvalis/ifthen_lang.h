// The if/while trigger language: "if" or "while", a condition over live data
// values, and after a colon the command line to run when it holds, as in
// "if AAPL mid > AAPL ema 20: say GOING UP".
#pragma once

#include <memory>
#include <string_view>

#include "orvalis/ifthen_intent.h"
#include "orvalis/orderlang.h"
#include "orvalis/parse_error.h"

namespace orvalis {

// The condition of a comparison operator's text (">", "over", "is not"...,
// any letter case); RuleError for any other text.
Condition opToOp(std::string_view op);

class IfThen {
 public:
  // Trims the text and reads it. Throws ParseError for text outside the
  // language (also for chained comparisons such as "a < b < c", for texts
  // above 16 KiB and for nesting beyond 200 levels) and RuleError naming the
  // rule whose construction failed ("mul", "div", "time_duration").
  std::shared_ptr<IfThenIntent> parse(std::string_view text) const;
};

}  // namespace orvalis
