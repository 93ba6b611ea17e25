// Shared utilities and helper functions for commands: symbol words with brace
// expansion, summary rows under tables, the order-type question, a buffered
// limit price and why a chain run gave no strikes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "app/terminal/prompts.h"
#include "tws/contract.h"
#include "velk/clock.h"
#include "velk/dispatch.h"
#include "velk/frame.h"
#include "velk/value.h"

namespace cmds {

// Every symbol the words stand for, each once, after brace expansion
// ("{AAPL,MSFT}" -> AAPL, MSFT; "X{1..3}" -> X1, X2, X3). Nothing else
// changes: no case folding, no trimming, no splitting on blanks or commas
// outside braces. The set iterates in ascending byte order, which is the
// order of Unicode code points for UTF-8 text. Throws velk::ExpandError for a
// malformed range or when the words together would give more than
// velk::kExpandLimit symbols, or ten times as many texts before duplicates
// go (the words arrive over HTTP).
std::set<std::string> expand_symbols(const std::vector<std::string>& symbols);

// The same as argument conversions (DArg::convert) of a rest argument (a
// List of text words; a lone text is one word): a Set of texts, or a List of
// texts in ascending order. ValueTypeError for anything else.
velk::Value expandSymbolsArg(const velk::Value& words);
velk::Value sortedSymbolsArg(const velk::Value& words);

// A copy of `df` with one row labelled `name` appended. Columns are matched
// by name; a column only `val` names is added (missing in the earlier rows),
// a column `val` lacks is missing in the new row. As a concatenation does,
// the result's index has no name. FrameError when `val` names a column twice.
velk::Frame addRowSafe(const velk::Frame& df, const velk::Value& name, const velk::Frame::Record& val);
// The same from a map; text keys name the columns as they are, others by str().
velk::Frame addRowSafe(const velk::Frame& df, const velk::Value& name, const velk::Map& val);

// A decimal whole number with an optional sign and blanks around it, as
// Python's int() reads a word; nothing for any other text or one too large.
std::optional<int64_t> readWholeNumber(std::string_view text);

// Why the `chain` run `chained` holds no strikes under `symbol`: the run's own
// failure (a fetch that failed, the broker not connected), else that it
// answered none for that name.
std::string chainMissingReason(const velk::RunResult& chained, const std::string& symbol);

// The year a month-day text "MMDD" (an expiration typed without its year)
// belongs to: this year in US/Eastern at `now`, or the next one when the text
// is four digits that sort before today's "MMDD" (that day has passed). Any
// other text gets this year; nothing checks that the month-day exists.
int yearForMonthDay(std::string_view monthDay, velk::WallTime now = velk::wallNow());

// The order-type question of the prompted order entry: "Order Type", 17
// choices whose values are names of the order layer's order types.
extern const app::Q ORDER_TYPE_Q;

inline constexpr double EQUITY_BOUNDS = 1.0025;  // every contract that is not an option
inline constexpr double OPTION_BOUNDS = 1.15;    // options and futures options
inline constexpr double OPTIONS_BOOST = 1.333;   // options whose buffered limit is below 2

// A limit price a fixed fraction beyond `price` (above it for a buy, below it
// for a sell) so that an order does not slide out of the quote spread.
// Options and futures options (by record kind) use OPTION_BOUNDS in place of
// EQUITY_BOUNDS, and a buffered option limit below 2 is moved once more by
// OPTIONS_BOOST. Unrounded: tick rounding is the caller's. Throws
// std::invalid_argument for a price that is not finite.
double automaticLimitBuffer(const tws::Contract& contract, bool isBuying, double price);

// Where an option expiration search starts, from the session variable `dte`
// and the time `now`, in US/Eastern:
//   - a day count (absent: 0) is added to today's date, tomorrow's from 16:00
//     on, when today's options have stopped trading;
//   - a weekday word ("fri", "m", ... as `set` stores it) is the next such
//     weekday after today's date, 1 to 7 days on (7 on that very weekday).
// `days` is the count added, as the expiration search reports it.
// velk::ValueError for any other text ("invalid literal for int() ..."), and
// for a count beyond the calendar ("Count out of range").
struct DteStart {
  date::sys_days start;
  int64_t days = 0;
};
DteStart resolveDte(const std::map<std::string, std::string>& localvars, std::chrono::system_clock::time_point now);

}  // namespace cmds
