// Command: straddle
//
// Category: Order Management
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmds/base.h"
#include "tws/contract.h"

namespace cmds {

// Adds the live quotes of option legs around the at-the-money strike of one
// underlying (straddles, strangles, or a vertical and its spread) and
// returns the contracts it added. It places no orders.
//
// Run by name, the dispatcher fills the arguments. Run directly (the trigger
// functions, align), the caller sets the fields and awaits run():
//
//   IOpStraddleQuote op(&opstate, std::nullopt);
//   op.symbol = "SPX";
//   op.widths = {"v", "c", "0", "10"};
//   op.overrideATM = 5000;
//   velk::Value added = co_await op.run();  // [bought, sold, bag] as records
//   // the same contracts, as records of the program: op.addedContracts
//
// The result: a list of contract records on success; None for an underlying
// of another kind, an empty chain, no price, no expiration on or after the
// start date or a leg the broker lists no option for ("No option contract
// for ...", a refusal that answers 400); false when the underlying's quote
// cannot be had.
class IOpStraddleQuote : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpStraddleQuote";
  static constexpr std::string_view kModule = "korvane.cmds.orders.straddle";
  static constexpr std::string_view kHelp =
      "Generate straddle and strangle quotes for a symbol (only adds quotes, does not place orders).\n\n"
      "    Usage:\n"
      "        straddle <symbol> [width...]\n"
      "        straddle <symbol> vertical <call|put> <offset1> <offset2>\n"
      "        straddle <symbol> v <c|p> <offset1> <offset2>\n\n"
      "    Arguments:\n"
      "        symbol: Underlying symbol (a stock, a future or an index with an option chain);\n"
      "                SYMBOL-CLASS picks the options' trading class\n"
      "        width: Strike width in points from the ATM strike; 0 for an ATM straddle,\n"
      "               N for the call nearest ATM+N and the put nearest ATM-N (negative for the short side)\n"
      "        vertical/v: A vertical spread; call/c or put/p picks the right; the leg nearest\n"
      "                    ATM+offset1 is bought, the leg nearest ATM+offset2 is sold\n\n"
      "    Returns:\n"
      "        The list of contracts whose quotes were added (for a vertical: bought leg, sold leg, spread)\n\n"
      "    Examples:\n"
      "        # ATM straddle\n"
      "        straddle AAPL 0\n\n"
      "        # Iron condor\n"
      "        straddle AAPL 0 -10\n\n"
      "        # Vertical call spread\n"
      "        straddle SPX vertical call 0 10\n\n"
      "        # Vertical put spread (short form)\n"
      "        straddle SPX v p -5 -10\n"
      "    ";

  using IOp::IOp;
  std::vector<velk::DArg> argmap() const override;
  velk::Awaitable<velk::Value> run() override;

  // The run's inputs (from the arguments when run by name).
  std::string symbol;
  std::vector<std::string> widths;
  double overrideATM = 0.0;
  // Further expirations to skip; the run sets it to 0.
  int expirationAway = 0;
  // What the run added, in result order.
  std::vector<tws::Contract> addedContracts;
};

// One option leg chosen around the at-the-money strike.
struct StraddleLeg {
  double strike = 0.0;
  std::string right;   // "C" or "P"
  std::string action;  // "BUY" or "SELL" for a vertical's legs, "" otherwise
  bool operator==(const StraddleLeg&) const = default;
};

// The legs the width words select in the ascending strike list around `atm`:
//   - widths (points from atm): 0 gives the call and put at atm; w the call
//     nearest atm + |w| and the put nearest atm - |w|; in width order, call
//     first, each leg once;
//   - "V" (or "VERTICAL"), "C"/"CALL" or "P"/"PUT", a, b: that right at the
//     strikes nearest atm + a (BUY) and atm + b (SELL).
// velk::InputError for a word that is no number, a malformed vertical, a
// vertical whose two strikes coincide (offsets for the trader to move apart)
// or an empty strike list (nothing to choose from); each answers 400.
std::vector<StraddleLeg> straddleLegs(const std::vector<std::string>& widths, double atm,
                                      const std::vector<double>& strikes);

// The first expiration (YYYYMMDD texts, ascending) on or after `start`
// (YYYYMMDD), `away` further ones on (the last one when that runs past the
// end); none when none lies on or after `start`.
std::optional<std::string> straddleExpiration(const std::vector<std::string>& sortedExpirations,
                                              const std::string& start, int away = 0);

// The options' trading class for an underlying symbol: SPXW, NDXP and VIXW
// for those indexes' options, else the class typed after "-" (may be "").
std::string straddleTradingClass(const std::string& symbol, const std::string& typedClass);

}  // namespace cmds
