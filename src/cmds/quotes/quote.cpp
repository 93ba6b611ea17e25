// Command: quote
//
// Category: Live Market Quotes
#include "cmds/quotes/quote.h"

#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "tws/ib.h"
#include "velk/clip.h"
#include "velk/frame.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"

namespace cmds {

namespace {

constexpr int ATTEMPT_LIMIT = 10;
constexpr double ATTEMPT_PAUSE = 1.33;

bool present(const std::optional<double>& v) { return v.has_value() && *v != 0; }

bool asks(const std::string& ticks, std::string_view tick) {
  for (size_t at = 0; at <= ticks.size();) {
    size_t end = ticks.find(',', at);
    if (end == std::string::npos) end = ticks.size();
    if (std::string_view(ticks).substr(at, end - at) == tick) return true;
    at = end + 1;
  }
  return false;
}

// What one subscription has brought so far: the tick types that reached its
// ticker since it was made, and whether a price came among them. A ticker
// outlives its subscriptions (a contract keeps one ticker for the session),
// so the values on it may be left from an earlier one.
class Arrivals {
 public:
  explicit Arrivals(std::shared_ptr<tws::Ticker> ticker) : ticker_(std::move(ticker)) {
    handler_ = ticker_->updateEvent.connect([this](tws::Ticker& t) { note(t); });
  }
  ~Arrivals() { ticker_->updateEvent.disconnect(handler_); }
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

  bool came(int tickType) const { return types_.count(tickType) != 0; }
  bool priced() const { return priced_; }

 private:
  void note(const tws::Ticker& t) {
    for (const tws::TickData& tick : t.ticks) {
      types_.insert(tick.tickType);
      if (tick.price && isPriceTick(tick.tickType)) priced_ = true;
    }
  }
  // Bid, ask, last (also as a time-and-sales record) and close, live or delayed.
  static bool isPriceTick(int tickType) {
    switch (tickType) {
      case 1: case 2: case 4: case 9: case 48: case 77:
      case 66: case 67: case 68: case 75: return true;
      default: return false;
    }
  }

  std::shared_ptr<tws::Ticker> ticker_;
  int handler_ = 0;
  std::set<int> types_;
  bool priced_ = false;
};

// The slow figures are the last values the broker sends, and it sends only
// those its tick list asked for: a ticker is complete once a first price and
// every figure requested for its kind of contract have come with this
// subscription (an open interest of zero counts).
bool complete(const tws::Ticker& t, const tws::Contract& c, const std::string& ticks, const Arrivals& got) {
  if (!got.priced()) return false;
  auto figure = [&](int tickType, const std::optional<double>& v) { return got.came(tickType) && present(v); };
  if (asks(ticks, "104") && !figure(23, t.histVolatility)) return false;
  if (asks(ticks, "106") && !figure(24, t.impliedVolatility)) return false;
  if (asks(ticks, "236") && !(figure(46, t.shortable) && figure(89, t.shortableShares))) return false;
  const bool future = c.kind == tws::ContractKind::Future;
  const bool ownInterest = future ? asks(ticks, "588") : asks(ticks, "101");
  if (!ownInterest || !(future || c.right == "C" || c.right == "P")) return true;
  const int interestTick = future ? 86 : c.right == "C" ? 27 : 28;
  return got.came(interestTick) && app::ownOpenInterest(t, c).has_value();
}

velk::Value cell(const std::optional<double>& v) { return v ? velk::Value(*v) : velk::Value(); }

std::string shownName(const tws::Contract& c) {
  std::string name = c.localSymbol;
  std::erase(name, ' ');
  return name.empty() ? c.symbol : name;
}

velk::Map record(const tws::Ticker& t) {
  const tws::Contract c = t.contract.value_or(tws::Contract{});
  return velk::Map{{"symbol", velk::Value(c.symbol)},
                   {"secType", velk::Value(c.secType)},
                   {"conId", velk::Value(c.conId)},
                   {"bid", cell(t.bid)},
                   {"bidSize", cell(t.bidSize)},
                   {"ask", cell(t.ask)},
                   {"askSize", cell(t.askSize)},
                   {"last", cell(t.last)},
                   {"lastSize", cell(t.lastSize)},
                   {"volume", cell(t.volume)},
                   {"open", cell(t.open)},
                   {"high", cell(t.high)},
                   {"low", cell(t.low)},
                   {"close", cell(t.close)},
                   {"vwap", cell(t.vwap)},
                   {"halted", cell(t.halted)},
                   {"shortable", cell(t.shortable)},
                   {"shortableShares", cell(t.shortableShares)},
                   {"openInterest", cell(app::ownOpenInterest(t, c))},
                   {"histVolatility", cell(t.histVolatility)},
                   {"impliedVolatility", cell(t.impliedVolatility)}};
}

// A list this long is a bulk request: its lookups and subscriptions wait in
// the bulk lane, behind a trader's other requests.
constexpr size_t kBulkSymbols = 20;
// The work on a long list is done this many symbols at a time, giving the
// loop back between slices.
constexpr size_t kSlice = 500;
// The rows the log's table shows; the answer carries them all.
constexpr size_t kShownRows = 100;

// Ends the one-shot subscriptions on every way out (a cancelled wait, a
// failed table build) as well as on the normal one, so none is left open.
// A subscription still waiting behind the pacing is taken back unsent.
// Each ends by the request id this run made: the contract's ticker may
// also carry its live quote, subscribed again under a new id by a
// reconnect meanwhile, and a cancel by contract would end that one.
struct OneShotSubscriptions {
  tws::IB& ib;
  tws::Lane lane;
  struct Made {
    int reqId;
    std::string name;
  };
  std::vector<Made> made;  // in contract order, a repeated word once per repeat
  void cancelOne(const Made& m) {
    try {
      ib.unsubscribeMktData(m.reqId, lane);
    } catch (const std::exception& e) {
      velk::log::warning("[{}] Quote cancel failed: {}", m.name, std::string(e.what()));
    }
  }
  // In slices that give the loop back between them; a run torn down
  // meanwhile leaves the rest to the destructor.
  velk::Awaitable<void> cancelAll() {
    while (cancelled < made.size()) {
      if (cancelled != 0 && cancelled % kSlice == 0) co_await velk::yieldNow();
      cancelOne(made[cancelled++]);
    }
    made.clear();
    cancelled = 0;
  }
  ~OneShotSubscriptions() {
    for (size_t i = cancelled; i < made.size(); ++i) cancelOne(made[i]);
  }
  size_t cancelled = 0;  // made[0, cancelled) are ended
};

}  // namespace

// Subscribes each symbol for a moment, waits for its slowest values, logs
// and returns the table, and ends every subscription it made.
velk::Awaitable<velk::Value> IOpQQuote::run() {
  const velk::Value symbols = get("symbols");
  const std::vector<std::string> words = wordList(symbols);
  if (words.empty()) {
    co_return refuse("No symbols requested?");
  }
  const tws::Lane lane = words.size() > kBulkSymbols ? tws::Lane::Bulk : tws::Lane::Requests;
  // A word repeated is looked up once: a list of the bound's length may
  // name a handful of instruments.
  std::vector<tws::Contract> distinct;
  std::vector<size_t> which;
  which.reserve(words.size());
  {
    std::unordered_map<std::string, size_t> seen;
    for (const auto& w : words) {
      tws::Contract c = app::contractForName(w);
      auto [at, fresh] = seen.try_emplace(c.repr(), distinct.size());
      if (fresh) distinct.push_back(std::move(c));
      which.push_back(at->second);
    }
  }
  distinct = co_await session().qualify(std::move(distinct), lane);
  std::vector<tws::Contract> contracts;
  contracts.reserve(words.size());
  for (size_t at : which) contracts.push_back(distinct.at(at));
  bool all = true;
  for (const auto& c : contracts) all = all && c.conId != 0;
  if (!all) {
    std::string printed;
    for (const auto& c : contracts) printed += (printed.empty() ? "" : ", ") + c.repr();
    velk::log::error("Not all contracts reported successful lookup!");
    velk::log::error("[{}]", velk::clipped(printed));
    co_return fail("Not all contracts reported successful lookup! [" + printed + "]");
  }

  velk::log::info("Requesting tickers for {}", velk::lazyText([&] {
                    std::string names;
                    for (const auto& c : contracts) {
                      names += (names.empty() ? "" : ", ") + shownName(c);
                      if (names.size() > velk::kLogTextBytes) break;
                    }
                    return velk::clipped(names);
                  }));
  tws::IB& ib = *session().ib;
  std::vector<std::shared_ptr<tws::Ticker>> tickers;
  std::vector<std::string> tickLists;
  // One record of arrivals per ticker: a word repeated shares its ticker.
  std::unordered_map<const tws::Ticker*, std::unique_ptr<Arrivals>> arrivals;
  tickers.reserve(contracts.size());
  tickLists.reserve(contracts.size());
  OneShotSubscriptions subscriptions{ib, lane, {}, 0};
  for (size_t k = 0; k < contracts.size(); ++k) {
    if (k != 0 && k % kSlice == 0) co_await velk::yieldNow();
    const tws::Contract& c = contracts[k];
    tickLists.push_back(app::tickFieldsForContract(c));
    tws::Subscription sub = ib.subscribeMktData(c, tickLists.back(), lane);
    tickers.push_back(std::move(sub.ticker));
    subscriptions.made.push_back({sub.reqId, c.localSymbol});
    auto& got = arrivals[tickers.back().get()];
    if (!got) got = std::make_unique<Arrivals>(tickers.back());
  }

  bool arrived = false;
  for (int i = 0; i < ATTEMPT_LIMIT; ++i) {
    arrived = true;
    for (size_t k = 0; k < tickers.size() && arrived; ++k)
      arrived = complete(*tickers[k], contracts[k], tickLists[k], *arrivals.at(tickers[k].get()));
    if (arrived) break;
    velk::log::warning("Waiting for data to arrive... (attempt {} of {})", i, ATTEMPT_LIMIT);
    co_await velk::sleep(ATTEMPT_PAUSE);
  }
  if (!arrived) velk::log::error("All data didn't arrive. Reporting partial results.");

  velk::List quotes;
  quotes.reserve(tickers.size());
  std::vector<velk::Map> shown;
  for (size_t k = 0; k < tickers.size(); ++k) {
    if (k != 0 && k % kSlice == 0) co_await velk::yieldNow();
    velk::Map row = record(*tickers[k]);
    if (k < kShownRows) shown.push_back(row);
    quotes.emplace_back(std::move(row));
  }
  velk::printFrame(velk::Frame::fromRecords(shown));
  if (tickers.size() > kShownRows)
    velk::log::info("... and {} more rows (in the answer)", tickers.size() - kShownRows);
  co_await subscriptions.cancelAll();

  const int64_t count = static_cast<int64_t>(quotes.size());
  co_return velk::Value(velk::Map{{"symbols", symbols}, {"count", velk::Value(count)}, {"quotes", velk::Value(std::move(quotes))}});
}

}  // namespace cmds
