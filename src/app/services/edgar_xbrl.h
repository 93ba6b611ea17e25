// The reader of one filing's XBRL: the instance document with its presentation
// and label linkbases, turned into the income statement table (rows in
// presentation order, one row per single-member breakdown of a line, period
// columns newest first). Pure text in, table out: no I/O here.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "velk/frame.h"

namespace app::edgar {

// A document that is not well-formed XML.
struct XbrlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Xbrl {
  std::string fiscalPeriodFocus;  // "Q1".."Q3", "FY", or "" when the instance has none
  std::string periodEnd;          // "YYYY-MM-DD", the document's period end
  bool hasIncomeStatement = false;
  velk::Frame income;             // the statement table; empty when there is no statement
};

// The sixteen descriptive columns of a statement table, in table order.
const std::vector<std::string>& statementColumns();

// Reads the three documents (the linkbases may be empty texts). XML is read
// without document type declarations: no DTD and no external entity is ever
// loaded. Throws XbrlError on malformed XML.
Xbrl readXbrl(std::string_view instance, std::string_view presentation, std::string_view labels);

}  // namespace app::edgar
