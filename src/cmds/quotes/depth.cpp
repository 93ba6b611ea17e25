// Command: depth
//
// Category: Live Market Quotes
#include "cmds/quotes/depth.h"

#include <algorithm>
#include <charconv>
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
#include "velk/dispatch.h"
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
// few depth slots would otherwise run out for later runs. It ends by the
// request id this run made: another run's book of the same contract (one
// asked for after a reconnect, or beside this one) is not this run's to end.
struct DepthSubscription {
  tws::IB& ib;
  tws::Contract contract;
  int reqId;
  std::unordered_map<tws::Contract, std::shared_ptr<tws::Ticker>, tws::ContractHash>& state;
  ~DepthSubscription() {
    try {
      ib.unsubscribeMktDepth(reqId, true);
    } catch (const std::exception& e) {
      velk::log::warning("[{}] Depth cancel failed: {}", contract.localSymbol, std::string(e.what()));
    }
    state.erase(contract);
  }
};

}  // namespace

std::string depthPriceText(double price, int decimals) {
  // Fixed notation rounds the double's exact value half-even, as the exact
  // decimal does: below 1e12 no double lies close enough to a tie for the
  // 28-digit step to matter.
  if (std::isfinite(price) && std::fabs(price) < 1e12 && decimals >= 0 && decimals < 16) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed, decimals);
    if (ec == std::errc()) return withCommas(std::string(buf, end));
  }
  velk::LocalDecimalContext ctx(velk::DecimalContext{});
  const velk::Decimal exact = velk::Decimal::fromDouble(price).plus();
  const velk::Decimal places = velk::Decimal::fromParts(false, "1", -decimals);
  return exact.quantize(places, velk::Rounding::HalfEven).format(",");
}

std::string depthSizeText(double size, bool whole) {
  if (whole) return withCommas(std::to_string(static_cast<int64_t>(std::llround(size))));
  return withCommas(velk::floatRepr(velk::pyRound(size, 8)));
}

velk::Frame becomeDepth(const std::vector<tws::DOMLevel>& levels, bool ascending, int decimals) {
  std::vector<size_t> order(levels.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return ascending ? levels[a].price < levels[b].price : levels[a].price > levels[b].price;
  });
  std::vector<Value> prices, sizes, counts, venues, labels;
  std::vector<double> sums;
  for (auto* column : {&prices, &sizes, &counts, &venues, &labels}) column->reserve(levels.size() + 1);
  sums.reserve(levels.size());
  for (size_t i : order) {
    const tws::DOMLevel& l = levels[i];
    if (prices.empty() || levels[i].price != prices.back().asFloat()) {
      prices.emplace_back(l.price);
      sums.push_back(0);
      venues.emplace_back(velk::List{});
    }
    sums.back() += l.size;
    venues.back().asList().emplace_back(l.marketMaker);
  }
  bool whole = true;
  double total = 0;
  for (double sum : sums) {
    whole = whole && std::isfinite(sum) && std::floor(sum) == sum;
    total += sum;
  }
  for (size_t r = 0; r < prices.size(); ++r) {
    counts.emplace_back(static_cast<int64_t>(venues[r].asList().size()));
    sizes.emplace_back(depthSizeText(sums[r], whole));
    labels.emplace_back(static_cast<int64_t>(r));
    prices[r] = Value(depthPriceText(prices[r].asFloat(), decimals));
  }
  prices.push_back(velk::Frame::missing());
  sizes.emplace_back(depthSizeText(total, whole));
  counts.push_back(velk::Frame::missing());
  venues.push_back(velk::Frame::missing());
  labels.emplace_back("sum");

  velk::Frame side;
  side.addColumn("price", std::move(prices))
      .addColumn("size", std::move(sizes))
      .addColumn("xchanges", std::move(counts))
      .addColumn("marketMaker", std::move(venues));
  side.setIndex(std::move(labels));
  return side;
}

velk::List depthRecords(const velk::Frame& side) {
  velk::List rows;
  rows.reserve(side.rows());
  for (size_t r = 0; r < side.rows(); ++r) {
    velk::Map row;
    for (size_t j = 0; j < side.columns(); ++j) {
      const Value& cell = side.columnAt(j)[r];
      row.set(Value(side.columnNames()[j]), velk::Frame::isMissing(cell) ? Value() : cell);
    }
    rows.emplace_back(std::move(row));
  }
  return rows;
}

velk::Frame depthDisplay(velk::Frame bids, velk::Frame asks) {
  std::vector<std::pair<std::string, velk::Frame>> parts;
  parts.emplace_back("Bids", std::move(bids));
  parts.emplace_back("Asks", std::move(asks));
  velk::Frame both = velk::Frame::concatColumns(std::move(parts));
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
    if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
    failure = e.what();
  }
  if (!found) {
    velk::log::error("No contract found for: {} ({})", sym, failure);
    velk::Map m = errorResult("No contract found for: " + velk::echoedWord(sym));
    m.set(Value("details"), Value(failure));
    co_return Value(std::move(m));
  }
  const tws::Contract contract = *found;

  std::unordered_map<tws::Contract, std::shared_ptr<tws::Ticker>, tws::ContractHash> depthState;
  if (contract.isBag()) {
    velk::log::error("Market depth does not support spreads!");
    co_return Value(errorResult("Market depth does not support spreads"));
  }

  const tws::Subscription asked = s.ib->subscribeMktDepth(contract, kBookRows, true);
  depthState[contract] = asked.ticker;
  DepthSubscription subscription{*s.ib, contract, asked.reqId, depthState};
  const std::shared_ptr<tws::Ticker> book = depthState.at(contract);
  // A book the broker no longer feeds (its connection lost, or ended by the
  // broker) holds the levels last sent: they are not shown as the book now.
  tws::IB& ib = *s.ib;
  auto populated = [&book, &ib, reqId = asked.reqId] {
    return ib.isDepthLive(reqId) && !book->domBids.empty() && !book->domAsks.empty();
  };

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
    velk::Frame bids = becomeDepth(book->domBids, false, decimals);
    velk::Frame asks = becomeDepth(book->domAsks, true, decimals);
    velk::List bidRecords = depthRecords(bids), askRecords = depthRecords(asks);
    const velk::Frame display = depthDisplay(std::move(bids), std::move(asks));

    velk::Map record;
    record.set(Value("iteration"), Value(i + 1));
    record.set(Value("total"), Value(count));
    record.set(Value("symbol"), Value(contract.symbol));
    record.set(Value("localSymbol"), Value(contract.localSymbol));
    record.set(Value("bids"), Value(std::move(bidRecords)));
    record.set(Value("asks"), Value(std::move(askRecords)));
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
