// Command: balance
//
// Category: Portfolio
#include "cmds/portfolio/balance.h"

#include "app/session/cli.h"
#include "velk/log.h"
#include "velk/pformat.h"

namespace cmds {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<velk::DArg> IOpBalance::argmap() const { return {velk::DArg("*fields")}; }

velk::Map selectBalanceFields(const velk::Map& summary, const std::vector<std::string>& words) {
  std::vector<std::string> prefixes;
  for (const std::string& w : words) prefixes.push_back(lower(w));
  velk::Map chosen;
  for (const auto& [key, value] : summary) {
    const std::string name = lower(key.kind() == velk::Value::Kind::Text ? key.asText() : key.str());
    for (const std::string& p : prefixes)
      if (name.starts_with(p)) {
        chosen.set(key, value);
        break;
      }
  }
  return chosen;
}

// The result is always the whole summary; the words only choose what is logged.
velk::Awaitable<velk::Value> IOpBalance::run() {
  if (brokerDown()) co_return velk::Value();
  velk::Map summary;
  for (const auto& [tag, value] : session().summary) summary.set(velk::Value(tag), value);

  std::vector<std::string> words;
  if (has("fields"))
    for (const velk::Value& w : get("fields").asList()) words.push_back(w.kind() == velk::Value::Kind::Text ? w.asText() : w.str());

  if (words.empty())
    velk::log::info("{}", velk::pformat(velk::Value(summary)));
  else
    velk::log::info("{}", velk::pformat(velk::Value(selectBalanceFields(summary, words))));
  co_return velk::Value(std::move(summary));
}

}  // namespace cmds
