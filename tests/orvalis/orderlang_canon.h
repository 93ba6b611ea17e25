// One-line canonical text of a purchase intent, shared by the unit tests and
// the comparison with the reference grammar run by python3-lark.
#pragma once

#include <string>

#include "orvalis/orderlang.h"

namespace orvalis::testing {

inline std::string canon(const NamedDecimal& d) {
  const char* k = d.className();
  if (d.kind == DecimalKind::Plain) k = "Decimal";
  return std::string(k) + ":" + d.value.toString();
}

inline std::string canon(const PriceOrCalculation& v) {
  if (auto* d = std::get_if<NamedDecimal>(&v)) return canon(*d);
  return "Calc:" + std::get<Calculation>(v).text;
}

inline std::string canon(const ConfigValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return "None";
  if (auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (auto* s = std::get_if<std::string>(&v)) return "Text:" + *s;
  if (auto* d = std::get_if<NamedDecimal>(&v)) return canon(*d);
  return "Calc:" + std::get<Calculation>(v).text;
}

template <class T>
std::string opt(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, std::string>) return *v;
  else return canon(*v);
}

inline std::string canon(const OrderIntent& b) {
  std::string s = "sym=" + opt(b.symbol) + "|algo=" + opt(b.algo) + "|exch=" + opt(b.exchange) + "|spread=";
  if (!b.spread) {
    s += "-";
  } else {
    for (const auto& o : b.spread->orders)
      s += std::string(sideName(o.side)) + " " + std::to_string(o.multiplier) + " " + o.symbol + ";";
  }
  s += "|qty=" + opt(b.qty) + "|pa=" + b.bracketProfitAlgo + "|la=" + b.bracketLossAlgo + "|lim=" + opt(b.limit) +
       "|bp=" + opt(b.bracketProfit) + "|bl=" + opt(b.bracketLoss) + "|pv=" + (b.preview ? "1" : "0") + "|cfg=[";
  for (const auto& [k, v] : b.config) s += k + ":" + canon(v) + ",";
  s += "]|sc=";
  if (!b.scaleDesc) {
    s += "-";
  } else {
    s += "[";
    for (const auto& [k, v] : *b.scaleDesc) s += k + ":" + canon(v) + ",";
    s += "]";
  }
  return s;
}

}  // namespace orvalis::testing
