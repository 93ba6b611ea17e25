// The expiration word of the option-exposure commands.
#include "cmds/indicators/expiration.h"

#include <cctype>
#include <stdexcept>

#include "cmds/utils.h"
#include "velk/dispatch.h"

namespace cmds {

namespace {

std::string padded(std::string part) {
  while (part.size() < 2) part.insert(part.begin(), '0');
  return part;
}

}  // namespace

std::string indicatorExpiration(std::string_view text, velk::WallTime now) {
  const std::string t(text);
  if (t.size() > 10 && std::isalpha(static_cast<unsigned char>(t[0]))) {
    const size_t end = t.size() - 9;
    const size_t begin = t.size() >= 15 ? t.size() - 15 : 0;
    return t.substr(begin, end - begin);
  }
  const size_t dash = t.find('-');
  if (dash == std::string::npos) return t;
  if (t.find('-', dash + 1) != std::string::npos)
    throw velk::InputError("Expiration must be month-day (04-17), got: " + t);
  const std::string monthDay = padded(t.substr(0, dash)) + padded(t.substr(dash + 1));
  const int year = yearForMonthDay(monthDay, now) % 100;
  std::string yy = std::to_string(year);
  if (yy.size() < 2) yy.insert(yy.begin(), '0');
  return yy + monthDay;
}

std::string serviceExpiration(const std::string& expiration) {
  if (expiration.size() != 6) return expiration;
  for (char c : expiration)
    if (!std::isdigit(static_cast<unsigned char>(c))) return expiration;
  return "20" + expiration.substr(0, 2) + "-" + expiration.substr(2, 2) + "-" + expiration.substr(4, 2);
}

}  // namespace cmds
