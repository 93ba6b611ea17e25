// Market depth: the book sides kept on the ticker, the depth subscriptions
// and their end by cancel, refusal or disconnect.
#include "tws/depth.h"

#include "tws/ib.h"
#include "velk/log.h"
#include "velk/record.h"

namespace tws {

bool applyDepth(std::vector<DOMLevel>& side, int position, int operation, DOMLevel level, DOMLevel* removed) {
  if (position < 0) return false;
  auto pos = static_cast<std::size_t>(position);
  switch (operation) {
    case depth::INSERT:
      if (pos > side.size()) return false;
      side.insert(side.begin() + position, std::move(level));
      return true;
    case depth::UPDATE:
      if (pos >= side.size()) return false;
      side[pos] = std::move(level);
      return true;
    case depth::DELETE:
      if (pos >= side.size()) return false;
      if (removed) *removed = std::move(side[pos]);
      side.erase(side.begin() + position);
      return true;
    default:
      return false;
  }
}

std::shared_ptr<Ticker> Wrapper::startDepth(int reqId, const Contract& contract) {
  auto t = tickerFor(contract);
  // A new subscription starts from an empty book.
  t->domBids.clear();
  t->domAsks.clear();
  reqId2DepthTicker[reqId] = t;
  reqId2Contract[reqId] = contract;
  return t;
}

std::shared_ptr<Ticker> Wrapper::endDepth(int reqId) {
  auto it = reqId2DepthTicker.find(reqId);
  if (it == reqId2DepthTicker.end()) return nullptr;
  auto t = it->second;
  reqId2DepthTicker.erase(it);
  reqId2Contract.erase(reqId);
  return t;
}

void Wrapper::updateMktDepth(int reqId, int position, int operation, int side, double price, double size) {
  updateMktDepthL2(reqId, position, "", operation, side, price, size, false);
}

void Wrapper::updateMktDepthL2(int reqId, int position, const std::string& marketMaker, int operation, int side,
                               double price, double size, bool) {
  auto it = reqId2DepthTicker.find(reqId);
  if (it == reqId2DepthTicker.end()) return;  // a cancelled subscription's late updates
  Ticker& t = *it->second;
  auto& dom = side == depth::BID ? t.domBids : t.domAsks;
  DOMLevel removed;
  if (!applyDepth(dom, position, operation, DOMLevel{price, size, marketMaker}, &removed)) {
    velk::log::error("updateMktDepthL2: reqId {} has no position {} for operation {} ({} levels)", reqId,
                     position, operation, dom.size());
    return;
  }
  if (operation == depth::DELETE) {
    price = removed.price;
    size = 0.0;
  }
  t.domTicks.push_back({lastTime, position, marketMaker, operation, side, price, size});
  addPending(t);
}

void Wrapper::depthError(int reqId, int code, bool isWarning) {
  auto it = reqId2DepthTicker.find(reqId);
  if (it == reqId2DepthTicker.end()) return;
  Ticker& t = *it->second;
  if (code == 317) {
    // "Market depth data has been RESET": the broker rebuilds the book from empty.
    t.domBids.clear();
    t.domAsks.clear();
    addPending(t);
    return;
  }
  if (isWarning) return;
  // Refused (no depth for the instrument, no permission, too many books):
  // nothing will come for this subscription.
  velk::log::warning("Market depth for reqId {} ended by the broker (error {})", reqId, code);
  endDepth(reqId);
}

std::shared_ptr<Ticker> IB::reqMktDepth(const Contract& contract, int numRows, bool isSmartDepth,
                                        std::vector<TagValue> mktDepthOptions) {
  return subscribeMktDepth(contract, numRows, isSmartDepth, std::move(mktDepthOptions)).ticker;
}

Subscription IB::subscribeMktDepth(const Contract& contract, int numRows, bool isSmartDepth,
                                   std::vector<TagValue> mktDepthOptions) {
  int reqId = client.getReqId();
  auto t = wrapper.startDepth(reqId, contract);
  try {
    client.send(encode::reqMktDepth(client.serverVersion(), reqId, contract, numRows, isSmartDepth, mktDepthOptions));
  } catch (...) {
    wrapper.endDepth(reqId);
    throw;
  }
  return {t, reqId};
}

bool IB::unsubscribeMktDepth(int reqId, bool isSmartDepth) {
  // A book the wrapper no longer feeds died with its connection (ids are
  // never handed out twice) or was ended by the broker: nothing to cancel.
  if (!wrapper.endDepth(reqId)) return false;
  if (client.isConnected()) client.send(encode::cancelMktDepth(client.serverVersion(), reqId, isSmartDepth));
  return true;
}

bool IB::cancelMktDepth(const Contract& contract, bool isSmartDepth) {
  auto t = ticker(contract);
  std::optional<int> reqId;
  if (t)
    for (const auto& [id, tk] : wrapper.reqId2DepthTicker)
      if (tk == t) reqId = id;
  if (!reqId) {
    velk::log::error("cancelMktDepth: No reqId found for contract {}", contract.repr());
    return false;
  }
  wrapper.endDepth(*reqId);
  if (client.isConnected()) client.send(encode::cancelMktDepth(client.serverVersion(), *reqId, isSmartDepth));
  return true;
}

// ---- field lists (declaration order) ----

void recordFields(const DOMLevel& r, velk::Fields& f) {
  f("price", r.price)("size", r.size)("marketMaker", r.marketMaker);
}

void recordFields(const MktDepthData& r, velk::Fields& f) {
  f("time", r.time)("position", r.position)("marketMaker", r.marketMaker)("operation", r.operation)
      ("side", r.side)("price", r.price)("size", r.size);
}

}  // namespace tws
