// Command: math
//
// Category: Utilities
#include "cmds/utilities/math.h"

#include "app/session/cli.h"
#include "velk/log.h"

namespace cmds {

namespace {

std::string errorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

velk::Awaitable<velk::Value> IOpCalculator::run() {
  const velk::List& parts = get("parts").asList();
  if (parts.empty()) {
    velk::log::warning("[math] No expression provided!");
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("No expression provided")},
                                    {velk::Value("success"), velk::Value(false)}});
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i].asText();

  std::exception_ptr failure;
  try {
    const orvalis::CalcValue value = session().calc->calc(text);
    // A missing value (a symbol without a quote) has no number format: the
    // formatting below raises, as it does for any value that is no number.
    const velk::Value shown = value ? velk::Value(*value) : velk::Value();
    velk::log::info("[{}]: {:,.4f}", text, shown);
    co_return velk::Value(velk::Map{{velk::Value("command"), velk::Value(text)},
                                    {velk::Value("result"), shown},
                                    {velk::Value("success"), velk::Value(true)}});
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string why = errorText(failure);
  velk::log::warning("[{}]: calculation error: {}!", text, why);
  co_return velk::Value(velk::Map{{velk::Value("command"), velk::Value(text)},
                                  {velk::Value("error"), velk::Value(why)},
                                  {velk::Value("success"), velk::Value(false)}});
}

}  // namespace cmds
