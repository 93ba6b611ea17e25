// Pieces of the info command's report.
#include "cmds/quotes/info_parts.h"

#include <cmath>
#include <stdexcept>

#include "cmds/utils.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace cmds {

velk::DArg infoSymbolsArg() { return velk::DArg("*symbols", {.convert = sortedSymbolsArg}); }

namespace {

// A size as the line shows it: 300.0 as 300; a fraction, NaN or infinity as
// the number it is (the broker sends sizes as floats, and not every one has a
// whole-number value).
velk::Value sizeShown(double size) {
  if (std::isfinite(size) && size == std::trunc(size) && std::fabs(size) < 9.2e18)
    return velk::Value(static_cast<int64_t>(size));
  return velk::Value(size);
}

}  // namespace

void tickTickBoom(int digits, const tws::Ticker& ticker, std::optional<double> current,
                  std::optional<double> prev, std::string_view name, std::optional<std::string> xchanges,
                  std::optional<double> xsize) {
  if (!current || *current == 0 || !prev || *prev == 0) return;

  const double amt = *current - *prev;
  std::string_view udl = "FLAT";
  if (amt > 0)
    udl = "UP";
  else if (amt < 0)
    udl = "DOWN";

  std::string xchangeDetails;
  if (xchanges && !xchanges->empty()) {
    const velk::Value sz = xsize ? sizeShown(*xsize) : velk::Value();
    // An absent size has no number format: it shows as the word None.
    const std::string sizeText = xsize ? velk::formatValue(sz, ",") : sz.str();
    const velk::Value args[] = {velk::Value(*current), velk::Value(digits), velk::Value(sizeText),
                                velk::Value(static_cast<int64_t>(xchanges->size()))};
    xchangeDetails = " @ $" + velk::pyFormat("{:,.{}f} x {} on {} exchanges", args);
  }

  if (!ticker.contract) throw std::invalid_argument("the quote's ticker carries no contract");
  velk::log::info("[{}] {} tick {} (${:,.{}f}){}", ticker.contract->localSymbol, std::string(name),
                  std::string(udl), amt, digits, xchangeDetails);
}

bool noneFieldFilter(std::string_view piece) { return piece.find("=None") == std::string_view::npos; }

std::string withoutNoneFields(std::string_view printed) {
  std::string out;
  bool first = true;
  size_t b = 0;
  while (true) {
    const size_t e = printed.find(',', b);
    const std::string_view piece = printed.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    if (noneFieldFilter(piece)) {
      if (!first) out += ',';
      out += piece;
      first = false;
    }
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

}  // namespace cmds
