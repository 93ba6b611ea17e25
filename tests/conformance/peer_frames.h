// What the frame-comparison tests share: the request tables in this folder
// and the frames the independent client (@stoqey/ib) encodes for them, read
// from peer_frames.js once per table and test program.
#pragma once

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tws/contract.h"
#include "tws/wire.h"

namespace conformance {

namespace json = boost::json;

inline const std::string kDir = std::string(KORVANE_SOURCE_DIR) + "/tests/conformance";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The peer's frames for the request table `tableFile` (null when node or the
// peer package is missing).
inline const json::value& peerFrames(const std::string& tableFile) {
  static std::map<std::string, json::value> byTable;
  auto found = byTable.find(tableFile);
  if (found != byTable.end()) return found->second;
  std::string cmd = "cd '" + kDir + "' && node peer_frames.js " + tableFile;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return byTable[tableFile] = out.empty() ? json::value() : json::parse(out);
}

inline std::string text(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

inline double number(const json::object& o, const char* key, double fallback) {
  auto* v = o.if_contains(key);
  return v && v->is_number() ? v->to_number<double>() : fallback;
}

inline bool flag(const json::object& o, const char* key, bool fallback) {
  auto* v = o.if_contains(key);
  return v && v->is_bool() ? v->get_bool() : fallback;
}

// A contract of a request table, in the peer's field names; a field the
// table leaves out keeps the record's default.
inline tws::Contract contractOf(const json::object& o) {
  tws::Contract c;
  c.conId = static_cast<int>(number(o, "conId", 0));
  c.symbol = text(o, "symbol");
  c.secType = text(o, "secType");
  c.kind = tws::kindForSecType(c.secType);
  c.lastTradeDateOrContractMonth = text(o, "lastTradeDateOrContractMonth");
  c.strike = number(o, "strike", c.strike);
  c.right = text(o, "right");
  c.multiplier = text(o, "multiplier");
  c.exchange = text(o, "exchange");
  c.primaryExchange = text(o, "primaryExch");
  c.currency = text(o, "currency");
  c.localSymbol = text(o, "localSymbol");
  c.tradingClass = text(o, "tradingClass");
  if (auto* legs = o.if_contains("comboLegs")) {
    for (auto& v : legs->get_array()) {
      const auto& l = v.get_object();
      tws::ComboLeg leg;
      leg.conId = static_cast<int>(number(l, "conId", 0));
      leg.ratio = static_cast<int>(number(l, "ratio", 0));
      leg.action = text(l, "action");
      leg.exchange = text(l, "exchange");
      leg.openClose = static_cast<int>(number(l, "openClose", 0));
      leg.shortSaleSlot = static_cast<int>(number(l, "shortSaleSlot", 0));
      leg.designatedLocation = text(l, "designatedLocation");
      leg.exemptCode = static_cast<int>(number(l, "exemptCode", -1));
      c.comboLegs.push_back(leg);
    }
  }
  return c;
}

inline std::vector<std::string> fieldsOf(const std::string& payload) {
  std::vector<std::string> out;
  for (auto f : tws::splitFields(payload)) out.emplace_back(f);
  return out;
}

// Calls `check(table, request, theirs)` for each request of `tableFile`,
// with the fields of the peer's frame for it.
template <class Check>
void forEveryRequest(const std::string& tableFile, Check check) {
  const auto& peer = peerFrames(tableFile);
  ASSERT_TRUE(peer.is_object()) << "the peer script gave no output (is node and tests/conformance/node_modules there?)";
  auto table = json::parse(readFile(kDir + "/" + tableFile)).as_object();
  const auto& requests = table.at("requests").get_array();
  const auto& frames = peer.at("frames").get_array();
  ASSERT_EQ(frames.size(), requests.size() + 1);  // the first is startApi
  for (std::size_t r = 0; r < requests.size(); ++r) {
    std::vector<std::string> theirs;
    for (auto& f : frames[r + 1].at("fields").get_array()) theirs.emplace_back(f.get_string());
    check(table, requests[r].get_object(), theirs);
  }
}

// Our frame of each request of `tableFile` (encoded by `encode(table,
// request)`) must equal the peer's field by field.
template <class Encode>
void expectEveryRequestMatches(const std::string& tableFile, Encode encode) {
  forEveryRequest(tableFile, [&](const json::object& table, const json::object& req,
                                 const std::vector<std::string>& theirs) {
    SCOPED_TRACE(std::string(req.at("name").get_string()));
    EXPECT_EQ(fieldsOf(encode(table, req)), theirs);
  });
}

}  // namespace conformance
