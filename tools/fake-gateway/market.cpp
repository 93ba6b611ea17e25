/*
 * Makes up the market data behind each scenario instrument: order books that change step by step,
 * and price bars for any past span. Readers first check the scenario's depth and history sections,
 * and later code leans on those checks, for instance when it dereferences parsed session hours. A
 * Book then holds its own seeded generator, so its updates depend on the order of calls. Bars keep
 * no such state: generateBars works out the time range in the instrument's zone, and makeBar
 * samples pathPrice, which depends on nothing but the instrument and the instant. Overlapping
 * requests therefore agree on prices.
 */
#include "fake-gateway/market.h"

#include <boost/json.hpp>
#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "fake-gateway/fields.h"
#include "fake-gateway/scenario.h"
#include "tws/objects.h"

namespace json = boost::json;
using SysTime = std::chrono::system_clock::time_point;
using std::chrono::seconds;

namespace fakegw {

namespace {

// A whole number of the depth and history fields: text there is refused as
// not a number at all.
void whole(const Fields& f, std::string_view key, int& out) {
  // Starting from the caller's value means a key that f.num leaves untouched keeps its default.
  double d = out;
  f.num(key, d);
  // The range is tested before the cast because converting a double outside int's range is
  // undefined.
  if (d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) f.fail(key, "expected a whole number");
  out = static_cast<int>(d);
}

// "hhmm-hhmm" as minutes after midnight.
std::optional<std::pair<int, int>> readHours(const std::string& s) {
  if (s.size() != 9 || s[4] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  // Reads two digits of hours and two of minutes: "0930-1600" gives 9 * 60 + 30 = 570 and 16 * 60
  // = 960.
  auto minutes = [&](std::size_t at) { return std::stoi(s.substr(at, 2)) * 60 + std::stoi(s.substr(at + 2, 2)); };
  int a = minutes(0), b = minutes(5);
  // An end of 2400 (1440 minutes) is allowed, so a session can run to midnight. One that crosses
  // midnight has a >= b and is refused.
  if (a >= b || b > 24 * 60) return std::nullopt;
  return std::make_pair(a, b);
}

// An empty id means US/Eastern. locate_zone throws on a name it doesn't know, and that case falls
// back to UTC instead of failing the request. The zone belongs to the library's database, so
// callers must not delete it.
const date::time_zone* zoneOf(const InstrumentSpec& in) {
  try {
    return date::locate_zone(in.details.timeZoneId.empty() ? "US/Eastern" : in.details.timeZoneId);
  } catch (const std::exception&) {
    return date::locate_zone("UTC");
  }
}

// Scrambles the bits so that neighbouring inputs give unrelated outputs. It keeps no state, and
// the unsigned arithmetic wraps by definition.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A deterministic value in [-1, 1] for (seed, n).
double noise(std::uint32_t seed, std::int64_t n) {
  auto h = mix(static_cast<std::uint64_t>(n) ^ (static_cast<std::uint64_t>(seed) << 40));
  // Dropping 11 bits leaves 53, as many as a double holds exactly. Dividing by 2^53 gives [0, 1),
  // which is then stretched to run from -1 up to just below 1.
  return static_cast<double>(h >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
}

// The price that generated history swings around. A quote with just one side has no midpoint and
// falls through to the close. With no last, a bid of 50 and an ask of 51 give 50.5.
double anchorPrice(const InstrumentSpec& in) {
  const auto& q = in.quote;
  if (q.last) return *q.last;
  if (q.bid && q.ask) return (*q.bid + *q.ask) / 2;
  if (q.close) return *q.close;
  return 100.0;
}

// Rounds to the nearest multiple of the tick, then again to the tick's own decimals, because the
// multiplication leaves binary residue. Price 10.12 with tick 0.05 is 202.4 ticks, so 202 ticks,
// and the second rounding makes that a clean 10.10. A tick that is not positive leaves the price
// alone.
double snapTo(double price, double tick) {
  if (!(tick > 0)) return price;
  double v = std::round(price / tick) * tick;
  int decimals = 0;
  // Counts decimals by multiplying by ten until the tick is whole: 0.25, 2.5, 25 gives 2. The
  // tolerance absorbs floating-point error, and the cap of 10 ends the loop for ticks that never
  // become whole.
  for (double t = tick; decimals < 10 && std::fabs(t - std::round(t)) > 1e-9; t *= 10) ++decimals;
  double scale = std::pow(10.0, decimals);
  return std::round(v * scale) / scale;
}

// The time is floored to whole seconds because %S would otherwise print the fraction too.
std::string localText(const date::time_zone* zone, SysTime t) {
  auto local = zone->to_local(date::floor<seconds>(t));
  return date::format("%Y%m%d %H:%M:%S ", local) + std::string(zone->name());
}

std::string dayText(date::local_days d) { return date::format("%Y%m%d", d); }

// c_encoding counts from Sunday as 0, so 0 and 6 are the weekend. Holidays are not known here and
// count as trading days.
bool weekday(date::local_days d) {
  auto wd = date::weekday(d).c_encoding();
  return wd != 0 && wd != 6;
}

// The minutes are added to local time, so 570 means 09:30 on the wall clock even on a day the
// clocks change. Without a choice such as earliest, to_sys throws for a local time that occurs
// twice or not at all.
SysTime atLocal(const date::time_zone* zone, date::local_days d, int minutes) {
  return zone->to_sys(date::local_seconds(d) + std::chrono::minutes(minutes), date::choose::earliest);
}

}  // namespace

// ---- scenario -------------------------------------------------------------------

DepthSpec readDepthSpec(const json::value& v, const std::string& path) {
  Fields f(v, path);
  f.rejectUnknown({"levels", "marketMakers", "sizeStep", "intervalMs", "seed", "bids", "asks", "emptySide",
                   "emptyForMs"});
  DepthSpec d;
  whole(f, "levels", d.levels);
  f.num("sizeStep", d.sizeStep);
  whole(f, "intervalMs", d.intervalMs);
  // The seed is read as a signed int and converted back, so a negative one is accepted and wraps:
  // -1 becomes 4294967295.
  int seed = static_cast<int>(d.seed);
  whole(f, "seed", seed);
  d.seed = static_cast<std::uint32_t>(seed);
  // A null list is refused too, not taken as absent.
  if (auto* mm = f.object().if_contains("marketMakers")) {
    // Later code takes front() of this list and indexes it modulo its size, so it must never be
    // empty.
    if (!mm->is_array() || mm->get_array().empty()) f.fail("marketMakers", "expected a non-empty list");
    // The scenario's names replace the defaults and are not added to them.
    d.marketMakers.clear();
    for (auto& m : mm->get_array()) {
      if (!m.is_string() || m.get_string().empty()) f.fail("marketMakers", "names must be non-empty text");
      d.marketMakers.emplace_back(m.get_string());
    }
  }
  // Must run after marketMakers has been read, since a level that names no maker takes the first
  // of that list.
  auto readLevels = [&](std::string_view key) {
    return readList<DepthLevelSpec>(f, key, [&](const Fields& l) {
      l.rejectUnknown({"price", "size", "marketMaker"});
      DepthLevelSpec level;
      l.num("price", level.price);
      l.num("size", level.size);
      l.str("marketMaker", level.marketMaker);
      if (!(level.price > 0)) l.fail("price", "must be positive");
      if (!(level.size > 0)) l.fail("size", "must be positive");
      if (level.marketMaker.empty()) level.marketMaker = d.marketMakers.front();
      return level;
    });
  };
  d.bids = readLevels("bids");
  d.asks = readLevels("asks");
  // Equal neighbours pass, so several makers can stand at one price: 10.00, 10.00, 9.99 is a valid
  // bid side.
  for (std::size_t i = 1; i < d.bids.size(); ++i)
    if (d.bids[i].price > d.bids[i - 1].price) f.fail("bids", "levels go from the best (highest) price down");
  for (std::size_t i = 1; i < d.asks.size(); ++i)
    if (d.asks[i].price < d.asks[i - 1].price) f.fail("asks", "levels go from the best (lowest) price up");
  // The order checks above make front() the best price of each side. A book with one side given
  // has nothing to compare.
  if (!d.bids.empty() && !d.asks.empty() && d.bids.front().price >= d.asks.front().price)
    f.fail("bids", "the best bid must be below the best ask");
  f.str("emptySide", d.emptySide);
  whole(f, "emptyForMs", d.emptyForMs);
  if (!d.emptySide.empty() && d.emptySide != "bid" && d.emptySide != "ask") f.fail("emptySide", "must be bid or ask");
  if (d.emptyForMs < 0) f.fail("emptyForMs", "must not be negative");
  if (d.emptyForMs > 0 && d.emptySide.empty()) f.fail("emptyForMs", "needs an emptySide");
  if (d.levels < 1 || d.levels > 100) f.fail("levels", "must be 1 to 100");
  if (!(d.sizeStep > 0)) f.fail("sizeStep", "must be positive");
  if (d.intervalMs <= 0) f.fail("intervalMs", "must be positive");
  return d;
}

HistorySpec readHistorySpec(const json::value& v, const std::string& path) {
  Fields f(v, path);
  f.rejectUnknown({"seed", "amplitude", "volume", "now", "regularHours", "extendedHours", "maxRequests"});
  HistorySpec h;
  int seed = static_cast<int>(h.seed);
  whole(f, "seed", seed);
  h.seed = static_cast<std::uint32_t>(seed);
  f.num("amplitude", h.amplitude);
  f.num("volume", h.volume);
  f.text("now", h.now);
  f.text("regularHours", h.regularHours);
  f.text("extendedHours", h.extendedHours);
  whole(f, "maxRequests", h.maxRequests);
  // The swing in pathPrice stays within -1 and 1, so an amplitude below 0.5 keeps prices above
  // half the anchor and therefore positive. An anchor of 100 with 0.02 moves between 98 and 102.
  if (h.amplitude < 0 || h.amplitude >= 0.5) f.fail("amplitude", "must be at least 0 and below 0.5");
  if (!(h.volume > 0)) f.fail("volume", "must be positive");
  if (!h.now.empty() && !tws::parseBrokerTime(h.now)) f.fail("now", "not a time: " + h.now);
  // completeTradingHours and generateBars dereference the parsed hours without testing them, so a
  // malformed text has to be refused here.
  if (!readHours(h.regularHours)) f.fail("regularHours", "expected hhmm-hhmm");
  if (!readHours(h.extendedHours)) f.fail("extendedHours", "expected hhmm-hhmm");
  if (h.maxRequests < 0) f.fail("maxRequests", "must not be negative");
  return h;
}

// A time set in the scenario pins the clock for history, which makes answers repeatable from run
// to run. Without one, the caller's time is used.
SysTime historyNow(const HistorySpec& h, SysTime fallback) {
  if (h.now.empty()) return fallback;
  return tws::parseBrokerTime(h.now).value_or(fallback);
}

// Writes seven days of sessions from the history hours, starting with today in the instrument's
// zone. Hours already set in the details are left as they are, and so is an instrument with no
// history.
void completeTradingHours(InstrumentSpec& in) {
  if (!in.history || !in.details.tradingHours.empty()) return;
  const auto* zone = zoneOf(in);
  auto regular = *readHours(in.history->regularHours);
  auto extended = *readHours(in.history->extendedHours);
  auto now = historyNow(*in.history, std::chrono::system_clock::now());
  auto today = date::floor<date::days>(zone->to_local(date::floor<seconds>(now)));
  auto hhmm = [](int minutes) {
    char buf[8];
    // Both parts are held to two digits, so the text fits the buffer: 570 gives "0930" and 1440
    // gives "2400".
    std::snprintf(buf, sizeof buf, "%02d%02d", minutes / 60 % 100, minutes % 60);
    return std::string(buf);
  };
  std::string trading, liquid;
  for (int i = 0; i < 7; ++i) {
    auto d = today + date::days(i);
    std::string day = dayText(d);
    std::string sep = i ? ";" : "";
    if (!weekday(d)) {
      trading += sep + day + ":CLOSED";
      liquid += sep + day + ":CLOSED";
      continue;
    }
    trading += sep + day + ":" + hhmm(extended.first) + "-" + day + ":" + hhmm(extended.second);
    liquid += sep + day + ":" + hhmm(regular.first) + "-" + day + ":" + hhmm(regular.second);
  }
  in.details.tradingHours = trading;
  if (in.details.liquidHours.empty()) in.details.liquidHours = liquid;
}

// ---- order books ------------------------------------------------------------------

Book::Book(const DepthSpec& spec, double bid, double ask, double tick, int rows)
    : spec_(spec), rows_(std::max(1, std::min(rows, 100))), rng_(spec.seed) {
  // Levels given in the scenario are copied up to the row limit. Otherwise the book is built
  // outward from the quote, one tick per row.
  if (given()) {
    for (const auto& l : spec_.bids)
      if (static_cast<int>(bids_.size()) < rows_) bids_.push_back({l.price, l.size, l.marketMaker});
    for (const auto& l : spec_.asks)
      if (static_cast<int>(asks_.size()) < rows_) asks_.push_back({l.price, l.size, l.marketMaker});
  } else {
    int n = std::min(spec_.levels, rows_);
    const auto& mm = spec_.marketMakers;
    for (int i = 0; i < n; ++i) {
      double b = snapTo(bid - i * tick, tick);
      // On a low-priced instrument the deeper bids reach zero or less and are dropped, so the bid
      // side can be shorter than the ask side.
      if (b > 0) bids_.push_back({b, randomSize(), mm[static_cast<std::size_t>(i) % mm.size()]});
      // Asks start one maker further along the list, so with two or more entries the best bid and
      // best ask use different ones.
      asks_.push_back({snapTo(ask + i * tick, tick), randomSize(), mm[static_cast<std::size_t>(i + 1) % mm.size()]});
    }
  }
  if (!spec_.emptySide.empty()) {
    // Side codes are 1 for bid and 0 for ask throughout. The swap moves the built side into
    // heldBack_ and leaves the book's side empty until refillEmptySide.
    heldSide_ = spec_.emptySide == "bid" ? 1 : 0;
    heldBack_.swap(heldSide_ == 1 ? bids_ : asks_);
  }
}

// One given side is enough; the other is then left empty and is not generated.
bool Book::given() const { return !spec_.bids.empty() || !spec_.asks.empty(); }

// Puts the held side back and returns its rows as inserts from position 0 up, so that each lands
// below the one before. Resetting heldSide_ makes a second call return nothing.
std::vector<BookUpdate> Book::refillEmptySide() {
  std::vector<BookUpdate> out;
  if (heldSide_ < 0) return out;
  auto& side = heldSide_ == 1 ? bids_ : asks_;
  side.insert(side.begin(), heldBack_.begin(), heldBack_.end());
  for (std::size_t i = 0; i < heldBack_.size(); ++i) out.push_back({static_cast<int>(i), 0, heldSide_, side[i]});
  heldBack_.clear();
  heldSide_ = -1;
  return out;
}

// Gives 1 to 10 steps: a sizeStep of 100 yields sizes from 100 to 1000.
double Book::randomSize() { return spec_.sizeStep * static_cast<double>(1 + rng_() % 10); }

std::string Book::otherMaker(const std::string& than) {
  const auto& mm = spec_.marketMakers;
  // With a single maker there is no other to draw, and the loop below would keep redrawing the
  // same name.
  if (mm.size() == 1) return mm.front();
  for (;;) {
    const auto& m = mm[rng_() % mm.size()];
    if (m != than) return m;
  }
}

// Describes the book as inserts (operation 0) that build it from empty. A side still held back
// contributes no rows.
std::vector<BookUpdate> Book::snapshot() const {
  std::vector<BookUpdate> out;
  for (std::size_t i = 0; i < bids_.size(); ++i) out.push_back({static_cast<int>(i), 0, 1, bids_[i]});
  for (std::size_t i = 0; i < asks_.size(); ++i) out.push_back({static_cast<int>(i), 0, 0, asks_[i]});
  return out;
}

// Makes one random change and returns the updates that repeat it on a copy of the book: operation
// 0 inserts, 1 changes and 2 deletes a row. Prices never move and rows are added beside their
// equals, so the sort order holds. The sequence for a seed depends on the order of the random
// draws, so moving one changes everything after it.
std::vector<BookUpdate> Book::step() {
  if (given()) return {};  // a book given level by level stays as given
  int sideCode = static_cast<int>(rng_() % 2);
  auto& side = sideCode == 1 ? bids_ : asks_;
  if (side.empty()) return {};
  int n = static_cast<int>(side.size());
  int pos = static_cast<int>(rng_() % static_cast<unsigned>(n));
  auto& level = side[static_cast<std::size_t>(pos)];
  // Kinds 0 and 1 both mean a new size, which makes that the commonest change.
  unsigned kind = rng_() % 4;
  std::vector<BookUpdate> out;
  if (kind == 2) {
    // A venue leaves the price and another takes it.
    BookLevel next{level.price, randomSize(), otherMaker(level.marketMaker)};
    // The old row is recorded before the erase, because level is a reference into side and no
    // longer means this row afterwards.
    out.push_back({pos, 2, sideCode, level});
    side.erase(side.begin() + pos);
    side.insert(side.begin() + pos, next);
    out.push_back({pos, 0, sideCode, next});
    return out;
  }
  if (kind == 3) {
    bool twinAfter = pos + 1 < n && side[static_cast<std::size_t>(pos + 1)].price == level.price;
    if (twinAfter) {
      // The second venue at this price leaves.
      out.push_back({pos + 1, 2, sideCode, side[static_cast<std::size_t>(pos + 1)]});
      side.erase(side.begin() + pos + 1);
      return out;
    }
    // A side that is already full can't take another row, so the step falls through to a plain
    // size change.
    if (n < rows_) {
      // A second venue joins this price.
      BookLevel twin{level.price, randomSize(), otherMaker(level.marketMaker)};
      side.insert(side.begin() + pos + 1, twin);
      out.push_back({pos + 1, 0, sideCode, twin});
      return out;
    }
  }
  level.size = randomSize();
  out.push_back({pos, 1, sideCode, level});
  return out;
}

// ---- bar history --------------------------------------------------------------------

std::optional<int> barSeconds(const std::string& s) {
  // The text must match exactly. Week and month values are nominal (a month is 30 days) and serve
  // generateBars as labels for grouping by calendar, not as bar lengths.
  static const std::map<std::string, int> sizes{
      {"1 secs", 1},      {"5 secs", 5},       {"10 secs", 10},      {"15 secs", 15},     {"30 secs", 30},
      {"1 min", 60},      {"2 mins", 120},     {"3 mins", 180},      {"5 mins", 300},     {"10 mins", 600},
      {"15 mins", 900},   {"20 mins", 1200},   {"30 mins", 1800},    {"1 hour", 3600},    {"2 hours", 7200},
      {"3 hours", 10800}, {"4 hours", 14400},  {"8 hours", 28800},   {"1 day", 86400},    {"1 week", 604800},
      {"1 month", 2592000}};
  auto it = sizes.find(s);
  if (it == sizes.end()) return std::nullopt;
  return it->second;
}

namespace {
// An instrument's history, or the defaults: read for every sample of every
// bar, so it is not copied.
const HistorySpec& historyOf(const InstrumentSpec& in) {
  static const HistorySpec defaults{};
  return in.history ? *in.history : defaults;
}
}  // namespace

// Adds two sine waves, with periods of 6.5 days and 7.3 hours, to a little noise. The weights 0.6,
// 0.3 and 0.1 add up to 1, which bounds the swing.
double pathPrice(const InstrumentSpec& in, SysTime t) {
  const HistorySpec& h = historyOf(in);
  double x = std::chrono::duration<double>(t.time_since_epoch()).count();
  // Indexes -1 and -2 are kept for the phases; minutes since 1970 are not negative, so they don't
  // collide with them.
  double phase1 = noise(h.seed, -1) * 3.14159, phase2 = noise(h.seed, -2) * 3.14159;
  double minute = x / 60.0;
  auto k = static_cast<std::int64_t>(std::floor(minute));
  double frac = minute - static_cast<double>(k);
  // Blends the noise of the two surrounding minutes so the path has no jumps: 15 seconds into a
  // minute takes 0.75 of this one and 0.25 of the next.
  double n = noise(h.seed, k) * (1 - frac) + noise(h.seed, k + 1) * frac;
  double swing = 0.6 * std::sin(2 * 3.14159265358979 * x / 561600.0 + phase1) +
                 0.3 * std::sin(2 * 3.14159265358979 * x / 26280.0 + phase2) + 0.1 * n;
  return anchorPrice(in) * (1 + h.amplitude * swing);
}

namespace {

struct Span {
  SysTime start, end;  // the bar's time, and where its samples stop
};

// Samples the path about once a second, with at least 2 and at most 120 samples. The last one
// falls on the span's end, so a bar's close equals the open of a bar that starts there.
GeneratedBar makeBar(const InstrumentSpec& in, const Span& s, bool trades) {
  double tick = in.details.minTick;
  auto length = std::chrono::duration<double>(s.end - s.start).count();
  int samples = std::max(2, std::min(120, static_cast<int>(length)));
  GeneratedBar b;
  b.open = snapTo(pathPrice(in, s.start), tick);
  b.high = b.low = b.open;
  for (int i = 1; i <= samples; ++i) {
    auto t = s.start + std::chrono::duration_cast<SysTime::duration>(std::chrono::duration<double>(length * i / samples));
    double p = snapTo(pathPrice(in, t), tick);
    b.high = std::max(b.high, p);
    b.low = std::min(b.low, p);
    b.close = p;
  }
  b.average = std::round((b.high + b.low + b.close) / 3 * 10000) / 10000;
  // Quote-based kinds have no volume; -1 marks that, and generateBars must not add these values
  // up.
  if (!trades) {
    b.volume = -1;
    b.barCount = -1;
    return b;
  }
  double minutes = std::max(1.0, length / 60);
  const HistorySpec& h = historyOf(in);
  auto key = std::chrono::duration_cast<seconds>(s.start.time_since_epoch()).count();
  // h.volume is shares per minute, varied by up to half either way and counted in lots of 100. At
  // 1000 a minute, five minutes with zero noise make 50 lots, or 5000. The key is the bar's start,
  // so the same bar gets the same volume in any request.
  double lots = std::round(h.volume * minutes * (1.0 + 0.5 * noise(h.seed + 7, key)) / 100);
  b.volume = std::max(1.0, lots) * 100;
  b.barCount = static_cast<int>(std::max(1.0, lots));
  return b;
}

}  // namespace

HistoryAnswer generateBars(const InstrumentSpec& in, const HistoryRequest& req, SysTime now) {
  HistoryAnswer a;
  // Returns the answer with its error fields filled in. Bars gathered before the refusal stay in
  // it, so the error code tells a refusal, not an empty list.
  auto refuse = [&](int code, std::string text) {
    a.errorCode = code;
    a.errorText = std::move(text);
    return a;
  };
  const std::string what = req.whatToShow;
  static const char* kinds[] = {"TRADES", "MIDPOINT", "BID", "ASK", "BID_ASK", "ADJUSTED_LAST"};
  if (std::none_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return what == k; }))
    return refuse(321, "Error validating request.-'bK' : cause - Historical data request for " + what +
                           " is not supported");
  auto barSec = barSeconds(req.barSizeSetting);
  if (!barSec)
    return refuse(321, "Error validating request.-'bK' : cause - Historical data bar size setting is invalid.");
  // "N U": N a positive whole number, U one of S D W M Y.
  const auto& d = req.durationStr;
  auto blank = d.find(' ');
  long count = 0;
  char unit = 0;
  // Exactly one character may follow the blank: "2 D" passes, while "2 days" leaves count at 0 and
  // is refused below.
  if (blank != std::string::npos && blank + 2 == d.size()) {
    auto n = tws::parseLong(std::string_view(d).substr(0, blank));
    if (n) count = static_cast<long>(*n);
    unit = d.back();
  }
  if (count <= 0 || std::string("SDWMY").find(unit) == std::string::npos)
    return refuse(321, "Error validating request.-'bK' : cause - Historical data query duration '" + d +
                           "' is invalid");
  if (!in.history)
    return refuse(162, "Historical Market Data Service error message:HMDS query returned no data: " +
                           in.contract.localSymbol + "@" + in.contract.exchange + " " + what);
  SysTime end = now;
  if (!req.endDateTime.empty()) {
    auto t = tws::parseBrokerTime(req.endDateTime);
    if (!t) return refuse(321, "Error validating request.-'bK' : cause - End date/time: invalid format");
    // An end in the future is cut back to now, so no bar covers time that hasn't happened.
    end = std::min(*t, now);
  }
  const auto* zone = zoneOf(in);
  auto hours = *readHours(req.useRTH ? in.history->regularHours : in.history->extendedHours);
  auto endDay = date::floor<date::days>(zone->to_local(date::floor<seconds>(end)));
  // The first day asked for: N trading days back for D, calendar time otherwise.
  SysTime begin;
  if (unit == 'S') {
    begin = end - seconds(count);
  } else if (unit == 'D') {
    auto day = endDay;
    // A day whose session has not opened by the end doesn't count as one of the N.
    if (!weekday(day) || atLocal(zone, day, hours.first) >= end) day -= date::days(1);
    // The break skips the loop's own step, leaving day on the last one counted. "2 D" asked on a
    // Monday before the open starts from Sunday, passes the weekend, counts Friday and stops on
    // Thursday.
    for (long left = count; left > 0; day -= date::days(1))
      if (weekday(day) && --left == 0) break;
    begin = atLocal(zone, day, 0);
  } else {
    long days = unit == 'W' ? 7 * count : unit == 'M' ? 30 * count : 365 * count;
    begin = end - seconds(86400L * days);
  }
  auto firstDay = date::floor<date::days>(zone->to_local(date::floor<seconds>(begin)));
  const bool trades = what == "TRADES" || what == "ADJUSTED_LAST";
  constexpr std::size_t kMaxBars = 200000;

  if (*barSec < 86400) {
    for (auto day = firstDay; day <= endDay; day += date::days(1)) {
      if (!weekday(day)) continue;
      SysTime open = atLocal(zone, day, hours.first), close = atLocal(zone, day, hours.second);
      // Bars are laid out from the session's open, not from begin, so every request shares one
      // grid. Hourly bars from 0930 to 1600 start at 0930, 1030 and so on, and the one at 1530 is
      // cut to half an hour.
      for (SysTime t = open; t < close && t < end; t += seconds(*barSec)) {
        // A bar that started before the range is left out whole, not trimmed.
        if (t < begin) continue;
        SysTime barEnd = std::min({t + seconds(*barSec), close, end});
        auto bar = makeBar(in, {t, barEnd}, trades);
        bar.date = req.formatDate == 2 ? std::to_string(std::chrono::duration_cast<seconds>(t.time_since_epoch()).count())
                                       : localText(zone, t);
        a.bars.push_back(std::move(bar));
        if (a.bars.size() > kMaxBars)
          return refuse(162, "Historical Market Data Service error message:Time length exceed max.");
      }
    }
  } else {
    // Daily bars, then grouped into weeks (from Monday) or months.
    struct Day {
      date::local_days day;
      GeneratedBar bar;
    };
    std::vector<Day> days;
    for (auto day = firstDay; day <= endDay; day += date::days(1)) {
      if (!weekday(day)) continue;
      SysTime open = atLocal(zone, day, hours.first), close = atLocal(zone, day, hours.second);
      // Skips sessions wholly outside the range. One that begin falls inside is still built from
      // its open, while the current day stops at end.
      if (open >= end || close <= begin) continue;
      days.push_back({day, makeBar(in, {open, std::min(close, end)}, trades)});
    }
    auto groupKey = [&](date::local_days day) -> long {
      if (*barSec == 86400) return day.time_since_epoch().count();
      // Subtracting Monday gives 0 to 6 days, so each date maps to its week's Monday: a Wednesday
      // goes back two days.
      if (*barSec == 604800) return (day - (date::weekday(day) - date::Monday)).time_since_epoch().count();
      date::year_month_day ymd(day);
      // Counting months across years keeps the same month of two years apart.
      return static_cast<long>(static_cast<int>(ymd.year()) * 12 + static_cast<int>(static_cast<unsigned>(ymd.month())));
    };
    // The days are in date order, so a group is one unbroken run. The first day supplies the open
    // and the date, which may be later than Monday or the first of the month.
    for (std::size_t i = 0; i < days.size();) {
      auto key = groupKey(days[i].day);
      GeneratedBar bar = days[i].bar;
      bar.date = dayText(days[i].day);
      std::size_t j = i + 1;
      for (; j < days.size() && groupKey(days[j].day) == key; ++j) {
        const auto& b = days[j].bar;
        bar.high = std::max(bar.high, b.high);
        bar.low = std::min(bar.low, b.low);
        bar.close = b.close;
        if (trades) {
          bar.volume += b.volume;
          bar.barCount += b.barCount;
        }
      }
      // A single day keeps the average it already has; a merged bar needs one from its combined
      // high, low and close.
      if (j > i + 1) bar.average = std::round((bar.high + bar.low + bar.close) / 3 * 10000) / 10000;
      a.bars.push_back(std::move(bar));
      i = j;
    }
  }
  // A range without trading time, such as a few seconds on a weekend, ends in the same error as an
  // instrument with no history.
  if (a.bars.empty())
    return refuse(162, "Historical Market Data Service error message:HMDS query returned no data: " +
                           in.contract.localSymbol + "@" + in.contract.exchange + " " + what);
  // These report the range that was worked out, not the times of the first and last bars.
  a.start = localText(zone, begin);
  a.end = localText(zone, end);
  return a;
}

}  // namespace fakegw
