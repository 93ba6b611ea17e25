// Random texts into the trigger language: every refusal is a clear error,
// and whatever it accepts prints, walks and checks without a crash or hang,
// and checks, prints and fills in its command alike as a tree and packed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orvalis/ifthen.h"

namespace {

void attach(orvalis::IfThenIntent& intent) {
  for (const auto& e : intent.extractors()) e->datafetcher = [](auto&&...) { return velk::Value(1.5); };
  for (const auto& f : intent.functions())
    f->sync = [](const std::vector<velk::Value>& a) { return a.empty() ? velk::Value(2) : a[0]; };
}

std::string checked(orvalis::IfThenIntent& intent) {
  try {
    const orvalis::CheckOutcome o = intent.check();
    return std::to_string(static_cast<int>(o.kind)) + o.cmd;
  } catch (const orvalis::EvaluationError& e) {
    return std::string("raised ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  static orvalis::IfThen lang;
  // One time for both copies: their stamps print alike.
  static const bool clocked = (orvalis::setWallClock([] { return 1.7e9; }), true);
  (void)clocked;
  try {
    auto intent = lang.parse(text);
    auto packed = lang.parse(text);
    packed->pack();
    if (packed->repr() != intent->repr()) std::abort();
    attach(*intent);
    attach(*packed);
    for (int round = 0; round < 2; ++round) {
      if (checked(*packed) != checked(*intent)) std::abort();
      if (packed->repr() != intent->repr()) std::abort();
      if (packed->buildResultsDict() != intent->buildResultsDict()) std::abort();
    }
  } catch (const orvalis::ParseError&) {
  } catch (const orvalis::RuleError&) {
  }
  return 0;
}
