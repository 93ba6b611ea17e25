// The per-run cookie jar: which Set-Cookie headers it keeps and which later
// requests carry them back.
#include "velk/cookiejar.h"

#include <gtest/gtest.h>

namespace {

using velk::http::CookieJar;
using velk::http::Response;

Response answer(int status, std::vector<std::string> setCookies) {
  Response r;
  r.status = status;
  for (auto& c : setCookies) r.headers.emplace_back("Set-Cookie", std::move(c));
  r.headers.emplace_back("Content-Type", "text/html");
  return r;
}

TEST(CookieJar, WhatIsSentBackWhere) {
  struct Case {
    const char* name;
    const char* from;
    std::vector<std::string> set;
    const char* to;
    std::optional<std::string> want;
  } cases[] = {
      {"host only: the same host", "https://fc.yahoo.com/", {"A3=d=AQAB; Expires=Sun, 1 Jan 2034 00:00:00 GMT; Path=/"},
       "https://fc.yahoo.com/x", "A3=d=AQAB"},
      {"host only: not a sibling", "https://fc.yahoo.com/", {"A3=1"}, "https://query2.finance.yahoo.com/", std::nullopt},
      {"domain: the whole family", "https://fc.yahoo.com/", {"A3=1; Domain=.yahoo.com; Path=/; Secure"},
       "https://query2.finance.yahoo.com/v1/test/getcrumb", "A3=1"},
      {"domain: case and port do not matter", "https://FC.Yahoo.com:443/", {"A3=1; domain=YAHOO.com"},
       "https://query1.finance.yahoo.com:8443/", "A3=1"},
      {"domain: not beyond the family", "https://fc.yahoo.com/", {"A3=1; Domain=yahoo.com"}, "https://evilyahoo.com/",
       std::nullopt},
      {"a host cannot set another's cookie", "https://evil.example/", {"A3=1; Domain=yahoo.com"},
       "https://query2.finance.yahoo.com/", std::nullopt},
      {"several, in order", "http://127.0.0.1:8000/", {"a=1", "b=2"}, "http://127.0.0.1:9000/q", "a=1; b=2"},
      {"a later cookie of the same name replaces", "http://127.0.0.1/", {"a=1", "b=2", "a=3"}, "http://127.0.0.1/",
       "a=3; b=2"},
      {"no name, no cookie", "http://127.0.0.1/", {"=1", "novalue"}, "http://127.0.0.1/", std::nullopt},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    jar.store(c.from, answer(404, c.set));  // kept whatever the status
    EXPECT_EQ(jar.header(c.to), c.want) << c.name;
  }
}

TEST(CookieJar, HostsOfUrls) {
  EXPECT_EQ(velk::http::urlHost("https://User@Query2.Finance.Yahoo.com:443/v8?x=1"), "query2.finance.yahoo.com");
  EXPECT_EQ(velk::http::urlHost("http://127.0.0.1:5000"), "127.0.0.1");
  EXPECT_EQ(velk::http::urlHost("no scheme"), "");
  CookieJar jar;
  jar.store("no scheme", answer(200, {"a=1"}));
  EXPECT_TRUE(jar.cookies().empty());
}

}  // namespace
