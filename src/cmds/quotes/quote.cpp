// Command: quote
//
// Category: Live Market Quotes
#include "cmds/quotes/quote.h"

#include <memory>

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

// Volatilities and shortability are the last values the broker sends.
bool complete(const tws::Ticker& t) {
  return present(t.impliedVolatility) && present(t.histVolatility) && present(t.shortable) &&
         present(t.shortableShares);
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
                   // Neither ticker carries an open interest of its own.
                   {"openInterest", velk::Value()},
                   {"histVolatility", cell(t.histVolatility)},
                   {"impliedVolatility", cell(t.impliedVolatility)}};
}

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
  for (const auto& c : contracts) tickers.push_back(ib.reqMktData(c, app::tickFieldsForContract(c)));

  bool arrived = false;
  for (int i = 0; i < ATTEMPT_LIMIT; ++i) {
    arrived = true;
    for (const auto& t : tickers) arrived = arrived && complete(*t);
    if (arrived) break;
    velk::log::warning("Waiting for data to arrive... (attempt {} of {})", i, ATTEMPT_LIMIT);
    co_await velk::sleep(ATTEMPT_PAUSE);
  }
  if (!arrived) velk::log::error("All data didn't arrive. Reporting partial results.");

  std::vector<velk::Map> rows;
  for (const auto& t : tickers) rows.push_back(record(*t));
  velk::printFrame(velk::Frame::fromRecords(rows));
  for (const auto& c : contracts) ib.cancelMktData(c);

  velk::List quotes;
  for (auto& r : rows) quotes.emplace_back(std::move(r));
  const int64_t count = static_cast<int64_t>(quotes.size());
  co_return velk::Value(velk::Map{{"symbols", symbols}, {"count", velk::Value(count)}, {"quotes", velk::Value(std::move(quotes))}});
}

}  // namespace cmds
