// Wiring stored trigger entries to live data before they are activated, and
// the refusal when a written symbol names no live quote: such a trigger would
// never be checked, so the command that made it fails and activates nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "velk/loop.h"
#include "velk/value.h"

namespace app {
class DEREVerizadUvo;
}
namespace orvalis {
class CheckableRuntime;
}

namespace cmds {

// Sets the entry up; the written symbols it could not resolve, in the order
// met.
// With `quiet`, the set-up's lines for each contract and field are not
// logged (its warnings are).
velk::Awaitable<std::vector<std::string>> setUpEntry(app::DEREVerizadUvo* session,
                                                     std::shared_ptr<orvalis::CheckableRuntime> entry,
                                                     bool quiet = false);
// Adds the symbols of `more` that `into` does not hold yet, in order.
void addUnresolved(std::vector<std::string>& into, const std::vector<std::string>& more);

// "Symbols not resolved: A, B (...)" for the log and the command's error
// result; `what` names what stays stored.
std::string unresolvedText(const std::vector<std::string>& symbols, const std::string& what);
// {"error": text}, logged at ERROR.
velk::Value failure(const std::string& text);

}  // namespace cmds
