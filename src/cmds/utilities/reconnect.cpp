// Command: reconnect
//
// Category: Utilities
#include "cmds/utilities/reconnect.h"

#include <set>

#include "app/session/cli.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace cmds {

std::vector<velk::DArg> IOpReconnect::argmap() const {
  return {velk::DArg("shutdown", {.convert =
                                      [](const velk::Value& v) {
                                        static const std::set<std::string> words = {"true", "stop", "bye", "goodbye",
                                                                                    "shutdown"};
                                        std::string w = v.asText();
                                        for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                                        return velk::Value(words.count(w) > 0);
                                      },
                                  .desc = "Whether to disconnect but NOT reconnect",
                                  .default_ = velk::Value(false)})};
}

// The disconnect starts the session's reconnect task; with the flag raised
// first, that task (and a loop already retrying) ends without connecting.
velk::Awaitable<velk::Value> IOpReconnect::run() {
  app::DEREVerizadUvo& s = session();
  const bool stopping = get("shutdown").truthy();
  if (stopping) {
    s.exiting = true;
    s.connectionStopped = true;
  }
  const std::optional<std::string> summary = s.ib->disconnect();
  velk::log::warning("{}", summary ? velk::Value(*summary) : velk::Value());
  // Told also when no connection was open to drop (the loop retrying).
  if (stopping) s.connectionStateEvent.emit();
  co_return velk::Value();
}

}  // namespace cmds
