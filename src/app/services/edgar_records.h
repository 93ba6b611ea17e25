// The records EDGAR's indexes give: a company and one of its filings.
#pragma once

#include <cstdint>
#include <string>

namespace app::edgar {

struct Company {
  int64_t cik = 0;
  std::string ticker;
  std::string name;
  std::string text() const;  // "MICROSOFT CORP (CIK 0000789019)"
};

struct Filing {
  int64_t cik = 0;
  std::string accession;  // "0000950170-24-118967"
  std::string form;       // "10-Q", "10-Q/A", "10-K"
  std::string filingDate, reportDate;
};

}  // namespace app::edgar
