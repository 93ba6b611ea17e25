// Wiring stored trigger entries to live data.
#include "cmds/predicates/setup.h"

#include <algorithm>

#include "app/session/cli.h"
#include "velk/log.h"

namespace cmds {

velk::Awaitable<std::vector<std::string>> setUpEntry(app::DEREVerizadUvo* session,
                                                     std::shared_ptr<orvalis::CheckableRuntime> entry, bool quiet) {
  std::vector<std::string> unresolved = co_await session->predicateSetup(std::move(entry), quiet);
  co_return unresolved;
}

void addUnresolved(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const std::string& s : more)
    if (std::find(into.begin(), into.end(), s) == into.end()) into.push_back(s);
}

std::string unresolvedText(const std::vector<std::string>& symbols, const std::string& what) {
  std::string names;
  for (const std::string& s : symbols) names += (names.empty() ? "" : ", ") + s;
  return "Symbols not resolved: " + names + " (" + what + ")";
}

velk::Value failure(const std::string& text) {
  velk::log::error("{}", text);
  velk::Map out;
  out.set(velk::Value("error"), velk::Value(text));
  return velk::Value(std::move(out));
}

}  // namespace cmds
