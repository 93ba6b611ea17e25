// Command: maxpain
//
// Category: Technical Indicators
#include "cmds/indicators/maxpain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "cmds/indicators/expiration.h"
#include "cmds/indicators/open_interest.h"
#include "velk/log.h"
#include "velk/workers.h"

namespace cmds {

using velk::Value;

namespace {

// A strike's loss as the plain walk adds it: each side's terms one by one in
// ascending strike order.
StrikeLoss plainLoss(const OpenInterestBook& book, double k) {
  double callLoss = 0, putLoss = 0;
  for (const auto& [s, n] : book.calls) {
    if (!(s < k)) break;
    callLoss += static_cast<double>(n) * (k - s) * 100;
  }
  auto above = std::upper_bound(book.puts.begin(), book.puts.end(), k,
                                [](double v, const std::pair<double, int64_t>& e) { return v < e.first; });
  for (; above != book.puts.end(); ++above)
    putLoss += static_cast<double>(above->second) * (above->first - k) * 100;
  return {k, callLoss, putLoss, callLoss + putLoss};
}

// Past this many strikes near the least loss (a flat stretch of strikes
// without open interest) the nearest ones are walked and the rest keep their
// running sums.
constexpr size_t kMostWalked = 256;

}  // namespace

MaxPain maxPain(const app::OpenInterest& oi) {
  MaxPain out;
  const OpenInterestBook book = splitOpenInterest(oi);
  const auto& calls = book.calls;
  const auto& puts = book.puts;
  const auto& strikes = book.strikes;
  out.callOI = book.callOI;
  out.putOI = book.putOI;
  const size_t n = strikes.size();

  // A strike's call loss is 100 (k * C - S) over the calls below it (C their
  // contracts, S their contracts times strikes), its put loss the same over
  // the puts above it: running sums give every strike in one pass each way.
  // The plain walk rounds each term and each addition, so its figures differ
  // from these in the last places; `slack` bounds that difference, generously,
  // from the sums of the terms' sizes.
  using Wide = long double;
  const Wide steps = static_cast<Wide>(n + 8);
  const Wide unit = steps * (Wide(std::numeric_limits<double>::epsilon()) + std::numeric_limits<Wide>::epsilon()) * 4;
  std::vector<Wide> approx(n), slack(n);
  {
    Wide c = 0, cs = 0, size = 0;  // contracts, contracts x strike, sizes of both
    size_t ci = 0;
    for (size_t j = 0; j < n; ++j) {
      const Wide k = strikes[j];
      for (; ci < calls.size() && calls[ci].first < strikes[j]; ++ci) {
        const Wide m = static_cast<Wide>(calls[ci].second), s = calls[ci].first;
        c += m;
        cs += m * s;
        size += std::fabs(m) * std::fabs(s) + std::fabs(m);
      }
      out.curve.push_back({strikes[j], static_cast<double>((k * c - cs) * 100), 0, 0});
      approx[j] = (k * c - cs) * 100;
      slack[j] = size * (std::fabs(k) + 1) * 100;
    }
    Wide p = 0, ps = 0;
    size = 0;
    size_t pi = puts.size();
    for (size_t j = n; j-- > 0;) {
      const Wide k = strikes[j];
      for (; pi > 0 && puts[pi - 1].first > strikes[j]; --pi) {
        const Wide m = static_cast<Wide>(puts[pi - 1].second), s = puts[pi - 1].first;
        p += m;
        ps += m * s;
        size += std::fabs(m) * std::fabs(s) + std::fabs(m);
      }
      const Wide putLoss = (ps - k * p) * 100;
      StrikeLoss& row = out.curve[j];
      row.put_loss = static_cast<double>(putLoss);
      row.total_loss = row.call_loss + row.put_loss;
      approx[j] += putLoss;
      slack[j] = (slack[j] + size * (std::fabs(k) + 1) * 100) * unit;
    }
  }

  // The strikes that may be among the five of least loss as the plain walk
  // adds them: those whose lowest possible figure is no more than the fifth
  // smallest highest possible one. They are walked plainly, and ranked.
  std::vector<size_t> near;
  if (n > 0) {
    std::vector<Wide> highest(n);
    for (size_t j = 0; j < n; ++j) highest[j] = approx[j] + slack[j];
    const size_t fifth = std::min<size_t>(5, n) - 1;
    std::nth_element(highest.begin(), highest.begin() + static_cast<std::ptrdiff_t>(fifth), highest.end());
    const Wide bound = highest[fifth];
    for (size_t j = 0; j < n; ++j) {
      const Wide lowest = approx[j] - slack[j];
      if (!(lowest > bound)) near.push_back(j);  // a figure that is no number is walked too
    }
    if (near.size() > kMostWalked) {
      std::stable_sort(near.begin(), near.end(), [&](size_t a, size_t b) { return approx[a] < approx[b]; });
      near.resize(kMostWalked);
      std::sort(near.begin(), near.end());
    }
  }
  for (size_t j : near) out.curve[j] = plainLoss(book, strikes[j]);

  // Ranked as a stable sort of the whole curve ranks them: by loss, then strike.
  std::vector<size_t> ranked = near;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [&](size_t a, size_t b) { return out.curve[a].total_loss < out.curve[b].total_loss; });
  if (ranked.size() > 5) ranked.resize(5);
  for (size_t j : ranked) out.least.push_back(out.curve[j]);

  double least = std::numeric_limits<double>::infinity();
  for (size_t j : near) {
    if (out.curve[j].total_loss < least) {
      least = out.curve[j].total_loss;
      out.strike = out.curve[j].strike;
    }
  }
  out.minLoss = least;
  return out;
}

std::vector<velk::DArg> IOpMaxPain::argmap() const { return {velk::DArg("*args")}; }

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

velk::Map errorMap(const std::string& message) {
  velk::Map m;
  m.set(Value("error"), Value(message));
  return m;
}

}  // namespace

// Open interest of one expiration from the options-data service, the buyers'
// loss at every strike, and the strike where it is least.
velk::Awaitable<velk::Value> IOpMaxPain::run() {
  app::DEREVerizadUvo& s = session();
  const velk::List& args = get("args").asList();
  if (args.size() < 2) co_return Value(errorMap("Usage: maxpain <SYMBOL> <EXPIRATION> (e.g., maxpain NVDA 04-17)"));
  const std::string symbol = upper(args[0].asText());
  const std::string expiration = indicatorExpiration(args[1].asText());
  const std::string tradierExp = serviceExpiration(expiration);
  velk::log::info("[maxpain] Symbol: {}, Expiration: {} (Tradier: {})", symbol, expiration, tradierExp);

  tws::Contract contract = app::contractForName(symbol);
  auto qualifying = s.qualify({contract});
  std::vector<tws::Contract> got = co_await std::move(qualifying);
  if (got.size() != 1) throw std::runtime_error("Expected one qualified contract for " + symbol);
  Value underlying;
  if (got.front().isBag() || got.front().conId != 0) {
    if (const app::LookupKey* key = app::lookupKey(got.front())) {
      auto found = s.quoteState.find(*key);
      if (found != s.quoteState.end() && found->second->ticker->last && *found->second->ticker->last != 0)
        underlying = Value(*found->second->ticker->last);
    }
  }
  if (!underlying.isNone()) velk::log::info("[maxpain] Underlying price: ${:.2f}", underlying);

  const std::string serviceSymbol = !symbol.empty() && symbol[0] == '/' ? symbol.substr(1) : symbol;
  auto fetching = fetchOpenInterest(serviceSymbol, tradierExp);
  const FetchedOpenInterest fetched = co_await std::move(fetching);
  if (fetched.refused) co_return Value(errorMap(*fetched.refused));
  const std::shared_ptr<const app::OpenInterest> oi = fetched.oi;

  // Off the loop: the book and the sums take a while over a long chain.
  auto computing = velk::runOnWorkerWhenLarge(oi->size(), [oi] { return maxPain(*oi); }, kWorkerStrikes);
  const MaxPain mp = co_await std::move(computing);
  velk::log::info("[maxpain] Strikes: {} total, Call OI: {:,}, Put OI: {:,}", static_cast<int64_t>(mp.curve.size()),
                  mp.callOI, mp.putOI);
  velk::log::info("[maxpain] Max pain strike: ${:.2f} with min loss: ${:,.0f}", mp.strike, mp.minLoss);

  velk::List top;
  for (const auto& r : mp.least) {
    velk::Map row;
    row.set(Value("strike"), Value(r.strike));
    row.set(Value("call_loss"), Value(r.call_loss));
    row.set(Value("put_loss"), Value(r.put_loss));
    row.set(Value("total_loss"), Value(r.total_loss));
    top.push_back(Value(std::move(row)));
  }

  velk::Map result;
  result.set(Value("symbol"), Value(symbol));
  result.set(Value("expiration"), Value(expiration));
  result.set(Value("tradier_expiration"), Value(tradierExp));
  result.set(Value("underlying_price"), underlying);
  result.set(Value("max_pain_strike"), Value(mp.strike));
  result.set(Value("min_buyer_loss"), Value(mp.minLoss));
  result.set(Value("total_call_oi"), Value(mp.callOI));
  result.set(Value("total_put_oi"), Value(mp.putOI));
  result.set(Value("num_strikes"), Value(static_cast<int64_t>(mp.curve.size())));
  result.set(Value("top_strikes_by_loss"), Value(std::move(top)));
  co_return Value(std::move(result));
}

}  // namespace cmds
