// Command: ifclear
//
// Category: Predicate Management
#include "cmds/predicates/ifclear.h"

#include <chrono>
#include <vector>

#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

// Only a word that asks for it deletes: "ifclear no" must not wipe every
// trigger. Words that say no stop the triggers as no word does; any other
// word is refused, since a typo should change nothing.
velk::Value deleteWord(const velk::Value& word) {
  const std::string w = velk::pyLower(word.asText());
  if (w == "everything" || w == "all") return velk::Value(true);
  if (w.empty() || w == "no" || w == "false" || w == "0") return velk::Value(false);
  throw velk::ValueError("unknown word");
}

}  // namespace

std::vector<velk::DArg> IOpPredicateClearAll::argmap() const {
  return {velk::DArg("everything",
                     {.convert = deleteWord,
                      .errmsg = "say 'everything' or 'all' to delete every predicate, 'no' (or nothing) to stop them",
                      .desc = "By default, only clear active predicates. If 'everything' is True, clear ALL cached "
                              "predicates for all symbols",
                      .default_ = velk::Value(false)})};
}

velk::Awaitable<velk::Value> IOpPredicateClearAll::run() {
  orvalis::IfThenRuntime& runtime = *session().ifthenRuntime;
  if (get("everything").asBool()) {
    velk::log::info("Deleting ALL Predicates");
    // Hundreds of large triggers take a good part of a second to destroy.
    // They leave the runtime at once and are let go of a few milliseconds'
    // worth at a time, the loop given back in between: their values refer
    // to quotes the loop owns, so the loop lets go of them.
    std::vector<orvalis::EntryPtr> held;
    held.reserve(runtime.predicates.size());
    for (const auto& [id, entry] : runtime.predicates) held.push_back(entry);
    runtime.clear();
    auto sliceStart = std::chrono::steady_clock::now();
    while (!held.empty()) {
      held.pop_back();
      if (std::chrono::steady_clock::now() - sliceStart < std::chrono::milliseconds(5)) continue;
      co_await velk::yieldNow();
      sliceStart = std::chrono::steady_clock::now();
    }
  } else {
    velk::log::info("Stopping all predicates, but they still exist to be re-activated");
    runtime.clearActive();
  }
  co_return velk::Value();
}

}  // namespace cmds
