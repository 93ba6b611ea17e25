// Large Yahoo answers, grown to a size, that the tests and the benchmarks
// hand the service's readers: a quote summary of flat pairs, one of a list
// of small objects, one of a list of tiny items, and a news stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace answers {

// AAPL's quote summary, its price and then `bytes` of flat "fieldNNNNNNN" pairs.
inline std::string pairsSummary(size_t bytes) {
  std::string out = R"({"quoteSummary":{"result":[{"price":{"symbol":"AAPL","regularMarketPrice":{"raw":189.5,)"
                    R"("fmt":"189.50"}},"summaryDetail":{)";
  out.reserve(bytes + 4096);
  char buf[96];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf, R"(%s"field%07d":{"raw":%d.5,"fmt":"%d.50"})", i ? "," : "", i, i, i);
    out += buf;
  }
  return out + "}}],\"error\":null}}";
}

// OFCR's quote summary: a list of small objects (the company's officers),
// which a reading holds at some 14 times its text where flat pairs take 7.
inline std::string officersSummary(size_t bytes) {
  std::string out = R"({"quoteSummary":{"result":[{"price":{"symbol":"OFCR"},"assetProfile":{"companyOfficers":[)";
  out.reserve(bytes + 4096);
  char buf[128];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf, R"(%s{"name":"Officer %07d","age":%d,"title":"VP","yearBorn":%d})", i ? "," : "",
                  i, 30 + i % 40, 1950 + i % 50);
    out += buf;
  }
  return out + "]}}],\"error\":null}}";
}

// TINY's quote summary: a list of tiny items, short numbers or, with
// `digits`, single digits.
inline std::string tinyItemsSummary(size_t bytes, bool digits = false) {
  std::string out = R"({"quoteSummary":{"result":[{"price":{"symbol":"TINY"},"summaryDetail":{"tiny":[100)";
  out.reserve(bytes + 4096);
  for (int i = 1; out.size() < bytes; ++i) {
    out += ',';
    out += digits ? std::string(1, static_cast<char>('0' + i % 10)) : std::to_string(100 + i % 900);
  }
  return out + "]}}],\"error\":null}}";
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

}  // namespace answers
