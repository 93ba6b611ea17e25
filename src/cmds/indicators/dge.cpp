// Command: dge
//
// Category: Technical Indicators
#include "cmds/indicators/dge.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <functional>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/services/tradier.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/workers.h"

namespace cmds {

using velk::Value;

namespace {

constexpr int64_t kMaxCount = int64_t{1} << 53;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

Value errorValue(const std::string& message) {
  velk::Map m;
  m.set(Value("error"), Value(message));
  return Value(std::move(m));
}

bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string padded(std::string part) {
  while (part.size() < 2) part.insert(part.begin(), '0');
  return part;
}

// A map entry of the body, none when absent; anything but a map where one
// belongs is a body of the wrong shape.
const Value* member(const Value& v, const char* key) {
  if (v.kind() != Value::Kind::Map) throw std::runtime_error(std::string("Tradier answer has no object for ") + key);
  return v.asMap().findText(key);
}

// The three fields of an option entry dge reads; their names are hashed once
// for the whole chain.
struct EntryFields {
  const Value* strike = nullptr;
  const Value* type = nullptr;
  const Value* open = nullptr;
};

EntryFields entryFields(const Value& e) {
  static const size_t strikeHash = velk::detail::textHash("strike");
  static const size_t typeHash = velk::detail::textHash("option_type");
  static const size_t openHash = velk::detail::textHash("open_interest");
  const velk::Map& m = e.asMap();
  return {m.findText("strike", strikeHash), m.findText("option_type", typeHash),
          m.findText("open_interest", openHash)};
}

bool presentNumber(const Value* v) { return v && v->isNumber() && v->asFloat() != 0 && !std::isnan(v->asFloat()); }

// An open interest is a count: a whole number a double holds exactly. Any
// other number is a body of the wrong shape (converting it would be undefined).
int64_t contracts(const Value& v) {
  if (v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Bool) {
    const int64_t n = v.asInt();
    if (n > kMaxCount || n < -kMaxCount) throw std::runtime_error("Tradier answer's open_interest is out of range");
    return n;
  }
  const double d = v.asFloat();
  if (!(std::fabs(d) <= static_cast<double>(kMaxCount)) || d != std::floor(d))
    throw std::runtime_error("Tradier answer's open_interest is not a whole number");
  return static_cast<int64_t>(d);
}

void addCount(int64_t& total, int64_t n) {
  if (__builtin_add_overflow(total, n, &total)) throw std::runtime_error("Tradier answer's open interest overflows");
}

// Strike -> exposure in order of first insertion. The strikes are numbers
// other than 0 and NaN, so == is a sound key equality.
struct SideMap {
  std::vector<std::pair<double, double>> rows;
  velk::detail::HashIndex at;  // strike -> its row
  explicit SideMap(size_t room) { rows.reserve(room); }
  static size_t hashOf(double strike) { return std::hash<double>{}(strike); }
  void set(double strike, double exposure) {
    const size_t h = hashOf(strike);
    const int64_t i = at.find(h, rows.size(), [&](size_t r) { return rows[r].first == strike; });
    if (i >= 0) {
      rows[static_cast<size_t>(i)].second = exposure;
      return;
    }
    rows.emplace_back(strike, exposure);
    at.added(h, rows.size(), [this](size_t r) { return hashOf(rows[r].first); });
  }
  double total() const {
    double t = 0;
    for (const auto& r : rows) t += r.second;
    return t;
  }
  Value wall() const {
    if (rows.empty()) return Value();
    const auto* best = &rows.front();
    for (const auto& r : rows)
      if (r.second > best->second) best = &r;
    return Value(best->first);
  }
  // The ten largest exposures, equal ones in their order of insertion.
  Value top() const {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    const size_t keep = std::min<size_t>(10, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                      [this](size_t a, size_t b) {
                        if (rows[a].second != rows[b].second) return rows[a].second > rows[b].second;
                        return a < b;
                      });
    velk::List out;
    out.reserve(keep);
    for (size_t i = 0; i < keep; ++i) {
      const auto& [k, e] = rows[order[i]];
      velk::Map m;
      m.set(Value("strike"), Value(k));
      m.set(Value("dge"), Value(velk::pyRound(e, 0)));
      out.push_back(Value(std::move(m)));
    }
    return Value(std::move(out));
  }
};

// Option entries past this many are walked on a worker.
constexpr size_t kWorkerEntries = 4096;

// How many option entries the answer lists, without reading them.
size_t chainEntries(const Value& body) {
  if (body.kind() != Value::Kind::Map) return 0;
  const Value* options = body.asMap().findText("options");
  if (!options || options->kind() != Value::Kind::Map) return 0;
  const Value* option = options->asMap().findText("option");
  return option && option->kind() == Value::Kind::List ? option->asList().size() : 0;
}

double yearsTo(const std::string& isoDate, date::sys_days today) {
  const bool shaped = isoDate.size() == 10 && isoDate[4] == '-' && isoDate[7] == '-' &&
                      allDigits(isoDate.substr(0, 4) + isoDate.substr(5, 2) + isoDate.substr(8, 2));
  if (!shaped) return 30 / 365.0;
  const date::year_month_day ymd{date::year{std::stoi(isoDate.substr(0, 4))},
                                 date::month{static_cast<unsigned>(std::stoi(isoDate.substr(5, 2)))},
                                 date::day{static_cast<unsigned>(std::stoi(isoDate.substr(8, 2)))}};
  if (!ymd.ok()) return 30 / 365.0;
  const double t = static_cast<double>((date::sys_days(ymd) - today).count()) / 365.0;
  return t <= 0 ? 1 / 365.0 : t;
}

// Black-Scholes gamma at one spot, volatility and time for any strike: the
// parts that do not depend on the strike are worked out once, each as the
// one formula would.
class GammaAtStrike {
 public:
  GammaAtStrike(double spot, double iv, double tYears, double rate)
      : zero_(tYears <= 0 || iv <= 0 || spot <= 0),
        spot_(spot),
        drift_((rate + 0.5 * iv * iv) * tYears),
        width_(iv * std::sqrt(tYears)),
        scale_(spot * iv * std::sqrt(tYears)) {}
  double operator()(double strike) const {
    if (zero_) return 0.0;
    const double d1 = (std::log(spot_ / strike) + drift_) / width_;
    const double n = std::exp(-0.5 * d1 * d1) / std::sqrt(2 * M_PI);
    return n / scale_;
  }

 private:
  bool zero_;
  double spot_, drift_, width_, scale_;
};

}  // namespace

double bsmGamma(double spot, double strike, double iv, double tYears, double rate) {
  return GammaAtStrike(spot, iv, tYears, rate)(strike);
}

std::string dgeExpiration(std::string_view text, velk::WallTime now) {
  const std::string e(text);
  if (e.size() > 10 && std::isalpha(static_cast<unsigned char>(e[0]))) {
    const size_t end = e.size() - 9;
    const size_t begin = e.size() >= 15 ? e.size() - 15 : 0;
    return e.substr(begin, end - begin);
  }
  const auto dashes = std::count(e.begin(), e.end(), '-');
  if (dashes == 2) {
    std::string d;
    for (char c : e)
      if (c != '-') d += c;
    return d.size() > 8 ? d.substr(d.size() - 8) : d;
  }
  if (dashes == 1) {
    const size_t at = e.find('-');
    const std::string monthDay = padded(e.substr(0, at)) + padded(e.substr(at + 1));
    return padded(std::to_string(yearForMonthDay(monthDay, now) % 100)) + monthDay;
  }
  if (dashes > 2) throw velk::InputError("Expiration must be month-day (04-17) or a date (2026-04-17), got: " + e);
  return e;
}

std::string dgeServiceDate(const std::string& d) {
  if (d.size() == 8 && allDigits(d)) return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  if (d.size() == 6 && allDigits(d)) return "20" + d.substr(0, 2) + "-" + d.substr(2, 2) + "-" + d.substr(4, 2);
  return d;
}

Value dgeFromChain(const Value& body, const std::string& symbol, const std::string& d, const std::string& serviceDate,
                   double spot, double iv, date::sys_days today) {
  if (!body.truthy()) return errorValue("Could not fetch OI from Tradier for " + symbol + " " + serviceDate + ".");
  const Value* options = member(body, "options");
  std::vector<const Value*> entries;
  if (options) {
    if (options->kind() != Value::Kind::Map) throw std::runtime_error("Tradier answer's options is not an object");
    const Value* option = member(*options, "option");
    if (option && !option->isNone()) {
      if (option->kind() != Value::Kind::List) throw std::runtime_error("Tradier answer's option is not a list");
      for (const Value& e : option->asList()) {
        if (e.kind() != Value::Kind::Map) throw std::runtime_error("Tradier answer's option entry is not an object");
        entries.push_back(&e);
      }
    }
  }
  if (entries.empty()) return errorValue("No options returned from Tradier for " + symbol + " " + serviceDate + ".");

  std::optional<std::string> chainDate;
  for (const Value* e : entries) {
    const Value* x = member(*e, "expiration_date");
    if (x && x->truthy()) {
      chainDate = x->kind() == Value::Kind::Text ? x->asText() : x->str();
      break;
    }
  }
  if (!chainDate) return errorValue("No expiration_date in Tradier response for " + symbol + ".");
  const double t = yearsTo(*chainDate, today);
  velk::log::info("[dge] T = {:.4f} years, {} contracts in chain", t, static_cast<int64_t>(entries.size()));

  SideMap calls(entries.size()), puts(entries.size());
  int64_t callOI = 0, putOI = 0;
  const GammaAtStrike gamma(spot, iv, t, kGammaRate);
  for (const Value* e : entries) {
    const auto [strike, type, open] = entryFields(*e);
    if (!presentNumber(strike) || !type || !type->truthy() || !presentNumber(open)) continue;
    const double k = strike->asFloat();
    if (k < 0) throw std::runtime_error("Tradier answer has a negative strike");
    const int64_t oi = contracts(*open);
    const double exposure = gamma(k) * static_cast<double>(oi) * spot * 100;
    const bool call = type->kind() == Value::Kind::Text && type->asText() == "call";
    (call ? calls : puts).set(k, exposure);
    addCount(call ? callOI : putOI, oi);
  }
  const double callTotal = calls.total(), putTotal = puts.total();
  velk::log::info("[dge] Done. Call DGE: {:,.0f}, Put DGE: {:,.0f}, Net: {:,.0f}", callTotal, putTotal,
                  callTotal - putTotal);
  velk::log::info("[dge] Gamma wall - Call: {}, Put: {}", calls.wall(), puts.wall());

  velk::Map r;
  r.set(Value("symbol"), Value(symbol));
  r.set(Value("expiration"), Value(d));
  r.set(Value("tradier_expiration"), Value(serviceDate));
  r.set(Value("underlying_price"), Value(velk::pyRound(spot, 2)));
  r.set(Value("implied_volatility"), Value(velk::pyRound(iv, 4)));
  r.set(Value("time_to_expiry_years"), Value(velk::pyRound(t, 4)));
  r.set(Value("total_call_dge"), Value(velk::pyRound(callTotal, 0)));
  r.set(Value("total_put_dge"), Value(velk::pyRound(putTotal, 0)));
  r.set(Value("net_dge"), Value(velk::pyRound(callTotal - putTotal, 0)));
  r.set(Value("total_call_oi"), Value(callOI));
  r.set(Value("total_put_oi"), Value(putOI));
  r.set(Value("gamma_wall_call"), calls.wall());
  r.set(Value("gamma_wall_put"), puts.wall());
  r.set(Value("call_dge_by_strike"), calls.top());
  r.set(Value("put_dge_by_strike"), puts.top());
  return Value(std::move(r));
}

std::vector<velk::DArg> IOpDGE::argmap() const { return {velk::DArg("*args")}; }

// The underlying's live spot and volatility, the chain's open interest from
// the options-data service, and every option's Black-Scholes gamma exposure.
velk::Awaitable<velk::Value> IOpDGE::run() {
  app::DEREVerizadUvo& s = session();
  const velk::List& args = get("args").asList();
  if (args.size() < 2) co_return errorValue("Usage: dge <SYMBOL> <EXPIRATION> (e.g., dge AAPL 04-17)");
  const std::string symbol = upper(args[0].asText());
  const std::string d = dgeExpiration(args[1].asText());
  const std::string serviceDate = dgeServiceDate(d);
  velk::log::info("[dge] Symbol: {}, Expiration: {} (Tradier: {})", symbol, d, serviceDate);

  tws::Contract contract = app::contractForName(symbol);
  auto qualifying = s.qualify({contract});
  std::vector<tws::Contract> got = co_await std::move(qualifying);
  if (got.size() != 1) throw std::runtime_error("Expected one qualified contract for " + symbol);
  const tws::Contract& c = got.front();
  std::shared_ptr<app::ITicker> quote;
  if (c.isBag() || c.conId != 0)
    if (const app::LookupKey* key = app::lookupKey(c))
      if (auto it = s.quoteState.find(*key); it != s.quoteState.end()) quote = it->second;
  if (!quote) co_return errorValue("Symbol " + symbol + " not found. Add it first with 'add " + symbol + "'.");

  // A NaN price or volatility is as good as none.
  auto present = [](const std::optional<double>& v) { return v && *v != 0 && !std::isnan(*v); };
  const tws::Ticker& t = *quote->ticker;
  if (!present(t.last)) co_return errorValue("No live price for " + symbol + ". Add with 'add " + symbol + "' first.");
  if (!present(t.impliedVolatility))
    co_return errorValue("No implied volatility for " + symbol + ". Add with 'add " + symbol + "' first.");
  const double spot = *t.last, iv = *t.impliedVolatility;
  velk::log::info("[dge] Spot: ${:.2f}, IV: {:.2%}", spot, iv);

  std::optional<Value> body;
  std::string refused;
  try {
    auto fetching = app::fetchChainOIFromTradier(symbol, serviceDate);
    body = co_await std::move(fetching);
  } catch (const app::TradierStatusError& e) {
    refused = e.what();
  }
  // The service's refusal is said as it was answered, before any body is read.
  if (!refused.empty())
    co_return errorValue("Could not fetch OI from Tradier for " + symbol + " " + serviceDate + ": " + refused);
  if (!body) co_return errorValue("Could not fetch OI from Tradier for " + symbol + " " + serviceDate + ".");
  const date::sys_days today = s.today ? s.today() : date::floor<date::days>(std::chrono::system_clock::now());
  // The chain's walk is as long as the answer: a long one is walked on a worker,
  // which also lets the answer go there.
  const size_t entries = chainEntries(*body);
  auto walking = velk::runOnWorkerWhenLarge(
      entries,
      [body = std::make_shared<const Value>(std::move(*body)), symbol, d, serviceDate, spot, iv, today] {
        return dgeFromChain(*body, symbol, d, serviceDate, spot, iv, today);
      },
      kWorkerEntries);
  Value out = co_await std::move(walking);
  co_return out;
}

}  // namespace cmds
