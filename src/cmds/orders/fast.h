// Command: fast
//
// Category: Order Management
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmds/base.h"
#include "velk/clock.h"

namespace cmds {

class IOpOrderFast : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrderFast";
  static constexpr std::string_view kModule = "korvane.cmds.orders.fast";
  static constexpr std::string_view kHelp =
      "Place a momentum scalping order for options across multiple strikes with active price tracking.\n\n"
      "    Usage:\n"
      "        fast <symbol> <direction> <amount> <gaps> <atm> <expirationAway> <percentageRun> [preview]\n\n"
      "    Arguments:\n"
      "        symbol: Underlying symbol (or a quote row reference like :1)\n"
      "        direction: C (calls) or P (puts)\n"
      "        amount: Maximum dollar amount to spend\n"
      "        gaps: Pick every (gaps + 1)-th strike in percentage mode\n"
      "        atm: Strikes away from ATM for the first strike (negative is ITM)\n"
      "        expirationAway: Expiration to use (0 is the nearest, 1 the next, ...)\n"
      "        percentageRun: 0 buys ATM; between 0 and 1 buys strikes up to that fraction OTM;\n"
      "                       1 or more skips that many strikes from ATM\n"
      "        preview: Any further word only reports the plan; no order is placed\n\n"
      "    Returns:\n"
      "        True once the orders are submitted, None otherwise\n\n"
      "    Examples:\n"
      "        # Spend up to $5000 on AAPL calls\n"
      "        fast AAPL c 5000 0 0 0 0\n\n"
      "        # Spend up to $3000 on AAPL puts\n"
      "        fast AAPL p 3000 0 0 0 0\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // The price tries, the ask checks and the midpoint checks, and their pauses (seconds).
  static constexpr int kPriceTries = 5;
  static constexpr double kPricePause = 0.14;
  static constexpr int kQuoteChecks = 25;
  static constexpr double kQuotePause = 0.075;
  // Percentage mode gives up after this many widenings of the boundary.
  static constexpr int kMaxWidenings = 100;
  // The plan's passes logged one by one; the rest are summed up in one line.
  static constexpr int64_t kLoggedPasses = 3;
};

// The live-quote key of a compact option symbol: options on the S&P 500
// index are quoted under their weekly class, so the root SPX (exactly)
// becomes SPXW; every other symbol is its own key.
std::string fastQuoteKey(const std::string& occ);

// The trading date, YYYYMMDD in US/Eastern: tomorrow from 16:15 on.
std::string fastTradingDate(velk::WallTime now);

// The expiration `away` places after the first one on or after `date`, or
// the last listed. std::out_of_range when none lies on or after `date` or
// `away` is negative.
std::string fastExpiration(const std::vector<std::string>& sortedExpirations, const std::string& date, int away);

// The strikes one run buys, from the ascending strike list and the price.
struct FastStrikes {
  std::vector<double> strikes;
  double boundary = 0.0;  // the price after the percentage widenings
};
// `direction` is 'C' or 'P'. Logs the choice lines. std::out_of_range for a
// start strike outside the list (at-the-money and skip modes);
// velk::ValueError for a scan step of 0 (gaps -1) in percentage mode; none
// (an empty list) when percentage mode selects nothing in kMaxWidenings.
FastStrikes fastStrikes(const std::vector<double>& chain, double price, char direction, long atm, long gaps,
                        double percentageRun);

// The buying plan: whole contracts per option symbol, in the order each
// first got some, within `amount`.
struct FastPlan {
  explicit FastPlan(double amount) : amount(amount), remaining(amount) {}
  double amount;
  double spend = 0.0;
  double remaining;
  int64_t skip = 0;  // failed fits, over every pass
  std::vector<std::pair<std::string, int64_t>> entries;

  // Fits the largest count the strike at position `idx` may take (3, 2 and
  // then 1) that keeps the spend below `amount`; a cost that is no number,
  // zero or below fits nothing (and says so). Returns the count fitted (0:
  // skip grew).
  int fit(size_t idx, const std::string& symbol, double cost, bool warn = true);
  int64_t contracts() const;

  // The whole plan over options whose costs stay as given: pass after pass
  // of fit() over every option in order while money remains and the failed
  // fits number fewer than the options. The passes in which every option
  // takes its largest count are added up at once, not run one by one, so
  // the work does not grow with the amount; the plan is the one the passes
  // give. `beforePass(n)` is called before each of the first `shown` passes
  // (n from 0). Gives the number of passes, or none (and an unchanged plan)
  // when the contracts would pass kMostContracts, more than a count can hold.
  std::optional<int64_t> planAll(const std::vector<std::string>& symbols, const std::vector<double>& costs,
                                 int64_t shown = 0, const std::function<void(int64_t)>& beforePass = {});
  // The most contracts a plan counts: every count stays exact as a double.
  static constexpr int64_t kMostContracts = int64_t{1} << 53;
  // "SYM=N SYM=N" in plan order; `empty` when there are none.
  std::string text(const std::string& empty) const;
};

}  // namespace cmds
