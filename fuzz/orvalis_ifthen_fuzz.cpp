// Random texts into the trigger language: every refusal is a clear error,
// and whatever it accepts prints, walks and checks without a crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvalis/ifthen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static orvalis::IfThen lang;
  try {
    auto intent = lang.parse(text);
    (void)intent->repr();
    for (const auto& e : intent->extractors())
      e->datafetcher = [](auto&&...) { return velk::Value(1.5); };
    for (const auto& f : intent->functions())
      f->sync = [](const std::vector<velk::Value>& a) { return a.empty() ? velk::Value(2) : a[0]; };
    try {
      (void)intent->check();
    } catch (const orvalis::EvaluationError&) {
    }
    (void)intent->buildResultsDict();
  } catch (const orvalis::ParseError&) {
  } catch (const orvalis::RuleError&) {
  }
  return 0;
}
