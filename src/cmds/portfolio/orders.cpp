// Command: orders
//
// Category: Portfolio
#include "cmds/portfolio/orders.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "tws/ib.h"
#include "tws/wire.h"
#include "velk/frame.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"
#include "velk/record.h"

namespace cmds {

namespace {

std::string text(const velk::Value& v) { return v.kind() == velk::Value::Kind::Text ? v.asText() : v.str(); }

std::string money(double x) { return velk::formatValue(velk::Value(x), ",.2f"); }
// ",.0f", empty for zero.
std::string count(double x) { return x == 0 ? std::string() : velk::formatValue(velk::Value(x), ",.0f"); }

bool isOption(const tws::Contract& c) {
  return c.kind == tws::ContractKind::Option || c.kind == tws::ContractKind::FuturesOption;
}

std::string withoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The multiplier text as a number: 1 when empty; a text that is no number
// counts 1 too, with a WARNING naming the contract.
double multiplierOf(const tws::Contract& c) {
  if (c.multiplier.empty()) return 1.0;
  auto m = velk::readPyFloat(c.multiplier);
  if (m && std::isfinite(*m)) return *m;
  velk::log::warning("[{}] multiplier is no number: {}", c.localSymbol.empty() ? c.symbol : c.localSymbol,
                     c.multiplier);
  return 1.0;
}

// A broker price as a number: 0 when unset or not finite.
double priceOf(double x) { return app::isset(x) && std::isfinite(x) ? x : 0.0; }

// What one order row holds before its text forms.
struct Row {
  std::shared_ptr<tws::Trade> trade;
  size_t position = 0;  // in the broker client's list
  // "date": 0 a single contract's calendar date, 1 a spread's date text, 2 none.
  int dateClass = 2;
  std::string date, PC, legs, occ;
  std::optional<double> strike;
  OrderValue value;
};

// How many of an order's last log entries a listing writes.
constexpr size_t kShownEntries = 20;

// The whole record of an order as one log record, its log cut as the event log's
// lines are: the last entries and the count of the earlier ones.
void showRecord(const tws::Trade& t) {
  const size_t from = t.log.size() > kShownEntries ? t.log.size() - kShownEntries : 0;
  if (from == 0) {
    velk::log::info("{}", velk::pformat(velk::record(t)));
    return;
  }
  tws::Trade shown;
  shown.contract = t.contract;
  shown.order = t.order;
  shown.orderStatus = t.orderStatus;
  shown.fills = t.fills;
  shown.advancedError = t.advancedError;
  shown.log.assign(t.log.begin() + static_cast<std::ptrdiff_t>(from), t.log.end());
  velk::log::info("{} ({} earlier log {})", velk::pformat(velk::record(std::move(shown))), from,
                  from == 1 ? "entry" : "entries");
}

// A log entry's time stamp as Python prints an aware UTC datetime:
// "2024-01-02 15:15:00+00:00", microseconds only when there are some.
std::string stampText(tws::Time t) {
  const auto us = std::chrono::floor<std::chrono::microseconds>(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(us);
  std::string out = date::format("%Y-%m-%d %H:%M:%S", secs);
  if (const auto frac = (us - secs).count(); frac != 0) out += fmt::format(".{:06d}", frac);
  return out + "+00:00";
}

velk::Value optionalText(const std::string& s) { return velk::Value(s); }

}  // namespace

std::optional<OccLeg> decodeOccLeg(std::string_view localSymbol) {
  // The root, then the code: YYMMDD, the right, eight digits of strike x 1000.
  size_t blank = localSymbol.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view rest = localSymbol.substr(blank);
  const size_t b = rest.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::nullopt;
  rest = rest.substr(b);
  const std::string_view code = rest.substr(0, rest.find(' '));
  if (code.size() < 15) return std::nullopt;
  const std::string_view ymd = code.substr(0, 6), right = code.substr(code.size() - 9, 1),
                         strike = code.substr(code.size() - 8);
  auto digits = [](std::string_view s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (!digits(ymd) || !digits(strike) || (right != "C" && right != "P")) return std::nullopt;
  const int y = 2000 + std::stoi(std::string(ymd.substr(0, 2)));
  const unsigned m = static_cast<unsigned>(std::stoi(std::string(ymd.substr(2, 2))));
  const unsigned d = static_cast<unsigned>(std::stoi(std::string(ymd.substr(4, 2))));
  const date::year_month_day day{date::year(y), date::month(m), date::day(d)};
  if (!day.ok()) return std::nullopt;
  OccLeg leg;
  leg.right = std::string(right);
  leg.date = date::format("%Y-%m-%d", date::sys_days(day));
  leg.strike = velk::pyRound(static_cast<double>(std::stoll(std::string(strike))) / 1000.0, 2);
  return leg;
}

OrderValue orderValue(const tws::Order& order, double multiplier) {
  // An unset price counts 0: the broker client keeps it as its marker.
  const double lmt = priceOf(order.lmtPrice);
  const double aux = priceOf(order.auxPrice);
  const double value = (aux != 0 ? aux : lmt) * order.totalQuantity * multiplier;
  OrderValue out;
  if (order.action == "SELL") {
    if (lmt > 0 || aux > 0 || (lmt == 0 && order.orderType == "MKT")) {
      out.lreturn = value;
    } else if (lmt < 0) {
      // A credit spread sold at a negative limit pays out, as a BUY at one takes in.
      out.lcost = -value;
      velk::log::warning("Order {} sells at a negative limit: counted as a cost", order.orderId);
    } else {
      // Market-on-close, percent trailing and similar orders carry no price.
      velk::log::warning("Order {} ({}) sells without a price: counted 0", order.orderId, order.orderType);
    }
    return out;
  }
  if (order.action != "BUY")
    throw std::runtime_error("How did you get a non-BUY AND non-SELL order action? Got: " + order.repr());
  if (lmt < 0)
    out.lreturn = -value;
  else
    out.lcost = value;
  return out;
}

std::vector<velk::DArg> IOpOrders::argmap() const {
  velk::DArg symbols("*symbols");
  symbols.convert = [](const velk::Value& words) {
    velk::Set out;
    for (const velk::Value& w : words.asList()) out.insert(velk::Value(text(w)));
    return velk::Value(std::move(out));
  };
  return {symbols};
}

velk::Awaitable<velk::Value> IOpOrders::run() {
  if (brokerDown()) co_return velk::Value();
  app::DEREVerizadUvo& s = session();
  const std::vector<std::shared_ptr<tws::Trade>> trades = s.ib->openTrades();

  std::set<std::string> symbols;
  if (has("symbols") && get("symbols").kind() == velk::Value::Kind::Set)
    for (const velk::Value& w : get("symbols").asSet()) symbols.insert(text(w));
  const bool showDetails = symbols.erase("show") > 0;

  std::vector<Row> rows;
  for (size_t i = 0; i < trades.size(); ++i) {
    const std::shared_ptr<tws::Trade> trade = trades[i];
    // A trade without log entries yet is still working.
    if (!showDetails && !trade->log.empty() && trade->log.back().status == "Inactive") continue;
    if (showDetails) showRecord(*trade);
    const tws::Contract& c = trade->contract;
    if (!symbols.empty() && !symbols.count(c.symbol)) continue;

    Row row;
    row.trade = trade;
    row.position = i;
    if (auto f = app::parseContractOptionFields(c); f && f->date) {
      row.date = date::format("%Y-%m-%d", date::sys_days(*f->date));
      row.dateClass = 0;
      row.strike = f->strike;
      row.PC = f->PC.value_or("");
    }
    if (isOption(c)) row.occ = withoutBlanks(c.localSymbol);

    double totalMultiplier = 0.0;
    if (c.isBag()) {
      std::vector<OccLeg> legs;
      for (const tws::ComboLeg& leg : c.comboLegs) {
        std::optional<tws::Contract> legContract = s.contracts->get(leg.conId);
        if (!legContract) {
          tws::Contract request;
          request.conId = leg.conId;
          std::vector<tws::Contract> got;
          try {
            auto pending = s.qualify(std::vector<tws::Contract>{request});
            got = co_await std::move(pending);
          } catch (const std::exception& e) {
            if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
            velk::log::warning("[{}] spread leg {} failed to qualify: {}", trade->order.orderId, leg.conId, e.what());
          }
          // An answer without a security type is the request handed back unresolved.
          if (!got.empty() && !got.front().secType.empty()) legContract = got.front();
        }
        if (!legContract) {
          velk::log::warning("[{}] spread leg {} cannot be resolved; its cells stay empty", trade->order.orderId,
                             leg.conId);
          legs.push_back({});
          totalMultiplier += 1.0;
          continue;
        }
        totalMultiplier += multiplierOf(*legContract);
        std::optional<OccLeg> occ;
        if (legContract->kind != tws::ContractKind::FuturesOption) occ = decodeOccLeg(legContract->localSymbol);
        if (!occ && legContract->kind == tws::ContractKind::Option)
          velk::log::warning("[{}] spread leg {} has no option code in its local symbol: {}", trade->order.orderId,
                             leg.conId, legContract->localSymbol);
        legs.push_back(occ.value_or(OccLeg{}));
      }
      if (legs.empty()) {
        velk::log::warning("[{}] spread without legs", trade->order.orderId);
      } else {
        totalMultiplier /= static_cast<double>(legs.size());
        auto same = [&legs](auto field) {
          return std::all_of(legs.begin(), legs.end(), [&](const OccLeg& l) { return field(l) == field(legs.front()); });
        };
        if (same([](const OccLeg& l) { return l.right; })) row.PC = legs.front().right;
        if (same([](const OccLeg& l) { return l.date; })) row.date = legs.front().date, row.dateClass = 1;
        if (same([](const OccLeg& l) { return l.strike; })) row.strike = legs.front().strike;
      }
      row.legs = s.nameForContract(c);
    }
    row.value = orderValue(trade->order, totalMultiplier != 0 ? totalMultiplier : multiplierOf(c));
    rows.push_back(std::move(row));
  }

  if (rows.empty()) {
    std::string which;
    if (!symbols.empty()) {
      which = "[";
      bool first = true;
      for (const std::string& sym : symbols) which += (first ? "" : ", ") + sym, first = false;
      which += "] ";
    }
    velk::log::info("{}No open orders exist for client id {}!", which, s.clientId);
    co_return velk::Value();
  }

  // date (single dates, then spread texts, then none), sym, strike, qty,
  // action; a missing strike last; ties keep the broker client's order.
  {
    velk::Frame keys;
    std::vector<velk::Value> dates, syms, strikes, qtys, actions;
    std::vector<int> dateClasses;
    for (const Row& r : rows) {
      dates.push_back(r.dateClass == 2 ? velk::Frame::missing() : velk::Value(r.date));
      dateClasses.push_back(r.dateClass);
      syms.emplace_back(r.trade->contract.symbol);
      strikes.push_back(r.strike ? velk::Value(*r.strike) : velk::Frame::missing());
      qtys.emplace_back(r.trade->order.totalQuantity);
      actions.emplace_back(r.trade->order.action);
    }
    keys.addColumn("date", std::move(dates)).addColumn("sym", std::move(syms)).addColumn("strike", std::move(strikes));
    keys.addColumn("qty", std::move(qtys)).addColumn("action", std::move(actions));
    const std::vector<size_t> order = keys.sortOrder(
        {{"date", "", true, std::move(dateClasses)}, {"sym", "", true, {}}, {"strike", "", true, {}},
         {"qty", "", true, {}}, {"action", "", true, {}}});
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
  }

  velk::List records;
  double sumReturn = 0, sumCost = 0;
  for (const Row& r : rows) {
    const tws::Order& o = r.trade->order;
    const tws::OrderStatus& st = r.trade->orderStatus;
    std::string params;
    for (const tws::TagValue& p : o.algoParams) params += (params.empty() ? "" : ", ") + p.tag + "=" + p.value;
    velk::Map m;
    auto put = [&m](const char* k, velk::Value v) { m.set(velk::Value(k), std::move(v)); };
    put("id", velk::Value(static_cast<int64_t>(o.orderId)));
    put("parentId", velk::Value(count(st.parentId)));
    put("clientId", velk::Value(count(st.clientId)));
    put("action", velk::Value(o.action));
    put("sym", velk::Value(r.trade->contract.symbol));
    put("PC", optionalText(r.PC));
    put("date", optionalText(r.date));
    put("strike", r.strike ? velk::Value(*r.strike) : velk::Value(""));
    put("xchange", velk::Value(r.trade->contract.exchange));
    put("orderType", velk::Value(o.orderType));
    put("strategy", velk::Value(o.algoStrategy));
    put("params", velk::Value(params));
    put("vol", app::isset(o.volatility) ? velk::Value(o.volatility) : velk::Value(""));
    put("qty", velk::Value(count(o.totalQuantity)));
    put("cashQty", velk::Value(app::isset(o.cashQty) ? money(o.cashQty) : std::string()));
    // Before the broker's first status nothing is known filled: its remaining
    // is not set yet, which must not read as "all filled".
    const bool statusKnown = st.remaining != 0 || st.filled != 0;
    put("filled", velk::Value(count(statusKnown ? o.totalQuantity - st.remaining : 0.0)));
    put("rem", velk::Value(count(statusKnown ? st.remaining : o.totalQuantity)));
    // An unset price shows as empty text, not as the marker's 309 digits.
    put("lmt", velk::Value(app::isset(o.lmtPrice) ? money(o.lmtPrice) : std::string()));
    put("aux", velk::Value(app::isset(o.auxPrice) ? money(o.auxPrice) : std::string()));
    put("trail", velk::Value(app::isset(o.trailStopPrice) ? money(o.trailStopPrice) : std::string()));
    put("tif", velk::Value(o.tif));
    put("4-8", o.outsideRth ? velk::Value(true) : velk::Value(""));
    put("lreturn", velk::Value(money(r.value.lreturn)));
    put("lcost", velk::Value(money(r.value.lcost)));
    put("occ", velk::Value(r.occ));
    put("legs", velk::Value(r.legs));
    sumReturn += r.value.lreturn;
    sumCost += r.value.lcost;
    records.emplace_back(std::move(m));
  }
  velk::Map total;
  for (const auto& [k, v] : records.front().asMap()) total.set(k, velk::Value(""));
  total.set(velk::Value("id"), velk::Value("Total"));
  total.set(velk::Value("lreturn"), velk::Value(money(sumReturn)));
  total.set(velk::Value("lcost"), velk::Value(money(sumCost)));
  records.emplace_back(std::move(total));

  // The event logs in the broker client's order.
  std::vector<const Row*> byPosition;
  for (const Row& r : rows) byPosition.push_back(&r);
  std::sort(byPosition.begin(), byPosition.end(), [](const Row* a, const Row* b) { return a->position < b->position; });
  for (const Row* r : byPosition) {
    const auto id = r->trade->order.orderId;
    const std::string& sym = r->trade->contract.symbol;
    velk::log::info("[{} :: {} :: {}] EVENT LOG", id, sym, r->occ);
    // The last entries and the count of the earlier ones: an order that
    // lived long, or drew a flood of notices, is not written out again at
    // every listing. A notice the broker sent again and again is one entry
    // with its count.
    const std::vector<tws::TradeLogEntry>& log = r->trade->log;
    const size_t from = log.size() > kShownEntries ? log.size() - kShownEntries : 0;
    if (from > 0)
      velk::log::info("[{} :: {} :: {}] ({} earlier {})", id, sym, r->occ, from, from == 1 ? "entry" : "entries");
    for (size_t k = from; k < log.size(); ++k) {
      const tws::TradeLogEntry& e = log[k];
      if (e.count <= 1)
        velk::log::info("[{} :: {} :: {}] {}: {} \u2014\u00a0{}", id, sym, r->occ, stampText(e.time), e.status,
                        e.message);
      else
        velk::log::info("[{} :: {} :: {}] {}: {} \u2014\u00a0{} (repeated {} times, the last at {})", id, sym, r->occ,
                        stampText(e.time), e.status, e.message, e.count, stampText(e.lastTime));
    }
  }

  velk::Frame table;
  std::vector<velk::Value> labels;
  for (const velk::Value& rec : records) labels.push_back(rec.asMap().at(velk::Value("id")));
  for (const auto& [k, v] : records.front().asMap()) {
    if (text(k) == "id") continue;
    std::vector<velk::Value> cells;
    for (const velk::Value& rec : records) cells.push_back(rec.asMap().at(k));
    table.addColumn(text(k), std::move(cells));
  }
  table.setIndex(labels, "id");
  velk::printFrame(table);
  co_return velk::Value(std::move(records));
}

}  // namespace cmds
