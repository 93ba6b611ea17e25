// Command: sec
//
// Category: Live Market Quotes
//
// Income-statement figures of a company from SEC EDGAR: one quarter read from
// a 10-Q or 10-K filing's XBRL with its segment breakdown (a fourth quarter
// derived from the annual report), or up to 16 quarters from the company
// facts with quarter-over-quarter and year-over-year comparisons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "velk/frame.h"

namespace app::edgar {
class Session;
struct Company;
struct Filing;
struct Xbrl;
}  // namespace app::edgar

namespace cmds {

class IOpSec : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpSec";
  static constexpr std::string_view kModule = "korvane.cmds.quotes.sec";
  static constexpr std::string_view kHelp =
      "SEC EDGAR financial data from SEC XBRL filings.\n"
      "\n"
      "    Fetches income statement data, key metrics, and segment breakdowns\n"
      "    using edgartools library from SEC EDGAR XBRL data.\n"
      "\n"
      "    Usage:\n"
      "        sec <symbol> [year] [quarter] [periods]\n"
      "\n"
      "    Parameters:\n"
      "        symbol  - Stock symbol (e.g., MSFT, GOOGL, AAPL)\n"
      "        year    - Year in YYYY format (optional, e.g., 2025)\n"
      "        quarter - Quarter in q1-q4 format (optional, e.g., q1, q2)\n"
      "        periods - Number of periods: p1 (single, default), p4, p8, all\n"
      "\n"
      "    Modes:\n"
      "        Single period (p1, default):\n"
      "            - Uses XBRL API for detailed segment breakdown\n"
      "            - Returns consolidated metrics + segment data\n"
      "            - Supported: Revenue, Operating Income, Net Income, EPS\n"
      "        Multi-period (p4, p8, all):\n"
      "            - Uses Company Facts API for historical trend data\n"
      "            - Returns trend data with YoY/QoQ comparisons\n"
      "            - No segment breakdown\n"
      "\n"
      "    Supported companies:\n"
      "        US companies (10-Q/10-K): MSFT, GOOGL, META, AMZN, AAPL, NVDA, TSLA, PLTR, etc.\n"
      "        Foreign issuers (20-F): TSM, ASML, etc.\n"
      "\n"
      "    Examples:\n"
      "        sec MSFT              # MSFT latest quarter with segments\n"
      "        sec MSFT p8           # MSFT last 8 quarters (trend)\n"
      "        sec MSFT 2025 q1     # MSFT Q1 2025\n"
      "        sec GOOGL             # Google latest quarter with segments\n"
      "        sec TSM               # TSM (foreign, 20-F filings)\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // The parsed words, filled by setup() ("" when a word is missing).
  std::string symbol() const;
  std::string year_input() const;
  std::string quarter_input() const;
  std::string periods_input() const;

  // ---- word readers -------------------------------------------------------
  // A year from 1900 to 2100, or none.
  static std::optional<int64_t> _parse_year(std::string_view y_str);
  // Every digit 1-4 of the word, in order (repeats kept).
  static std::vector<int64_t> _parse_quarter(std::string_view q_str);
  // The period count; none for all periods. Beyond 64 bits it saturates.
  static std::optional<int64_t> _parse_periods(std::string_view p_str);

  // ---- statement tables ---------------------------------------------------
  // A cell as a number, leniently; none when it is not one.
  static std::optional<double> _safe_parse(const velk::Value& v);
  static std::optional<double> _calculate_yoy(std::optional<double> curr, std::optional<double> prev);
  // Revenue, operating income, net income, EPS and the operating margin.
  static velk::Map _extract_metrics(const velk::Frame* df, const std::vector<std::string>& period_cols);
  // Adds "yoy" and "qoq" to each metric record, in place.
  static velk::Map& _calculate_comparisons(velk::Map& metrics, const std::vector<std::string>& period_cols);
  // Nested form (category -> label -> {"values": ...}) or, with seg_col, the
  // flat form (label -> millions of that column).
  static velk::Map _extract_segments(const velk::Frame& df, const std::vector<std::string>& period_cols,
                                     const std::optional<std::string>& seg_col = std::nullopt);

  // ---- multi-period periods -----------------------------------------------
  static std::vector<std::string> _extract_display_periods(const std::vector<std::string>& all_period_cols,
                                                           std::optional<int64_t> year,
                                                           const std::optional<std::vector<int64_t>>& quarters,
                                                           std::optional<int64_t> periods);
  static std::vector<std::string> _filter_periods(const std::vector<std::string>& period_cols,
                                                  std::optional<int64_t> year, const std::vector<int64_t>& quarters);

  static bool _is_single_period(std::optional<int64_t> periods) { return periods && *periods == 1; }

  // ---- the two reading modes ----------------------------------------------
  static velk::Awaitable<velk::Value> _earnings(std::string symbol, std::optional<int64_t> year,
                                                std::vector<int64_t> quarters, std::optional<int64_t> periods);
};

}  // namespace cmds
