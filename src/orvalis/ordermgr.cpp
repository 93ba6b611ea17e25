#include "orvalis/ordermgr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "velk/clock.h"
#include "velk/diskcache.h"

namespace orvalis {

std::string orderIdText(const OrderId& id) {
  return "(" + std::to_string(id.first) + ", " + std::to_string(id.second) + ")";
}

Timestamp nowUtc() {
  auto t = std::chrono::time_point_cast<std::chrono::microseconds>(velk::wallNow());
  return Timestamp{t, "UTC"};
}

// ---- Trade ------------------------------------------------------------------------

Trade::Trade(OrderId orderid, Price price, Qty qty, Price commission, std::optional<Timestamp> timestamp,
             std::vector<std::string> execIds)
    : orderid(orderid),
      price(price),
      qty(qty),
      commission(commission),
      timestamp(timestamp ? *timestamp : nowUtc()),
      execIds(std::move(execIds)) {
  if (price < 0)
    throw std::invalid_argument("Negative prices are not allowed. Use negative quantities to indicate a short sale.");
}

double Trade::average_price() const {
  if (qty == 0) return 0.0;
  double c = qty > 0 ? commission : -commission;
  return (price * qty + c) / qty;
}

bool Trade::hasExecution(const std::string& execId) const {
  return std::find(execIds.begin(), execIds.end(), execId) != execIds.end();
}

bool Trade::operator==(const Trade& o) const {
  return orderid == o.orderid && price == o.price && qty == o.qty && commission == o.commission &&
         timestamp.utc == o.timestamp.utc && timestamp.zone == o.timestamp.zone && execIds == o.execIds;
}

// ---- Position ---------------------------------------------------------------------

namespace {

// A later fill of the same order: quantities summed, the price weighted by
// quantity, commissions added, the earliest time kept.
void mergeInto(Trade& into, const Trade& more) {
  double a = std::fabs(into.qty), b = std::fabs(more.qty);
  if (a + b > 0) into.price = (into.price * a + more.price * b) / (a + b);
  into.qty += more.qty;
  into.commission += more.commission;
  if (more.timestamp.utc < into.timestamp.utc) into.timestamp = more.timestamp;
  for (const auto& id : more.execIds)
    if (!into.hasExecution(id)) into.execIds.push_back(id);
}

}  // namespace

const Trade* Position::find(const OrderId& orderid) const {
  for (const auto& t : trades)
    if (t.orderid == orderid) return &t;
  return nullptr;
}

bool Position::add_trade(const Trade& trade) {
  auto it = std::find_if(trades.begin(), trades.end(), [&](const Trade& t) { return t.orderid == trade.orderid; });
  if (it == trades.end()) {
    trades.push_back(trade);
  } else {
    // Without execution ids a second trade of an order cannot be told from a
    // replay of the first, so it is refused; so is any execution already merged.
    if (trade.execIds.empty()) return false;
    for (const auto& id : trade.execIds)
      if (it->hasExecution(id)) return false;
    mergeInto(*it, trade);
  }
  if (empty()) {
    trades.clear();
    return false;
  }
  return true;
}

void Position::add_commission(const OrderId& orderid, Price commission) {
  for (auto& t : trades) {
    if (t.orderid == orderid) {
      t.commission = commission;
      return;
    }
  }
  throw velk::KeyError("Cannot add commission for orderid " + orderIdText(orderid) +
                       " - no such trade exists in position " + std::to_string(key));
}

Timestamp Position::started() const {
  if (trades.empty()) throw std::invalid_argument("Cannot get start time for position with no trades");
  const Trade* first = &trades.front();
  for (const auto& t : trades)
    if (t.timestamp.utc < first->timestamp.utc) first = &t;
  return first->timestamp;
}

std::set<OrderId> Position::orderids() const {
  std::set<OrderId> ids;
  for (const auto& t : trades) ids.insert(t.orderid);
  return ids;
}

Qty Position::qty() const {
  Qty q = 0;
  for (const auto& t : trades) q += t.qty;
  return q;
}

double Position::average_price() const {
  double pq = 0.0, tq = 0.0;
  for (const auto& t : trades) {
    pq += t.price * t.qty + (t.qty > 0 ? t.commission : -t.commission);
    tq += t.qty;
  }
  return pq / (tq == 0 ? 1.0 : tq);
}

Price Position::total_commission() const {
  Price c = 0;
  for (const auto& t : trades) c += t.commission;
  return c;
}

// ---- stored forms -----------------------------------------------------------------

velk::Value toValue(const Trade& t) {
  velk::List ids;
  for (const auto& id : t.execIds) ids.emplace_back(id);
  return velk::Value(velk::Map{
      {"orderid", velk::Value(velk::Tuple{{velk::Value(t.orderid.first), velk::Value(t.orderid.second)}})},
      {"price", t.price},
      {"qty", t.qty},
      {"commission", t.commission},
      {"timestamp", t.timestamp},
      {"execIds", velk::Value(std::move(ids))},
  });
}

Trade tradeFromValue(const velk::Value& v) {
  const auto& m = v.asMap();
  const auto& id = m.at("orderid").asTuple().items;
  if (id.size() != 2) throw std::invalid_argument("a stored order id is not a pair");
  std::vector<std::string> execIds;
  if (const auto* ids = m.findText("execIds"))
    for (const auto& x : ids->asList()) execIds.push_back(x.asText());
  return Trade(OrderId{id[0].asInt(), id[1].asInt()}, m.at("price").asFloat(), m.at("qty").asFloat(),
               m.at("commission").asFloat(), m.at("timestamp").asDateTime(), std::move(execIds));
}

velk::Value toValue(const Position& p) {
  velk::List trades;
  for (const auto& t : p.trades) trades.push_back(toValue(t));
  return velk::Value(velk::Map{{"key", velk::Value(p.key)}, {"trades", velk::Value(std::move(trades))}});
}

Position positionFromValue(const velk::Value& v) {
  const auto& m = v.asMap();
  Position p(m.at("key").asInt());
  for (const auto& t : m.at("trades").asList()) p.trades.push_back(tradeFromValue(t));
  return p;
}

// ---- OrderMgr ---------------------------------------------------------------------

std::string normaliseNamespace(const std::string& ns) {
  std::string out = ns;
  for (auto& c : out)
    if (c == ' ') c = '-';
  bool afterLetter = false;
  for (auto& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    bool letter = std::isalpha(u) != 0;
    if (letter) c = static_cast<char>(afterLetter ? std::tolower(u) : std::toupper(u));
    afterLetter = letter;
  }
  return out;
}

namespace {

std::string storePrefix() {
  const char* dir = std::getenv("KORVANE_DATA_DIR");
  if (!dir) throw std::out_of_range("KORVANE_DATA_DIR");
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix + "positions-";
}

}  // namespace

OrderMgr::OrderMgr(const std::string& ns) : namespace_(normaliseNamespace(ns)) {
  positions = std::make_unique<velk::DualCache>(namespace_, storePrefix());
}

void OrderMgr::add_trade(Key key, const Trade& trade) {
  velk::Value k(key);
  const velk::Value* stored = positions->find(k);
  Position p = stored ? positionFromValue(*stored) : Position(key);
  if (p.add_trade(trade)) {
    positions->set(k, toValue(p));
    return;
  }
  if (p.empty() && stored) positions->erase(k);
}

void OrderMgr::update_commission(Key key, const OrderId& orderid, Price commission) {
  velk::Value k(key);
  Position p = positionFromValue(positions->at(k));
  p.add_commission(orderid, commission);
  positions->set(k, toValue(p));
}

void OrderMgr::clear() { positions->clear(); }

std::optional<Position> OrderMgr::position(Key key) const {
  const velk::Value* stored = positions->find(velk::Value(key));
  if (!stored) return std::nullopt;
  return positionFromValue(*stored);
}

std::vector<Key> OrderMgr::keys() const {
  std::vector<Key> out;
  for (const auto& [k, v] : positions->items()) out.push_back(k.asInt());
  return out;
}

}  // namespace orvalis
