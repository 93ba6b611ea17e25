// What the decimal and price-rounding tests share: the text of the decimal
// error a call raises, the seeded generator of their differential cases, and
// a double written the way the Python oracles read it back exactly.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "velk/decimal.h"

namespace velk::testkit {

// What() of the DecimalError `f` raises, or "no error".
inline std::string errorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const DecimalError& e) {
    return e.what();
  }
  return "no error";
}

// splitmix64: the same cases on every run and machine.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s += 0x9e3779b97f4a7c15ull;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  bool chance(int percent) { return range(1, 100) <= percent; }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[next() % N];
  }
};

// C's hexadecimal float text ("0x1.8p+0"), which float.fromhex reads back to
// the same bits; infinities as "inf" and "-inf".
inline std::string hexDouble(double d) {
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", d);
  return buf;
}

}  // namespace velk::testkit
