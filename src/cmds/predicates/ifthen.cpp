// Command: ifthen
//
// Category: Predicate Management
#include "cmds/predicates/ifthen.h"

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/setup.h"
#include "cmds/predicates/words.h"
#include "orvalis/ifthen.h"
#include "velk/clip.h"
#include "velk/log.h"
#include "velk/pformat.h"

namespace cmds {

std::vector<velk::DArg> IOpPredicateCreate::argmap() const {
  return {velk::DArg("*predicate", {.convert = [](const velk::Value& words) { return velk::Value(joinStripped(words)); },
                                    .verify = [](const velk::Value& text) { return codePoints(text.asText()) > 10; }})};
}

// The trigger is stored at once but activated only after its set-up, so it is
// never checked before its live data is wired, and it is indexed under the
// symbols the set-up resolved.
velk::Awaitable<velk::Value> IOpPredicateCreate::run() {
  const std::string predicate = get("predicate").asText();
  velk::log::info("[{}] Configuring predicate...", velk::clipped(predicate));
  orvalis::IfThenRuntime& runtime = *session().ifthenRuntime;
  const orvalis::PredicateId pid = runtime.parse(predicate);
  std::shared_ptr<orvalis::CheckableRuntime> entry = runtime[pid];
  // The parsed form of a trader's text: cut like the text itself.
  velk::log::info("[{}] Parsed: {}", pid,
                  velk::lazyText([&] { return velk::clipped(velk::pformat(entryValue(entry))); }));
  if (!entry) throw velk::AssertionError();
  const std::vector<std::string> unresolved = co_await setUpEntry(&session(), entry);
  if (!unresolved.empty())
    co_return failure("[" + std::to_string(pid) + "] " + unresolvedText(unresolved, "predicate stored, not active"));
  runtime.activate(pid, true);
  // The id is what ifrm and iflist take.
  velk::Map answer;
  answer.set(velk::Value("id"), velk::Value(pid));
  co_return velk::Value(std::move(answer));
}

}  // namespace cmds
