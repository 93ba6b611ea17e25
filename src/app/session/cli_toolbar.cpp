// The status toolbar under the session's prompts: its text, its quote
// order and its style.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cmath>
#include <stdexcept>
#include <vector>
#include <string>
#include <utility>

#include "app/session/cli.h"
#include "app/quotes/quote_rows.h"
#include "app/terminal/durations.h"
#include "app/terminal/text_style.h"
#include "app/terminal/toolbar_markup.h"
#include "orvalis/tradingdays.h"
#include "velk/clock.h"
#include "velk/frame.h"
#include "velk/pytext.h"
#include "velk/log.h"

namespace app {

namespace {

// Named toolbar colour schemes.
const std::pair<const char*, const char*> kToolbarSchemes[] = {
    {"default", "fg:default bg:default"},
    {"solar1", "fg:#002B36 bg:#839496"},
};

// The contract cache by contract id: a record that no longer reads counts
// as absent.
class CachedContracts : public ContractsById {
 public:
  explicit CachedContracts(DEREVerizadUvo& s) : s_(s) {}
  std::optional<tws::Contract> get(int64_t conId) const override {
    if (!s_.contracts || conId < INT32_MIN || conId > INT32_MAX) return std::nullopt;
    return s_.contracts->get(static_cast<int>(conId));
  }
  bool empty() const override { return !s_.conIdCache || s_.conIdCache->empty(); }

 private:
  DEREVerizadUvo& s_;
};

std::string F(double v, std::string_view spec) { return velk::formatValue(velk::Value(v), spec); }
std::string I(int64_t v, std::string_view spec) { return velk::formatValue(velk::Value(v), spec); }
std::string T(std::string_view s, std::string_view spec) { return velk::formatValue(velk::Value(s), spec); }

size_t drawnLength(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// ISO 8601 with the fraction's trailing zeros dropped and the zone's name.
std::string clockText(const velk::DateTime& t) {
  std::string iso = velk::isoText(t);
  size_t point = iso.find('.', iso.find('T'));
  if (point != std::string::npos) {
    size_t end = iso.find_first_of("+-Z", point);
    if (end == std::string::npos) end = iso.size();
    size_t last = end;
    while (last > point + 1 && iso[last - 1] == '0') --last;
    iso.erase(last == point + 1 ? point : last, end - (last == point + 1 ? point : last));
  }
  return iso + "[" + t.zone + "]";
}

double accountValueAt(const std::vector<std::pair<std::string, double>>& status, const std::string& tag) {
  for (const auto& [k, v] : status)
    if (k == tag) return v;
  throw std::out_of_range("KeyError: " + velk::reprText(tag));
}

// The account values packed into rows that fit `rowlen` (and stay below
// 271 columns); widths count the characters before escaping.
std::string accountRows(const std::vector<std::pair<std::string, double>>& status, size_t rowlen) {
  std::vector<std::vector<std::string>> rows(1);
  size_t currentrowlen = 0;
  std::vector<int64_t> DT;
  auto place = [&](const std::string& raw) {
    size_t vlen = drawnLength(raw);
    size_t totLen = currentrowlen + vlen + 4;
    std::string entry = markupEscape(raw);
    if (totLen < rowlen && totLen < 271) {
      rows.back().push_back(entry);
      currentrowlen += vlen + 4;
    } else {
      rows.push_back({entry});
      currentrowlen = vlen;
    }
  };
  for (const auto& [tag, value] : status) {
    if (tag.rfind("DayTrades", 0) == 0) {
      if (value == -1) continue;
      if (!std::isfinite(value)) throw std::invalid_argument("cannot convert float " + velk::floatRepr(value) + " to integer");
      DT.push_back(static_cast<int64_t>(value));
      if (DT.size() < 5) continue;
      bool same = std::all_of(DT.begin(), DT.end(), [&](int64_t x) { return x == DT[0]; });
      if (same) {
        place(T("DayTradesRemaining", "<20") + " " + I(DT[0], ">14"));
      } else {
        std::string counts;
        for (size_t i = 0; i < DT.size(); ++i) counts += (i ? ", " : "") + std::to_string(DT[i]);
        place(T("DayTradesRemaining", "<20") + " (" + T(counts, ">14") + ")");
      }
      continue;
    }
    place(T(tag, "<20") + " " + T(fmtPrice2(value), ">14"));
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += "\n";
    for (size_t i = 0; i < rows[r].size(); ++i) out += (i ? "    " : "") + rows[r][i];
  }
  return out;
}

std::string marginWarnings(const std::vector<std::pair<std::string, double>>& status) {
  std::string onc;
  double sma = accountValueAt(status, "SMA");
  if (sma < 0) onc = " (OVERNIGHT REG-T MARGIN CALL: $" + F(-sma, ",.2f") + ")";
  double fmm = 0;
  for (const auto& [k, v] : status)
    if (k == "FullMaintMarginReq") {
      fmm = v;
      break;
    }
  double mm = accountValueAt(status, "MaintMarginReq");
  if (fmm > mm) onc += " (OVERNIGHT MARGIN LARGER THAN DAY: $" + F(fmm, ",.2f") + " (+$" + F(fmm - mm, ",.2f") + "))";
  return onc;
}

// The three levels below the SPX close and the distance to each; empty when
// the quote, its last price or its close is missing, or the close is 0.
std::string spxLevels(const std::shared_ptr<ITicker>& spx) {
  if (!spx) return {};
  auto spxl = spx->ticker->last;
  auto spxc = spx->ticker->close;
  if (!spxl || !spxc || *spxc == 0) return {};
  std::vector<std::string> texts;
  for (const auto& [label, divisor] : {std::pair{"7%: ", 1.07}, std::pair{"13%: ", 1.13}, std::pair{"20%: ", 1.2}}) {
    double level = velk::pyRound(*spxc / divisor, 2);
    double distance = velk::pyRound(*spxl - level, 2);
    if (level == 0) return {};
    texts.push_back(std::string(label) + F(level, ",.2f") + " (" + F(distance, ",.2f") + "; " +
                    F(undX(distance, level), ".2f") + "%)");
  }
  return texts[0] + "   " + texts[1] + "   " + texts[2];
}

}  // namespace

std::string fmtPrice2(std::optional<double> n) {
  double v = n ? *n : 0;
  if (v > 999999.99) return F(v, ">10,.0f");
  return F(v, ">10,.2f");
}

double undX(double spxd, double spxIn) { return spxd / spxIn * 100; }

std::string DEREVerizadUvo::bottomToolbar() {
  ++updates;
  ++updatesReconnect;
  auto t = std::chrono::time_point_cast<std::chrono::microseconds>(velk::wallNow());
  now_ = velk::DateTime{t, "US/Eastern"};
  nowpy = now_;
  auto var = [this](const char* name) {
    auto it = localvars.find(name);
    return it != localvars.end() && !it->second.empty();
  };
  RowContext ctx;
  ctx.useLast = var("last");
  ctx.hideSingleLegs = var("hide");
  ctx.hideMissing = var("hidemissing");

  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> qs;
  try {
    const size_t rowlen = velk::terminalWidth();
    const std::string balrows = accountRows(accountStatus, rowlen);
    const std::string onc = marginWarnings(accountStatus);
    qs = quoteStateSorted();

    std::string spxbreakers;
    try {
      auto spx = quoteState.find(std::string_view("SPX"));
      spxbreakers = spxLevels(spx == quoteState.end() ? nullptr : spx->second);
    } catch (const std::exception&) {
      spxbreakers.clear();
    }

    const std::string openorders = "open orders: " + I(static_cast<int64_t>(ib->openTrades().size()), ",");
    const std::string openpositions = "positions: " + I(static_cast<int64_t>(ib->portfolio().size()), ",");
    const std::string todayexecutions = "executions: " + I(static_cast<int64_t>(ib->fills().size()), ",");

    const date::zoned_time<std::chrono::microseconds> eastern{"US/Eastern", now_.utc};
    const date::year_month_day today{date::floor<date::days>(eastern.get_local_time())};
    auto close = orvalis::cal::fetchEndOfMarketDayAtDate(static_cast<int>(today.year()),
                                                         static_cast<int>(static_cast<unsigned>(today.month())),
                                                         static_cast<int>(static_cast<unsigned>(today.day())));
    const double untilClose = std::chrono::duration<double>(close.get_sys_time() - now_.utc).count();
    const std::string todayclose = "mktclose: " + convert_time(untilClose);
    const std::string daysInMonth = "dim: " + std::to_string(orvalis::cal::tradingDaysRemainingInMonth());
    const std::string daysInYear = "diy: " + std::to_string(orvalis::cal::tradingDaysRemainingInYear());

    ctx.decimals = [this](const tws::Contract& c) { return idb->decimals(c); };
    ctx.contracts = &contractsById();
    ctx.order = &quoteOrder_;
    ctx.now = std::chrono::time_point_cast<std::chrono::system_clock::duration>(now_.utc);
    ctx.endOfMarketDay = [](int y, int m, int d) {
      return orvalis::cal::fetchEndOfMarketDayAtDate(y, m, d).get_sys_time();
    };
    std::vector<std::string> rows;
    for (size_t p = 0; p < qs.size(); ++p) {
      auto niceticker = formatTicker(*qs[p].second, ctx);
      if (niceticker && !niceticker->empty()) rows.push_back(I(static_cast<int64_t>(p), ">2") + ") " + *niceticker);
    }

    const std::string updatesFmt = updates == updatesReconnect
                                       ? "[" + I(updates, ",") + "]"
                                       : "[" + I(updates, ",") + "; " + I(updatesReconnect, ",") + "]";
    std::string header = "[" + std::to_string(clientId) + "] " + T(clockText(now_), "<44") + onc + " " + updatesFmt +
                         std::string(10, ' ') + spxbreakers + std::string(10, ' ') + openorders + "    " +
                         openpositions + "    " + todayexecutions + "      " + todayclose + "   (" + daysInMonth +
                         " :: " + daysInYear + ")\n";
    std::string toolbar = header;
    for (size_t i = 0; i < rows.size(); ++i) toolbar += (i ? "\n" : "") + rows[i];
    toolbar += "\n" + balrows;
    auto read = parseToolbarMarkup(toolbar);
    if (!read.fragments) throw std::runtime_error(read.error);
    return toolbar;
  } catch (...) {
    velk::log::opt().withTrace().error("qua?");
    return "No data yet...";
  }
}

const ContractsById& DEREVerizadUvo::contractsById() {
  if (!contractsById_) contractsById_ = std::make_unique<CachedContracts>(*this);
  return *contractsById_;
}

std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> DEREVerizadUvo::quoteStateSorted() {
  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> entries;
  std::vector<const ITicker*> quotes;
  entries.reserve(quoteState.size());
  for (const auto& [key, ticker] : quoteState) {
    entries.emplace_back(keyText(key), ticker);
    quotes.push_back(ticker.get());
  }
  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> sorted;
  sorted.reserve(entries.size());
  for (size_t i : quoteOrder_.order(quotes, &contractsById())) sorted.push_back(entries[i]);
  if (quotesPositionalPins <= 0) quotesPositional = sorted;
  return sorted;
}

void DEREVerizadUvo::updateToolbarStyle(const velk::Value& val) {
  if (val.kind() != velk::Value::Kind::Text)
    throw velk::ValueTypeError("TypeError", std::string("toolbar style must be text, not ") + val.typeName());
  std::string style = val.asText();
  bool scheme = false;
  for (const auto& [name, text] : kToolbarSchemes) {
    if (style == name) {
      velk::log::info("Setting toolbar style ({}): {}", name, text);
      style = text;
      scheme = true;
      break;
    }
  }
  if (!scheme) velk::log::info("Setting toolbar style: {}", style);
  auto read = parseStyleText(style);
  if (!read.style) throw std::invalid_argument(read.error);
  toolbarStyle = {{"bottom-toolbar", style}};
}

}  // namespace app
