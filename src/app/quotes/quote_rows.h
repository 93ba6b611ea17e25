// One toolbar row per live quote, in the toolbar's markup: the wait texts of
// quotes not ready yet, and the rows of single instruments, options and
// spreads. Texts from outside (symbols, failure messages) are escaped where
// they are inserted, after their padding, so column widths count characters
// as drawn and no broker text can change the markup.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tws/contract.h"

namespace app {

class ITicker;
class ContractsById;
class QuoteOrder;

// What one render hands every row.
struct RowContext {
  bool useLast = false;         // price rows from the last trade
  bool hideMissing = false;     // no row instead of a wait text
  bool hideSingleLegs = false;  // no row for single options
  // Price digits of an instrument: none while its record is being fetched;
  // may throw when the look-up fails.
  std::function<std::optional<int>(const tws::Contract&)> decimals;
  const ContractsById* contracts = nullptr;  // the contract cache
  QuoteOrder* order = nullptr;               // the memo of leg keys
  std::chrono::system_clock::time_point now;  // the render's clock
  // The close of the first session still ahead on or after a date.
  std::function<std::chrono::sys_seconds(int y, int m, int d)> endOfMarketDay;
};

// The row of one quote, or none for no row. Failures the rows do not expect
// (a missing leg contract in a wait text, a malformed expiry) propagate.
std::optional<std::string> formatTicker(const ITicker& c, const RowContext& ctx);

// A price: null and 0 as nan; `digits` decimals, "," groups, at least 5 wide.
std::string fmtPriceOpt(std::optional<double> n, int digits = 2);
// A spread amount: below 1000 with `digits` decimals in 6, else (and nan)
// grouped without decimals in 6.
std::string fmtEquitySpread(double n, int digits = 2);
// A size column: "X" for none, 0 or a size that is no finite number.
std::string sizeColumn(std::optional<double> size);

// The markup escape of outside text ("&", "<", ">"; a control character
// becomes "?").
std::string markupEscape(std::string_view text);

}  // namespace app
