// Trigger entries and template reports as values, so log lines render them
// with velk::pformat as records: an entry by its class name and its fields (a
// single trigger's intent, a tree's active entry and waiting ids, a group's
// members), a missing entry as None.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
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

// One row of a trigger listing as a command's answer: {"id", "state"
// ("ACTIVE" / "NOT ACTIVE"), "text" (the entry as the listing prints it, None
// when no entry has the id), "children" (a tree's waiting ids and names, a
// group's member ids, none for a single trigger)}.
velk::Value listedEntry(velk::Value id, bool active, const std::shared_ptr<orvalis::CheckableRuntime>& entry);

// What a trigger load made, as a command's answer: {"created": count, "ids":
// every id created, "started": the ids activated}, ids ascending.
velk::Value loadedValue(int64_t created, const std::set<int64_t>& all, const std::set<int64_t>& started);

// A record value named after `type` whose fields are `fields`, for records
// that keep no field list of their own.
velk::Value namedRecord(const std::type_info& type, velk::Map fields);
velk::Value summaryValue(const orvalis::PerformanceSummary& s);
velk::Value healthValue(const orvalis::templates::SystemHealthReport& r);

}  // namespace cmds
