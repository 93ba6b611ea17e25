// Random trigger files into the loader: bad files give clear errors, never a
// crash, a hang or runaway memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvalis/ifthen_yaml.h"
#include "velk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    velk::log::removeAll();
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  orvalis::IfThenRuntime rt;
  orvalis::IfThenConfigLoader loader(rt);
  try {
    auto got = loader.load(text);
    for (auto id : got.all) (void)rt[id]->repr();
  } catch (const orvalis::TriggerFileError&) {
  } catch (const orvalis::ParseError&) {
  } catch (const orvalis::RuleError&) {
  }
  return 0;
}
