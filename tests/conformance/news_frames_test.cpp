// Our fundamental-data and news request frames against the frames the
// independent client (@stoqey/ib) encodes for the same requests at the same
// server version: they must be equal field by field, with no exceptions.
#include <gtest/gtest.h>

#include "peer_frames.h"

#include <boost/json.hpp>


#include "tws/news.h"

namespace json = boost::json;
using namespace conformance;

namespace {

std::string encode(const json::object& table, const json::object& req) {
  namespace enc = tws::encode;
  const std::string call(req.at("call").get_string());
  const json::array& a = req.at("args").get_array();
  auto i = [&](std::size_t k) { return static_cast<int>(a[k].to_number<double>()); };
  auto s = [&](std::size_t k) { return std::string(a[k].get_string()); };
  auto contract = [&](std::size_t k) {
    return contractOf(table.at("contracts").at(s(k).substr(1)).get_object());
  };
  if (call == "reqFundamentalData") return enc::reqFundamentalData(i(0), contract(1), s(2));
  if (call == "cancelFundamentalData") return enc::cancelFundamentalData(i(0));
  if (call == "reqNewsProviders") return enc::reqNewsProviders();
  if (call == "reqHistoricalNews") return enc::reqHistoricalNews(i(0), i(1), s(2), s(3), s(4), i(5));
  if (call == "reqNewsArticle") return enc::reqNewsArticle(i(0), s(1), s(2));
  ADD_FAILURE() << "no encoder for " << call;
  return {};
}

TEST(PeerNewsFrames, EveryRequestMatchesFieldByField) {
  expectEveryRequestMatches("news_requests.json", encode);
}

}  // namespace
