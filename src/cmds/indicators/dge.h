// Command: dge
//
// Category: Technical Indicators
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "date/date.h"
#include "velk/clock.h"

namespace cmds {

class IOpDGE : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpDGE";
  static constexpr std::string_view kModule = "korvane.cmds.indicators.dge";
  static constexpr std::string_view kHelp =
      "Dealer Gamma Exposure (DGE).\n\n"
      "    DGE = gamma * open interest * spot price * 100, with gamma from\n"
      "    Black-Scholes at the IBKR implied volatility and open interest from Tradier.\n\n"
      "    Usage:\n"
      "        dge <SYMBOL> <EXPIRATION>\n\n"
      "    Arguments:\n"
      "        * SYMBOL: Underlying symbol (e.g., AAPL, NVDA, SPY)\n"
      "        * EXPIRATION: Expiration date (e.g., 04-17 or 2026-04-17)\n\n"
      "    Requirements:\n"
      "        - Add the symbol with 'add' first (live quote and implied volatility)\n"
      "        - TRADIER_KEY environment variable set (open interest)\n\n"
      "    Examples:\n"
      "        dge AAPL 04-17\n"
      "        dge NVDA 05-01\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The risk-free rate dge's gammas are worked out at.
inline constexpr double kGammaRate = 0.05;

// Black-Scholes gamma; 0 for a time, volatility or spot of 0 or below.
double bsmGamma(double spot, double strike, double iv, double tYears, double rate = kGammaRate);

// The expiration word as dge reads it: an option symbol's date, a full date
// without its dashes, a month-day in its coming year (`now`), else as typed;
// more than two "-" raise velk::InputError.
std::string dgeExpiration(std::string_view text, velk::WallTime now = velk::wallNow());
// "20260417" or "260417" -> "2026-04-17"; anything else unchanged.
std::string dgeServiceDate(const std::string& d);

// The reply built from the service's answer at one spot and volatility, or
// an error reply; a body of the wrong shape raises std::runtime_error.
velk::Value dgeFromChain(const velk::Value& body, const std::string& symbol, const std::string& d,
                         const std::string& serviceDate, double spot, double iv, date::sys_days today);

}  // namespace cmds
