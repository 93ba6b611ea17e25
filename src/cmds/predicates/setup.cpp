// Wiring stored trigger entries to live data.
#include "cmds/predicates/setup.h"

#include "app/session/cli.h"
#include "velk/log.h"

namespace cmds {

velk::Awaitable<std::set<std::string>> setUpEntry(app::DEREVerizadUvo* session,
                                                  std::shared_ptr<orvalis::CheckableRuntime> entry) {
  co_await session->predicateSetup(std::move(entry));
  co_return std::set<std::string>{};
}

std::string unresolvedText(const std::set<std::string>& symbols, const std::string& what) {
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
