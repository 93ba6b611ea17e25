// Delta and gamma exposure of one option expiration.
#include "cmds/indicators/exposure.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "cmds/indicators/expiration.h"
#include "cmds/indicators/open_interest.h"
#include "velk/log.h"
#include "velk/pytext.h"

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

ExposureTotals exposure(Greek greek, const app::OpenInterest& oi, const std::string& symbol,
                        const std::string& expiration, double spot, bool money, const GreekLookup& lookup) {
  const GreekRules& r = rules(greek);
  ExposureTotals out;
  const OpenInterestBook book = splitOpenInterest(oi);
  const auto& calls = book.calls;
  const auto& puts = book.puts;
  const auto& strikes = book.strikes;
  out.callOI = book.callOI;
  out.putOI = book.putOI;
  out.strikes = strikes.size();

  // Each side's strikes are an ascending subset of `strikes`: one cursor each.
  size_t ci = 0, pi = 0;
  // The two keys keep their root, date and right; only the strike digits change.
  std::string callKey = symbol + expiration + 'C', putKey = symbol + expiration + 'P';
  const size_t prefix = callKey.size();
  out.rows.reserve(strikes.size());
  for (double k : strikes) {
    const int64_t cOI = ci < calls.size() && calls[ci].first == k ? calls[ci++].second : 0;
    const int64_t pOI = pi < puts.size() && puts[pi].first == k ? puts[pi++].second : 0;
    callKey.resize(prefix);
    appendStrikeDigits(callKey, k);
    putKey.resize(prefix);
    putKey.append(callKey, prefix);
    std::optional<double> cg = lookup(callKey);
    std::optional<double> pg = lookup(putKey);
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

std::string missingGreeksText(const std::vector<std::pair<double, std::string>>& missing) {
  std::string out = "[";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i) out += ", ";
    out += "(" + velk::floatRepr(missing[i].first) + ", '" + missing[i].second + "')";
  }
  return out + "]";
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

velk::Value errorValue(const std::string& message) {
  velk::Map m;
  m.set(Value("error"), Value(message));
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

  const GreekLookup lookup = [session, greek](std::string_view key) { return liveGreek(session->quoteState, key, greek); };
  const ExposureTotals t = exposure(greek, *oi, symbol, expiration, spot, money, lookup);
  velk::log::info(tag + " Strikes: {}, Call OI: {:,}, Put OI: {:,}", static_cast<int64_t>(t.strikes), t.callOI,
                  t.putOI);
  if (!t.missing.empty())
    co_return errorValue("Missing IBKR Greeks data for " + std::to_string(t.missing.size()) +
                         " contracts. Use 'money' parameter for estimation. Full list: " +
                         missingGreeksText(t.missing));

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
