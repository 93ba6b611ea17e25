#include "orvalis/ordermgr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <ostream>
#include <random>
#include <unordered_map>

#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/datadir.h"

namespace orvalis {

// ---- Qty --------------------------------------------------------------------------

velk::Value Qty::asValue() const {
  if (integral) return velk::Value(static_cast<int64_t>(value));
  return velk::Value(value);
}

Qty abs(const Qty& q) { return q.value < 0 ? -q : q; }

std::ostream& operator<<(std::ostream& os, const Qty& q) { return os << q.str(); }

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

namespace {

Qty qtyFromValue(const velk::Value& v) {
  if (v.kind() == velk::Value::Kind::Int) return Qty(v.asInt());
  return Qty(v.asFloat());
}

}  // namespace

// A trade is stored as one tuple (order id, price, qty, commission, time,
// execution ids): a fill rewrites its whole position, so the form is kept
// small. Entries written as one map per trade still read.
velk::Value toValue(const Trade& t) {
  velk::List ids;
  ids.reserve(t.execIds.size());
  for (const auto& id : t.execIds) ids.emplace_back(id);
  return velk::Value(velk::Tuple{{velk::Value(velk::Tuple{{velk::Value(t.orderid.first), velk::Value(t.orderid.second)}}),
                                  velk::Value(t.price), t.qty.asValue(), velk::Value(t.commission),
                                  velk::Value(t.timestamp), velk::Value(std::move(ids))}});
}

namespace {

OrderId orderIdFromValue(const velk::Value& v) {
  const auto& id = v.asTuple().items;
  if (id.size() != 2) throw std::invalid_argument("a stored order id is not a pair");
  return OrderId{id[0].asInt(), id[1].asInt()};
}

std::vector<std::string> execIdsFromValue(const velk::Value* v) {
  std::vector<std::string> out;
  if (v)
    for (const auto& x : v->asList()) out.push_back(x.asText());
  return out;
}

}  // namespace

Trade tradeFromValue(const velk::Value& v) {
  if (v.kind() == velk::Value::Kind::Tuple) {
    const auto& f = v.asTuple().items;
    if (f.size() != 6) throw std::invalid_argument("a stored trade has " + std::to_string(f.size()) + " fields");
    return Trade(orderIdFromValue(f[0]), f[1].asFloat(), qtyFromValue(f[2]), f[3].asFloat(), f[4].asDateTime(),
                 execIdsFromValue(&f[5]));
  }
  const auto& m = v.asMap();
  return Trade(orderIdFromValue(m.at("orderid")), m.at("price").asFloat(), qtyFromValue(m.at("qty")),
               m.at("commission").asFloat(), m.at("timestamp").asDateTime(), execIdsFromValue(m.findText("execIds")));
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
  const std::optional<std::string> dir = velk::dataDirEnv();
  if (!dir) throw std::out_of_range("KORVANE_DATA_DIR");
  std::string prefix = *dir;
  if (prefix.back() != '/') prefix += '/';
  return prefix + "positions-";
}

// Why a stored entry is no position under its key, or empty when it is one.
std::string entryFault(const velk::DiskCache::Entry& e) {
  if (!e.error.empty()) return e.error;
  try {
    Key key = e.key->asInt();
    Position p = positionFromValue(*e.value);
    if (p.key != key) return "the stored position names key " + std::to_string(p.key);
  } catch (const std::exception& ex) {
    return std::string("not a position: ") + ex.what();
  }
  return "";
}

}  // namespace

OrderMgr::OrderMgr(const std::string& ns) : namespace_(normaliseNamespace(ns)) {
  const std::string prefix = storePrefix();
  quarantineBadEntries(prefix + namespace_);
  positions = std::make_unique<velk::DualCache>(namespace_, prefix);
  for (const auto& [k, v] : positions->items())
    live_.insert_or_assign(k.asInt(), std::make_shared<Position>(positionFromValue(v)));
}

std::string OrderMgr::quarantineDirectory() const { return storePrefix() + namespace_ + ".quarantine"; }

// An entry that cannot be read must not stop the service: it is moved, bytes
// untouched, to a store of its own for a person to look at, and the rest load.
void OrderMgr::quarantineBadEntries(const std::string& directory) {
  if (!std::filesystem::exists(directory)) return;
  struct Bad {
    std::string rawKey, keyText, why;
  };
  std::vector<Bad> bad;
  velk::DiskCache disk(directory);
  disk.forEach([&](const velk::DiskCache::Entry& e) {
    std::string why = entryFault(e);
    if (why.empty()) return;
    bad.push_back({e.rawKey, e.key ? e.key->repr() : "(unreadable key)", why});
  });
  if (bad.empty()) return;
  velk::DiskCache aside(quarantineDirectory());
  for (const auto& b : bad) {
    if (auto raw = disk.getRaw(b.rawKey)) aside.setRaw(b.rawKey, *raw);
    disk.removeRaw(b.rawKey);
    std::string note = "key " + b.keyText + ": " + b.why + " (moved to " + aside.directory() + ")";
    velk::log::error("Stored position unreadable in {}: {}", directory, note);
    quarantined_.push_back(std::move(note));
  }
}

PositionPtr OrderMgr::livePosition(Key key) const {
  auto it = live_.find(key);
  return it == live_.end() ? nullptr : it->second;
}

void OrderMgr::store(Key key) {
  auto p = livePosition(key);
  if (!p) throw velk::KeyError(std::to_string(key));
  positions->set(velk::Value(key), toValue(*p));
}

void OrderMgr::add_trade(Key key, const Trade& trade) {
  PositionPtr held = livePosition(key);
  PositionPtr p = held ? held : std::make_shared<Position>(key);
  if (p->add_trade(trade)) {
    if (!held) live_.insert_or_assign(key, p);
    positions->set(velk::Value(key), toValue(*p));
    return;
  }
  if (p->empty() && held) {
    live_.erase(key);
    positions->erase(velk::Value(key));
  }
}

void OrderMgr::update_commission(Key key, const OrderId& orderid, Price commission) {
  PositionPtr p = livePosition(key);
  if (!p) throw velk::KeyError(std::to_string(key));
  p->add_commission(orderid, commission);
  positions->set(velk::Value(key), toValue(*p));
}

void OrderMgr::clear() {
  live_.clear();
  positions->clear();
}

std::optional<Position> OrderMgr::position(Key key) const {
  PositionPtr p = livePosition(key);
  if (!p) return std::nullopt;
  return *p;
}

std::vector<Key> OrderMgr::keys() const {
  std::vector<Key> out;
  for (const auto& [k, p] : live_) out.push_back(k);
  return out;
}

// ---- summaries and groups ---------------------------------------------------------

namespace {

struct OrderIdHash {
  size_t operator()(const OrderId& id) const {
    return std::hash<int64_t>()(id.first) * 31 + std::hash<int64_t>()(id.second);
  }
};

}  // namespace

PositionSummary OrderMgr::get_position_summary(Key key, Percent stopPct) const {
  PositionPtr p = livePosition(key);
  if (!p) throw velk::KeyError(std::to_string(key));
  const bool isLong = p->is_long();
  const double avg = p->average_price();
  const double stop = std::fabs(avg) * (isLong ? 1 - stopPct : 1 + stopPct);
  return PositionSummary(abs(p->qty()), isLong ? avg : -avg, stop, p->total_commission(), p->started());
}

velk::OrderedMap<Key, PositionSummary> OrderMgr::get_portfolio_summary(Percent stopPct) const {
  velk::OrderedMap<Key, PositionSummary> out;
  for (const auto& [k, p] : live_) out.insert_or_assign(k, get_position_summary(k, stopPct));
  return out;
}

GroupMap OrderMgr::position_groups(std::optional<OrderId> orderid) const {
  struct Entry {
    Key key;
    PositionPtr position;
    bool takesPart;
  };
  // The pairwise rule (each key against every other, in store order) through
  // an index from order id to the positions holding it: the same pairs in
  // the same order, without comparing positions that share nothing.
  std::vector<Entry> snapshot;
  snapshot.reserve(live_.size());
  std::unordered_map<OrderId, std::vector<size_t>, OrderIdHash> holders;
  for (const auto& [k, p] : live_) {
    const size_t i = snapshot.size();
    snapshot.push_back({k, p, !orderid || p->holds(*orderid)});
    for (const auto& t : p->trades) {
      auto& list = holders[t.orderid];
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }

  GroupMap groups;
  std::vector<size_t> sharing;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    const Entry& e = snapshot[i];
    if (!e.takesPart) continue;
    GroupPtr g;
    if (auto it = groups.find(e.key); it != groups.end()) {
      g = it->second;
    } else {
      g = std::make_shared<PositionGroup>();
      g->add(e.position);
      groups.insert_or_assign(e.key, g);
    }
    sharing.clear();
    for (const auto& t : e.position->trades) {
      const auto& list = holders.at(t.orderid);
      sharing.insert(sharing.end(), list.begin(), list.end());
    }
    std::sort(sharing.begin(), sharing.end());
    sharing.erase(std::unique(sharing.begin(), sharing.end()), sharing.end());
    for (size_t j : sharing) {
      const Entry& other = snapshot[j];
      if (j == i || !other.takesPart) continue;
      g->add(other.position);
      groups.insert_or_assign(other.key, g);
    }
  }
  return groups;
}

std::optional<PositionSummary> OrderMgr::get_position_summary_by_order(const OrderId& orderid,
                                                                       Percent stopPct) const {
  GroupMap groups = position_groups(orderid);
  if (groups.empty()) return std::nullopt;
  // One group, or (without an order id) the group of the first key.
  return groups.begin()->second->summary(stopPct);
}

// ---- temporary managers -----------------------------------------------------------

OrderMgr::Temp::Temp(std::optional<std::string> name, bool keep) : keep_(keep), uncaught_(std::uncaught_exceptions()) {
  if (!name || name->empty()) {
    // A drawn name never opens (and later destroys) a store that exists.
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> draw(0, 200000);
    const std::string prefix = storePrefix();
    do {
      name = "Test Instance " + std::to_string(draw(gen));
    } while (std::filesystem::exists(prefix + normaliseNamespace(*name)));
  }
  mgr_ = std::make_unique<OrderMgr>(*name);
}

OrderMgr::Temp::~Temp() {
  if (keep_ || std::uncaught_exceptions() > uncaught_) return;
  try {
    mgr_->positions->destroy();
  } catch (const std::exception& e) {
    velk::log::error("Temporary position store {} not removed: {}", mgr_->positions->directory(), e.what());
  }
}

std::unique_ptr<OrderMgr::Temp> OrderMgr::temp(std::optional<std::string> name, bool keep) {
  return std::make_unique<Temp>(std::move(name), keep);
}

// ---- convenience operations -------------------------------------------------------

SystemHealthReport OrderMgr::health_check() const { return SystemDiagnostics{*this}.health_check(); }

std::vector<ValidationResult> OrderMgr::validate_consistency() const {
  return DataValidator::validate_system_consistency(*this);
}

std::optional<PositionAnalysis> OrderMgr::analyze_position(Key key) const {
  return SystemDiagnostics{*this}.analyze_position(key);
}

std::string OrderMgr::position_table() const { return SystemReporter{*this}.position_table(); }
std::string OrderMgr::portfolio_report(double stopPct) const { return SystemReporter{*this}.position_summary(stopPct); }
std::string OrderMgr::spread_report() const { return SystemReporter{*this}.spread_analysis(); }

}  // namespace orvalis
