// Command: say
//
// Category: Utilities
#include "cmds/utilities/say.h"

#include "app/session/cli.h"

namespace cmds {

// The request runs in a session task named by the phrase; its failures are
// the speech client's (a throttled warning), never the caller's.
velk::Awaitable<velk::Value> IOpSay::run() {
  std::string phrase;
  const velk::List& what = get("what").asList();
  for (size_t i = 0; i < what.size(); ++i) phrase += (i ? " " : "") + what[i].asText();
  task_create(phrase, velk::BGWork(session().speak->say(phrase)));
  co_return velk::Value();
}

}  // namespace cmds
