// The session's dispatcher.
#include "cmds/dispatch.h"

#include "cmds/registry.h"

namespace cmds {

Dispatch::Dispatch() : d(OP_MAP()) {}
Dispatch::Dispatch(velk::CommandMap catalogue) : d(std::move(catalogue)) {}

}  // namespace cmds
