/*
 * Turns typed words, stored settings and prices into the values commands work with, mostly by
 * functions that keep no state between calls. Symbol words pass through expand_symbols, which
 * bounds the work, and the two argument conversions only wrap its sorted result. Date helpers take
 * the current time as a parameter and reckon in US/Eastern, so their answers can be repeated for a
 * given moment. Bad input is either thrown as an error or, in readWholeNumber, answered with
 * nothing, so callers must handle the two differently.
 */
#include "cmds/utils.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include <date/tz.h>
#include <fmt/format.h>

#include "app/session/cli.h"
#include "cmds/symbol_bound.h"
#include "velk/dispatch.h"
#include "velk/expand.h"

namespace cmds {

std::set<std::string> expand_symbols(const std::vector<std::string>& symbols) {
  // Words that differ yet give the same symbols ("{1..9999}", "{9999..1}",
  // ...) each cost their whole expansion: what all of them give is bounded
  // too, or a request of thousands of such words would hold the loop.
  static_assert(kMostRequestSymbols >= velk::kExpandLimit, "a request names at least what one expansion gives");
  constexpr size_t kMostTexts = 10 * velk::kExpandLimit;
  std::set<std::string> out;
  // Holds views into `symbols`, which stays unchanged during the call; a repeated word is skipped
  // before it costs an expansion.
  std::unordered_set<std::string_view> seen;
  seen.reserve(symbols.size());
  size_t texts = 0;
  for (const std::string& word : symbols) {
    if (!seen.insert(word).second) continue;
    std::vector<std::string> given;
    if (word.find('{') == std::string::npos)
      given.push_back(word);  // a plain symbol is itself
    else
      given = velk::expand_string_curly_braces(word);
    // Counts texts before duplicates go: `{A,B}` and `{B,C}` add 4 here but leave 3 symbols in
    // `out`. The two limits are therefore separate checks.
    texts += given.size();
    if (texts > kMostTexts)
      throw velk::ExpandError("the symbol words expand to more than " + std::to_string(kMostTexts) +
                              " texts together");
    for (std::string& s : given) {
      out.insert(std::move(s));
      // One word is capped by the expansion itself; many words together
      // must not get around that cap.
      if (out.size() > kMostRequestSymbols)
        throw velk::ExpandError("the symbol words expand to more than the limit of " +
                                std::to_string(kMostRequestSymbols) + " symbols one request may name");
    }
  }
  return out;
}

namespace {

std::vector<std::string> wordsOf(const velk::Value& words) {
  using Kind = velk::Value::Kind;
  // A lone text stays one word, blanks included, and is not split.
  if (words.kind() == Kind::Text) return {words.asText()};
  const velk::List& items = words.asList();
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const velk::Value& w : items) out.push_back(w.asText());
  return out;
}

}  // namespace

velk::Value expandSymbolsArg(const velk::Value& words) {
  velk::Set out;
  for (const std::string& s : expand_symbols(wordsOf(words))) out.insert(velk::Value(s));
  return out;
}

velk::Value sortedSymbolsArg(const velk::Value& words) {
  velk::List out;
  // No sort is needed, because the std::set is already walked in ascending order.
  for (const std::string& s : expand_symbols(wordsOf(words))) out.emplace_back(s);
  return out;
}

std::string chainMissingReason(const velk::RunResult& chained, const std::string& symbol) {
  // A failure without a message falls through to the general wording, so the reason is never
  // empty.
  if (chained.status == velk::RunResult::Status::Failed && !chained.message.empty()) return chained.message;
  return "chain answered no entry for " + symbol;
}

std::optional<int64_t> readWholeNumber(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Rejects a bare sign, a second sign as in `+-5`, and anything else that is not a plain digit,
  // before the conversion runs.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negative side reaches one further: 2^63 is allowed after a minus sign, but only 2^63 - 1
  // without one.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  // Negating while unsigned avoids signed overflow for the lowest value. For `-5`, 0 - 5 wraps to
  // 2^64 - 5, which casts to -5.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int yearForMonthDay(std::string_view monthDay, velk::WallTime now) {
  const auto local = date::make_zoned("US/Eastern", std::chrono::time_point_cast<std::chrono::seconds>(now)).get_local_time();
  const date::year_month_day ymd{date::floor<date::days>(local)};
  const int year = static_cast<int>(ymd.year());
  if (monthDay.size() != 4 || monthDay.find_first_not_of("0123456789") != std::string_view::npos) return year;
  // Zero padding to four digits makes text order equal calendar order. On August 16 this is
  // `0816`, so `0815` gets next year while `0816` itself keeps this year.
  const std::string today = fmt::format("{:02}{:02}", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return monthDay < today ? year + 1 : year;
}

velk::Frame addRowSafe(const velk::Frame& df, const velk::Value& name, const velk::Frame::Record& val) {
  std::unordered_set<std::string_view> names;
  // Checked before the frame is copied, so a duplicate name fails without building anything.
  for (const auto& [col, v] : val)
    if (!names.insert(col).second) throw velk::FrameError("row '" + name.str() + "' names column '" + col + "' twice");
  velk::Frame out = df;
  out.addRecord(val, name);
  out.setIndex(out.index(), "");
  return out;
}

velk::Frame addRowSafe(const velk::Frame& df, const velk::Value& name, const velk::Map& val) {
  velk::Frame::Record r;
  r.reserve(val.size());
  // A text key and another key whose str() reads the same become one column name here, and the
  // record overload then throws for the duplicate.
  for (const auto& [k, v] : val) r.emplace_back(k.kind() == velk::Value::Kind::Text ? k.asText() : k.str(), v);
  return addRowSafe(df, name, r);
}

// Built during dynamic initialization, so a static initializer in another source file must not
// rely on it being ready.
const app::Q ORDER_TYPE_Q("Order Type", "",
                          std::vector<app::Choice>{
                              {"Limit", "LMT"},
                              {"Adaptive Fast", "LMT + ADAPTIVE + FAST"},
                              {"Adaptive Slow", "LMT + ADAPTIVE + SLOW"},
                              {"Peg Primary (RELATIVE)", "REL"},
                              {"MidPrice", "MIDPRICE"},
                              {"Market", "MKT"},
                              {"Stop", "STP"},
                              {"Limit If Touched", "LIT"},
                              {"Market If Touched", "MIT"},
                              {"Adaptive Fast Market", "MKT + ADAPTIVE + FAST"},
                              {"Adaptive Slow Market", "MKT + ADAPTIVE + SLOW"},
                              {"Market on Open (MOO)", "MOO"},
                              {"Market on Close (MOC)", "MOC"},
                              {"Market to Limit", "MTL"},
                              {"Market with Protection (Futures)", "MKT PRT"},
                              {"Stop with Protection (Futures)", "STP PRT"},
                              {"Peg to Midpoint (IBKR Dark Pool Routing)", "PEG MID"},
                          });

double automaticLimitBuffer(const tws::Contract& contract, bool isBuying, double price) {
  if (!std::isfinite(price))
    throw std::invalid_argument("limit buffer: the price " + velk::Value(price).str() + " is not a finite number");
  bool option = contract.kind == tws::ContractKind::Option || contract.kind == tws::ContractKind::FuturesOption;
  // At a price of 100 a buy gives 100.25 and a sell about 99.75, since the sell divides by the
  // factor instead of subtracting the same amount.
  if (!option) return isBuying ? price * EQUITY_BOUNDS : price / EQUITY_BOUNDS;
  double limit = isBuying ? price * OPTION_BOUNDS : price / OPTION_BOUNDS;
  // The test is on the buffered limit, not the price: an option sold at 2.20 comes to about 1.91,
  // is below 2, and moves on to about 1.44.
  if (limit < 2) limit = isBuying ? limit * OPTIONS_BOOST : limit / OPTIONS_BOOST;
  return limit;
}

namespace {

// int() of a stored day count: blanks around it, an optional sign, digits.
std::optional<int64_t> dayCount(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\n\r\f\v");
  size_t e = text.find_last_not_of(" \t\n\r\f\v");
  // If any character is not blank, both searches succeed, so testing `b` alone is enough.
  if (b == std::string::npos) return std::nullopt;
  std::string_view s(text.data() + b, e - b + 1);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Beyond some millions of years there is no calendar date to reach.
    if (n > 100'000'000) throw velk::ValueError("Count out of range");
    // `n` is at most 100,000,000 at this point, so the result is at most 1,000,000,009 and cannot
    // overflow.
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

}  // namespace

DteStart resolveDte(const std::map<std::string, std::string>& localvars, std::chrono::system_clock::time_point now) {
  const auto local = date::make_zoned("US/Eastern", std::chrono::time_point_cast<std::chrono::seconds>(now))
                         .get_local_time();
  const auto localDay = date::floor<date::days>(local);
  // Carries the Eastern calendar date over as a plain day count, so the arithmetic below is on
  // dates and no zone shift can move it.
  const date::sys_days today{localDay.time_since_epoch()};

  auto it = localvars.find("dte");
  const std::string text = it == localvars.end() ? std::string("0") : it->second;
  // Weekday words are tried first; only text that is not one is read as a count.
  if (std::optional<int> weekday = app::dteWeekday(text)) {
    const int todayNo = static_cast<int>(date::weekday(today).iso_encoding()) - 1;  // Monday 0
    // C++ keeps the sign in %, hence the second step: from Friday (4) to Monday (0), -4 % 7 is -4,
    // and adding 7 gives 3 days.
    int days = ((*weekday - todayNo) % 7 + 7) % 7;
    if (days == 0) days = 7;
    return {today + date::days(days), days};
  }
  const std::optional<int64_t> days = dayCount(text);
  if (!days) throw velk::ValueError("invalid literal for int() with base 10: '" + velk::echoedWord(text) + "'");
  // A difference of local times, so 16:00 means the wall clock even on a day when the clocks
  // change.
  const auto sinceMidnight = local - localDay;
  const date::sys_days base = sinceMidnight >= std::chrono::hours(16) ? today + date::days(1) : today;
  const date::sys_days start = base + date::days(*days);
  if (!date::year_month_day(start).ok() || date::year_month_day(start).year() > date::year(9999) ||
      date::year_month_day(start).year() < date::year(1))
    throw velk::ValueError("Count out of range");
  // The count is returned as typed, without the evening shift: with `dte` 0 at 16:30, `start` is
  // tomorrow while `days` is still 0.
  return {start, *days};
}

}  // namespace cmds
