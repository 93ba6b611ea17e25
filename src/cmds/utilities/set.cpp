// Command: set
//
// Category: Utilities
#include "cmds/utilities/set.h"

#include "app/session/cli.h"

namespace cmds {

std::vector<velk::DArg> IOpSetEnvironment::argmap() const {
  // The empty default for `key` lets a bare `set` reach run(), which takes an empty key without
  // values as the request to list.
  return {velk::DArg("key", {.default_ = velk::Value("")}), velk::DArg("*val", {.default_ = velk::Value("")})};
}

namespace {

// A name that is not stored gives an empty Value rather than empty text, so a reply can tell the
// two apart.
velk::Value valueOf(const std::map<std::string, std::string>& vars, const std::string& key) {
  auto it = vars.find(key);
  return it == vars.end() ? velk::Value() : velk::Value(it->second);
}

}  // namespace

velk::Awaitable<velk::Value> IOpSetEnvironment::run() {
  app::DEREVerizadUvo& s = session();
  const std::string key = get("key").asText();
  const velk::List& val = get("val").asList();
  if (key.empty() && val.empty()) {
    // The update call comes before the loop, so the listing shows localvars as that call leaves
    // them.
    s.updateGlobalStateVariable("", std::nullopt);
    velk::Map settings;
    for (const auto& [k, v] : s.localvars) settings.set(velk::Value(k), velk::Value(v));
    co_return velk::Value(velk::Map{{velk::Value("settings"), velk::Value(std::move(settings))},
                                    {velk::Value("action"), velk::Value("list")}});
  }

  std::optional<std::string> value;
  // Three cases hang on this: no value reads the key, an empty text deletes it, and any other text
  // sets it.
  if (!val.empty()) value = val.front().asText();
  // Must be read before the update, which may replace or drop the entry that this reports as
  // `previous_value`.
  const velk::Value previous = valueOf(s.localvars, key);
  s.updateGlobalStateVariable(key, value);

  if (!value)
    co_return velk::Value(velk::Map{{velk::Value("key"), velk::Value(key)},
                                    {velk::Value("value"), valueOf(s.localvars, key)},
                                    {velk::Value("action"), velk::Value("get")}});
  if (value->empty())
    co_return velk::Value(velk::Map{{velk::Value("key"), velk::Value(key)},
                                    {velk::Value("previous_value"), previous},
                                    {velk::Value("action"), velk::Value("delete")}});
  co_return velk::Value(velk::Map{{velk::Value("key"), velk::Value(key)},
                                  {velk::Value("value"), velk::Value(*value)},
                                  {velk::Value("previous_value"), previous},
                                  {velk::Value("action"), velk::Value("set")}});
}

}  // namespace cmds
