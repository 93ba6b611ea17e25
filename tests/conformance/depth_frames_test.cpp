// Our market-depth and historical-bar request frames against the frames the
// independent client (@stoqey/ib) encodes for the same requests at the same
// server version: equal field by field, with no exceptions.
#include <gtest/gtest.h>

#include "peer_frames.h"

#include <boost/json.hpp>


#include "tws/encoder.h"

namespace json = boost::json;
using namespace conformance;

namespace {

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
  expectEveryRequestMatches("depth_requests.json", encode);
}

}  // namespace
