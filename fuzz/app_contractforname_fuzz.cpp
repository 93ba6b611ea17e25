// Reading any symbol text either gives a contract or fails with the
// toolkit's own error (or the contract library's, for a bad forex pair).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/contracts/helpers.h"
#include "velk/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velk::log::removeAll();  // unknown futures log an error line each
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const app::SymbolDefaults defaults{"202603", 2026, 3};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    app::contractForName(text, "SMART", "USD", defaults);
  } catch (const app::SymbolError&) {
  } catch (const tws::ContractError&) {
  } catch (const std::out_of_range&) {  // a futures option root that is no table key
  }
  return 0;
}
