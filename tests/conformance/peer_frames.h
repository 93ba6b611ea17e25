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

inline std::vector<std::string> fieldsOf(const std::string& payload) {
  std::vector<std::string> out;
  for (auto f : tws::splitFields(payload)) out.emplace_back(f);
  return out;
}

// Our frame of each request of `tableFile` (encoded by `encode(table,
// request)`) must equal the peer's field by field.
template <class Encode>
void expectEveryRequestMatches(const std::string& tableFile, Encode encode) {
  const auto& peer = peerFrames(tableFile);
  ASSERT_TRUE(peer.is_object()) << "the peer script gave no output (is node and tests/conformance/node_modules there?)";
  auto table = json::parse(readFile(kDir + "/" + tableFile)).as_object();
  const auto& requests = table.at("requests").get_array();
  const auto& frames = peer.at("frames").get_array();
  ASSERT_EQ(frames.size(), requests.size() + 1);  // the first is startApi
  for (std::size_t r = 0; r < requests.size(); ++r) {
    const auto& req = requests[r].get_object();
    SCOPED_TRACE(std::string(req.at("name").get_string()));
    std::vector<std::string> theirs;
    for (auto& f : frames[r + 1].at("fields").get_array()) theirs.emplace_back(f.get_string());
    EXPECT_EQ(fieldsOf(encode(table, req)), theirs);
  }
}

}  // namespace conformance
