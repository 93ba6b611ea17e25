#include "cmds/utils.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include <date/tz.h>
#include <fmt/format.h>

#include "velk/expand.h"

namespace cmds {

std::set<std::string> expand_symbols(const std::vector<std::string>& symbols) {
  std::set<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& word : symbols) {
    if (!seen.insert(word).second) continue;
    for (std::string& s : velk::expand_string_curly_braces(word)) {
      out.insert(std::move(s));
      // One word is capped by the expansion itself; many words together
      // must not get around that cap.
      if (out.size() > velk::kExpandLimit)
        throw velk::ExpandError("the symbol words expand to more than the limit of " +
                                std::to_string(velk::kExpandLimit) + " symbols");
    }
  }
  return out;
}

namespace {

std::vector<std::string> wordsOf(const velk::Value& words) {
  using Kind = velk::Value::Kind;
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
  for (const std::string& s : expand_symbols(wordsOf(words))) out.emplace_back(s);
  return out;
}

int yearForMonthDay(std::string_view monthDay, velk::WallTime now) {
  const auto local = date::make_zoned("US/Eastern", std::chrono::time_point_cast<std::chrono::seconds>(now)).get_local_time();
  const date::year_month_day ymd{date::floor<date::days>(local)};
  const int year = static_cast<int>(ymd.year());
  if (monthDay.size() != 4 || monthDay.find_first_not_of("0123456789") != std::string_view::npos) return year;
  const std::string today = fmt::format("{:02}{:02}", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return monthDay < today ? year + 1 : year;
}

velk::Frame addRowSafe(const velk::Frame& df, const velk::Value& name, const velk::Frame::Record& val) {
  std::unordered_set<std::string_view> names;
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
  for (const auto& [k, v] : val) r.emplace_back(k.kind() == velk::Value::Kind::Text ? k.asText() : k.str(), v);
  return addRowSafe(df, name, r);
}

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
  if (!option) return isBuying ? price * EQUITY_BOUNDS : price / EQUITY_BOUNDS;
  double limit = isBuying ? price * OPTION_BOUNDS : price / OPTION_BOUNDS;
  if (limit < 2) limit = isBuying ? limit * OPTIONS_BOOST : limit / OPTIONS_BOOST;
  return limit;
}

}  // namespace cmds
