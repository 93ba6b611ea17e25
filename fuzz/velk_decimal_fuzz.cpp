// Decimal texts on arbitrary input: parsing either fails cleanly or gives a
// number whose text reads back as the same number, and every operation on it
// either answers or raises DecimalError / FormatError.
// Input: up to three lines: a number, a second operand, a format spec.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velk/decimal.h"
#include "velk/numeric.h"
#include "velk/pytext.h"

namespace {

std::string_view line(std::string_view& s) {
  size_t nl = s.find('\n');
  std::string_view head = s.substr(0, nl);
  s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  return head;
}

template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const velk::DecimalError&) {
  } catch (const velk::FormatError&) {
  }
}

// Fixed-point texts of a number with a huge exponent would be huge themselves.
bool printable(const velk::Decimal& d) { return !d.isFinite() || (d.adjusted() < 2000 && d.exponent() > -2000); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view first = line(rest), second = line(rest), spec = line(rest);
  velk::DecimalContext ctx = velk::serviceDecimalContext();
  velk::LocalDecimalContext local(ctx);

  auto a = velk::Decimal::tryFromString(first);
  if (!a) return 0;
  const std::string text = a->toString();
  auto back = velk::Decimal::tryFromString(text);
  if (!back || back->toString() != text) std::abort();
  if (a->isFinite() && a->compareTotal(*back) != 0) std::abort();
  (void)a->toEngString();
  (void)a->repr();
  (void)a->hash();
  (void)a->toDouble();
  (void)a->toInt64();

  if (printable(*a)) {
    for (const char* s : {"", ",.2f", ".4g", "e", ">12,.3f", "%", "+015,.1f"}) guarded([&] { (void)a->format(s); });
    if (spec.size() < 16) {
      bool longNumber = false;
      int run = 0;
      for (char c : spec) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 3) longNumber = true;
      }
      if (!longNumber) guarded([&] { (void)a->format(spec); });
    }
    guarded([&] { (void)velk::fmtPrice(*a); });
    guarded([&] { (void)velk::fmtPricePad(*a); });
  }

  const velk::Decimal b = velk::Decimal::tryFromString(second).value_or(velk::Decimal(3));
  guarded([&] { (void)(*a + b); });
  guarded([&] { (void)(*a - b); });
  guarded([&] { (void)(*a * b); });
  guarded([&] { (void)(*a / b); });
  guarded([&] { (void)a->divideInteger(b); });
  guarded([&] { (void)a->remainder(b); });
  guarded([&] { (void)a->remainderNear(b); });
  guarded([&] { (void)(*a == b); });
  guarded([&] { (void)(*a < b); });
  guarded([&] { (void)a->compareTotal(b); });
  guarded([&] { (void)a->sqrt(); });
  guarded([&] { (void)a->normalize(); });
  guarded([&] { (void)a->toIntegralValue(); });
  guarded([&] { (void)a->plus(); });
  guarded([&] { (void)a->scaleb(b.toInt64().value_or(0)); });
  if (b.isFinite() && std::abs(b.exponent()) < 40) guarded([&] { (void)a->quantize(b); });
  if (a->coefficientLength() < 100 && b.coefficientLength() < 30) guarded([&] { (void)a->power(b); });
  guarded([&] { (void)velk::roundnear(b, *a, velk::ROUND::UP); });
  guarded([&] { (void)velk::roundnear(b, *a); });
  return 0;
}
