// Command: range
//
// Category: Live Market Quotes
#include "cmds/quotes/range.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "cmds/utils.h"
#include "velk/workers.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/pyfloat.h"
#include "velk/unicode.h"

namespace cmds {

using velk::Value;

std::string occSymbol(std::string_view root, std::string_view date, char right, double strike) {
  const std::string_view yymmdd = date.size() > 2 ? date.substr(2) : std::string_view{};
  return fmt::format("{}{}{}{:0>8}", root, yymmdd, right, velk::pyRoundInt(strike * 1000));
}

std::vector<std::string> strikeRange(std::string_view root, const velk::Map& chain, double low, double high,
                                     std::string_view today) {
  std::vector<std::pair<std::string, const Value*>> dates;
  for (const auto& [date, strikes] : chain) dates.emplace_back(date.kind() == Value::Kind::Text ? date.asText() : date.str(), &strikes);
  std::stable_sort(dates.begin(), dates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> generated;
  for (const auto& [date, strikes] : dates) {
    if (date < today) {
      velk::log::warning("[{}] Skipping date because it's in the past...", date);
      continue;
    }
    velk::log::info("[{}] Using date as basis for strike generation...", date);
    if (strikes->kind() == Value::Kind::List)
      for (const Value& s : strikes->asList()) {
        if (!s.isNumber()) continue;
        const double strike = s.asFloat();
        if (!(low < strike && strike < high)) continue;
        generated.push_back(occSymbol(root, date, 'P', strike));
        generated.push_back(occSymbol(root, date, 'C', strike));
      }
    break;
  }
  return generated;
}

std::string strikeFileText(const std::vector<std::string>& symbols) {
  std::string out;
  for (size_t i = 0; i < symbols.size(); ++i) out += (i ? "\n" : "") + symbols[i];
  return out + "\n";
}

std::optional<std::string> unsafeRoot(std::string_view root) {
  if (root.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return "Refusing strike list root " + velk::reprText(root) + ": it may not hold '/', '\\' or NUL";
  // A file name holds at most 255 bytes on the file systems the service runs
  // on: a longer root (a typed rename) is the trader's to shorten.
  const std::string file = strikeFileName(root);
  if (file.size() > kMaxFileNameBytes)
    return "Could not write " + velk::echoedWord(file) + ": a file name holds at most " + std::to_string(kMaxFileNameBytes) + " bytes";
  return std::nullopt;
}

std::string strikeFileName(std::string_view root) { return "strikes-" + std::string(root) + ".txt"; }

std::vector<velk::DArg> IOpOptionChainRange::argmap() const {
  auto upper = [](const Value& v) { return Value(velk::pyUpper(v.asText())); };
  auto number = [](const Value& v) { return Value(velk::pyFloat(v.asText())); };
  auto firstUpper = [](const Value& words) {
    const velk::List& list = words.asList();
    return list.empty() ? Value() : Value(velk::pyUpper(list.front().asText()));
  };
  return {velk::DArg("symbol", {.convert = upper}), velk::DArg("width", {.convert = number}),
          velk::DArg("*rename", {.convert = firstUpper,
                                 .desc = "Optionally rename the generated strike with a different symbol name (e.g. "
                                         "'range SPX 20 SPXW')"})};
}

namespace {

bool missingPrice(const std::optional<double>& p) { return !p || std::isnan(*p); }

std::string easternToday() {
  static const date::time_zone* eastern = date::locate_zone("US/Eastern");
  const auto local = date::zoned_time<std::chrono::system_clock::duration>(eastern, velk::wallNow()).get_local_time();
  return date::format("%Y%m%d", date::floor<date::days>(local));
}

}  // namespace

// Puts the underlying live, reads its chain, and writes the puts and calls
// inside the band around its price to "strikes-<root>.txt".
velk::Awaitable<velk::Value> IOpOptionChainRange::run() {
  const std::string symbol = get("symbol").asText();
  const double width = get("width").asFloat();
  const Value rename = get("rename");
  const std::string root = rename.kind() == Value::Kind::Text && !rename.asText().empty() ? rename.asText() : symbol;
  if (auto why = unsafeRoot(root)) {
    velk::log::error("{}", *why);
    co_return Value(velk::Map{{"error", Value(*why)}});
  }

  velk::RunResult added = co_await runoplive("add", quotedWord(symbol));
  (void)added;
  velk::RunResult chained = co_await runoplive("chain", symbol);
  velk::ReleasedOffLoop released(chained.value);
  const Value& datestrikes = chained.value;
  // No chain under the symbol (the fetch failed, or chain answers it under
  // another name): there is nothing to list, whatever the price.
  const Value* chain = datestrikes.kind() == Value::Kind::Map ? datestrikes.asMap().find(Value(symbol)) : nullptr;
  // Read no further than this check: the chain goes to a worker below.
  if (!chain) co_return refuse("[{}] No strikes written: {}", symbol, chainMissingReason(chained, symbol));

  auto& state = session().quoteState;
  const app::LookupKey key = symbol;
  if (!state.count(key)) co_return refuse("[{}] No live quote to centre the strikes on; no strikes written", symbol);
  std::shared_ptr<app::ITicker> quote = state.at(key);

  int passes = 0;
  while (missingPrice(quote->ticker->last) || missingPrice(quote->ticker->close)) {
    if (passes++ == PRICE_WAIT_PASSES) {
      const std::string why =
          fmt::format("[{}] No price arrived in {} seconds; no strikes written", symbol, PRICE_WAIT_PASSES / 4);
      velk::log::error("{}", why);
      co_return Value(velk::Map{{"error", Value(why)}});
    }
    velk::log::info("[{}] Waiting for price to populate...", symbol);
    co_await velk::sleep(0.25);
  }
  const double last = *quote->ticker->last;
  const double currentPrice = std::isinf(last) ? *quote->ticker->close : last;
  const double low = currentPrice - width, high = currentPrice + width;
  const Value shown[] = {Value(symbol), Value(width), Value(low), Value(high), Value(currentPrice)};
  velk::log::info("{}", velk::pyFormat("[{} :: {}] Providing option chain range between [{}, {}] using current price {:,.2f}", shown));

  // A chain may hold a quarter of a million expirations: they are sorted
  // and read on a worker, which also lets go of the chain.
  chain = nullptr;  // the chain goes to the worker
  auto ranging = velk::runOnWorker([whole = std::move(chained.value), symbol, root, low, high, today = easternToday()] {
    const Value& entry = whole.asMap().at(Value(symbol));
    return entry.kind() == Value::Kind::Map ? strikeRange(root, entry.asMap(), low, high, today)
                                            : std::vector<std::string>{};
  });
  const std::vector<std::string> generated = co_await std::move(ranging);
  for (const auto& g : generated) velk::log::info("Got: {}", g);

  const std::string out = strikeFileName(root);
  {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << strikeFileText(generated);
    file.close();
    if (!file) throw std::runtime_error("Could not write " + velk::echoedWord(out));
  }
  const Value saved[] = {Value(symbol), Value(width), Value(out)};
  velk::log::info("{}", velk::pyFormat("[{} :: {}] Saved strikes to: {}", saved));
  // The file stands (empty), but the run found nothing it was asked for.
  if (generated.empty()) {
    const Value band[] = {Value(symbol), Value(low), Value(high), Value(out)};
    co_return refuse("{}", velk::pyFormat("[{}] No strikes found between {} and {}; {} lists none", band));
  }
  co_return Value();
}

}  // namespace cmds
