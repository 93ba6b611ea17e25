// Trigger entries and template reports as values, so log lines render them
// with velk::pformat as records: an entry by its class name and its fields (a
// single trigger's intent, a tree's active entry and waiting ids, a group's
// members), a missing entry as None.
#pragma once

#include <memory>
#include <typeinfo>

#include "velk/value.h"

namespace orvalis {
class CheckableRuntime;
struct PerformanceSummary;
namespace templates {
struct SystemHealthReport;
}
}  // namespace orvalis

namespace cmds {

velk::Value entryValue(const std::shared_ptr<orvalis::CheckableRuntime>& entry);

// A record value named after `type` whose fields are `fields`, for records
// that keep no field list of their own.
velk::Value namedRecord(const std::type_info& type, velk::Map fields);
velk::Value summaryValue(const orvalis::PerformanceSummary& s);
velk::Value healthValue(const orvalis::templates::SystemHealthReport& r);

}  // namespace cmds
