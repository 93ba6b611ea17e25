// Calendar dates of EDGAR documents ("YYYY-MM-DD") as day numbers, and the
// fiscal quarter a three-month period stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace app::edgar {

struct Ymd {
  int year = 0, month = 0, day = 0;
};

// "YYYY-MM-DD" (only that form) -> the date.
std::optional<Ymd> readDate(std::string_view text);
// Days since 1970-01-01.
int64_t dayNumber(const Ymd& d);

// Fiscal (year, quarter) of a quarter ending on `end`, in a company whose
// fiscal year ends in `fyeMonth` around day `fyeDay`; the fiscal year is
// named after the calendar year it ends in (an end in the first week of
// January counts as the year before).
struct FiscalQuarter {
  int year = 0, quarter = 0;
};
FiscalQuarter fiscalQuarterOf(const Ymd& end, int fyeMonth, int fyeDay);

}  // namespace app::edgar
