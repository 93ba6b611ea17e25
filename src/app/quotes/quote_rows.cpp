/*
 * Turns one quote's figures into a single markup string, a wait text, or no row. formatTicker
 * collects the figures in a Common, returns early while price digits or prices are lacking, then
 * passes the Common on to singleRow, optionRow or spreadRow. optionValues has to run before the
 * latter two, because they read the mark, averages and model figures it fills in. Each row builder
 * makes a list of padded pieces and joins them with single blanks, so columns line up only while
 * each piece keeps its width. A missing figure becomes "nan" or a run of blanks; one that reaches
 * a number format while still absent throws.
 */
#include "app/quotes/quote_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "app/quotes/colour_ramps.h"
#include "app/quotes/iticker.h"
#include "app/quotes/quote_order.h"
#include "app/terminal/durations.h"
#include "velk/pytext.h"
#include "velk/value.h"

namespace app {
namespace {

using Opt = std::optional<double>;
using tws::ContractKind;

// Stands in for an absent number where the row should show "nan" at the usual width instead of
// failing.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A number (None when absent) in a format spec; None with a number spec
// fails as formatting None does.
std::string F(Opt v, std::string_view spec) { return velk::formatValue(v ? velk::Value(*v) : velk::Value(), spec); }
std::string F(double v, std::string_view spec) { return velk::formatValue(velk::Value(v), spec); }
std::string I(int64_t v, std::string_view spec) { return velk::formatValue(velk::Value(v), spec); }
std::string T(std::string_view s, std::string_view spec) { return velk::formatValue(velk::Value(s), spec); }
// Pads first and escapes second: "A&B" under "<9" becomes 13 bytes of markup but still draws as 9
// characters.
std::string E(std::string_view s, std::string_view spec) { return markupEscape(T(s, spec)); }
// Builds a spec whose precision is known only at run time: (">10,", 2) gives ">10,.2f".
std::string digitsSpec(std::string_view head, int digits, std::string_view tail = "f") {
  return std::string(head) + "." + std::to_string(digits) + std::string(tail);
}

// X when set (present and not zero; NaN is set), else NaN.
double orNaN(Opt v) { return isSet(v) ? *v : kNaN; }

// The plain display form of a wait text: None, nan, or the float's repr.
std::string plain(Opt v) { return v ? velk::floatRepr(*v) : "None"; }

std::string blanks(size_t n) { return std::string(n, ' '); }

// The local symbol without its blanks, or the plain symbol when there is none. singleRow compares
// this text with "TICK-NYSE", so a change here affects that test too.
std::string keyTextOf(const tws::Contract& c) {
  if (c.localSymbol.empty()) return c.symbol;
  std::string out;
  for (char ch : c.localSymbol)
    if (ch != ' ') out += ch;
  return out;
}

std::string noBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// A null cache and an unknown id fail alike, with an exception. spreadRow catches it and shows a
// text; the wait text in formatTicker lets it through.
tws::Contract legContract(const RowContext& ctx, const tws::ComboLeg& leg) {
  std::optional<tws::Contract> found;
  if (ctx.contracts) found = ctx.contracts->get(leg.conId);
  if (!found) throw std::out_of_range("no cached contract for contract id " + std::to_string(leg.conId));
  return *found;
}

// Returns raw text, so the caller must escape it before it goes into a row.
std::string legRepr(const tws::ComboLeg& l) {
  return "ComboLeg(conId=" + std::to_string(l.conId) + ", ratio=" + std::to_string(l.ratio) + ", action=" +
         velk::reprText(l.action) + ", exchange=" + velk::reprText(l.exchange) + ")";
}

// False for nan and infinities, so a true result means a finite value; the size of the number is
// not limited here.
bool isWhole(double v) { return std::isfinite(v) && v == std::trunc(v); }

// The values every row shares.
struct Common {
  std::string ls;
  Opt bid, ask, bidSize, askSize, last, close, usePrice, high, low;
  // Price digits; stocks, options and spreads keep this default, since formatTicker looks digits
  // up only for the other kinds.
  int decimals = 2;
  // Stays empty when the ticker has no last timestamp, and singleRow then leaves out the "@ (...)"
  // piece.
  std::optional<std::string> agoLastTrade;
  std::string ago;
  // Percent and amount pairs, each filled from one ticker call; the rows treat a missing half
  // differently, blank or failure, depending on which half it is.
  Opt percentVWAP, amtVWAP, percentUnderHigh, amtHigh, percentUpFromLow, amtLow, percentUpFromClose, amtClose;
  std::string b_s, a_s;
  // options and spreads
  double mark = 0, e100 = 0, e300 = 0, ediff = 0;
  std::string trend = "=";
  Opt bighigh, biglow, bigclose, iv, delta, underlyingStrikeDifference;
  Opt und = kNaN;  // None once the model says so
  double legsAdjust = 1.0;
};

// The result is already markup, so it must not pass through markupEscape again. A nan difference
// fails both comparisons and gives "=".
std::string trendOf(double ediff) { return ediff > 0 ? "&gt;" : (ediff < 0 ? "&lt;" : "="); }

// Negative when `from` lies after `to`.
double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void optionValues(const ITicker& c, Common& v) {
  // The midpoint needs both sides present and non-zero: 1.20 and 1.30 give 1.25, while a missing
  // or zero bid leaves the mark at 0. Later code reads 0 as "no mark".
  v.mark = isSet(v.bid) && isSet(v.ask) ? velk::pyRound((*v.bid + *v.ask) / 2, v.decimals) : 0;
  // Both averages are rounded before they are subtracted, so two that display alike give the trend
  // "=".
  v.e100 = velk::pyRound(c.ema[60], v.decimals);
  v.e300 = velk::pyRound(c.ema[300], v.decimals);
  v.ediff = v.e100 - v.e300;
  v.trend = trendOf(v.ediff);
  // Distance of the mark from a reference in percent: mark 1.5 against 2 gives -25. An unset
  // reference gives none, which also avoids dividing by zero.
  auto pctOf = [&](Opt ref) -> Opt { return isSet(ref) ? Opt((v.mark / *ref - 1) * 100) : std::nullopt; };
  v.bighigh = pctOf(v.high);
  v.biglow = pctOf(v.low);
  v.bigclose = pctOf(v.close);
  // The model's figures in turn; the first one missing ends the run.
  const auto& g = c.ticker->modelGreeks;
  if (g) {
    v.iv = g->impliedVol;
    v.delta = g->delta;
    double strike = c.contract().strike;
    // This may replace the initial nan with none. The difference matters in optionRow: nan carries
    // through into the break-even distance, while none leaves that distance at 0.
    v.und = g->undPrice;
    // Positive when the strike is below the underlying: 100 against a strike of 95 gives 5
    // percent. The zero test guards the division.
    if (v.und && *v.und != 0) v.underlyingStrikeDifference = (*v.und - strike) / *v.und * 100;
  }
  v.legsAdjust = 1.0;
}

// (percent text, amount text) coloured by the percent, or the blank pair.
std::pair<std::string, std::string> coloured(Opt pct, std::string p, std::string a) {
  if (!pct) throw std::invalid_argument("unsupported format string passed to NoneType.__format__");
  auto both = mkPctColor(*pct, std::vector<std::string>{std::move(p), std::move(a)});
  return {both[0], both[1]};
}

// Decimals are dropped from 1000 on to hold the width: at width 8 with 2 digits, 1234.56 becomes "
// 1235". Negative amounts keep their decimals whatever their size. An absent amount throws in F
// before it can be dereferenced.
std::string amountText(Opt amt, int width, int decimals) {
  std::string w = ">" + std::to_string(width);
  if (!amt) return F(amt, digitsSpec(w, decimals));
  return *amt < 1000 ? F(amt, digitsSpec(w, decimals)) : F(amt, w + ".0f");
}

// ---- stocks, futures, indexes -------------------------------------------------

std::string singleRow(const ITicker& c, const Common& v) {
  const int d = v.decimals;
  auto pair = [&](Opt pct, Opt amt, const char* pctSpec, int amtWidth, size_t blankP, size_t blankA) {
    if (!amt) return std::make_pair(blanks(blankP), blanks(blankA));
    return coloured(pct, F(pct, pctSpec) + "%", amountText(amt, amtWidth, d));
  };
  // The last two arguments are the blank widths used when the amount is missing. They must add up
  // to the width of the filled pair: 6 digits plus "%" and 8 for the amount make 15, which the
  // close pair splits as 6 and 9.
  auto [pctVWAP, amtVWAPColor] = pair(v.percentVWAP, v.amtVWAP, ">6.2f", 8, 7, 8);
  auto [pctUndHigh, amtUndHigh] = pair(v.percentUnderHigh, v.amtHigh, ">6.2f", 8, 7, 8);
  auto [pctUpLow, amtUpLow] = pair(v.percentUpFromLow, v.amtLow, ">5.2f", 6, 6, 6);
  auto [pctUpClose, amtUpClose] = pair(v.percentUpFromClose, v.amtClose, ">6.2f", 8, 6, 9);

  double atrval = c.atrs.at(180).current();
  std::string atr = atrval > 100 ? F(atrval, ">5.0f") : F(atrval, ">5.2f");
  double e100 = velk::pyRound(c.ema[60], d);
  double e300 = velk::pyRound(c.ema[300], d);
  // Safe to dereference because formatTicker returns a wait text before this point when there is
  // no price to use.
  double usePrice = *v.usePrice;
  double e100diff = 0, e300diff = 0;
  // For this one symbol the distances to the averages stay 0, and diff draws a zero as six blanks
  // in brackets.
  if (v.ls != "TICK-NYSE") {
    e100diff = e100 != 0 ? usePrice - e100 : 0;
    e300diff = e300 != 0 ? usePrice - e300 : 0;
  }
  std::string trend = trendOf(e100 - e300);
  const std::string price = digitsSpec(">10,", d);
  // Six blanks match the least width of ">6,.2f", so the column does not move when the distance is
  // zero.
  auto diff = [](double x) { return x != 0 ? "(" + F(x, ">6,.2f") + ")" : "(" + blanks(6) + ")"; };
  // The distance from the shown price up to the ask. It is left empty when the ask is unset or
  // below that price, and the row pads it to 6 either way.
  std::string spread =
      isSet(v.ask) && *v.ask >= usePrice ? fmtEquitySpread(*v.ask - usePrice, d) : std::string();

  std::vector<std::string> p = {
      E(v.ls, "<9"),
      F(e100, price),
      diff(e100diff),
      trend,
      F(e300, price),
      diff(e300diff),
      F(usePrice, price) + " ±" + T(spread, "<6"),
      "(" + pctUndHigh + " " + amtUndHigh + ")",
      "(" + pctUpLow + " " + amtUpLow + ")",
      "(" + pctUpClose + " " + amtUpClose + ")",
      F(orNaN(v.high), price),
      F(orNaN(v.low), price),
      "<aaa bg='purple'>" + F(orNaN(c.ticker->bid), price) + " x " + v.b_s + " " + F(orNaN(v.ask), price) + " x " +
          v.a_s + "</aaa>",
      "(" + atr + ")",
      "(" + pctVWAP + " " + amtVWAPColor + ")",
      F(orNaN(v.close), price),
      "(" + T(v.ago, ">7") + ")",
      v.agoLastTrade ? "@ (" + *v.agoLastTrade + ")" : std::string(),
      isSet(c.ticker->halted) ? "     HALTED!" : std::string(),
  };
  return join(p, " ");
}

// ---- options -------------------------------------------------------------------

std::vector<std::string> words(const std::string& s) {
  // Splits on runs of white space and yields no empty words, so leading or repeated blanks do not
  // shift the indexes used by optionRowName.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t j = i;
    while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Python's slice s[from:] and s[:-n] on short texts: empty, never a failure.
std::string from(const std::string& s, size_t i) { return i < s.size() ? s.substr(i) : std::string(); }
std::string dropLast(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, s.size() - n) : std::string(); }

// Accepts ASCII digits only; an empty text, a sign or a blank throws. The callers here pass at
// most two characters, so stoi cannot overflow.
int digitsOf(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    throw std::invalid_argument("invalid literal for int() with base 10: " + velk::reprText(s));
  return std::stoi(s);
}

std::string optionRowName(const tws::Contract& k) {
  // Kinds other than futures options show their local symbol as it is, padded to 21.
  if (k.kind != ContractKind::FuturesOption) return E(k.localSymbol, "<21") + ":";
  // Drops the ".0" of a whole strike: 6000.0 shows as "6000", 102.5 as "102.5". The bound keeps
  // the cast well inside the 64-bit range.
  std::string strike = isWhole(k.strike) && std::fabs(k.strike) < 1e15
                           ? std::to_string(static_cast<int64_t>(k.strike))
                           : velk::floatRepr(k.strike);
  auto fparts = words(k.localSymbol);
  if (fparts.size() < 2) throw std::out_of_range("list index out of range");
  // The first word is cut twice, without its last two characters and from its fourth on, and the
  // second word loses its first character: "EW3Z6 C6000" gives "EW3", "Z6" and "6000". Right,
  // shortened expiry and strike follow.
  std::string body = join({dropLast(fparts[0], 2), from(fparts[0], 3), from(fparts[1], 1), k.right,
                           from(k.lastTradeDateOrContractMonth, 2), strike},
                          " ");
  return E(body, "<21") + ":";
}

std::string optionRow(const ITicker& c, const Common& v, const RowContext& ctx) {
  const tws::Contract& k = c.contract();
  const int d = v.decimals;
  // Returns the coloured percent and amount. Each drops its decimals from its own limit on, to
  // keep the column from growing.
  auto big = [&](Opt pct, Opt amt, double pctLimit, double amtLimit) {
    if (!pct) return std::make_pair(blanks(7), blanks(8));
    std::string p = (*pct < pctLimit ? F(pct, ">7.2f") : F(pct, ">7,.0f")) + "%";
    if (!amt) F(amt, ">7.2f");  // fails as formatting None does
    std::string a = *amt < amtLimit ? F(amt, ">7.2f") : F(amt, ">7,.0f");
    return coloured(pct, p, a);
  };
  auto [pctBigHigh, amtBigHigh] = big(v.bighigh, v.amtHigh, 10000, 1000);
  auto [pctBigLow, amtBigLow] = big(v.biglow, v.amtLow, 10000, 1000);
  auto [pctBigClose, amtBigClose] = big(v.bigclose, v.amtClose, 1000, 10000);

  // A spread contract with an empty leg list also gets this far from formatTicker, and is stopped
  // here.
  if (k.kind != ContractKind::Option && k.kind != ContractKind::FuturesOption)
    throw std::invalid_argument("a single-leg row needs an option's expiry");
  const std::string& ltdocm = k.lastTradeDateOrContractMonth;
  // Takes two characters each for year, month and day from a YYYYMMDD text. Clamping the offset
  // makes substr return an empty piece for a short text, which digitsOf then rejects.
  int y = digitsOf(ltdocm.substr(std::min<size_t>(2, ltdocm.size()), 2));
  int m = digitsOf(ltdocm.substr(std::min<size_t>(4, ltdocm.size()), 2));
  int dd = digitsOf(ltdocm.substr(std::min<size_t>(6, ltdocm.size()), 2));
  const std::string& pc = k.right;
  double price = k.strike;
  if (!ctx.endOfMarketDay) throw std::logic_error("no market calendar for the option rows");
  // Days left until the close, as a fraction: 12 hours give 0.5. Below 1 the row switches from "d"
  // to a duration text.
  double when = secondsBetween(ctx.now, ctx.endOfMarketDay(2000 + y, m, dd)) / 86400;

  std::string itm;
  if (isSet(v.delta) && isSet(v.und) && isSet(v.mark)) {
    // A positive delta is read as a call and a negative one as a put: delta 0.6 with the
    // underlying at 105 and strike 100 gives "I". A nan underlying fails both comparisons and
    // leaves the mark blank.
    if ((*v.delta > 0 && *v.und >= price) || (*v.delta < 0 && *v.und <= price)) itm = "I";
  }
  // Break-even against the underlying; what cannot be had stays as it was.
  Opt compensated;
  double compdiff = 0.0;
  // For strike 100, mark 3 and underlying 99, a put breaks even at 97 with distance 2, a call at
  // 103 with distance 4. A positive distance is what the underlying still has to move.
  if (pc == "P") {
    compensated = price - v.mark;
    if (v.und) compdiff = *v.und - *compensated;
  } else if (pc == "C") {
    compensated = price + v.mark;
    if (v.und) compdiff = *compensated - *v.und;
  }
  std::string amtVWAPColor = blanks(6);
  // Only the amount is shown, so the percent text is passed empty and dropped; the percent still
  // chooses the colour.
  if (v.amtVWAP) amtVWAPColor = coloured(v.percentVWAP, "", F(v.amtVWAP, digitsSpec(">6", d))).second;

  double x = isSet(v.mark) ? v.mark : 0;
  Opt shown = x;
  // Without a mark the model's option price is shown, if there is a model; otherwise the 0 prints
  // as nan.
  if (!isSet(v.mark) && c.ticker->modelGreeks) shown = c.ticker->modelGreeks->optPrice;
  auto range = [&](Opt ref, const std::string& pct, const std::string& amt) {
    // 23 blanks replace a percent of 8, an amount of 7, a price of 6 and the two blanks between
    // them.
    if (!isSet(ref)) return "(" + blanks(23) + ")";
    return "(" + pct + " " + amt + " " + T(fmtPriceOpt(ref), ">6") + ")";
  };
  std::vector<std::string> p = {
      optionRowName(k),
      "[u " + F(orNaN(v.und), ">8,.2f") + " (" + T(itm, "<1") + " " + F(orNaN(v.underlyingStrikeDifference), ">7,.2f") +
          "%)]",
      "[iv " + F(orNaN(v.iv), ".2f") + "]",
      "[d " + F(orNaN(v.delta), ">5.2f") + "]",
      T(fmtPriceOpt(v.e100), ">6"),
      v.trend,
      T(fmtPriceOpt(v.e300), ">6"),
      T(fmtPriceOpt(shown), ">6") + " ±" + T(fmtPriceOpt(orNaN(v.ask) - v.mark, d), "<4"),
      range(v.high, pctBigHigh, amtBigHigh),
      range(v.low, pctBigLow, amtBigLow),
      range(v.close, pctBigClose, amtBigClose),
      " " + T(fmtPriceOpt(orNaN(v.bid)), ">6") + " x " + v.b_s + "   " + T(fmtPriceOpt(orNaN(v.ask)), ">6") + " x " +
          v.a_s,
      amtVWAPColor,
      " (" + T(v.ago, ">7") + ")",
  };
  if (!compensated) throw std::invalid_argument("no break-even for an option right of " + velk::reprText(pc));
  p.push_back(" (s " + F(*compensated, ">8,.2f") + " @ " + F(compdiff, ">6,.2f") + ")");
  p.push_back(when >= 1 ? " (" + F(when, ">3.2f") + " d)" : " (" + as_duration(when * 86400) + ")");
  p.push_back(isSet(c.ticker->halted) ? "HALTED!" : "");
  return join(p, " ");
}

// ---- spreads -------------------------------------------------------------------

double sampleStd(const std::vector<double>& src) {
  // One sample has no spread, and the divisor n - 1 below would be zero.
  if (src.size() < 2) return 0;
  double mean = 0;
  for (double x : src) mean += x;
  mean /= static_cast<double>(src.size());
  double ss = 0;
  for (double x : src) ss += (x - mean) * (x - mean);
  // Sample deviation with divisor n - 1: 1, 2, 3 have mean 2 and squares summing to 2, so the
  // result is 1.
  double s = std::sqrt(ss / static_cast<double>(src.size() - 1));
  return std::isfinite(s) ? s : 0;
}

std::string spreadRow(const ITicker& c, const Common& v, const RowContext& ctx) {
  const tws::Contract& k = c.contract();
  // Counts leg pairs: 2 legs give 1, 4 legs give 2. The width figures at the end of the row are
  // divided by it.
  const double legsAdjust = static_cast<double>(k.comboLegs.size()) / 2;
  std::vector<tws::ComboLeg> legs = k.comboLegs;
  // Without the memo or the cache the legs keep the order of the contract.
  if (ctx.order && ctx.contracts) legs = ctx.order->sortedLegs(std::move(legs), *ctx.contracts);
  std::vector<std::string> rns;
  for (size_t i = 0; i < legs.size(); ++i) {
    const auto& leg = legs[i];
    std::optional<tws::Contract> lc;
    try {
      lc = legContract(ctx, leg);
    } catch (const std::exception&) {
      // One leg without a cached contract replaces the whole row, because the other legs alone
      // would misdescribe the spread.
      return "[CACHE BROKEN FOR x=" + markupEscape(legRepr(leg)) + " in c.contract=" + markupEscape(k.repr()) + "]";
    }
    // These defaults serve legs that are neither options nor futures: blank action and right, and
    // the local symbol as name.
    std::string action = " ", right = " ", name = markupEscape(lc->localSymbol);
    if (lc->kind == ContractKind::Option || lc->kind == ContractKind::Future ||
        lc->kind == ContractKind::FuturesOption) {
      right = lc->right.empty() ? "U" : lc->right;
      if (leg.action.empty()) throw std::out_of_range("string index out of range");
      action = leg.action.substr(0, 1);
      int digits = isWhole(lc->strike) ? 0 : 2;
      // A zero strike, as on a future, shows nothing. The highlight tags are added after
      // formatting, so they do not count towards the width.
      std::string strike = lc->strike == 0 ? "" : F(lc->strike, digitsSpec(">5,", digits));
      if (action == "B") strike = "<aaa bg='ansibrightblue'>" + strike + "</aaa>";
      name = E(lc->symbol, "<4") + " " + markupEscape(lc->lastTradeDateOrContractMonth) + " " + markupEscape(right) +
             " " + strike;
    }
    // Legs are joined by line breaks, so each one after the first gets its own indent of 4.
    rns.push_back(std::string(i ? "    " : "") + markupEscape(action) + " " + markupEscape(right) + " " +
                  I(leg.ratio, ">2") + " " + name);
  }

  std::vector<double> src;
  for (size_t i = 0; i < c.history.size(); ++i) src.push_back(c.history[i]);
  double stdev = sampleStd(src);
  std::vector<double> sorted = src;
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  // With fewer than two samples the samples themselves serve as cuts, and the range stays 0.
  std::vector<double> cuts = sorted;
  double minmax = 0;
  if (sorted.size() >= 2) {
    cuts.clear();
    size_t m = sorted.size() - 1;
    // Four interpolated cuts split the sorted samples into fifths. For 10 and 20, m is 1, j stays
    // 0 and r runs from 1 to 4, giving 12, 14, 16, 18. As i stops at 4, j is less than m and j + 1
    // is a valid index.
    for (size_t i = 1; i <= 4; ++i) {
      size_t j = i * m / 5, r = i * m % 5;
      cuts.push_back(velk::pyRound((sorted[j] * static_cast<double>(5 - r) + sorted[j + 1] * static_cast<double>(r)) / 5, 2));
    }
    minmax = sorted.back() - sorted.front();
  }
  // Finds the first cut that is not below the mark, so a mark equal to a cut is placed in front of
  // it.
  size_t bpos = std::lower_bound(cuts.begin(), cuts.end(), v.mark) - cuts.begin();
  std::vector<std::string> shown;
  // Runs one step past the last cut so that "[X]" can also come last. With cuts 12, 14, 16, 18, a
  // mark of 15 puts it between 14 and 16.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    if (i == bpos) shown.push_back("[X]");
    if (i < cuts.size()) shown.push_back(F(cuts[i], ">7.2f"));
  }

  // Percent and amount both come from the ticker here, whereas optionRow takes its percents from
  // the mark.
  auto [bighigh, amtHigh] = c.percentAmtFromHigh();
  auto [biglow, amtLow] = c.percentAmtFromLow();
  auto [pctVWAP, amtVWAP] = c.percentAmtFromVWAP();
  auto big = [&](Opt pct, Opt amt) {
    if (!pct) return std::make_pair(blanks(7), blanks(8));
    std::string p = (*pct < 10000 ? F(pct, ">7.2f") : F(pct, ">7,.0f")) + "%";
    if (!amt) F(amt, ">7.2f");
    std::string a = *amt < 1000 ? F(amt, ">7.2f") : F(amt, ">7,.0f");
    return coloured(pct, p, a);
  };
  auto [pctBigHigh, amtBigHigh] = big(bighigh, amtHigh);
  auto [pctBigLow, amtBigLow] = big(biglow, amtLow);
  std::string amtBigVWAPColor =
      pctVWAP ? mkPctColor(*pctVWAP, F(amtVWAP, digitsSpec(">6", v.decimals))) : blanks(6);

  // Without a model these all print as nan; with one, a missing greek prints as 0.
  double civ = kNaN, cdelta = kNaN, ctheta = kNaN, cvega = kNaN, cwidth = kNaN, wpts = kNaN;
  int widthCents = 0;
  if (const auto& g = c.ticker->modelGreeks) {
    civ = g->impliedVol.value_or(0);
    cdelta = g->delta.value_or(0);
    ctheta = g->theta.value_or(0);
    cvega = g->vega.value_or(0);
    cwidth = c.width;
    // Width less mark: width 5 and mark 1.5 leave 3.5. With four legs the row shows 1.75 for it,
    // and 5 / 1.5 / 2 as "1.7x".
    wpts = c.width - v.mark;
    widthCents = std::isnan(cwidth) ? 2 : (isWhole(cwidth) ? 0 : 2);
  }
  // Replaces a zero mark by 1, so the ratio of width to mark does not divide by zero.
  const double M = isSet(v.mark) ? v.mark : 1;
  auto range = [&](const char* open, Opt ref, const std::string& pct, const std::string& amt) {
    if (!isSet(ref)) return std::string(open) + blanks(23) + ")";
    return std::string(open) + pct + " " + amt + " " + T(fmtPriceOpt(ref), ">6") + ")";
  };
  std::vector<std::string> p = {
      join(rns, "\n"),
      "[iv " + F(civ, ">5.2f") + "]",
      "[d " + F(cdelta, ">5.2f") + "]",
      "[t " + F(ctheta, ">6.2f") + "]",
      "[v " + F(cvega, ">5.2f") + "]",
      "[w " + F(cwidth, digitsSpec(">3", widthCents)) + "]",
      T(fmtPriceOpt(v.e100), ">6"),
      v.trend,
      T(fmtPriceOpt(v.e300), ">6"),
      " " + T(fmtPriceOpt(v.mark), ">5") + " ±" + T(fmtPriceOpt(orNaN(v.ask) - v.mark, v.decimals), "<4"),
      range(" (", v.high, pctBigHigh, amtBigHigh),
      range("(", v.low, pctBigLow, amtBigLow),
      " " + T(fmtPriceOpt(v.bid), ">6") + " x " + v.b_s + "   " + T(fmtPriceOpt(v.ask), ">6") + " x " + v.a_s,
      amtBigVWAPColor,
      " (" + T(v.ago, ">7") + ")",
      "  :: " + join(shown, ", ") + "  (r " + F(minmax, ".2f") + ") (s " + F(stdev, ".2f") + ") (w " +
          F(wpts / legsAdjust, ".2f") + "; " + F(cwidth / M / legsAdjust, ",.1f") + "x)",
      isSet(c.ticker->halted) ? "HALTED!" : "",
  };
  return join(p, " ");
}

}  // namespace

// Works in one pass, so the "&" of an inserted entity is not escaped again. Bytes from 0x80 up are
// kept, which leaves UTF-8 text intact.
std::string markupEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        // A control character would end the markup (or reach the terminal):
        // it shows as one "?", so the padding stays right.
        out += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '?' : ch;
    }
  }
  return out;
}

std::string fmtPriceOpt(std::optional<double> n, int digits) {
  // Zero counts as no price, so both cases print "  nan" at width 5.
  double v = !n || *n == 0 ? kNaN : *n;
  return F(v, digitsSpec(">5,", digits));
}

std::string fmtEquitySpread(double n, int digits) {
  if (n < 1000) return F(n, digitsSpec(">6", digits));
  return F(n, ">6,.0f");
}

// Keeps to 6 characters in the usual ranges: 0.25 gives "0.2500", 99999.7 gives "99,999" and
// 123456 gives "  123k". Cutting off instead of rounding keeps 99999.7 from growing to seven
// characters.
std::string sizeColumn(std::optional<double> size) {
  if (!size || *size == 0 || !std::isfinite(*size)) return T("X", ">6");
  double s = *size;
  if (s > 0 && s < 1) return F(s, ">6.4f");
  if (s < 100000) return I(static_cast<int64_t>(std::trunc(s)), ">6,");
  return I(static_cast<int64_t>(std::floor(s / 1000)), ">5,") + "k";
}

std::optional<std::string> formatTicker(const ITicker& c, const RowContext& ctx) {
  const tws::Contract& k = c.contract();
  Common v;
  v.ls = keyTextOf(k);
  QuoteSizes qs = c.quote();
  v.bid = qs.bid;
  v.ask = qs.ask;
  v.bidSize = qs.bidSize;
  v.askSize = qs.askSize;
  v.last = qs.last;
  v.close = qs.close;
  // Everything up to here comes from one quote() call, so the prices and sizes in a row belong
  // together.
  v.usePrice = ctx.useLast ? qs.last : qs.current();
  v.high = c.ticker->high;
  v.low = c.ticker->low;

  if (k.kind != ContractKind::Stock && k.kind != ContractKind::Option && k.kind != ContractKind::Bag) {
    std::optional<int> digits;
    try {
      // An empty function is turned into an exception so that it ends in the same wait text as a
      // failed look-up. The metadata texts are returned even when hideMissing is set.
      if (!ctx.decimals) throw std::logic_error("no instrument database");
      digits = ctx.decimals(k);
    } catch (const std::exception& e) {
      return "METADATA LOOKUP FAILED " + markupEscape(e.what()) +
             ", WAITING TO TRY AGAIN FOR: " + markupEscape(k.localSymbol);
    }
    if (!digits) return "WAITING TO POPULATE METADATA FOR: " + markupEscape(k.localSymbol);
    // One digit is widened to two; zero and the other counts stay as given.
    v.decimals = *digits == 1 ? 2 : *digits;
  }

  // Tests for presence, not for a non-zero value: a bid of 0 already counts as data here.
  if (!v.bid && !v.ask && !v.usePrice) {
    std::string name = k.localSymbol;
    // A spread is named by its legs. This happens before hideMissing is tested, so a leg without a
    // cached contract throws in either case.
    if (k.kind == ContractKind::Bag) {
      std::vector<std::string> legs;
      for (const auto& leg : k.comboLegs)
        legs.push_back(T(leg.action, "<5") + " " + I(leg.ratio, ">3") + " " +
                       T(noBlanks(legContract(ctx, leg).localSymbol), ">20"));
      name = join(legs, " :: ");
    }
    if (ctx.hideMissing) return std::nullopt;
    return "WAITING FOR LIVE MARKET DATA: " + E(name, ">12") + "  ::  bid=" + plain(v.bid) +
           " x bidSize=" + plain(v.bidSize) + "  ask=" + plain(v.ask) + " x askSize=" + plain(v.askSize) +
           "  last=" + plain(v.last) + " close=" + plain(v.close) + " usePrice=" + plain(v.usePrice) +
           " high=" + plain(v.high) + " low=" + plain(v.low);
  }
  // Reached when a bid or ask exists but the chosen price does not, for instance with useLast
  // before a first trade. Past this point usePrice has a value.
  if (!v.usePrice) {
    if (ctx.hideMissing) return std::nullopt;
    return "WAITING FOR DATA UPDATE: " + markupEscape(k.localSymbol);
  }

  if (c.ticker->lastTimestamp) v.agoLastTrade = as_duration(secondsBetween(*c.ticker->lastTimestamp, ctx.now));
  v.ago = c.ticker->time ? as_duration(secondsBetween(*c.ticker->time, ctx.now)) : "NO LIVE DATA";
  std::tie(v.percentVWAP, v.amtVWAP) = c.percentAmtFromVWAP();
  std::tie(v.percentUnderHigh, v.amtHigh) = c.percentAmtFromHigh();
  std::tie(v.percentUpFromLow, v.amtLow) = c.percentAmtFromLow();
  std::tie(v.percentUpFromClose, v.amtClose) = c.percentAmtFromClose();
  v.b_s = sizeColumn(v.bidSize);
  v.a_s = sizeColumn(v.askSize);

  if (k.kind == ContractKind::Option || k.kind == ContractKind::FuturesOption || k.kind == ContractKind::Bag) {
    // Has to follow the filling of decimals, high, low and close, which it reads.
    optionValues(c, v);
    // Decided by the legs rather than the kind, and ahead of hideSingleLegs, so that switch does
    // not hide spreads.
    if (!k.comboLegs.empty()) return spreadRow(c, v, ctx);
    if (ctx.hideSingleLegs) return std::nullopt;
    return optionRow(c, v, ctx);
  }
  return singleRow(c, v);
}

}  // namespace app
