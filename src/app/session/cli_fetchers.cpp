// Live-data fetchers: one reader per data field of one live quote, for the
// trigger checks and the buy command's inline calculations. Every choice of
// where a value comes from is made when the reader is made; a read is a fixed
// chain of lookups, with no logging and no search.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/value.hpp>

#include "app/session/cli.h"
#include "app/session/trigger_fetcher.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pyfloat.h"

namespace app {

namespace {


velk::Value opt(const std::optional<double>& v) { return v ? velk::Value(*v) : velk::Value(); }

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A feed value as the trigger engine compares it.
velk::Value fromJson(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return velk::Value();
    case boost::json::kind::bool_: return velk::Value(v.get_bool());
    case boost::json::kind::int64: return velk::Value(v.get_int64());
    case boost::json::kind::uint64: {
      const uint64_t u = v.get_uint64();
      if (u > static_cast<uint64_t>(INT64_MAX)) return velk::Value(static_cast<double>(u));
      return velk::Value(static_cast<int64_t>(u));
    }
    case boost::json::kind::double_: return velk::Value(v.get_double());
    case boost::json::kind::string: return velk::Value(std::string(v.get_string()));
    case boost::json::kind::array: {
      velk::List out;
      for (const auto& item : v.get_array()) out.push_back(fromJson(item));
      return velk::Value(std::move(out));
    }
    case boost::json::kind::object: {
      velk::Map out;
      for (const auto& [key, item] : v.get_object()) out.set(velk::Value(std::string(key)), fromJson(item));
      return velk::Value(std::move(out));
    }
  }
  return velk::Value();
}

[[noreturn]] void missingKey(int64_t timeframe) { throw velk::KeyError(std::to_string(timeframe)); }

// A per-span entry of an average: the read fails while the span has none.
template <class Reader>
Reader spanEntry(std::shared_ptr<ITicker> iticker, TWEMA ITicker::*average,
                 std::optional<double> (TWEMA::*entry)(int64_t) const, int64_t timeframe) {
  return [iticker, average, entry, timeframe](auto&&...) {
    std::optional<double> v = ((*iticker).*average.*entry)(timeframe);
    if (!v) missingKey(timeframe);
    return velk::Value(*v);
  };
}

// The averages a name's first part may choose.
TWEMA ITicker::*emaSource(const std::string& source) {
  static const std::unordered_map<std::string, TWEMA ITicker::*> sources = {
      {"price", &ITicker::ema},        {"p", &ITicker::ema},
      {"trade", &ITicker::emaTradeRate}, {"tr", &ITicker::emaTradeRate},
      {"volume", &ITicker::emaVolumeRate}, {"vol", &ITicker::emaVolumeRate},
      {"iv", &ITicker::emaIV},          {"delta", &ITicker::emaDelta},
      {"d", &ITicker::emaDelta},        {"vega", &ITicker::emaVega},
      {"v", &ITicker::emaVega},
  };
  auto found = sources.find(source);
  if (found != sources.end()) return found->second;
  velk::log::warning(
      "No EMA source provided, defaulting to 'price' (other choices: 'delta' or 'iv' or 'vega' or 'trade' or "
      "'volume')");
  return &ITicker::ema;
}

// A field of the broker's model greeks. Options and futures options have
// none until the broker's first model computation; every other quote holds
// the fixed record its live quote put in place.
template <class Reader>
Reader greek(std::shared_ptr<ITicker> iticker, std::optional<double> tws::OptionComputation::*field,
             const char* name) {
  return [iticker, field, name](auto&&...) {
    const auto& greeks = iticker->ticker->modelGreeks;
    if (!greeks)
      throw velk::ValueTypeError("AttributeError", std::string("'NoneType' object has no attribute '") + name + "'");
    return opt((*greeks).*field);
  };
}

// The EMA family: source, then sub-field, of one of the quote's averages.
template <class Reader>
Reader emaByField(std::shared_ptr<ITicker> iticker, const std::string& subtype, int64_t timeframe) {
  const size_t colon = subtype.find(':');
  TWEMA ITicker::*average = emaSource(subtype.substr(0, colon));
  const std::string sub = colon == std::string::npos ? std::string() : subtype.substr(colon + 1);

  if (sub == "ema") return [iticker, average, timeframe](auto&&...) { return velk::Value(((*iticker).*average)[timeframe]); };
  if (sub == "rms")
    return [iticker, average, timeframe](auto&&...) {
      for (const auto& [span, score] : ((*iticker).*average).rms())
        if (span == timeframe) return velk::Value(score);
      missingKey(timeframe);
    };
  if (sub == "ema:prev:log") return spanEntry<Reader>(iticker, average, &TWEMA::diffPrevLog, timeframe);
  if (sub == "ema:prev:score")
    return [iticker, average](auto&&...) { return velk::Value(((*iticker).*average).diffPrevLogScore); };
  if (sub == "ema:prev:score:ema") return spanEntry<Reader>(iticker, average, &TWEMA::diffPrevLogScoreEMA, timeframe);
  if (sub == "ema:vwap:log") return spanEntry<Reader>(iticker, average, &TWEMA::diffVWAPLog, timeframe);
  if (sub == "ema:vwap:score")
    return [iticker, average](auto&&...) { return velk::Value(((*iticker).*average).diffVWAPLogScore); };
  if (sub == "ema:vwap:score:ema") return spanEntry<Reader>(iticker, average, &TWEMA::diffVWAPLogScoreEMA, timeframe);
  throw velk::ValueError("Invalid EMA sub-fields requested? Full request was for: " + subtype);
}

// Readers are generic lambdas that ignore their arguments, so that one body
// serves the callers that pass none and the trigger engine that passes three,
// each through a single call.
template <class Reader>
std::optional<Reader> makeFetcher(DEREVerizadUvo& session, std::shared_ptr<ITicker> iticker, const std::string& field,
                                  int64_t timeframe) {
  // A bar-feed address keeps its case: the feed's keys are its own.
  if (field.find('.') != std::string::npos) {
    if (!session.quorreltask) session.quorrelStart();
    if (!session.quorrel) throw velk::AssertionError("No bar feed for the field " + field);
    return Reader([s = &session, field](auto&&...) {
      if (!s->quorrel) return velk::Value();
      const boost::json::value* found = s->quorrel->read(field);
      return found ? fromJson(*found) : velk::Value();
    });
  }

  const std::string name = lowered(field);
  if (name == "bid") return Reader([iticker](auto&&...) { return opt(iticker->quote().bid); });
  if (name == "ask") return Reader([iticker](auto&&...) { return opt(iticker->quote().ask); });
  if (name == "mid" || name == "midpoint" || name == "live") return Reader([iticker](auto&&...) { return opt(iticker->current()); });
  if (name == "last") return Reader([iticker](auto&&...) { return opt(iticker->ticker->last); });
  if (name == "high") return Reader([iticker](auto&&...) { return opt(iticker->ticker->high); });
  if (name == "low") return Reader([iticker](auto&&...) { return opt(iticker->ticker->low); });
  if (name == "open") return Reader([iticker](auto&&...) { return opt(iticker->ticker->open); });
  if (name == "close") return Reader([iticker](auto&&...) { return opt(iticker->ticker->close); });
  if (name == "atr") {
    auto window = iticker->atrs.find(timeframe);
    if (window == iticker->atrs.end()) return Reader([timeframe](auto&&...) -> velk::Value { missingKey(timeframe); });
    const ATRLive* atr = &window->second;
    return Reader([iticker, atr](auto&&...) { return velk::Value(atr->current()); });
  }
  if (name == "rsi") {
    auto window = iticker->rsis.find(timeframe);
    if (window == iticker->rsis.end()) return Reader([timeframe](auto&&...) -> velk::Value { missingKey(timeframe); });
    const RSILive* rsi = &window->second;
    return Reader([iticker, rsi](auto&&...) { return velk::Value(rsi->current()); });
  }
  if (name == "sym" || name == "symbol")
    return Reader([s = &session, iticker](auto&&...) { return velk::Value(s->nameForContract(iticker->contract())); });
  if (name == "half")
    return Reader([iticker](auto&&...) {
      const auto& high = iticker->ticker->high;
      const auto& low = iticker->ticker->low;
      if (!high || !low)
        throw velk::ValueTypeError("TypeError", std::string("unsupported operand type(s) for +: '") +
                                                    (high ? "float" : "NoneType") + "' and '" +
                                                    (low ? "float" : "NoneType") + "'");
      return velk::Value((*high + *low) / 2);
    });
  if (name == "vwap") return Reader([iticker](auto&&...) { return velk::Value(iticker->vwap()); });
  if (name == "cost" || name == "qty") {
    if (!iticker->ticker->contract) throw velk::AssertionError("The quote has no contract for its " + name);
    const tws::Contract& contract = *iticker->ticker->contract;
    const int conId = contract.conId;
    // The account's portfolio is looked up at each read: the broker client
    // replaces its portfolio maps when the connection is reset, and a reader
    // must never hold one that is gone.
    auto item = [s = &session, conId]() -> const tws::PortfolioItem& {
      const auto& portfolio = s->ib->wrapper.portfolio;
      auto account = portfolio.find(s->accountId);
      if (account == portfolio.end()) throw velk::KeyError(std::to_string(conId));
      auto found = account->second.find(conId);
      if (found == account->second.end()) throw velk::KeyError(std::to_string(conId));
      return found->second;
    };
    if (name == "qty") return Reader([item](auto&&...) { return velk::Value(item().position); });
    const double multiplier = contract.multiplier.empty() ? 1.0 : velk::pyFloat(contract.multiplier);
    return Reader([item, multiplier](auto&&...) {
      const tws::PortfolioItem& held = item();
      return velk::Value(held.averageCost / std::copysign(multiplier, held.position));
    });
  }
  if (name == "delta" || name == "d") return greek<Reader>(iticker, &tws::OptionComputation::delta, "delta");
  if (name == "theta" || name == "t") return greek<Reader>(iticker, &tws::OptionComputation::theta, "theta");
  if (name == "gamma" || name == "g") return greek<Reader>(iticker, &tws::OptionComputation::gamma, "gamma");
  if (name == "vega" || name == "v") return greek<Reader>(iticker, &tws::OptionComputation::vega, "vega");
  if (name == "iv") return greek<Reader>(iticker, &tws::OptionComputation::impliedVol, "impliedVol");
  if (name.find(':') != std::string::npos) return emaByField<Reader>(iticker, name, timeframe);

  velk::log::warning("Unexpected field requested? This won't work: {}", field);
  return std::nullopt;
}

}  // namespace

std::optional<std::function<velk::Value()>> DEREVerizadUvo::dataExtractorForTicker(std::shared_ptr<ITicker> iticker,
                                                                                   std::string field,
                                                                                   int64_t timeframe) {
  return makeFetcher<std::function<velk::Value()>>(*this, std::move(iticker), field, timeframe);
}

orvalis::DataFetcher triggerFetcher(DEREVerizadUvo& session, std::shared_ptr<ITicker> iticker, const std::string& field,
                                    int64_t timeframe) {
  auto fetcher = makeFetcher<orvalis::DataFetcher>(session, std::move(iticker), field, timeframe);
  return fetcher ? std::move(*fetcher) : orvalis::DataFetcher();
}

}  // namespace app
