// The trigger check of one changed quote: the runtime's check of the quote's
// key, its completions as commands to run and its failures as warnings.
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "app/session/cli.h"
#include "velk/pformat.h"

namespace app {

namespace {

// An entry as the value printer shows it: its own text form.
velk::Value entryValue(const orvalis::EntryPtr& entry) {
  if (!entry) return velk::Value();
  velk::Object handle;
  handle.ptr = entry;
  handle.type = &typeid(orvalis::CheckableRuntime);
  handle.repr = [](const void* p) { return static_cast<const orvalis::CheckableRuntime*>(p)->repr(); };
  return velk::Value(std::move(handle));
}

}  // namespace

std::vector<TriggerResult> DEREVerizadUvo::ifthenCheck(const LookupKey& key) {
  // The runtime indexes entries under the keys set-up wrote: a contract's
  // text key as it is, a spread's legs as their tuple text.
  const std::string* text = std::get_if<std::string>(&key);
  std::vector<orvalis::IfThenRuntimeResult> results = text ? ifthenRuntime->check(*text)
                                                           : ifthenRuntime->check(keyText(key));
  std::vector<TriggerResult> out;
  out.reserve(results.size());
  for (auto& result : results) {
    if (auto* success = std::get_if<orvalis::IfThenRuntimeSuccess>(&result)) {
      out.emplace_back(TriggerFired{success->pid, std::move(success->cmd), velk::pformat(entryValue(success->predicate))});
      continue;
    }
    auto& error = std::get<orvalis::IfThenRuntimeError>(result);
    out.emplace_back(TriggerFailed{error.pid, std::move(error.message)});
  }
  return out;
}

}  // namespace app
