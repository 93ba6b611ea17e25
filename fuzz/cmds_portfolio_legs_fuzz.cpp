// The readers the portfolio views apply to broker texts take any text: an
// OCC leg code, an option's expiration, a stop-percent word. They never
// fail, and what they return is well formed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/contracts/helpers.h"
#include "cmds/portfolio/orders.h"
#include "cmds/portfolio/report.h"
#include "velk/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto leg = cmds::decodeOccLeg(text)) {
    if (leg->right != "C" && leg->right != "P") std::abort();
    if (leg->date.size() != 10 || leg->strike < 0 || !std::isfinite(leg->strike)) std::abort();
  }
  if (auto pct = cmds::readStopPercent(text); pct && !std::isfinite(*pct)) std::abort();

  // The expiration reader behind an option row's date.
  velk::log::Capture quiet;
  tws::Contract c;
  c.kind = tws::ContractKind::Option;
  c.secType = "OPT";
  c.symbol = "AAPL";
  c.lastTradeDateOrContractMonth = std::string(text);
  c.localSymbol = "AAPL  " + std::string(text.substr(0, 15));
  if (auto f = app::parseContractOptionFields(c); f && f->date && !f->date->ok()) std::abort();
  return 0;
}
