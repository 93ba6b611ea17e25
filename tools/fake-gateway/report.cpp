// What the fake gateway received and holds now, for tests and the `report`
// control line: every order with every field the client sent and its legs,
// the cancels, the subscriptions open now, the connections.
#include <boost/json.hpp>

#include "fake-gateway/connection.h"
#include "fake-gateway/gateway.h"

namespace json = boost::json;

namespace fakegw {

// Takes a snapshot by value: orders and logs are copied, so the result doesn't follow later
// changes in the gateway. Subscriptions get filtered on the way, because one counts as open only
// while its connection does.
Report Gateway::report() const {
  Report r;
  for (const auto& [key, o] : orders_.all) r.orders.push_back(o);
  r.whatIfs = whatIfs_;
  r.placements = placements_;
  r.cancels = cancels_;
  r.globalCancels = globalCancels_;
  // Looks a connection up by id and gives null when it has gone from the list or is no longer
  // open. The pointer is borrowed from the list, so use it at once and don't store it.
  auto clientOf = [&](int connId) -> const Connection* {
    for (const auto& c : impl_->connections)
      if (c->id == connId && c->open) return c.get();
    return nullptr;
  };
  // The key is the pair of connection id and request id. The client id isn't part of it and has to
  // come from the connection found.
  for (const auto& [key, sub] : subscriptions_) {
    auto* c = clientOf(key.first);
    if (!c) continue;
    r.marketData.push_back({key.first, c->clientId, key.second, sub.conId, sub.legs, sub.genericTicks});
  }
  for (auto& d : depthSubscriptions())
    if (clientOf(d.connection)) r.depth.push_back(d);
  r.connections = impl_->connections.size();
  r.connectionsSoFar = connectionsSoFar_;
  return r;
}

namespace {

// An unset price becomes JSON null, not 0 and not a missing key, so a reader can tell "no limit"
// from a limit of zero.
json::value price(const std::optional<double>& v) { return v ? json::value(*v) : json::value(nullptr); }

// An order or subscription without legs gives an empty array, so the "legs" key is there either
// way.
json::array legsJson(const std::vector<tws::ComboLeg>& legs) {
  json::array out;
  for (const auto& l : legs)
    out.push_back(json::object{{"conId", l.conId}, {"ratio", l.ratio}, {"action", l.action}, {"exchange", l.exchange},
                               {"openClose", l.openClose}, {"shortSaleSlot", l.shortSaleSlot},
                               {"designatedLocation", l.designatedLocation}, {"exemptCode", l.exemptCode}});
  return out;
}

// Orders, placements and what-ifs all pass through here, so a key added here shows up in all three
// lists.
json::object orderJson(const OrderRecord& o) {
  json::array legPrices;
  // Leg prices sit in the client's order apart from the legs themselves. UNSET_DOUBLE is a marker
  // and not a price, so it is written as null.
  for (const auto& l : o.order.orderComboLegs)
    legPrices.push_back(l.price == tws::UNSET_DOUBLE ? json::value(nullptr) : json::value(l.price));
  return json::object{
      {"clientId", o.clientId}, {"orderId", o.orderId}, {"permId", o.permId},
      {"conId", o.contract.conId}, {"symbol", o.contract.symbol}, {"secType", o.contract.secType},
      {"action", o.action}, {"totalQuantity", o.totalQuantity}, {"orderType", o.orderType},
      {"lmtPrice", price(o.lmtPrice)}, {"auxPrice", price(o.auxPrice)}, {"tif", o.tif},
      {"account", o.account}, {"orderRef", o.orderRef}, {"ocaGroup", o.ocaGroup}, {"parentId", o.parentId},
      {"transmit", o.transmit}, {"outsideRth", o.outsideRth}, {"whatIf", o.whatIf},
      {"status", o.status}, {"whyHeld", o.whyHeld}, {"held", o.held},
      {"filled", o.filled}, {"remaining", o.remaining()}, {"avgFillPrice", o.avgFillPrice},
      {"legs", legsJson(o.contract.comboLegs)}, {"legPrices", std::move(legPrices)},
      // Every field the client set, in the broker client's printed form.
      {"order", o.order.repr()}};
}

}  // namespace

// Works from the Report alone and needs no gateway, so a snapshot can be turned into text later
// than it was taken.
std::string reportJson(const Report& r) {
  json::array orders, whatIfs, placements, cancels, marketData, depth;
  for (const auto& o : r.orders) orders.push_back(orderJson(o));
  for (const auto& o : r.placements) placements.push_back(orderJson(o));
  for (const auto& o : r.whatIfs) whatIfs.push_back(orderJson(o));
  for (const auto& c : r.cancels)
    cancels.push_back(json::object{{"connection", c.connection}, {"clientId", c.clientId}, {"orderId", c.orderId}});
  for (const auto& m : r.marketData)
    marketData.push_back(json::object{{"connection", m.connection}, {"clientId", m.clientId}, {"reqId", m.reqId},
                                      {"conId", m.conId}, {"legs", legsJson(m.legs)},
                                      {"genericTicks", m.genericTicks}});
  for (const auto& d : r.depth)
    depth.push_back(json::object{{"connection", d.connection}, {"reqId", d.reqId}, {"conId", d.conId},
                                 {"smart", d.smart}});
  // Boost.JSON objects keep insertion order, so the keys are printed in the order written here.
  // The arrays are moved in and must not be used afterwards.
  json::object out{{"connections", r.connections},     {"connectionsSoFar", r.connectionsSoFar},
                   {"orders", std::move(orders)},      {"whatIfs", std::move(whatIfs)},
                   {"placements", std::move(placements)},
                   {"cancels", std::move(cancels)},    {"globalCancels", r.globalCancels},
                   {"marketData", std::move(marketData)}, {"depth", std::move(depth)}};
  return json::serialize(out);
}

}  // namespace fakegw
