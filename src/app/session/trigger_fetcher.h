// The data fetcher a trigger extractor calls, made as dataExtractorForTicker
// makes its readers (same fields, warnings and errors) but called by the
// trigger engine directly, without a second indirection on every check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orvalis/ifthen_values.h"

namespace app {

class DEREVerizadUvo;
class ITicker;

// An empty fetcher for a field name that names nothing (after the warning).
orvalis::DataFetcher triggerFetcher(DEREVerizadUvo& session, std::shared_ptr<ITicker> iticker, const std::string& field,
                                    int64_t timeframe);

}  // namespace app
