// Command: maxpain
//
// Category: Technical Indicators
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "app/services/tradier.h"
#include "cmds/base.h"

namespace cmds {

class IOpMaxPain : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpMaxPain";
  static constexpr std::string_view kModule = "korvane.cmds.indicators.maxpain";
  static constexpr std::string_view kHelp =
      "Calculate max pain for an options expiration.\n\n"
      "    Usage:\n"
      "        maxpain <symbol> <expiration>\n\n"
      "    Arguments:\n"
      "        * symbol: Options symbol (e.g., NVDA, AAPL)\n"
      "        * expiration: Expiration date (e.g., 04-17 or 20260417)\n\n"
      "    Returns:\n"
      "        Dictionary with keys:\n"
      "            - symbol: Underlying symbol\n"
      "            - expiration: Normalized expiration (YYMMDD)\n"
      "            - tradier_expiration: Expiration sent to Tradier (YYYY-MM-DD)\n"
      "            - underlying_price: Current underlying last price (or null)\n"
      "            - max_pain_strike: Strike with the smallest total option buyer loss\n"
      "            - min_buyer_loss: Total loss at the max pain strike\n"
      "            - total_call_oi: Total call open interest\n"
      "            - total_put_oi: Total put open interest\n"
      "            - num_strikes: Number of strikes considered\n"
      "            - top_strikes_by_loss: The five strikes with the smallest total loss\n\n"
      "    Examples:\n"
      "        maxpain NVDA 04-17\n"
      "        maxpain SPX 04-17\n"
      "        maxpain AAPL 20260417\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;
};

// The loss of option buyers if the underlying settled at one strike.
struct StrikeLoss {
  double strike = 0;
  double call_loss = 0;
  double put_loss = 0;
  double total_loss = 0;
};

struct MaxPain {
  double strike = 0;
  double minLoss = 0;
  int64_t callOI = 0;
  int64_t putOI = 0;
  std::vector<StrikeLoss> curve;  // ascending strike
  std::vector<StrikeLoss> least;  // the five of least loss, least first, equal ones by strike
};

// The loss curve over every strike of the open interest and the strike of
// least loss (the lowest of equal ones); "call" entries are calls, every
// other entry a put; each contract counts 100 units. `oi` must not be empty.
// The curve comes from running sums, in time that grows with the strikes;
// the least strikes, their losses and the minimum are each the term-by-term
// sum in ascending strike order, to the last bit; the other strikes' figures
// may differ from that sum in their last places.
MaxPain maxPain(const app::OpenInterest& oi);

}  // namespace cmds
