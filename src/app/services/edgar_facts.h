// The reader of a company-facts document (SEC's XBRL frames of every fact a
// company filed): the quarterly income statement over its latest 16 fiscal
// quarters, newest first, labelled "Qn YYYY". No I/O here.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velk/frame.h"

namespace app::edgar {

// A document that is not the JSON of company facts.
struct FactsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Facts {
  std::string entityName;
  // Rows for revenue, cost of revenue, gross profit, operating income, net
  // income and EPS (those with figures), with the facts' own labels; none
  // when no row has a figure.
  std::optional<velk::Frame> income;
};

// The descriptive columns of the facts table.
const std::vector<std::string>& factsColumns();

// `periods` is the number of fiscal quarters kept. Throws FactsError.
Facts readCompanyFacts(std::string_view json, size_t periods = 16);

}  // namespace app::edgar
