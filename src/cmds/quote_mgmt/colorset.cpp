// Command: colorset
//
// Category: Quote Management
#include "cmds/quote_mgmt/colorset.h"

#include <stdexcept>

#include "app/session/cli.h"

namespace cmds {

velk::Value colorsKey(int64_t clientId) {
  return velk::Value(velk::Tuple{{velk::Value("colors"), velk::Value("client-" + std::to_string(clientId))}});
}

// Applies the style first: a style that does not apply raises and is never
// recorded, so a start-up never meets it.
velk::Awaitable<velk::Value> IOpColors::run() {
  const velk::Value style = get("style");
  try {
    session().updateToolbarStyle(style);
  } catch (const std::invalid_argument& e) {
    throw velk::InputError(e.what());  // a style text the toolbar cannot read
  }
  cache->set(colorsKey(session().clientId), velk::Value(velk::Map{{"colors", velk::Value(velk::Map{{"toolbar", style}})}}));
  co_return velk::Value();
}

}  // namespace cmds
