// The calculator either evaluates a text or raises one of its errors; it
// never crashes, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orvalis/calc.h"
#include "velk/decimal.h"
#include "velk/log.h"

namespace {

struct OneQuote : orvalis::CalcSession {
  std::optional<orvalis::CalcQuote> quote(const std::string& key) const override {
    if (key != "AAPL") return std::nullopt;
    return orvalis::CalcQuote{100.25, 100.75, 1.0, 1.0, 100.5, 99.0, "AAPL"};
  }
  size_t rowCount() const override { return 1; }
  orvalis::CalcQuote row(size_t) const override { return {1.5, std::nullopt, 1.0, 1.0, std::nullopt, 2.0, "X"}; }
  double accountValue(const std::string&) const override { return 1234.5; }
  int64_t dim() const override { return 5; }
  int64_t diy() const override { return 100; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (velk::log::removeAll(), velk::setServiceDecimalContext(), true);
  (void)quiet;
  static OneQuote session;
  static orvalis::Calculator calc(session);
  try {
    calc.calc(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  return 0;
}
