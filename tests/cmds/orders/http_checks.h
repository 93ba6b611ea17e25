// What the order commands' end-to-end tests read back from a running
// service: the fake gateway's report as JSON, the orders it received, and the
// service's own live quote of a symbol.
#pragma once

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <system_error>

#include "support/service_harness.h"

namespace korvane::testing::orders_http {

namespace json = boost::json;

// The gateway's report as JSON (its last line: answers to earlier control
// lines may come first), or null.
inline json::value gatewayReport(ServiceHarness& svc) {
  const std::string text = svc.report();
  const size_t start = text.rfind("\n{") == std::string::npos ? text.find('{') : text.rfind("\n{") + 1;
  if (start == std::string::npos) return nullptr;
  std::error_code ec;
  json::value r = json::parse(text.substr(start), ec);
  return ec || !r.is_object() ? json::value(nullptr) : r;
}

// Live placements and modifications the gateway received, in arrival order
// (previews left out).
inline json::array placements(ServiceHarness& svc) {
  json::array out;
  json::value r = gatewayReport(svc);
  if (!r.is_object()) return out;
  for (const auto& p : r.at("placements").as_array())
    if (!p.as_object().at("whatIf").as_bool()) out.push_back(p);
  return out;
}

// The live placements as contract id -> order id.
inline std::map<int, int> placedIds(ServiceHarness& svc) {
  std::map<int, int> out;
  for (const auto& p : placements(svc)) out[p.at("conId").to_number<int>()] = p.at("orderId").to_number<int>();
  return out;
}

// An evict answer's positions closed by an order, as contract id -> order
// id (the rows with an "error" left out).
inline std::map<int, int> evictedIds(const json::value& answer) {
  std::map<int, int> out;
  for (const auto& row : answer.at("result").at("positions").as_array()) {
    const json::value* r = row.as_object().if_contains("result");
    if (!r) continue;
    out[r->at("contract").at("conId").to_number<int>()] = r->at("order").at("orderId").to_number<int>();
  }
  return out;
}

// The gateway's order record (client, order id) from its report, or null.
inline json::value gatewayOrder(ServiceHarness& svc, int clientId, int orderId) {
  const json::value report = gatewayReport(svc);
  if (!report.is_object()) return nullptr;
  for (const auto& o : report.at("orders").as_array()) {
    const auto& m = o.as_object();
    if (m.at("orderId").to_number<int>() == orderId && m.at("clientId").to_number<int>() == clientId) return o;
  }
  return nullptr;
}

// Starts the service against `svc`'s scenario with the gateway holding fills.
inline ::testing::AssertionResult startedWithFillsHeld(ServiceHarness& svc) {
  if (!svc.startService()) return ::testing::AssertionFailure() << svc.last().err;
  if (!svc.waitHealthy()) return ::testing::AssertionFailure() << "the service is not healthy";
  if (!svc.broker().say("fills hold")) return ::testing::AssertionFailure() << "the gateway took no control line";
  return ::testing::AssertionSuccess();
}

// The service's own live quote of `symbol` as `info` reports it (its "bid"
// and "ask" only while they are set), or null while it holds none.
inline json::value liveQuote(ServiceHarness& svc, const std::string& symbol) {
  e2e::Answer a = svc.execute("info " + symbol);
  if (a.status != 200 || !a.json.is_object()) return nullptr;
  const json::array& items = a.json.at("result").at("items").as_array();
  return items.empty() ? json::value(nullptr) : items.front();
}

}  // namespace korvane::testing::orders_http
