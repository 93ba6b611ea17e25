// Large Yahoo answers the memory benchmarks hand the service, grown to a
// size: a quote summary of flat pairs and a news stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace benchrig {

// AAPL's quote summary: `bytes` of flat "fieldNNNNNNN" pairs.
inline std::string pairsSummary(size_t bytes) {
  std::string out = R"({"quoteSummary":{"result":[{"price":{"symbol":"AAPL"},"summaryDetail":{)";
  out.reserve(bytes + 4096);
  char buf[96];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf, R"(%s"field%07d":{"raw":%d.5,"fmt":"%d.50"})", i ? "," : "", i, i, i);
    out += buf;
  }
  return out + "}}],\"error\":null}}";
}

// A news stream of `bytes` of stories.
inline std::string newsStream(size_t bytes) {
  std::string out = R"({"data":{"tickerStream":{"stream":[)";
  out.reserve(bytes + 4096);
  char buf[400];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf,
                  R"(%s{"id":"n%07d","content":{"title":"Story %d","summary":"What happened on day %d",)"
                  R"("provider":{"displayName":"Wire"},"pubDate":"2026-12-01T10:00:00Z",)"
                  R"("clickThroughUrl":{"url":"https://example.com/n%07d"}}})",
                  i ? "," : "", i, i, i, i);
    out += buf;
  }
  return out + "]}}}";
}

}  // namespace benchrig
