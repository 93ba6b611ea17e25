// Block timer lines. The name is passed as a format argument, so it is never
// read as a format itself.
#include "velk/timer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "velk/clock.h"
#include "velk/log.h"

namespace velk {
namespace {

std::string groupDigits(std::string digits) {
  std::string out;
  size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    size_t left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

std::string groupedInt(int64_t v) {
  std::string digits = std::to_string(v);
  bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  return (negative ? "-" : "") + groupDigits(digits);
}

std::string suffixOf(const Timer::Extra& extra) {
  if (auto* i = std::get_if<int64_t>(&extra)) return *i == 0 ? "" : " (" + groupedInt(*i) + ")";
  if (auto* d = std::get_if<double>(&extra)) return *d == 0 ? "" : " (" + groupedFixed(*d, 4) + ")";
  if (auto* s = std::get_if<std::string>(&extra)) return s->empty() ? "" : " (" + *s + ")";
  return "";
}

}  // namespace

std::string groupedFixed(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  bool negative = s[0] == '-';
  if (negative) s.erase(0, 1);
  size_t dot = s.find('.');
  std::string whole = s.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : s.substr(dot);
  return (negative ? "-" : "") + groupDigits(whole) + frac;
}

double Timer::monotonicSeconds() { return monoSeconds(); }

Timer::Timer(std::string n, int64_t e, Clock clock)
    : name(n.empty() ? std::string() : "[" + n + "] "), every(e), clock_(std::move(clock)) {}

Timer::Block Timer::enter(velk::log::Location loc) {
  start = start_global = clock_();
  return Block(this, loc);
}

Timer::Block::~Block() {
  if (!t_) return;
  try {
    t_->leave(loc_);
  } catch (...) {
    // a failing log write must not end the process while an error unwinds
  }
}

void Timer::step(velk::log::Location loc) {
  ++count;
  if (every == 0) throw std::domain_error("integer division or modulo by zero");
  if (count % every == 0) log(Extra(count), loc);
}

void Timer::log(const Extra& extra, velk::log::Location loc) {
  end = clock_();
  interval = end - start;
  if (count == 0) return;
  std::string suffix = suffixOf(extra);
  start = clock_();
  velk::log::opt(loc).info("{}Duration{}: {:,.4f}", name, suffix, interval);
}

void Timer::leave(velk::log::Location loc) {
  if (count != 0) log(Extra(count), loc);
  end = clock_();
  interval = end - start;
  velk::log::opt(loc).info("{}Duration: {:,.4f}", name, end - start_global);
}

}  // namespace velk
