// 200 live quotes as the toolbar draws them (stocks, futures, options and
// four-leg spreads with prices, sizes, greeks and a price history), the
// contract cache of their legs, and the rows' context; shared by the render
// and markup benchmarks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/quotes/iticker.h"
#include "app/quotes/quote_order.h"
#include "app/quotes/quote_rows.h"
#include "tws/contract.h"

namespace bench_toolbar {

struct Host : app::QuoteHost {
  std::string nameForContract(const tws::Contract& c) override { return c.symbol; }
  void announce(const std::string&, app::Announcement) override {}
  double now() const override { return 1'700'000'000; }
};

struct Contracts : app::ContractsById {
  std::map<int64_t, tws::Contract> byId;
  std::optional<tws::Contract> get(int64_t conId) const override {
    auto it = byId.find(conId);
    if (it == byId.end()) return std::nullopt;
    return it->second;
  }
  bool empty() const override { return byId.empty(); }
};

struct Fixture {
  Host host;
  Contracts contracts;
  app::QuoteOrder order;
  app::RowContext ctx;
  std::vector<std::shared_ptr<app::ITicker>> quotes;

  Fixture() {
    ctx.now = std::chrono::system_clock::time_point{std::chrono::seconds{1'773'151'200}};
    ctx.contracts = &contracts;
    ctx.order = &order;
    ctx.decimals = [](const tws::Contract&) { return std::optional<int>(2); };
    ctx.endOfMarketDay = [this](int, int, int) {
      return std::chrono::floor<std::chrono::seconds>(ctx.now) + std::chrono::seconds{3 * 86400};
    };
    for (int i = 0; i < 200; ++i) quotes.push_back(make(i));
  }

  std::shared_ptr<app::ITicker> make(int i) {
    tws::Contract c;
    const std::string sym = "S" + std::to_string(i);
    switch (i % 4) {
      case 0:
        c = tws::Stock(sym, "SMART", "USD");
        c.localSymbol = sym;
        break;
      case 1:
        c = tws::Future("ES", "20261218", "CME");
        c.localSymbol = "ESZ" + std::to_string(i);
        break;
      case 2:
        c = tws::Option("SPY", "20260320", 500 + i, i % 8 == 2 ? "C" : "P", "SMART");
        c.localSymbol = "SPY   260320C00" + std::to_string(500 + i) + "000";
        break;
      default: {
        c.kind = tws::ContractKind::Bag;
        c.secType = "BAG";
        c.symbol = "SPX";
        for (int leg = 0; leg < 4; ++leg) {
          int id = 10000 + i * 4 + leg;
          auto o = tws::Option("SPX", "20260320", 5800 + 5 * leg, leg < 2 ? "C" : "P", "SMART");
          o.localSymbol = "SPXW  260320C0580" + std::to_string(leg) + "000";
          contracts.byId[id] = o;
          c.comboLegs.push_back({id, 1, leg % 2 ? "SELL" : "BUY"});
        }
      }
    }
    auto t = std::make_shared<tws::Ticker>();
    t->contract = c;
    t->bid = 100 + i * 0.25;
    t->ask = 100.5 + i * 0.25;
    t->bidSize = 10 + i;
    t->askSize = 200000 + i;
    t->last = 100.25 + i * 0.25;
    t->close = 99 + i * 0.2;
    t->high = 102 + i * 0.3;
    t->low = 98 + i * 0.1;
    t->time = ctx.now - std::chrono::seconds{3};
    tws::OptionComputation g;
    g.impliedVol = 0.21;
    g.delta = 0.4;
    g.theta = -0.05;
    g.vega = 0.1;
    g.undPrice = 5812.5;
    g.optPrice = 3.2;
    t->modelGreeks = g;
    auto q = std::make_shared<app::ITicker>(t, host);
    for (int k = 0; k < 240; ++k) q->history.push(100 + (k * 37 % 50) / 10.0);
    q->width = 5;
    return q;
  }

  // One render's quote part: the order, then each row numbered.
  std::string rows() {
    std::vector<const app::ITicker*> raw;
    raw.reserve(quotes.size());
    for (const auto& q : quotes) raw.push_back(q.get());
    std::string out;
    size_t p = 0;
    for (size_t i : order.order(raw, &contracts)) {
      auto row = app::formatTicker(*quotes[i], ctx);
      if (row && !row->empty()) out += (p ? "\n" : "") + std::to_string(p) + ") " + *row;
      ++p;
    }
    return out;
  }
};

}  // namespace bench_toolbar
