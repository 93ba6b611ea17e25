// Command: colorsload
//
// Category: Quote Management
#include "cmds/quote_mgmt/colorsload.h"

#include "app/session/cli.h"
#include "cmds/quote_mgmt/colorset.h"
#include "cmds/quote_mgmt/qloadsnapshot.h"
#include "velk/log.h"

namespace cmds {

std::vector<velk::DArg> IOpColorsLoad::argmap() const {
  // The session's own id is read when the words are converted, so listing
  // the declarations needs no session.
  auto convert = [this](const velk::Value& words) -> velk::Value {
    const velk::List& list = words.asList();
    if (list.empty()) return velk::Value(session().clientId);
    const auto id = clientIdWord(list.front().asText());
    if (!id) throw velk::ValueError("invalid literal for int() with base 10: " + list.front().repr());
    return velk::Value(*id);
  };
  return {velk::DArg("*otherClientId",
                     {.convert = convert, .desc = "Optional Client ID if loading another client's color setting"})};
}

// True when a record was found and applied. A stored record that does not
// apply leaves the style as it was and answers false, so start-up goes on.
velk::Awaitable<velk::Value> IOpColorsLoad::run() {
  const std::optional<velk::Value> stored = cache->get(colorsKey(get("otherClientId").asInt()));
  if (!stored || !stored->truthy()) co_return velk::Value(false);
  const velk::Value* toolbar = nullptr;
  if (stored->kind() == velk::Value::Kind::Map)
    if (const velk::Value* colors = stored->asMap().findText("colors"); colors && colors->kind() == velk::Value::Kind::Map)
      toolbar = colors->asMap().findText("toolbar");
  std::string failure = "no toolbar style in it";
  if (toolbar) {
    try {
      session().updateToolbarStyle(*toolbar);
      co_return velk::Value(true);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  velk::log::warning("Stored toolbar colours not applied ({}): {}", failure, stored->repr());
  co_return velk::Value(false);
}

}  // namespace cmds
