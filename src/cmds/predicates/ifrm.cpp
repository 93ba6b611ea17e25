// Command: ifrm
//
// Category: Predicate Management
#include "cmds/predicates/ifrm.h"

#include <algorithm>

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/words.h"
#include "orvalis/ifthen.h"
#include "velk/log.h"
#include "velk/pformat.h"

namespace cmds {

std::vector<velk::DArg> IOpPredicateDelete::argmap() const {
  return {velk::DArg("*ids", {.convert = typedIdList, .desc = "Predicate IDs to delete (from iflist)"})};
}

// Removes each entry alone: the members of a removed tree or group stay under
// their own ids, and live quotes subscribed for the triggers stay subscribed.
velk::Awaitable<velk::Value> IOpPredicateDelete::run() {
  std::vector<TypedId> ids = typedIds(get("ids"));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  velk::log::info("Deleting Predicates: {}", idListText(ids));
  orvalis::IfThenRuntime& runtime = *session().ifthenRuntime;
  size_t missing = 0;
  for (const TypedId& pid : ids) {
    try {
      std::shared_ptr<orvalis::CheckableRuntime> removed = pid.id ? runtime.remove(*pid.id) : nullptr;
      if (removed) {
        velk::log::info("[{}] predicate deleted: {}", pid.text, velk::PrettyText([&] { return entryValue(removed); }));
        continue;
      }
    } catch (const std::exception&) {
    }
    velk::log::warning("[{}] predicate not found; nothing deleted", pid.text);
    ++missing;
  }
  // Refused only when no id named anything: a partial removal did its work.
  if (!ids.empty() && missing == ids.size()) co_return refuse("No such predicate: {}", idListText(ids));
  co_return velk::Value();
}

}  // namespace cmds
