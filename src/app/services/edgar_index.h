// Readers of EDGAR's JSON indexes: the ticker map, a company's submissions
// (the recent block and its older pages) and a filing folder's index. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/edgar_records.h"

namespace app::edgar {

// The company listed under `ticker` (compared in upper case); none when absent.
// Throws std::runtime_error on a document that is not the ticker map.
std::optional<Company> findTicker(std::string_view json, std::string_view ticker);

struct SubmissionsPage {
  std::vector<Filing> filings;     // in the document's order (newest first)
  std::vector<std::string> older;  // names of the older pages ("CIK...-submissions-001.json")
};
// The submissions document (`top` true) or one of its older pages.
SubmissionsPage readSubmissions(std::string_view json, int64_t cik, bool top);

struct FolderFiles {
  std::string instance, presentation, labels;  // file names, "" when absent
};
FolderFiles readFolderIndex(std::string_view json);

// A file name or accession that can stand in a URL path unchanged.
bool safeName(std::string_view s);

}  // namespace app::edgar
