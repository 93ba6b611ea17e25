// The if/while trigger language: "if" or "while", a condition over live data
// values, and after a colon the command line to run when it holds, as in
// "if AAPL mid > AAPL ema 20: say GOING UP".
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "orvalis/ifthen_intent.h"
#include "orvalis/orderlang.h"
#include "orvalis/parse_error.h"

namespace orvalis {

// The condition of a comparison operator's text (">", "over", "is not"...,
// any letter case); RuleError for any other text.
Condition opToOp(std::string_view op);

// Reading a text costs one unit per rule reading, alternative tried,
// extension and terminal match; a text that needs more units than this is
// refused ("too many possible readings"), so that no text holds the caller
// for more than a few milliseconds.
inline constexpr size_t kReadingBudget = 200'000;

// The units reading `text` (trimmed) spends, whether it is accepted or
// refused; a refused text stops one unit past the budget.
size_t readingWork(std::string_view text);

class IfThen {
 public:
  // Trims the text and reads it. Throws ParseError for text outside the
  // language (also for chained comparisons such as "a < b < c", for texts
  // above 16 KiB and for nesting beyond 200 levels) and RuleError naming the
  // rule whose construction failed ("mul", "div", "time_duration").
  std::shared_ptr<IfThenIntent> parse(std::string_view text) const;
};

}  // namespace orvalis
