// Command: quote
//
// Category: Live Market Quotes
#include "cmds/quotes/quote.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "tws/ib.h"
#include "velk/frame.h"
#include "velk/log.h"
#include "velk/loop.h"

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

bool isOptionLike(const tws::Contract& c) {
  return c.kind == tws::ContractKind::Option || c.kind == tws::ContractKind::FuturesOption ||
         c.kind == tws::ContractKind::Warrant;
}

// The open interest of the contract itself: a call's or a put's, or a
// future's; none for other kinds.
std::optional<double> ownOpenInterest(const tws::Ticker& t, const tws::Contract& c) {
  if (c.kind == tws::ContractKind::Future) return t.futuresOpenInterest;
  if (!isOptionLike(c)) return std::nullopt;
  if (c.right == "C") return t.callOpenInterest;
  if (c.right == "P") return t.putOpenInterest;
  return std::nullopt;
}

// The slow figures are the last values the broker sends, and it sends only
// those its tick list asked for: a ticker is complete once every figure
// requested for its kind of contract is in (an open interest of zero counts).
bool complete(const tws::Ticker& t, const tws::Contract& c) {
  const std::string ticks = app::tickFieldsForContract(c);
  if (asks(ticks, "104") && !present(t.histVolatility)) return false;
  if (asks(ticks, "106") && !present(t.impliedVolatility)) return false;
  if (asks(ticks, "236") && !(present(t.shortable) && present(t.shortableShares))) return false;
  const bool ownInterest = c.kind == tws::ContractKind::Future ? asks(ticks, "588") : asks(ticks, "101");
  if (ownInterest && (c.right == "C" || c.right == "P" || c.kind == tws::ContractKind::Future) &&
      !ownOpenInterest(t, c))
    return false;
  return true;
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
                   {"openInterest", cell(ownOpenInterest(t, c))},
                   {"histVolatility", cell(t.histVolatility)},
                   {"impliedVolatility", cell(t.impliedVolatility)}};
}

// Ends the one-shot subscriptions on every way out (a cancelled wait, a
// failed table build) as well as on the normal one, so none is left open.
struct OneShotSubscriptions {
  tws::IB& ib;
  std::vector<tws::Contract> contracts;
  void cancelAll() {
    for (const auto& c : contracts) {
      try {
        ib.cancelMktData(c);
      } catch (const std::exception& e) {
        velk::log::warning("[{}] Quote cancel failed: {}", c.localSymbol, std::string(e.what()));
      }
    }
    contracts.clear();
  }
  ~OneShotSubscriptions() { cancelAll(); }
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
  std::vector<tws::Contract> contracts;
  for (const auto& w : words) contracts.push_back(app::contractForName(w));
  contracts = co_await session().qualify(std::move(contracts));
  bool all = true;
  std::string printed;
  for (const auto& c : contracts) {
    all = all && c.conId != 0;
    printed += (printed.empty() ? "" : ", ") + c.repr();
  }
  if (!all) {
    velk::log::error("Not all contracts reported successful lookup!");
    velk::log::error("[{}]", printed);
    co_return fail("Not all contracts reported successful lookup! [" + printed + "]");
  }

  std::string names;
  for (const auto& c : contracts) names += (names.empty() ? "" : ", ") + shownName(c);
  velk::log::info("Requesting tickers for {}", names);
  tws::IB& ib = *session().ib;
  std::vector<std::shared_ptr<tws::Ticker>> tickers;
  OneShotSubscriptions subscriptions{ib, {}};
  for (const auto& c : contracts) {
    tickers.push_back(ib.reqMktData(c, app::tickFieldsForContract(c)));
    subscriptions.contracts.push_back(c);
  }

  bool arrived = false;
  for (int i = 0; i < ATTEMPT_LIMIT; ++i) {
    arrived = true;
    for (size_t k = 0; k < tickers.size(); ++k) arrived = arrived && complete(*tickers[k], contracts[k]);
    if (arrived) break;
    velk::log::warning("Waiting for data to arrive... (attempt {} of {})", i, ATTEMPT_LIMIT);
    co_await velk::sleep(ATTEMPT_PAUSE);
  }
  if (!arrived) velk::log::error("All data didn't arrive. Reporting partial results.");

  std::vector<velk::Map> rows;
  for (const auto& t : tickers) rows.push_back(record(*t));
  velk::printFrame(velk::Frame::fromRecords(rows));
  subscriptions.cancelAll();

  velk::List quotes;
  for (auto& r : rows) quotes.emplace_back(std::move(r));
  const int64_t count = static_cast<int64_t>(quotes.size());
  co_return velk::Value(velk::Map{{"symbols", symbols}, {"count", velk::Value(count)}, {"quotes", velk::Value(std::move(quotes))}});
}

}  // namespace cmds
