/*
 * Derives prices, distances and greeks of one live quote from the broker ticker it shares. The
 * constructor builds the fixed windows that processTickerUpdate later feeds. quote() is the base
 * of current() and the percent distances, and prices a spread from its legs when it has no bid or
 * ask. When a leg updates, each bag holding it runs updateGreeks, which writes the sum into the
 * bag's own ticker.
 */
#include "app/quotes/iticker.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/terminal/message_throttle.h"
#include "velk/log.h"

namespace app {

double QuoteHost::now() const { return wallClockSeconds(); }
void QuoteHost::warnThrottled(const std::string& message) { velk::log::warning("{}", message); }

namespace {

// rapidMoveAlert reads atrs.at(300), which throws if 300 leaves this list.
constexpr int64_t kAtrWindows[] = {90, 120, 180, 300, 420, 600, 840, 900, 1260, 1800};
// Contains every bar period below, because a finished bar hands its close to the nine-count of the
// same length.
constexpr int64_t kNineWindows[] = {60, 90, 120, 180, 300, 420, 600, 840, 900, 1260, 1800};
constexpr int64_t kBarPeriods[] = {60, 180, 300, 600, 900, 1800};

// Updates per window, reckoned in quarter seconds.
int64_t updatesIn(double seconds) { return static_cast<int64_t>(seconds / 0.25); }

double orZero(const std::optional<double>& v) { return v.value_or(0.0); }

}  // namespace

// A missing value counts as 0, so the six scaled fields are always present in the result. undPrice
// is copied as it is, since the underlying's price does not grow with the leg ratio.
tws::OptionComputation scaleGreeks(const tws::OptionComputation& g, double by) {
  tws::OptionComputation out;
  out.tickAttrib = g.tickAttrib;
  out.impliedVol = orZero(g.impliedVol) * by;
  out.delta = orZero(g.delta) * by;
  out.optPrice = orZero(g.optPrice) * by;
  out.gamma = orZero(g.gamma) * by;
  out.vega = orZero(g.vega) * by;
  out.theta = orZero(g.theta) * by;
  out.undPrice = g.undPrice;
  return out;
}

tws::OptionComputation addGreeks(const tws::OptionComputation& a, const tws::OptionComputation& b) {
  tws::OptionComputation out;
  out.tickAttrib = a.tickAttrib;
  out.impliedVol = orZero(a.impliedVol) + orZero(b.impliedVol);
  out.delta = orZero(a.delta) + orZero(b.delta);
  out.optPrice = orZero(a.optPrice) + orZero(b.optPrice);
  out.gamma = orZero(a.gamma) + orZero(b.gamma);
  out.vega = orZero(a.vega) + orZero(b.vega);
  out.theta = orZero(a.theta) + orZero(b.theta);
  out.undPrice = a.undPrice;
  return out;
}

ITicker::ITicker(std::shared_ptr<tws::Ticker> t, QuoteHost& host) : ticker(std::move(t)), state(&host) {
  if (!ticker || !ticker->contract) throw std::invalid_argument("");
  created = host.now();
  static uint64_t lastSerial = 0;
  serial = ++lastSerial;
  name = host.nameForContract(*ticker->contract);
  auto kind = ticker->contract->kind;
  // Anything but an option gets a delta of 1 and zeros elsewhere so that it can be summed as a
  // leg: with ratio -1 it adds -1 to the bag's delta. Without this, updateGreeks would find no
  // greeks and clear the bag's.
  if (kind != tws::ContractKind::Option && kind != tws::ContractKind::FuturesOption) {
    tws::OptionComputation unit;
    unit.tickAttrib = 0;
    unit.delta = 1;
    unit.impliedVol = unit.optPrice = unit.pvDividend = unit.gamma = unit.vega = unit.theta = unit.undPrice = 0;
    ticker->modelGreeks = unit;
  }
  // Sizes are counts of updates at four a second: 300 seconds become 1200 updates with a half
  // window of 600, however fast the quotes really arrive.
  for (int64_t w : kAtrWindows) atrs.emplace(w, ATRLive(updatesIn(w), updatesIn(w / 2.0)));
  for (int64_t w : kAtrWindows) rsis.emplace(w, RSILive(updatesIn(w)));
  for (int64_t w : kNineWindows) nines.emplace(w, NineTurn(updatesIn(w)));
  for (int64_t p : kBarPeriods) bars.emplace(p, BarAggregator(p));
}

QuoteSizes ITicker::quote() const {
  const tws::Ticker& t = *ticker;
  if (!ticker->contract->isBag() || t.bid || t.ask) return QuoteSizes{t.bid, t.ask, t.bidSize, t.askSize, t.last, t.close};
  // A spread without a quote of its own is priced from its legs at the
  // natural market: selling the spread sells the bought legs at their bids and
  // buys back the sold legs at their asks, and the reverse for buying it.
  double bid = 0, ask = 0;
  double bidSize = std::numeric_limits<double>::infinity(), askSize = bidSize;
  for (const auto& [ratio, leg] : legs) {
    const tws::Ticker* lt = leg ? leg->ticker.get() : nullptr;
    // One leg without a usable bid and ask zeroes the whole spread, as a sum over the other legs
    // would price a different position.
    if (!lt || !isSet(lt->ask) || !isSet(lt->bid)) {
      bid = ask = bidSize = askSize = 0;
      break;
    }
    double r = std::fabs(static_cast<double>(ratio));
    const auto& sellSize = ratio > 0 ? lt->bidSize : lt->askSize;  // what selling the spread takes
    const auto& buySize = ratio > 0 ? lt->askSize : lt->bidSize;   // what buying the spread takes
    // A +1 leg at 5.00/5.20 and a -1 leg at 3.00/3.10 give a bid of 5.00 - 3.10 = 1.90 and an ask
    // of 5.20 - 3.00 = 2.20.
    if (ratio > 0) {
      bid += *lt->bid * r;
      ask += *lt->ask * r;
    } else {
      bid -= *lt->ask * r;
      ask -= *lt->bid * r;
    }
    // A leg without a size leaves the spread's size to the other legs.
    if (sellSize && r > 0) bidSize = std::min(bidSize, *sellSize / r);
    if (buySize && r > 0) askSize = std::min(askSize, *buySize / r);
  }
  return QuoteSizes{bid, ask, bidSize, askSize, t.last, t.close};
}

double ITicker::vwap() const {
  if (ticker->vwap && *ticker->vwap != 0) return *ticker->vwap;
  return ema[RTH_EMA_VWAP];
}

double ITicker::age() const { return state->now() - created; }

PercentAmount ITicker::percentAmtFrom(std::optional<double> base) const {
  auto c = current();
  if (isSet(c) && isSet(base)) return {(*c - *base) / *base * 100, *c - *base};
  return {std::nullopt, std::nullopt};
}

PercentAmount ITicker::percentAmtFromVWAP() const {
  if (ticker->vwap && *ticker->vwap != 0) return percentAmtFrom(ticker->vwap);
  return percentAmtFrom(ema[RTH_EMA_VWAP]);
}

// Every leg must be linked and have greeks; otherwise the bag's are cleared rather than left as a
// partial sum. With no legs they are cleared too, because sum stays empty.
void ITicker::updateGreeks() {
  std::optional<tws::OptionComputation> sum;
  for (const auto& [ratio, leg] : legs) {
    if (!leg) {
      ticker->modelGreeks.reset();
      ticker->vwap = std::nan("");
      return;
    }
    if (!leg->ticker->modelGreeks) {
      ticker->modelGreeks.reset();
      return;
    }
    auto scaled = scaleGreeks(*leg->ticker->modelGreeks, static_cast<double>(ratio));
    sum = sum ? addGreeks(*sum, scaled) : scaled;
  }
  ticker->modelGreeks = sum;
  ticker->vwap = ema[RTH_EMA_VWAP];
}

void ITicker::setLevels(int64_t duration, LevelBreacher breacher) {
  for (auto& [d, b] : levels) {
    if (d == duration) {
      b = std::move(breacher);
      return;
    }
  }
  levels.emplace_back(duration, std::move(breacher));
}

}  // namespace app
