// One live quote with its analytics: a short price history, time-weighted
// averages of the price, greeks and rates, per-window ATR, RSI, nine-counts
// and bars, bag-to-leg links, level watchers, quote flow and alert state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/quotes/levels.h"
#include "app/quotes/quoteflow.h"
#include "app/quotes/tinyalgo.h"
#include "app/quotes/twema.h"
#include "tws/objects.h"

namespace app {

// What a spoken announcement asks of the speech service.
struct Announcement {
  std::string say;
  int suppress = 0;
  std::optional<double> deadline;  // wall-clock seconds
  std::optional<std::string> aux;
};

// What a live quote needs of the session that owns it.
class QuoteHost {
 public:
  virtual ~QuoteHost() = default;
  virtual std::string nameForContract(const tws::Contract& contract) = 0;
  // Starts the announcement as a background task named `task`; returns at once.
  virtual void announce(const std::string& task, Announcement what) = 0;
  // Wall-clock seconds since the epoch.
  virtual double now() const;
  // A warning that may repeat often; the host throttles repeats.
  virtual void warnThrottled(const std::string& message);
};

// A value is set when it is present and not zero (NaN counts as set).
inline bool isSet(const std::optional<double>& v) { return v && *v != 0; }

// (percent, amount) of the current price from a reference price.
using PercentAmount = std::pair<std::optional<double>, std::optional<double>>;

class ITicker {
 public:
  ITicker(std::shared_ptr<tws::Ticker> ticker, QuoteHost& state);

  QuoteSizes quote() const;
  std::optional<double> current() const { return quote().current(); }
  double vwap() const;
  double age() const;
  PercentAmount percentAmtFrom(std::optional<double> base) const;
  PercentAmount percentAmtFromHigh() const { return percentAmtFrom(ticker->high); }
  PercentAmount percentAmtFromLow() const { return percentAmtFrom(ticker->low); }
  PercentAmount percentAmtFromOpen() const { return percentAmtFrom(ticker->open); }
  PercentAmount percentAmtFromClose() const { return percentAmtFrom(ticker->close); }
  PercentAmount percentAmtFromVWAP() const;
  void updateGreeks();
  void processTickerUpdate();

  // Read-through to the broker ticker.
  const tws::Contract& contract() const { return *ticker->contract; }
  bool isKind(tws::ContractKind k) const { return ticker->contract && ticker->contract->kind == k; }

  // Level watchers by bar size, kept in the order they were first added.
  void setLevels(int64_t duration, LevelBreacher breacher);

  std::shared_ptr<tws::Ticker> ticker;
  QuoteHost* state;
  std::string name = "UNDEFINED";
  Ring<double> history{240};
  TWEMA ema, emaIV, emaDelta, emaVega, emaTradeRate, emaVolumeRate;
  std::map<int64_t, ATRLive> atrs;
  std::map<int64_t, RSILive> rsis;
  std::map<int64_t, NineTurn> nines;
  std::map<int64_t, BarAggregator> bars;
  std::vector<std::pair<int64_t, ITicker*>> legs;  // (signed ratio, leg quote or none)
  std::set<ITicker*> bags;
  double width = 0;
  std::map<int64_t, std::map<double, std::optional<std::pair<double, double>>>> alerts;
  double alertDelta = 0.0;
  double alertIV = 0.0;
  std::vector<std::pair<int64_t, LevelBreacher>> levels;
  std::optional<bool> prevDirUp;
  QuoteFlow quoteflow;
  double created;
  // Unique per quote made in this process (a freed quote's address can be
  // handed to the next one; its serial never is).
  uint64_t serial;

 private:
  void rapidMoveAlert(double current);
  void vwapCrossAlert(double current, double newer, double vw);
  void levelCrossAlerts(double current, double newer);
  void trendUpAlert();
  void deltaStepLog();
  void longAverageStepLog(double baseline);

  DecayWeights decay_;  // one elapsed time's weights, shared by the six averages
  bool warnedNoTimestamp_ = false;
};

// The texts of the spoken alerts, from the values the checks read; none when
// the check does not fire.
std::optional<std::string> rapidMoveText(const std::string& symbol, double current, double e60, double e300,
                                         std::optional<double> currentPrice, std::optional<double> low,
                                         std::optional<double> high, double atr300);
std::optional<std::string> vwapCrossText(const std::string& name, double current, double newer, double vw);
std::optional<std::string> levelCrossText(const std::string& name, double current, double newer,
                                          const LevelBreacher& breacher, const LevelLevels& level);

// Option computation arithmetic as the broker library defines it.
tws::OptionComputation scaleGreeks(const tws::OptionComputation& g, double by);
tws::OptionComputation addGreeks(const tws::OptionComputation& a, const tws::OptionComputation& b);

}  // namespace app
