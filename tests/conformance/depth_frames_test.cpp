// Our market-depth and historical-bar request frames against the frames the
// independent client (@stoqey/ib) encodes for the same requests at the same
// server version: equal field by field, with no exceptions.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tws/encoder.h"

namespace json = boost::json;

namespace {

const std::string kDir = std::string(KORVANE_SOURCE_DIR) + "/tests/conformance";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const json::value& peerFrames() {
  static json::value frames = [] {
    std::string cmd = "cd '" + kDir + "' && node peer_frames.js depth_requests.json";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out.empty() ? json::value() : json::parse(out);
  }();
  return frames;
}

std::string text(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

tws::Contract contractOf(const json::object& o) {
  tws::Contract c;
  c.conId = static_cast<int>(o.at("conId").to_number<double>());
  c.symbol = text(o, "symbol");
  c.secType = text(o, "secType");
  c.kind = tws::kindForSecType(c.secType);
  c.lastTradeDateOrContractMonth = text(o, "lastTradeDateOrContractMonth");
  c.strike = o.at("strike").to_number<double>();
  c.right = text(o, "right");
  c.multiplier = text(o, "multiplier");
  c.exchange = text(o, "exchange");
  c.primaryExchange = text(o, "primaryExch");
  c.currency = text(o, "currency");
  c.localSymbol = text(o, "localSymbol");
  c.tradingClass = text(o, "tradingClass");
  return c;
}

std::string encode(const json::object& table, const json::object& req) {
  namespace enc = tws::encode;
  const int sv = static_cast<int>(table.at("serverVersion").to_number<int>());
  const std::string call(req.at("call").get_string());
  const json::array& a = req.at("args").get_array();
  auto i = [&](std::size_t k) { return static_cast<int>(a[k].to_number<double>()); };
  auto s = [&](std::size_t k) { return std::string(a[k].get_string()); };
  auto b = [&](std::size_t k) { return a[k].is_bool() ? a[k].get_bool() : a[k].to_number<double>() != 0; };
  auto contract = [&](std::size_t k) { return contractOf(table.at("contracts").at(s(k).substr(1)).get_object()); };
  if (call == "reqMktDepth") return enc::reqMktDepth(sv, i(0), contract(1), i(2), b(3));
  if (call == "cancelMktDepth") return enc::cancelMktDepth(sv, i(0), b(1));
  if (call == "reqHistoricalData")
    return enc::reqHistoricalData(sv, i(0), contract(1), s(2), s(3), s(4), s(5), b(6), i(7), b(8));
  if (call == "cancelHistoricalData") return enc::cancelHistoricalData(i(0));
  ADD_FAILURE() << "no encoder for " << call;
  return {};
}

TEST(PeerDepthFrames, EveryRequestMatchesFieldByField) {
  const auto& peer = peerFrames();
  ASSERT_TRUE(peer.is_object()) << "the peer script gave no output (is node and tests/conformance/node_modules there?)";
  auto table = json::parse(readFile(kDir + "/depth_requests.json")).as_object();
  const auto& requests = table.at("requests").get_array();
  const auto& frames = peer.at("frames").get_array();
  ASSERT_EQ(frames.size(), requests.size() + 1);  // the first is startApi
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const auto& req = requests[r].get_object();
    SCOPED_TRACE(std::string(req.at("name").get_string()));
    std::vector<std::string> ours, theirs;
    const std::string payload = encode(table, req);
    for (auto f : tws::splitFields(payload)) ours.emplace_back(f);
    for (auto& f : frames[r + 1].at("fields").get_array()) theirs.emplace_back(f.get_string());
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace
