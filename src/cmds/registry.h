// The command catalogue: the registration list in load order and OP_MAP,
// {category: {name or alias: command type}}, built from it once.
#pragma once

#include <vector>

#include "cmds/base.h"
#include "velk/dispatch.h"

namespace cmds {

// Every command class in registration order (the fixed category order, then
// the modules that order leaves out). Built on first use; a registration
// failure is raised from here and leaves the catalogue unbuilt.
const std::vector<CommandClass>& commandRegistry();

// The catalogue of a registration list: one group per category in order of
// first registration, names class by class. A repeated name raises ValueError.
velk::CommandMap build_op_map(const std::vector<CommandClass>& registry);

// The catalogue of commandRegistry(), built once.
const velk::CommandMap& OP_MAP();

}  // namespace cmds
