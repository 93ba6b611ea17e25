// Command: depth
//
// Category: Live Market Quotes
#include "cmds/quotes/depth.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "app/contracts/instrumentdb.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "tws/ib.h"
#include "velk/decimal.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pytext.h"

namespace cmds {

namespace {

using velk::Value;

// Thousands commas in the leading run of digits of a number's text.
std::string withCommas(const std::string& text) {
  size_t start = text.starts_with('-') ? 1 : 0;
  size_t end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string out = text.substr(0, start);
  for (size_t i = start; i < end; ++i) {
    out += text[i];
    const size_t left = end - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out + text.substr(end);
}

Value countWords(const Value& words) {
  const velk::List& list = words.asList();
  if (list.empty()) return Value(3);
  std::optional<int64_t> n = readWholeNumber(list.front().asText());
  if (!n) throw velk::ValueError("invalid literal for int() with base 10: " + list.front().repr());
  return Value(*n);
}

velk::Map errorResult(std::string text) {
  velk::Map m;
  m.set(Value("error"), Value(std::move(text)));
  return m;
}

// Cancels the book on every way out once it was asked for: the broker's
// few depth slots would otherwise run out for later runs.
struct DepthSubscription {
  tws::IB& ib;
  tws::Contract contract;
  std::unordered_map<tws::Contract, std::shared_ptr<tws::Ticker>, tws::ContractHash>& state;
  ~DepthSubscription() {
    try {
      ib.cancelMktDepth(contract, true);
    } catch (const std::exception& e) {
      velk::log::warning("[{}] Depth cancel failed: {}", contract.localSymbol, std::string(e.what()));
    }
    state.erase(contract);
  }
};

}  // namespace

std::string depthPriceText(double price, int decimals) {
  velk::LocalDecimalContext ctx(velk::DecimalContext{});
  const velk::Decimal exact = velk::Decimal::fromDouble(price).plus();
  const velk::Decimal places = velk::Decimal::fromParts(false, "1", -decimals);
  return exact.quantize(places, velk::Rounding::HalfEven).format(",");
}

std::string depthSizeText(double size, bool whole) {
  if (whole) return withCommas(std::to_string(static_cast<int64_t>(std::llround(size))));
  return withCommas(velk::floatRepr(velk::pyRound(size, 8)));
}

DepthSide becomeDepth(const std::vector<tws::DOMLevel>& levels, bool ascending, int decimals) {
  std::vector<size_t> order(levels.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ascending ? levels[a].price < levels[b].price : levels[a].price > levels[b].price;
  });
  struct Group {
    double price;
    double size = 0;
    velk::List venues;
  };
  std::vector<Group> groups;
  for (size_t i : order) {
    const tws::DOMLevel& l = levels[i];
    if (groups.empty() || groups.back().price != l.price) groups.push_back(Group{l.price});
    groups.back().size += l.size;
    groups.back().venues.emplace_back(l.marketMaker);
  }
  bool whole = true;
  double total = 0;
  for (const Group& g : groups) {
    whole = whole && std::floor(g.size) == g.size && std::isfinite(g.size);
    total += g.size;
  }

  DepthSide side;
  std::vector<Value> prices, sizes, counts, venues, labels;
  for (size_t r = 0; r < groups.size(); ++r) {
    const Group& g = groups[r];
    Value price(depthPriceText(g.price, decimals)), size(depthSizeText(g.size, whole));
    Value count(static_cast<int64_t>(g.venues.size()));
    velk::Map row;
    row.set(Value("price"), price);
    row.set(Value("size"), size);
    row.set(Value("xchanges"), count);
    row.set(Value("marketMaker"), Value(g.venues));
    side.rows.emplace_back(std::move(row));
    prices.push_back(std::move(price));
    sizes.push_back(std::move(size));
    counts.push_back(std::move(count));
    venues.emplace_back(g.venues);
    labels.emplace_back(static_cast<int64_t>(r));
  }
  Value totalText(depthSizeText(total, whole));
  velk::Map totalRow;
  totalRow.set(Value("price"), Value());
  totalRow.set(Value("size"), totalText);
  totalRow.set(Value("xchanges"), Value());
  totalRow.set(Value("marketMaker"), Value());
  side.rows.emplace_back(std::move(totalRow));
  prices.push_back(velk::Frame::missing());
  sizes.push_back(totalText);
  counts.push_back(velk::Frame::missing());
  venues.push_back(velk::Frame::missing());
  labels.emplace_back("sum");

  side.table.addColumn("price", std::move(prices))
      .addColumn("size", std::move(sizes))
      .addColumn("xchanges", std::move(counts))
      .addColumn("marketMaker", std::move(venues));
  side.table.setIndex(std::move(labels));
  return side;
}

velk::Frame depthDisplay(const velk::Frame& bids, const velk::Frame& asks) {
  velk::Frame both = velk::Frame::concatColumns({{"Bids", bids}, {"Asks", asks}});
  // Cell by cell: the venue counts stay whole numbers beside the -1s.
  for (size_t j = 0; j < both.columns(); ++j)
    for (Value& cell : both.column(both.columnNames()[j], both.subColumnNames()[j]))
      if (velk::Frame::isMissing(cell)) cell = Value(-1);
  return both;
}

std::vector<velk::DArg> IOpDepth::argmap() const {
  return {
      velk::DArg("sym"),
      velk::DArg("*count", {.convert = countWords,
                            .verify = [](const Value& n) { return n.asInt() > 0 && n.asInt() < 300; },
                            .errmsg = "depth checking iterations should be more than zero and less than a lot"}),
  };
}

// Opens the instrument's book, waits until both sides hold levels, then
// takes `count` snapshots a second apart: each side grouped by price, shown
// side by side and kept as records.
velk::Awaitable<velk::Value> IOpDepth::run() {
  app::DEREVerizadUvo& s = session();
  const std::string sym = get("sym").asText();
  const int64_t count = get("count").asInt();

  std::optional<tws::Contract> found;
  std::string failure;
  try {
    auto resolving = s.positionalQuoteRepopulate(sym);
    app::QuoteRef ref = co_await std::move(resolving);
    if (ref.first && ref.second) found = ref.second;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!found) {
    velk::log::error("No contract found for: {} ({})", sym, failure);
    velk::Map m = errorResult("No contract found for: " + sym);
    m.set(Value("details"), Value(failure));
    co_return Value(std::move(m));
  }
  const tws::Contract contract = *found;

  std::unordered_map<tws::Contract, std::shared_ptr<tws::Ticker>, tws::ContractHash> depthState;
  if (contract.isBag()) {
    velk::log::error("Market depth does not support spreads!");
    co_return Value(errorResult("Market depth does not support spreads"));
  }

  depthState[contract] = s.ib->reqMktDepth(contract, kBookRows, true);
  DepthSubscription subscription{*s.ib, contract, depthState};
  const std::shared_ptr<tws::Ticker> book = depthState.at(contract);
  auto populated = [&book] { return !book->domBids.empty() && !book->domAsks.empty(); };

  int failedChecks = 0;
  while (!populated()) {
    ++failedChecks;
    co_await velk::sleep(0.001);
    if (populated()) break;
    velk::log::warning("[{}] Depth not populated. Failing warm-up check {}", contract.localSymbol, failedChecks);
    if (failedChecks > 20) {
      velk::log::error("Depth not populated in expected time?");
      co_return Value(errorResult("Depth not populated in expected time"));
    }
    co_await velk::sleep(0.15);
  }

  const int decimals = app::complyDecimals(*s.idb, contract);
  velk::List iterations;
  for (int64_t i = 0; i < count; ++i) {
    if (!populated()) {
      velk::log::error("{} :: {} of {} :: Result Empty...", contract.symbol, i + 1, count);
      co_await velk::sleep(1.0);
      continue;
    }
    DepthSide bids = becomeDepth(book->domBids, false, decimals);
    DepthSide asks = becomeDepth(book->domAsks, true, decimals);
    velk::Frame display = depthDisplay(bids.table, asks.table);

    velk::Map record;
    record.set(Value("iteration"), Value(i + 1));
    record.set(Value("total"), Value(count));
    record.set(Value("symbol"), Value(contract.symbol));
    record.set(Value("localSymbol"), Value(contract.localSymbol));
    record.set(Value("bids"), Value(std::move(bids.rows)));
    record.set(Value("asks"), Value(std::move(asks.rows)));
    iterations.emplace_back(std::move(record));

    velk::printFrame(display, fmt::format("{} :: {} of {} :: {} Grouped by Price", contract.symbol, i + 1, count,
                                          contract.localSymbol));
    if (i >= count - 1) break;
    bool stopped = false;
    try {
      co_await velk::sleep(1.0);
    } catch (...) {
      stopped = true;
    }
    if (stopped) {
      velk::log::warning("Stopped during sleep!");
      break;
    }
  }

  velk::Map result;
  const int64_t taken = static_cast<int64_t>(iterations.size());
  result.set(Value("depth"), Value(std::move(iterations)));
  result.set(Value("count"), Value(taken));
  co_return Value(std::move(result));
}

}  // namespace cmds
