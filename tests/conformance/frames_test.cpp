// Our client's request frames against the frames an independent client
// (@stoqey/ib) encodes for the same requests at the same server version,
// field by field. Every difference is either a bug or listed below as a known
// one, with the reason it does not change what the server does.
#include <gtest/gtest.h>

#include "peer_frames.h"

#include <boost/json.hpp>

#include <map>

#include "tws/encoder.h"

namespace json = boost::json;
using namespace conformance;

namespace {

tws::Order orderOf(const json::object& o) {
  tws::Order ord;
  ord.action = text(o, "action");
  ord.totalQuantity = number(o, "totalQuantity", 0);
  ord.orderType = text(o, "orderType");
  ord.lmtPrice = number(o, "lmtPrice", ord.lmtPrice);
  ord.auxPrice = number(o, "auxPrice", ord.auxPrice);
  ord.tif = text(o, "tif");
  ord.account = text(o, "account");
  ord.orderRef = text(o, "orderRef");
  ord.transmit = flag(o, "transmit", ord.transmit);
  ord.outsideRth = flag(o, "outsideRth", ord.outsideRth);
  ord.whatIf = flag(o, "whatIf", ord.whatIf);
  ord.parentId = static_cast<int>(number(o, "parentId", ord.parentId));
  ord.algoStrategy = text(o, "algoStrategy");
  auto tags = [&](const char* key) {
    std::vector<tws::TagValue> out;
    if (auto* list = o.if_contains(key))
      for (auto& v : list->get_array()) out.push_back({text(v.get_object(), "tag"), text(v.get_object(), "value")});
    return out;
  };
  ord.algoParams = tags("algoParams");
  ord.smartComboRoutingParams = tags("smartComboRoutingParams");
  if (auto* legs = o.if_contains("orderComboLegs"))
    for (auto& v : legs->get_array()) ord.orderComboLegs.push_back({number(v.get_object(), "price", tws::UNSET_DOUBLE)});
  return ord;
}

// Our payload for one row of the request table.
std::string encode(const json::object& table, const json::object& req) {
  namespace enc = tws::encode;
  const int sv = static_cast<int>(table.at("serverVersion").to_number<int>());
  const std::string call(req.at("call").get_string());
  const json::array& a = req.at("args").get_array();
  auto ref = [&](std::size_t i, const char* group) -> const json::object& {
    std::string key(a[i].get_string());
    return table.at(group).at(key.substr(1)).get_object();
  };
  auto i = [&](std::size_t k) { return static_cast<int>(a[k].to_number<double>()); };
  auto s = [&](std::size_t k) { return std::string(a[k].get_string()); };
  auto b = [&](std::size_t k) { return a[k].get_bool(); };

  if (call == "reqMktData") return enc::reqMktData(sv, i(0), contractOf(ref(1, "contracts")), s(2), b(3), b(4));
  if (call == "cancelMktData") return enc::cancelMktData(i(0));
  if (call == "placeOrder")
    return enc::placeOrder(sv, i(0), contractOf(ref(1, "contracts")), orderOf(ref(2, "orders")));
  if (call == "cancelOrder") return enc::cancelOrder(sv, i(0));
  if (call == "reqOpenOrders") return enc::reqOpenOrders();
  if (call == "reqAllOpenOrders") return enc::reqAllOpenOrders();
  if (call == "reqAutoOpenOrders") return enc::reqAutoOpenOrders(b(0));
  if (call == "reqAccountUpdates") return enc::reqAccountUpdates(b(0), s(1));
  if (call == "reqExecutions") {
    const auto& f = a[1].get_object();
    tws::ExecutionFilter filter;
    filter.clientId = static_cast<int>(number(f, "clientId", 0));
    filter.acctCode = text(f, "acctCode");
    filter.time = text(f, "time");
    filter.symbol = text(f, "symbol");
    filter.secType = text(f, "secType");
    filter.exchange = text(f, "exchange");
    filter.side = text(f, "side");
    return enc::reqExecutions(i(0), filter);
  }
  if (call == "reqIds") return enc::reqIds(i(0));
  if (call == "reqContractDetails") return enc::reqContractDetails(sv, i(0), contractOf(ref(1, "contracts")));
  if (call == "reqNewsBulletins") return enc::reqNewsBulletins(b(0));
  if (call == "cancelNewsBulletins") return enc::cancelNewsBulletins();
  if (call == "reqMarketDataType") return enc::reqMarketDataType(i(0));
  if (call == "reqPositions") return enc::reqPositions();
  if (call == "cancelPositions") return enc::cancelPositions();
  if (call == "reqAccountSummary") return enc::reqAccountSummary(i(0), s(1), s(2));
  if (call == "cancelAccountSummary") return enc::cancelAccountSummary(i(0));
  if (call == "reqMarketRule") return enc::reqMarketRule(i(0));
  if (call == "reqPnL") return enc::reqPnL(i(0), s(1), s(2));
  if (call == "cancelPnL") return enc::cancelPnL(i(0));
  if (call == "reqPnLSingle") return enc::reqPnLSingle(i(0), s(1), s(2), i(3));
  if (call == "cancelPnLSingle") return enc::cancelPnLSingle(i(0));
  if (call == "reqCompletedOrders") return enc::reqCompletedOrders(b(0));
  if (call == "reqCurrentTime") return enc::reqCurrentTime();
  if (call == "reqGlobalCancel") return enc::reqGlobalCancel();
  ADD_FAILURE() << "no encoder for " << call;
  return {};
}

// A difference that does not change what the server does. `field` is the
// index in the payload (the message id is field 0); `ours` and `peer` are the
// texts each client sends there.
struct Known {
  const char* call;
  int field;
  const char* ours;
  const char* peer;
  const char* why;
};

// An unset number: the peer sends a field its caller left undefined empty,
// we send the record's default 0; the server reads an empty number as 0.
constexpr const char* kEmptyIsZero = "unset number or flag: empty and 0 read the same on the server";

const Known kKnown[] = {
    {"cancelMktData", 1, "2", "1",
     "message version: the official client sends 2; the server reads only the request id after it"},
    {"reqMktData", 3, "0", "", kEmptyIsZero},           // contract id
    {"reqMktData", 7, "0", "", kEmptyIsZero},           // strike
    {"placeOrder", 2, "0", "", kEmptyIsZero},           // contract id
    {"placeOrder", 6, "0", "", kEmptyIsZero},           // strike
    {"reqContractDetails", 3, "0", "", kEmptyIsZero},   // contract id
    {"reqContractDetails", 7, "0", "", kEmptyIsZero},   // strike
    {"reqContractDetails", 15, "0", "", kEmptyIsZero},  // include expired
};

bool isKnown(const std::string& call, int field, const std::string& ours, const std::string& peer) {
  for (auto& k : kKnown)
    if (call == k.call && field == k.field && ours == k.ours && peer == k.peer) return true;
  return false;
}

TEST(PeerFrames, HandshakeAndStartApi) {
  const auto& peer = peerFrames("requests.json");
  ASSERT_TRUE(peer.is_object()) << "the peer script gave no output (is node and tests/conformance/node_modules there?)";
  // Both send the "API" prefix; the version ranges differ by design (each
  // client offers what it decodes), and the server picks one within both.
  EXPECT_EQ(std::string(peer.at("handshake").at(0).get_string()), std::string("API\0", 4));
  auto ours = tws::handshakeBytes();
  EXPECT_EQ(ours.substr(0, 4), std::string("API\0", 4));
  EXPECT_EQ(ours.substr(8), "v157..178");
  auto start = peer.at("frames").at(0).at("fields").get_array();
  auto mine = fieldsOf(tws::encode::startApi(0, ""));
  ASSERT_EQ(mine.size(), start.size());
  for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(mine[i], std::string(start[i].get_string())) << i;
}

TEST(PeerFrames, EveryRequestMatchesFieldByField) {
  forEveryRequest("requests.json", [](const json::object& table, const json::object& req,
                                      const std::vector<std::string>& theirs) {
    const std::string name(req.at("name").get_string());
    const std::string call(req.at("call").get_string());
    auto ours = fieldsOf(encode(table, req));
    std::size_t n = std::max(ours.size(), theirs.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::string a = i < ours.size() ? ours[i] : "<missing>";
      std::string b = i < theirs.size() ? theirs[i] : "<missing>";
      if (a == b || isKnown(call, static_cast<int>(i), a, b)) continue;
      ADD_FAILURE() << name << ": field " << i << ": ours \"" << a << "\", peer \"" << b << "\"";
    }
  });
}

}  // namespace
