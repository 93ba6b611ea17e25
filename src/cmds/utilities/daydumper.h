// Command: daydumper
//
// Category: Utilities
//
// The bar history of one instrument as an indicator table (moving averages
// with direction marks, Bollinger bands, z-score, range, Wilder ATR), logged,
// saved under the data directory, and turned into the level set that the
// instrument's live quote watches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quotes/levels.h"
#include "cmds/base.h"
#include "tws/bars.h"
#include "velk/frame.h"

namespace cmds {

class IOpDayDumper : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpDayDumper";
  static constexpr std::string_view kSource = __FILE__;
  static constexpr std::string_view kModule = "korvane.cmds.utilities.daydumper";
  static constexpr std::string_view kHelp =
      "Save bar history for a symbol to disk using IBKR data APIs.\n\n"
      "    Usage:\n"
      "        daydumper <symbol> [back] [interval]\n\n"
      "    Arguments:\n"
      "        * symbol: Symbol to fetch historical data for\n"
      "        * back: Number of days to look back (default: 7)\n"
      "        * interval: Bar interval (default: '1 day')\n\n"
      "    Returns:\n"
      "        Dictionary with historical data and analysis (saved to bardb directory)\n\n"
      "    Examples:\n"
      "        # Get 7 days of daily bars\n"
      "        daydumper AAPL\n\n"
      "        # Get 30 days\n"
      "        daydumper AAPL 30\n\n"
      "        # Get 5 minute bars for 10 days\n"
      "        daydumper /ES 10 \"5 mins\"\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // Seconds the history request may take (KORVANE_BAR_TIMEOUT, or tests,
  // shorten it).
  static inline double historyTimeout = 6.0;
};

namespace daydump {

// A column's type as the table library types it after its nullable
// conversion; it decides the file's schema type and the printed form.
enum class Dtype {
  Int,            // whole numbers (nullable integer)
  NullableFloat,  // numbers of the converted bar columns and what derives from them
  Float,          // plain floats: averages, bands, ATR
  Text,           // the direction marks
};

struct Column {
  std::string name;
  Dtype dtype = Dtype::Float;
  std::vector<double> num;        // numeric columns; NaN is a missing cell
  std::vector<std::string> text;  // Text columns
};

// The bar table: the "date" column (held as wall-clock seconds) and then the
// other columns in table order.
struct BarTable {
  bool dateOnly = true;        // calendar dates (daily and longer bars) or date-times
  std::vector<int64_t> dates;  // wall-clock seconds since 1970-01-01, zone removed
  std::vector<Column> columns;
  std::optional<int> roundedTo;  // the decimals roundTable rounded the numbers to

  size_t rows() const { return dates.size(); }
  const Column* find(std::string_view name) const;  // nullptr when absent
};

// The bar-size texts the broker takes, with the bar length in seconds; none
// for any other text.
std::optional<int64_t> barDiffSec(std::string_view interval);

// The table library's rounding: value x 10^digits rounded half to even, then
// divided back, in binary floating point (1275.345 gives 1275.34).
double roundLikeTable(double v, int digits);

// Rolling mean and population deviation over windows of `n` rows, missing
// (NaN) until a window is full or when it holds a missing value; the running
// sums are compensated as the table library keeps them, so averages that
// land on a rounding tie round alike.
std::vector<double> rollingMean(const std::vector<double>& v, size_t n);
std::vector<double> rollingStd(const std::vector<double>& v, size_t n);
// Wilder smoothing: an exponential mean with weight 1/n, not bias-adjusted,
// missing values skipped, missing until n values have been seen.
std::vector<double> wwma(const std::vector<double>& v, size_t n);
// The average true range of bars, smoothed by wwma with n.
std::vector<double> atr(const std::vector<double>& high, const std::vector<double>& low,
                        const std::vector<double>& close, size_t n);

// The bars with every indicator column; the averages are rounded to
// `digits`, the other columns are not yet.
BarTable barTable(const std::vector<tws::BarData>& bars, int digits);
// Every numeric column rounded to `digits` with roundLikeTable.
void roundTable(BarTable& table, int digits);

// The table's first `most` rows as the log prints them.
velk::Frame tableFrame(const BarTable& table, size_t most = SIZE_MAX);
// The rows of a table the log shows: a hundred thousand rows printed whole
// were 35 MB of log for one request.
inline constexpr size_t kLoggedRows = 10;
// The table file's text: a JSON Table Schema document (schema with the row
// label "index" first, then one object per row).
std::string tableJson(const BarTable& table);
// The work a history takes between its bars and its file, done off the
// loop: the rounded table, its printed text (printFrame's record: a line
// break, then the table's first kLoggedRows rows at `width` and the count of
// the rows left out, cut as a log line of the trader's text is) and the
// file's text. It reads nothing
// of the session, so it may run on a worker.
struct Prepared {
  BarTable table;
  std::string printed;
  std::string json;
};
Prepared prepare(const std::vector<tws::BarData>& bars, int digits, size_t width);

// "<display name>.<seconds>.table.json", blanks as "_" and "/" as ",".
std::string tableFileName(const std::string& displayName, int64_t barSeconds);

// The start of today on the host's clock, as wall-clock seconds.
int64_t localMidnight();

// The level list of the table's last two rows (the previous row only for bars
// of 300 seconds and more), for bars of `barSeconds`; a row counts as of today
// when its date is at or after `today` (wall-clock seconds). Raises
// velk::ValueTypeError ("IndexError") for a table of fewer than two rows.
std::vector<app::LevelLevels> buildLevels(const BarTable& table, int64_t barSeconds, int64_t today);

// The level set's fields as a value, for its readable rendering.
velk::Value levelSetValue(const app::LevelBreacher& set);

}  // namespace daydump

}  // namespace cmds
