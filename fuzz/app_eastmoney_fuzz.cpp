// The data center's answer readers take any text: rows, no rows, or a
// refusal (std::runtime_error), never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "app/services/eastmoney_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto code = app::eastmoney::readSecucode(text);
    (void)code;
  } catch (const std::runtime_error&) {
  }
  try {
    for (const auto& row : app::eastmoney::readStatementRows(text)) {
      (void)app::eastmoney::inReportKind(row, "年报");
      (void)app::eastmoney::inReportKind(row, "单季报");
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
