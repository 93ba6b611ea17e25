// The per-update step of a live quote and the alert checks it runs.
#include <cmath>
#include <limits>

#include "app/quotes/iticker.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace app {
namespace {

double round(double v, int places) { return velk::pyRound(v, places); }

// One left-to-right pass that turns each pair of blanks into one blank.
std::string halveDoubleBlanks(const std::string& s) {
  // Three blanks in a row come out as two, because a swallowed blank is not paired again.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
  }
  return out;
}

}  // namespace

// Takes one broker update through all the analytics; without a current price it returns before
// changing anything. The order matters: history, ATR, RSI and bars come first, then the bags that
// hold this quote as a leg, then the price averages, and after them the alerts that read those
// averages.
void ITicker::processTickerUpdate() {
  using K = tws::ContractKind;
  QuoteSizes q = quote();
  auto cur = q.current();
  if (!cur) return;
  const double current = *cur;
  tws::Ticker& t = *ticker;

  history.push(current);
  for (auto& [w, atr] : atrs) atr.update(current);
  for (auto& [w, rsi] : rsis) rsi.update(current);

  const double wall = state->now();
  const double timestamp = isSet(t.timestamp) ? *t.timestamp : wall;
  for (auto& [period, agg] : bars) {
    auto done = agg.update(current, timestamp);
    if (!done) continue;
    // Only windows equal to a bar period advance here; 90 or 420, for instance, has no bar to feed
    // it.
    auto nine = nines.find(period);
    if (nine != nines.end()) nine->second.update(done->close);
  }

  quoteflow.update(t.bid, t.ask, t.timestamp);

  if (isKind(K::Bag)) {
    // Read before ema.update below, so this is the average up to the previous update. While it is
    // 0, or its sign differs from the price's, the high and low are left alone.
    double e60 = ema[60];
    bool tight = isSet(q.bid) && isSet(q.ask) && std::fabs(*q.bid - *q.ask) <= 5;
    if (tight && ((current > 0 && e60 > 0) || (current < 0 && e60 < 0))) {
      // The low follows the ask and the high follows the bid: at 1.90/2.20 a low of 2.50 drops to
      // 2.20 and a high of 1.80 rises to 1.90.
      t.low = std::min(isSet(t.low) ? *t.low : std::numeric_limits<double>::infinity(), *q.ask);
      t.high = std::max(isSet(t.high) ? *t.high : -std::numeric_limits<double>::infinity(), *q.bid);
    }
  }

  for (ITicker* bag : bags) bag->updateGreeks();

  // A ticker without a time stamp still gets its averages and alerts, on the
  // wall-clock time the bars used; the gap is reported once per quote.
  double ts = timestamp;
  if (!isSet(t.timestamp) && !warnedNoTimestamp_) {
    warnedNoTimestamp_ = true;
    state->warnThrottled("[" + name + "] Quote update without a broker time stamp; using the local clock");
  }

  // Runs before the alerts so that the averages they read include this price.
  ema.update(current, ts, &decay_);
  rapidMoveAlert(current);

  // The crossing checks read the rounded averages only when levels are set.
  if (!levels.empty()) {
    double newer = round(ema[30], 3);
    if (isKind(K::Future) || isKind(K::Index)) vwapCrossAlert(current, newer, round(vwap(), 3));
    levelCrossAlerts(current, newer);
  }

  // A missing rate is averaged in as 0, whereas missing greeks below leave their averages
  // untouched.
  emaTradeRate.update(isSet(t.tradeRate) ? *t.tradeRate : 0.0, ts, &decay_);
  emaVolumeRate.update(isSet(t.volumeRate) ? *t.volumeRate : 0.0, ts, &decay_);
  if (t.modelGreeks) {
    emaIV.update(t.modelGreeks->impliedVol, ts, &decay_);
    emaDelta.update(t.modelGreeks->delta, ts, &decay_);
    emaVega.update(t.modelGreeks->vega, ts, &decay_);
  }

  if (isKind(K::Future) || isKind(K::FuturesOption) || isKind(K::Option)) trendUpAlert();

  if (isKind(K::Option) || isKind(K::FuturesOption) || isKind(K::Bag)) {
    deltaStepLog();
    longAverageStepLog(round(ema[15], 2));
  }
}

std::optional<std::string> rapidMoveText(const std::string& symbol, double current, double e60, double e300,
                                         std::optional<double> currentPrice, std::optional<double> low,
                                         std::optional<double> high, double atr300) {
  // For ES, a price of 5005 against averages of 5003 (60) and 5000 (300) gives diff 5 and d60 2:
  // up, and MAJOR since 5 exceeds 4. Both differences must agree on the direction, so a move
  // already turning back stays silent.
  double diff = current - e300, d60 = current - e60;
  double move, major;
  if (symbol == "ES" || symbol == "RTY") {
    move = 2;
    major = 4;
  } else if (symbol == "NQ") {
    move = 10;
    major = 20;
  } else {
    return std::nullopt;
  }
  std::string mark, content;
  if (diff >= move && d60 > 0) {
    if (diff > major) mark = "MAJOR";
    content = "RAPID TICKER UP " + symbol;
  } else if (diff <= -move && d60 < 0) {
    if (diff < -major) mark = "MAJOR";
    content = "RAPID TICKER DOWN " + symbol;
  } else {
    return std::nullopt;
  }
  if (!isSet(currentPrice) || !isSet(low)) return std::nullopt;
  std::string nearLow = *currentPrice - *low <= atr300 ? "(NEAR LOW ATR)" : "";
  // Without a high there is nothing to be near.
  std::string nearHigh = (high && *high - *currentPrice <= atr300) ? "(NEAR HIGH ATR)" : "";
  return halveDoubleBlanks(content + " " + mark + " " + nearLow + " " + nearHigh);
}

std::optional<std::string> vwapCrossText(const std::string& name, double current, double newer, double vw) {
  // The caller passes the 30-second average as newer, which stands for the side the price came
  // from: with 100.50 against a VWAP of 100.20, a price of 100.10 is a cross down. Values of 1 or
  // less, and NaN, give no text.
  if (!(newer > 1 && vw > 1)) return std::nullopt;
  if (newer > vw && current < vw) return name + " VW DOWN";
  if (newer < vw && current > vw) return name + " VW UP";
  return std::nullopt;
}

std::optional<std::string> levelCrossText(const std::string& name, double current, double newer,
                                          const LevelBreacher& breacher, const LevelLevels& level) {
  double l = level.level;
  std::string word;
  // Both tests include equality, so when price and average both sit exactly on the level the
  // result is DOWN, the branch tried first.
  if (newer >= l && current <= l) word = " DOWN ";
  else if (newer <= l && current >= l) word = " UP ";
  else return std::nullopt;
  std::string addendum = breacher.durationName != level.lookbackName ? ", " + breacher.durationName : "";
  return name + word + level.levelType + " " + level.lookbackName + addendum;
}

void ITicker::rapidMoveAlert(double current) {
  if (!isKind(tws::ContractKind::Future)) return;
  auto text = rapidMoveText(contract().symbol, current, ema[60], ema[300], this->current(), ticker->low,
                            ticker->high, atrs.at(300).current());
  if (text) state->announce(*text, Announcement{*text, 60, state->now() + 5, std::nullopt});
}

void ITicker::vwapCrossAlert(double current, double newer, double vw) {
  auto text = vwapCrossText(name, current, newer, vw);
  if (!text) return;
  state->announce(*text, Announcement{*text, 60, std::nullopt, " @ " + velk::formatValue(velk::Value(vw), ".2f")});
}

void ITicker::levelCrossAlerts(double current, double newer) {
  for (const auto& [duration, breacher] : levels) {
    if (!breacher.enabled) continue;
    for (const auto& level : breacher.levels) {
      auto text = levelCrossText(name, current, newer, breacher, level);
      if (text) state->announce(*text, Announcement{*text, 60, std::nullopt, std::nullopt});
    }
  }
}

void ITicker::trendUpAlert() {
  const std::string& local = contract().localSymbol;
  if (local.empty()) return;
  // Once prevDirUp is true the method ends here, so the message is given once unless something
  // else resets the field.
  if (prevDirUp && *prevDirUp) return;
  if (ema[60] - ema[120] > 0.05) {
    prevDirUp = true;
    state->announce("UP", Announcement{"UP " + local, 10, std::nullopt, std::nullopt});
  }
}

void ITicker::deltaStepLog() {
  const auto& greeks = ticker->modelGreeks;
  if (!greeks) return;
  double curDelta = std::fabs(greeks->delta.value_or(0.0));
  // An alertDelta of 0 means not armed yet; the first call sets it 0.05 above the present size of
  // delta. From 0.30 it becomes 0.35, and a later 0.36 logs a 3 % rise over 0.35 and moves the
  // mark to 0.41. This method only raises the mark, so a falling delta stays quiet.
  if (alertDelta != 0) {
    double nextDeltaAlert = curDelta + 0.05;
    if (curDelta >= alertDelta) {
      velk::log::info("[{} :: {} :: {:>5}] {:.0f} % from {:>4.02f} -> {:>4.02f} (next: {:>4.02f})",
                      contract().localSymbol, name, "DELTA", 100 * (curDelta - alertDelta) / alertDelta, alertDelta,
                      curDelta, nextDeltaAlert);
      alertDelta = nextDeltaAlert;
    }
    return;
  }
  alertDelta = curDelta + 0.05;
}

void ITicker::longAverageStepLog(double baseline) {
  static constexpr int64_t kWindows[] = {1800};
  static constexpr double kRatios[] = {0.1};
  double prevRef = 0.0;
  for (int64_t w : kWindows) {
    double startval = ema[w];
    if (startval == prevRef) continue;
    for (double r : kRatios) {
      // An entry holds a reference price and the next mark. With baseline and long average both at
      // 2.00 the first call stores (2.00, 2.20). A later baseline of 2.30 with the average at 2.10
      // passes the mark, stores (2.10, 2.53) and logs a rise of 15 % from 2.00.
      auto& entry = alerts[w][r];
      if (entry) {
        auto [prev, found] = *entry;
        if (std::fabs(baseline) > std::fabs(found)) {
          double nextalert = round(baseline * (1 + r), 2);
          entry = std::make_pair(startval, nextalert);
          // Keeps small, zero and negative references out of the percentage, which divides by
          // prev.
          if (prev > 0.5) {
            const std::string& local = contract().localSymbol;
            velk::log::info("[{} :: {:>5}] {:>5,.0f}% from {:>6.02f}  -> {:>6.02f}  (next: {:>6.02f})",
                            local.empty() ? name : local, w, 100 * (baseline - prev) / prev, prev, baseline,
                            nextalert);
          }
        }
      } else {
        entry = std::make_pair(baseline, round(startval * (1 + r), 2));
      }
    }
    prevRef = startval;
  }
}

}  // namespace app
