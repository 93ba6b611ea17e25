// Command: advice
//
// Category: Utilities
#include "cmds/utilities/advice.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "orvalis/lookup_key.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/pytext.h"

namespace cmds {

namespace advice {

namespace {

[[noreturn]] void divisionByZero() { throw velk::ValueTypeError("ZeroDivisionError", "float division by zero"); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

double vwapDistance(double price, double vwap) {
  if (vwap == 0) divisionByZero();
  return (price - vwap) / vwap;
}

CurveSignals curveSignals(const std::vector<double>& emas) {
  if (emas.empty()) throw velk::ValueError("no moving averages to score");
  const double blended = (median(emas) + mean(emas)) / 2;
  const double first = emas.front();
  const double last = emas.back();
  CurveSignals s;
  s.butt = blended <= first && blended <= last;
  s.buttscore = velk::pyRound(((first - blended) + (last - blended)) / 2, 2);
  s.crown = blended >= first && blended >= last;
  s.crownscore = velk::pyRound(((blended - first) + (blended - last)) / 2, 2);
  return s;
}

double emaCheck(const app::ITicker& ticker, int64_t fast, int64_t slow) {
  const double f = ticker.ema[fast];
  const double s = ticker.ema[slow];
  if (s == 0) divisionByZero();
  return velk::pyRound(100 * (f - s) / s, 2);
}

velk::Value tickerScores(const app::ITicker& ticker) {
  const double medium = emaCheck(ticker, 120, 300);
  const double longer = emaCheck(ticker, 300, 1800);
  const std::optional<double> current = ticker.current();
  const double vwap = ticker.vwap();
  velk::Value vwapScore;
  if (current && *current != 0) vwapScore = velk::Value(vwapDistance(*current, vwap));

  const std::vector<int64_t>& spans = ticker.ema.durations();
  std::vector<double> emas;
  for (size_t i = 1; i + 1 < spans.size(); ++i) emas.push_back(ticker.ema[spans[i]]);
  const CurveSignals signals = curveSignals(emas);

  velk::Map m;
  m.set(velk::Value("vwap"), vwapScore);
  m.set(velk::Value("medium"), velk::Value(medium));
  m.set(velk::Value("long"), velk::Value(longer));
  m.set(velk::Value("butt"), velk::Value(signals.butt));
  m.set(velk::Value("crown"), velk::Value(signals.crown));
  m.set(velk::Value("buttscore"), velk::Value(signals.buttscore));
  m.set(velk::Value("crownscore"), velk::Value(signals.crownscore));
  m.set(velk::Value("quoteflow"), velk::Value(ticker.quoteflow.analyze()));
  return velk::Value(std::move(m));
}

}  // namespace advice

namespace {

// A missing live quote is a KeyError, as a lookup of the quote state is,
// that says what advice lacks rather than only the name it looked for.
velk::KeyError noLiveQuote(const std::string& name) {
  return velk::KeyError("advice needs the live quote of " + name + ", and the service holds none");
}

// The live quote of a key.
app::ITicker& liveQuote(app::DEREVerizadUvo& s, const app::LookupKey& key) {
  auto it = s.quoteState.find(key);
  if (it == s.quoteState.end() || !it->second) throw noLiveQuote(orvalis::lookupKeyText(key));
  return *it->second;
}

app::ITicker& liveQuote(app::DEREVerizadUvo& s, const tws::Contract& c) {
  const app::LookupKey* key = app::lookupKey(c);
  if (!key) throw noLiveQuote(c.symbol);
  return liveQuote(s, *key);
}

// The contracts a straddle run handed back; none when it gave back nothing
// that holds contracts.
std::optional<std::vector<tws::Contract>> contractsOf(const velk::Value& v) {
  const velk::List* items = nullptr;
  if (v.kind() == velk::Value::Kind::List) items = &v.asList();
  if (v.kind() == velk::Value::Kind::Tuple) items = &v.asTuple().items;
  if (!items) return std::nullopt;
  std::vector<tws::Contract> out;
  for (const velk::Value& item : *items)
    if (const tws::Contract* c = item.objectAs<tws::Contract>()) out.push_back(*c);
  return out;
}

velk::Value errorResult(const std::string& text) {
  velk::log::error("{}", text);
  return velk::Value(velk::Map{{velk::Value("error"), velk::Value(text)}});
}

}  // namespace

std::vector<velk::DArg> IOpAdviceMode::argmap() const {
  return {velk::DArg("*symbols", {.desc = "Run stats for specific symbol(s) plus default futures"})};
}

velk::Awaitable<velk::Value> IOpAdviceMode::run() {
  velk::RunResult straddle = co_await runoplive("straddle", "SPX");
  app::DEREVerizadUvo& s = session();
  if (!straddle.ran())
    co_return errorResult("advice needs the SPX straddle legs, but straddle SPX did not run" +
                          (straddle.message.empty() ? std::string() : ": " + straddle.message));
  const std::optional<std::vector<tws::Contract>> added = contractsOf(straddle.value);
  if (!added)
    co_return errorResult("advice needs the SPX straddle legs, but straddle SPX gave back " +
                          straddle.value.repr() + " in place of its contracts");

  std::vector<app::ITicker*> legs;
  for (const tws::Contract& c : *added)
    if (c.kind == tws::ContractKind::Option) legs.push_back(&liveQuote(s, c));

  double callDistance = 0, putDistance = 0;
  try {
    for (app::ITicker* leg : legs) {
      const std::string& right = leg->contract().right;
      if (right != "C" && right != "P") continue;
      if (!leg->ticker->bid) throw velk::ValueError("leg without a bid");
      (right == "C" ? callDistance : putDistance) = advice::vwapDistance(*leg->ticker->bid, leg->vwap());
    }
    velk::log::info("SPX Call VWAP: {:,.2f} %", callDistance * 100);
    velk::log::info("SPX Put VWAP: {:,.2f} %", putDistance * 100);
  } catch (const std::exception&) {
    velk::log::warning("SPX Strikes VWAP not populated yet... try again soon.");
  }

  app::ITicker& vix = liveQuote(s, app::LookupKey(std::string("VIX")));
  if (!vix.ticker->last) throw velk::ValueTypeError("TypeError", "VIX has no last price yet");
  const double vixDistance = advice::vwapDistance(*vix.ticker->last, vix.vwap());
  velk::log::info("VIX vwap: {:,.2f} %", vixDistance * 100);

  std::vector<tws::Contract> futures = {app::contractForName("/RTY"), app::contractForName("/ES"),
                                        app::contractForName("/NQ")};
  std::vector<tws::Contract> qualified = co_await s.qualify(std::move(futures));
  if (qualified.size() != 3)
    throw velk::ValueError("Expected 3 qualified futures, got " + std::to_string(qualified.size()));

  // The quote state is read only after the last wait.
  std::vector<const app::LookupKey*> keys;
  for (const tws::Contract& c : qualified) {
    const app::LookupKey* key = app::lookupKey(c);
    if (!key) throw noLiveQuote(c.symbol);
    keys.push_back(key);
  }
  velk::Map stats;
  for (size_t i = 0; i < qualified.size(); ++i)
    stats.set(velk::Value(qualified[i].localSymbol), advice::tickerScores(liveQuote(s, *keys[i])));

  velk::Value result(std::move(stats));
  velk::log::info("Result: {}", velk::pformat(result));
  co_return result;
}

}  // namespace cmds
