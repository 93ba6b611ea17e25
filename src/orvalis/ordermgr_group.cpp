// Position summaries and position groups.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvalis/ordermgr.h"
#include "velk/clock.h"
#include "velk/pytext.h"

namespace orvalis {

// ---- PositionSummary ----------------------------------------------------------------

PositionSummary::PositionSummary(Qty qty, Price average_price, Price stop, Price total_commission,
                                 Timestamp started, std::optional<Price> marketPrice)
    : qty(qty),
      average_price(average_price),
      stop(stop),
      total_commission(total_commission),
      started(std::move(started)),
      marketPrice(marketPrice) {
  // Age is measured once, at construction, and does not advance afterwards. It must read
  // this->started, because the parameter of the same name has already been moved from.
  age = std::chrono::duration_cast<std::chrono::microseconds>(velk::wallNow() - this->started.utc);
  const bool isLong = average_price > 0;
  // A missing or zero market price yields no profit figure. Profit is per unit: a long at 100 with
  // the market at 104 gains 4, and a short at -100 with the market at 96 gains 4 too.
  if (marketPrice && *marketPrice != 0)
    profit = isLong ? *marketPrice - average_price : std::fabs(average_price) - *marketPrice;
  const double a = std::fabs(average_price);
  // A fraction, positive when the stop lies on the losing side of the entry price. A long at 100
  // with its stop at 90 gives 0.1, as does a short at -100 with its stop at 110. A zero average
  // would divide by zero, hence the guard.
  stopPct = a == 0 ? 0.0 : velk::pyRound(isLong ? (a - stop) / a : (stop - a) / a, 2);
  // Unlike stopPct this keeps its sign by price direction: -10 for the long above and 10 for the
  // short.
  stopPts = velk::pyRound(stop - a, 8);
  // The parameters hide the members of the same name, so everything above was computed from
  // unrounded input. Rounding the members comes last and does not feed into the derived values.
  this->stop = velk::pyRound(stop, 8);
  this->average_price = velk::pyRound(average_price, 8);
}

namespace {

// Two absent values are equal, and so are two NaNs, which a plain comparison would call different.
bool sameOptional(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b || (std::isnan(*a) && std::isnan(*b));
}

}  // namespace

// Age is left out on purpose of equality: it depends on the moment of construction, so two
// summaries of the same position would otherwise differ.
bool PositionSummary::operator==(const PositionSummary& o) const {
  return qty == o.qty && average_price == o.average_price && stop == o.stop &&
         total_commission == o.total_commission && stopPct == o.stopPct && started.utc == o.started.utc &&
         started.zone == o.started.zone && sameOptional(marketPrice, o.marketPrice) &&
         sameOptional(profit, o.profit) && stopPts == o.stopPts;
}

// ---- PositionGroup ------------------------------------------------------------------

namespace {

// A seedless 64-bit mix (splitmix64's finaliser): the same keys give the same
// group key in every run and on every machine.
uint64_t mix64(uint64_t x) {
  // Unsigned arithmetic wraps modulo 2^64, which this mix relies on. Changing a constant or a
  // shift changes the group keys.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string keyText(Key k) { return std::to_string(k); }

[[noreturn]] void noMembers() { throw std::domain_error("position group has no members"); }

}  // namespace

// A member is skipped if it is the same object or compares equal to one already held. The key is
// recomputed in either case.
void PositionGroup::add(PositionPtr p) {
  bool held = false;
  for (const auto& m : positions) held = held || m == p || *m == *p;
  if (!held) positions.push_back(std::move(p));
  updatekey();
}

void PositionGroup::updatekey() {
  // Members ordered by the text of their keys ("100" before "99").
  std::vector<std::pair<std::string, Key>> texts;
  texts.reserve(positions.size());
  for (const auto& p : positions) texts.emplace_back(keyText(p->key), p->key);
  // Sorting first makes the group key independent of the order in which members were added, since
  // the hash below is order-sensitive.
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  uint64_t h = 0x6a09e667f3bcc909ULL;  // order-sensitive: each member re-mixes what came before
  for (const auto& t : texts) h = mix64(h ^ mix64(static_cast<uint64_t>(t.second)));
  const int64_t signedH = static_cast<int64_t>(h);
  // Negating in unsigned arithmetic is defined for the most negative value too, where negating the
  // signed number would overflow.
  const uint64_t magnitude = signedH < 0 ? 0 - h : h;  // 2^63 for the most negative value
  const uint64_t top = magnitude >> 40;
  // The top 24 bits go out highest byte first. Three bytes fill exactly four base64 characters, so
  // no padding is needed.
  const char bytes[3] = {static_cast<char>((top >> 16) & 0xff), static_cast<char>((top >> 8) & 0xff),
                         static_cast<char>(top & 0xff)};
  key = velk::base64UrlEncode(std::string_view(bytes, 3));
}

std::set<Key> PositionGroup::keys() const {
  std::set<Key> out;
  for (const auto& p : positions) out.insert(p->key);
  return out;
}

std::set<OrderId> PositionGroup::orderids() const {
  std::set<OrderId> out;
  for (const auto& p : positions) {
    auto ids = p->orderids();
    out.insert(ids.begin(), ids.end());
  }
  return out;
}

// The group size is the smallest absolute member quantity, that is, how many units of the
// combination each member can cover. Members of 100 and -200 give 100. An empty group throws.
Qty PositionGroup::qty() const {
  if (positions.empty()) noMembers();
  Qty best = abs(positions.front()->qty());
  for (const auto& p : positions) {
    Qty q = abs(p->qty());
    if (q < best) best = q;
  }
  return best;
}

// Net price of one group unit. Each member contributes only its earliest trades, up to the group
// size, with value and commission scaled to the part used. With 100 bought at 5 and 200 sold at 2,
// the size is 100, so half of the sale counts: (500 - 200) / 100 = 3. A negative result means a
// net credit.
double PositionGroup::average_price() const {
  const double totalQty = qty();
  if (totalQty == 0) throw std::domain_error("float division by zero");
  double total_value = 0.0;
  for (const auto& p : positions) {
    std::vector<const Trade*> sorted;
    for (const auto& t : p->trades) sorted.push_back(&t);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Trade* a, const Trade* b) { return a->timestamp.utc < b->timestamp.utc; });
    double considered = 0.0;
    for (const Trade* t : sorted) {
      if (considered >= totalQty) break;
      const double tradeAbs = std::fabs(t->qty);
      const double take = std::min(tradeAbs, totalQty - considered);
      // A trade with zero quantity ends up here, which keeps the ratio below from dividing zero by
      // zero.
      if (take <= 0) continue;
      const double ratio = take / tradeAbs;
      const double value = t->price * t->qty * ratio;
      const double commission = t->commission * ratio;
      total_value += t->qty > 0 ? value + commission : value - commission;
      considered += take;
    }
  }
  return total_value / totalQty;
}

Price PositionGroup::total_commission() const {
  Price c = 0;
  for (const auto& p : positions) c += p->total_commission();
  return c;
}

Timestamp PositionGroup::started() const {
  if (positions.empty()) noMembers();
  Timestamp first = positions.front()->started();
  for (const auto& p : positions) {
    Timestamp s = p->started();
    // Compared in UTC, so members recorded in different zones order correctly. The winner keeps
    // its own zone.
    if (s.utc < first.utc) first = s;
  }
  return first;
}

// Writes each member as side, whole-number ratio and key. Opening members of 100 and -200 gives
// BUY 1 and SELL 2, and any openclose text other than OPEN reverses the sides.
std::string PositionGroup::generateOrderDesc(const std::string& openclose) const {
  const Qty selfsize = qty();
  if (selfsize == 0) throw std::domain_error("Cannot generate order description for position group with zero quantity");
  std::string out;
  for (const auto& p : positions) {
    const bool isLong = p->is_long();
    const char* side = openclose == "OPEN" ? (isLong ? "BUY" : "SELL") : (isLong ? "SELL" : "BUY");
    const Qty q = p->qty();
    const double ratio = q / selfsize;
    const double iratio = std::trunc(ratio);
    // Ratios must be whole numbers: members of 100 and 150 give 1.5 and throw.
    if (iratio != ratio)
      throw std::domain_error("How did you end up with a fractional position ratio? ratio=" + velk::floatRepr(ratio) +
                              " = p.qty=" + q.str() + " / selfsize=" + selfsize.str());
    if (!out.empty()) out += ' ';
    out += std::string(side) + " " + std::to_string(static_cast<int64_t>(std::fabs(iratio))) + " " + keyText(p->key);
  }
  return out;
}

PositionSummary PositionGroup::summary(Percent stopPct, const PriceFetcher& priceFetcher) const {
  const double avgprice = average_price();
  const bool isLong = avgprice > 0;
  std::optional<double> marketPrice;
  if (priceFetcher) {
    double sum = 0.0;
    for (const auto& p : positions) sum += priceFetcher(p->key) * (p->is_long() ? 1 : -1);
    // One NaN quote turns the whole sum into NaN, in which case the market price stays unset and
    // the stop rests on the average price alone.
    if (!std::isnan(sum)) marketPrice = std::fabs(sum);
  }
  const bool usable = marketPrice && *marketPrice != 0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double stop;
  if (isLong) {
    // The stop trails the better of entry and market. A long at 100 with the market at 110 and 0.1
    // stops at 99, and a short at -100 with the market at 90 also stops at 99. The infinities make
    // an unusable market price lose the comparison.
    const double useprice = std::max(avgprice, usable ? *marketPrice : -inf);
    stop = useprice * (1 - stopPct);
  } else {
    const double useprice = std::min(std::fabs(avgprice), usable ? *marketPrice : inf);
    stop = useprice * (1 + stopPct);
  }
  return PositionSummary(qty(), avgprice, stop, total_commission(), started(), marketPrice);
}

std::string PositionGroup::start(Percent stopPct, const std::string& algo) const {
  // Negating the percentage puts the price on the other side of the base: above it for a long
  // group, below it for a short one, given a positive stopPct.
  const double price = summary(-stopPct).stop;
  const int q = is_long() ? 1 : -1;
  return "buy '" + open() + "' " + std::to_string(q) + " " + algo + " @ " + velk::floatRepr(price);
}

std::string PositionGroup::stop(Percent stopPct, const std::string& algo) const {
  const double price = summary(stopPct).stop;
  const Qty size = qty();
  // Closing takes the opposite sign, so a long group of 100 is written as -100.
  const Qty buysell = is_long() ? -size : size;
  const double v = buysell;
  // Whole quantities are printed without a decimal part. The finiteness test is needed because
  // infinity equals its own truncation and must not reach the integer cast.
  const std::string qtyText = std::trunc(v) == v && std::isfinite(v) ? std::to_string(static_cast<int64_t>(v)) : buysell.str();
  return "buy '" + open() + "' " + qtyText + " " + algo + " @ " + velk::floatRepr(price);
}

// Members may be stored in different orders. The key alone does not decide, as it holds just 24
// bits of the hash. Equal sizes plus a match for each member suffice as long as members are
// distinct, which add() sees to.
bool PositionGroup::operator==(const PositionGroup& o) const {
  if (key != o.key || positions.size() != o.positions.size()) return false;
  for (const auto& p : positions) {
    bool found = false;
    for (const auto& q : o.positions) found = found || *p == *q;
    if (!found) return false;
  }
  return true;
}

}  // namespace orvalis
