/*
 * Turns a relative expiry into a calendar day and writes that day onto an instrument. localToday
 * gives a start day, expiryDay moves it to the right Friday, and dateInstrument puts the result
 * into the contract and its details. No state is kept between the calls.
 */
#include "fake-gateway/expiry.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "fake-gateway/scenario.h"

namespace fakegw {

date::local_days localToday() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return date::local_days{date::year{tm.tm_year + 1900} / static_cast<unsigned>(tm.tm_mon + 1) /
                          static_cast<unsigned>(tm.tm_mday)};
}

namespace {

// Weekday differences wrap within 0 to 6, so a Friday gives itself and a Saturday the Friday six
// days on.
date::local_days firstFridayFrom(date::local_days d) { return d + (date::Friday - date::weekday{d}); }

date::local_days thirdFriday(date::year_month ym) {
  return firstFridayFrom(date::local_days{ym / 1}) + date::weeks{2};
}

}  // namespace

date::local_days expiryDay(const ExpirySpec& spec, date::local_days start) {
  const date::local_days earliest = start + date::days{spec.afterDays};
  if (!spec.quarterly) return firstFridayFrom(earliest);
  date::year_month ym = date::year_month_day{earliest}.year() / date::year_month_day{earliest}.month();
  // The comparison matters when the start month is itself a quarter month: from 20 March 2024 the
  // third Friday, 15 March, has passed, so the loop goes on to 21 June.
  for (;;) {
    const unsigned m = static_cast<unsigned>(ym.month());
    if (m % 3 == 0 && thirdFriday(ym) >= earliest) return thirdFriday(ym);
    ym += date::months{1};
  }
}

std::string dateInstrument(InstrumentSpec& in, date::local_days day) {
  auto& c = in.contract;
  const date::year_month_day ymd{day};
  const int year = static_cast<int>(ymd.year());
  const unsigned month = static_cast<unsigned>(ymd.month()), dom = static_cast<unsigned>(ymd.day());
  char buf[32];
  if (c.secType == "OPT") {
    // The refusals come before the first write, so a refused instrument is left unchanged.
    if (c.right != "C" && c.right != "P") return "an option needs its right (C or P)";
    if (!(c.strike > 0)) return "an option needs a positive strike";
    // The OCC form: the symbol padded to six, yymmdd, the right, the strike in thousandths.
    std::snprintf(buf, sizeof buf, "%-6s%02d%02u%02u%s%08lld", c.symbol.c_str(), year % 100, month, dom,
                  c.right.c_str(), static_cast<long long>(std::llround(c.strike * 1000)));
  } else if (c.secType == "FUT") {
    static constexpr char kMonthCodes[] = "FGHJKMNQUVXZ";
    // For March 2024 the code is kMonthCodes[2], H, and the year digit 4.
    std::snprintf(buf, sizeof buf, "%s%c%d", c.symbol.c_str(), kMonthCodes[month - 1], year % 10);
  } else {
    return "only an option (OPT) or a future (FUT) expires";
  }
  c.localSymbol = buf;
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", year, month, dom);
  c.lastTradeDateOrContractMonth = buf;
  in.details.realExpirationDate = buf;
  in.details.contractMonth = c.lastTradeDateOrContractMonth.substr(0, 6);
  return "";
}

}  // namespace fakegw
