// Delta and gamma exposure of one option expiration.
#include "cmds/indicators/exposure.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>

#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "cmds/indicators/expiration.h"
#include "cmds/indicators/open_interest.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/loop.h"
#include "velk/workers.h"

namespace cmds {

using velk::Value;

namespace {

// The strike part of an option's quote key, in thousandths, at least eight
// characters with leading zeros, at the end of `key`.
void appendStrikeDigits(std::string& key, double strike) {
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, velk::pyRoundInt(strike * 1000)).ptr;
  const size_t len = static_cast<size_t>(end - buf);
  if (len < 8) key.append(8 - len, '0');
  key.append(buf, len);
}

}  // namespace

std::string optionQuoteKey(const std::string& symbol, const std::string& expiration, char right, double strike) {
  std::string key = symbol + expiration + right;
  appendStrikeDigits(key, strike);
  return key;
}

std::optional<double> liveGreek(const app::QuoteState& quotes, std::string_view key, Greek greek) {
  auto it = quotes.find(key);
  if (it == quotes.end() || !it->second || !it->second->ticker) return std::nullopt;
  const auto& g = it->second->ticker->modelGreeks;
  if (!g) return std::nullopt;
  return greek == Greek::Delta ? g->delta : g->gamma;
}

namespace {

struct GreekRules {
  const char* name;        // "dex" / "gex"
  const char* greekKey;    // record key of the greeks
  int greekPlaces;
  double (*estimateCall)(double strike);
  double (*estimatePut)(double strike);
};

const GreekRules& rules(Greek g) {
  static const GreekRules delta{"dex", "delta", 4, [](double k) { return k >= 300 ? 0.5 : 0.3; },
                                [](double k) { return k <= 300 ? -0.5 : -0.3; }};
  static const GreekRules gamma{"gex", "gamma", 6, [](double) { return 0.01; }, [](double) { return 0.01; }};
  return g == Greek::Delta ? delta : gamma;
}

}  // namespace

namespace {

// The quote keys of one expiration's options: root, date and right stay;
// only the strike digits change.
class OptionKeys {
 public:
  OptionKeys(const std::string& symbol, const std::string& expiration)
      : call_(symbol + expiration + 'C'), put_(symbol + expiration + 'P'), prefix_(call_.size()) {}
  void at(double strike) {
    call_.resize(prefix_);
    appendStrikeDigits(call_, strike);
    put_.resize(prefix_);
    put_.append(call_, prefix_);
  }
  const std::string& call() const { return call_; }
  const std::string& put() const { return put_; }

 private:
  std::string call_, put_;
  size_t prefix_;
};

}  // namespace

ExposureTotals exposureOf(Greek greek, const OpenInterestBook& book, const std::vector<StrikeGreeks>& greeks,
                          double spot, bool money) {
  const GreekRules& r = rules(greek);
  ExposureTotals out;
  const auto& calls = book.calls;
  const auto& puts = book.puts;
  const auto& strikes = book.strikes;
  out.callOI = book.callOI;
  out.putOI = book.putOI;
  out.strikes = strikes.size();

  // Each side's strikes are an ascending subset of `strikes`: one cursor each.
  size_t ci = 0, pi = 0;
  out.rows.reserve(strikes.size());
  for (size_t i = 0; i < strikes.size(); ++i) {
    const double k = strikes[i];
    const int64_t cOI = ci < calls.size() && calls[ci].first == k ? calls[ci++].second : 0;
    const int64_t pOI = pi < puts.size() && puts[pi].first == k ? puts[pi++].second : 0;
    std::optional<double> cg = greeks[i].call;
    std::optional<double> pg = greeks[i].put;
    if (!cg || !pg) {
      if (money) {
        if (!cg) cg = r.estimateCall(k);
        if (!pg) pg = r.estimatePut(k);
      } else {
        out.missing.emplace_back(k, !cg ? "call" : "put");
        continue;  // the run ends in the missing-greeks answer
      }
    }
    double callPart = *cg * static_cast<double>(cOI) * 100 * spot;
    double putPart = *pg * static_cast<double>(pOI) * 100 * spot;
    if (greek == Greek::Gamma) {
      callPart = callPart * spot * 0.01;
      putPart = putPart * spot * 0.01;
    }
    const double strikeExposure = greek == Greek::Gamma ? callPart - putPart : callPart + putPart;
    out.total += strikeExposure;
    out.byCall += callPart;
    out.byPut += putPart;
    if (cOI > 0 || pOI > 0)
      out.rows.push_back({k, cOI, pOI, velk::pyRound(*cg, r.greekPlaces), velk::pyRound(*pg, r.greekPlaces),
                          velk::pyRound(strikeExposure, 0)});
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const StrikeExposure& a, const StrikeExposure& b) {
    return std::fabs(a.exposure) > std::fabs(b.exposure);
  });
  return out;
}

ExposureTotals exposure(Greek greek, const app::OpenInterest& oi, const std::string& symbol,
                        const std::string& expiration, double spot, bool money, const GreekLookup& lookup) {
  const OpenInterestBook book = splitOpenInterest(oi);
  std::vector<StrikeGreeks> greeks;
  greeks.reserve(book.strikes.size());
  OptionKeys keys(symbol, expiration);
  for (double k : book.strikes) {
    keys.at(k);
    greeks.push_back({lookup(keys.call()), lookup(keys.put())});
  }
  return exposureOf(greek, book, greeks, spot, money);
}

std::string missingGreeksText(const std::vector<std::pair<double, std::string>>& missing) {
  std::string out = "[";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i) out += ", ";
    out += "(" + velk::floatRepr(missing[i].first) + ", '" + missing[i].second + "')";
  }
  return out + "]";
}

namespace {

// The greeks are looked up for a quarter of a millisecond a turn of the
// loop, the clock read every 128 strikes. A fixed 4096 strikes a turn took
// 3 ms on a slower build, and eight requests at once each took a turn ahead
// of every step of a /health answer: 150-200 ms until it was answered.
constexpr size_t kGreekClockEvery = 128;
constexpr auto kGreekTurn = std::chrono::microseconds(250);

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

velk::Value errorValue(std::string message) {
  velk::Map m;
  m.set(Value("error"), Value(std::move(message)));
  return Value(std::move(m));
}

std::optional<double> present(const std::optional<double>& v) {
  return v && *v != 0 ? v : std::nullopt;
}

}  // namespace

velk::Awaitable<velk::Value> runExposure(Greek greek, app::DEREVerizadUvo* session, std::string symbolWord,
                                         std::string expirationWord, velk::List method) {
  const GreekRules& r = rules(greek);
  const std::string tag = std::string("[") + r.name + "]";
  const std::string symbol = upper(symbolWord);
  bool money = false;
  for (const Value& w : method)
    if (upper(w.asText()).find("MONEY") != std::string::npos) money = true;
  const std::string expiration = indicatorExpiration(expirationWord);
  const std::string tradierExp = serviceExpiration(expiration);
  velk::log::info(tag + " Symbol: {}, Expiration: {} (Tradier: {})", symbol, expiration, tradierExp);

  double spot = 0;
  auto found = session->quoteState.find(symbol);
  if (found != session->quoteState.end() && found->second && found->second->ticker) {
    const tws::Ticker& t = *found->second->ticker;
    if (auto v = present(t.last))
      spot = *v;
    else if (auto b = present(t.bid))
      spot = *b;
    else if (auto a = present(t.ask))
      spot = *a;
  }
  // Without a price every exposure would read 0, which looks like an answer.
  if (spot == 0) co_return errorValue("No live price for " + symbol + ". Add with 'add " + symbol + "' first.");
  velk::log::info(tag + " Spot price: ${}", spot);

  auto fetching = fetchOpenInterest(symbol, tradierExp);
  const FetchedOpenInterest fetched = co_await std::move(fetching);
  if (fetched.refused) co_return errorValue(*fetched.refused);
  const std::shared_ptr<const app::OpenInterest> oi = fetched.oi;

  // The book and the sums run on a worker over a long chain; the live greeks
  // are the loop's, read a slice of strikes per turn.
  auto booking = velk::runOnWorkerWhenLarge(
      oi->size(), [oi] { return std::make_shared<const OpenInterestBook>(splitOpenInterest(*oi)); }, kWorkerStrikes);
  const std::shared_ptr<const OpenInterestBook> book = co_await std::move(booking);
  std::vector<StrikeGreeks> greeks;
  greeks.reserve(book->strikes.size());
  OptionKeys keys(symbol, expiration);
  auto turnStart = std::chrono::steady_clock::now();
  for (double k : book->strikes) {
    if (!greeks.empty() && greeks.size() % kGreekClockEvery == 0 &&
        std::chrono::steady_clock::now() - turnStart >= kGreekTurn) {
      co_await velk::yieldNow();
      turnStart = std::chrono::steady_clock::now();
    }
    keys.at(k);
    greeks.push_back({liveGreek(session->quoteState, keys.call(), greek), liveGreek(session->quoteState, keys.put(), greek)});
  }
  auto summing = velk::runOnWorkerWhenLarge(
      oi->size(),
      [greek, book, greeks = std::move(greeks), spot, money] { return exposureOf(greek, *book, greeks, spot, money); },
      kWorkerStrikes);
  ExposureTotals t = co_await std::move(summing);
  velk::log::info(tag + " Strikes: {}, Call OI: {:,}, Put OI: {:,}", static_cast<int64_t>(t.strikes), t.callOI,
                  t.putOI);
  if (!t.missing.empty()) {
    // The whole message is written on the worker and moved from there on:
    // eight of them (9 MB each) once copied together on the loop held it
    // some 60 ms. A cut run does not wait for the job.
    const size_t missingCount = t.missing.size();
    auto listing = velk::runOnWorkerWhenLarge(
        missingCount,
        [missing = std::move(t.missing)] {
          return "Missing IBKR Greeks data for " + std::to_string(missing.size()) +
                 " contracts. Use 'money' parameter for estimation. Full list: " + missingGreeksText(missing);
        },
        kWorkerStrikes);
    std::string message = co_await std::move(listing);
    co_return errorValue(std::move(message));
  }

  const std::string name = r.name;
  const std::string totalName = greek == Greek::Delta ? "DEX" : "GEX";
  velk::log::info(tag + " Total " + totalName + ": {:,.0f} (Call: {:,.0f}, Put: {:,.0f})", t.total, t.byCall,
                  t.byPut);
  velk::List perStrike;
  for (size_t i = 0; i < t.rows.size() && i < 20; ++i) {
    const StrikeExposure& s = t.rows[i];
    velk::Map m;
    m.set(Value("strike"), Value(s.strike));
    m.set(Value("call_oi"), Value(s.callOI));
    m.set(Value("put_oi"), Value(s.putOI));
    m.set(Value(std::string("call_") + r.greekKey), Value(s.callGreek));
    m.set(Value(std::string("put_") + r.greekKey), Value(s.putGreek));
    m.set(Value(name), Value(s.exposure));
    perStrike.push_back(Value(std::move(m)));
  }
  velk::Map result;
  result.set(Value("symbol"), Value(symbol));
  result.set(Value("expiration"), Value(expiration));
  result.set(Value("tradier_expiration"), Value(tradierExp));
  result.set(Value(name), Value(velk::pyRound(t.total, 0)));
  result.set(Value(name + "_by_call"), Value(velk::pyRound(t.byCall, 0)));
  result.set(Value(name + "_by_put"), Value(velk::pyRound(t.byPut, 0)));
  result.set(Value("total_call_oi"), Value(t.callOI));
  result.set(Value("total_put_oi"), Value(t.putOI));
  result.set(Value("num_strikes"), Value(static_cast<int64_t>(t.strikes)));
  result.set(Value(name + "_per_strike"), Value(std::move(perStrike)));
  co_return Value(std::move(result));
}

}  // namespace cmds
