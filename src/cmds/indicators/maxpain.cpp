// Command: maxpain
//
// Category: Technical Indicators
#include "cmds/indicators/maxpain.h"

#include <algorithm>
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

namespace cmds {

using velk::Value;

MaxPain maxPain(const app::OpenInterest& oi) {
  MaxPain out;
  const OpenInterestBook book = splitOpenInterest(oi);
  const auto& calls = book.calls;
  const auto& puts = book.puts;
  const auto& strikes = book.strikes;
  out.callOI = book.callOI;
  out.putOI = book.putOI;

  // A strike's call loss sums the calls below it, its put loss the puts above
  // it, each term by term in ascending strike order. Strikes are taken
  // kBlock at a time, each with sums of its own over the same sweep: every
  // strike adds the same terms in the same order as it would alone (a lane
  // a term does not reach adds +0, which leaves its sum as it was), and the
  // block's additions do not wait on one another.
  constexpr size_t kBlock = 8;
  out.curve.reserve(strikes.size());
  for (size_t b = 0; b < strikes.size(); b += kBlock) {
    const size_t m = std::min(kBlock, strikes.size() - b);
    double k[kBlock], callLoss[kBlock], putLoss[kBlock];
    for (size_t j = 0; j < kBlock; ++j) {
      k[j] = strikes[b + std::min(j, m - 1)];  // past the end: the last strike again, not kept
      callLoss[j] = 0;
      putLoss[j] = 0;
    }
    const double highest = k[kBlock - 1];
    for (const auto& [s, n] : calls) {
      if (!(s < highest)) break;
      const double contracts = static_cast<double>(n);
      for (size_t j = 0; j < kBlock; ++j) {
        const double term = contracts * (k[j] - s) * 100;
        callLoss[j] += s < k[j] ? term : 0.0;
      }
    }
    const double lowest = k[0];
    auto above = std::upper_bound(puts.begin(), puts.end(), lowest,
                                  [](double v, const std::pair<double, int64_t>& e) { return v < e.first; });
    for (; above != puts.end(); ++above) {
      const double s = above->first;
      const double contracts = static_cast<double>(above->second);
      for (size_t j = 0; j < kBlock; ++j) {
        const double term = contracts * (s - k[j]) * 100;
        putLoss[j] += s > k[j] ? term : 0.0;
      }
    }
    for (size_t j = 0; j < m; ++j) out.curve.push_back({k[j], callLoss[j], putLoss[j], callLoss[j] + putLoss[j]});
  }

  double least = std::numeric_limits<double>::infinity();
  for (const StrikeLoss& row : out.curve) {
    if (row.total_loss < least) {
      least = row.total_loss;
      out.strike = row.strike;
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

  const MaxPain mp = maxPain(*oi);
  velk::log::info("[maxpain] Strikes: {} total, Call OI: {:,}, Put OI: {:,}", static_cast<int64_t>(mp.curve.size()),
                  mp.callOI, mp.putOI);
  velk::log::info("[maxpain] Max pain strike: ${:.2f} with min loss: ${:,.0f}", mp.strike, mp.minLoss);

  std::vector<StrikeLoss> ranked = mp.curve;
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const StrikeLoss& a, const StrikeLoss& b) { return a.total_loss < b.total_loss; });
  if (ranked.size() > 5) ranked.resize(5);
  velk::List top;
  for (const auto& r : ranked) {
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
