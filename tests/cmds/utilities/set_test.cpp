// set and unset on a session: results, change lines and the dte words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

struct SetCase {
  const char* line;
  const char* result;                // JSON of the result
  std::vector<std::string> logged;  // INFO / ERROR lines, in order
};

TEST(SetUnset, ResultsAndChangeLines) {
  CommandSession s;
  const SetCase cases[] = {
      {"set", R"({"settings":{"exchange":"SMART"},"action":"list"})",
       {"INFO|No value provided, so printing current settings:", "INFO|SET: exchange = SMART"}},
      {"set \"\"", R"({"settings":{"exchange":"SMART"},"action":"list"})",
       {"INFO|No value provided, so printing current settings:", "INFO|SET: exchange = SMART"}},
      {"set MYKEY", R"({"key":"MYKEY","value":null,"action":"get"})",
       {"INFO|No value provided, so printing current settings:", "INFO|SET: exchange = SMART"}},
      {"set MYKEY myvalue", R"({"key":"MYKEY","value":"myvalue","previous_value":null,"action":"set"})",
       {"INFO|SET: MYKEY = myvalue"}},
      {"set MYKEY other words", R"({"key":"MYKEY","value":"other","previous_value":"myvalue","action":"set"})",
       {"INFO|SET: MYKEY = other (previously: myvalue)"}},
      {"set MYKEY", R"({"key":"MYKEY","value":"other","action":"get"})",
       {"INFO|No value provided, so printing current settings:", "INFO|SET: MYKEY = other",
        "INFO|SET: exchange = SMART"}},
      {"set MYKEY \"\"", R"({"key":"MYKEY","previous_value":"other","action":"delete"})",
       {"INFO|UNSET: MYKEY (previously: other)"}},
      {"set dte Fri", R"({"key":"dte","value":"Fri","previous_value":null,"action":"set"})",
       {"INFO|SET: dte = fri"}},
      {"set dte sat", R"({"key":"dte","value":"sat","previous_value":"fri","action":"set"})",
       {"ERROR|DTE values are weekdays only!"}},
      {"set dte 3", R"({"key":"dte","value":"3","previous_value":"fri","action":"set"})",
       {"INFO|SET: dte = 3 (previously: fri)"}},
      {"set bigerror no", R"({"key":"bigerror","value":"no","previous_value":null,"action":"set"})",
       {"INFO|SET: bigerror = no"}},
      {"set Zed 1", R"({"key":"Zed","value":"1","previous_value":null,"action":"set"})", {"INFO|SET: Zed = 1"}},
      {"set", R"({"settings":{"Zed":"1","bigerror":"no","dte":"3","exchange":"SMART"},"action":"list"})",
       {"INFO|No value provided, so printing current settings:", "INFO|SET: Zed = 1", "INFO|SET: bigerror = no",
        "INFO|SET: dte = 3", "INFO|SET: exchange = SMART"}},
      {"unset bigerror", "null", {"INFO|UNSET: bigerror (previously: no)"}},
      {"unset bigerror", "null", {"INFO|SET: bigerror = "}},
      {"unset", "null",
       {"INFO|No value provided, so printing current settings:", "INFO|SET: Zed = 1", "INFO|SET: dte = 3",
        "INFO|SET: exchange = SMART"}},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(velk::toJson(r.value), c.result) << c.line;
    std::vector<std::string> got;
    for (const auto& rec : cap.records())
      if (rec.message.find("SET") != std::string::npos || rec.message.find("DTE") != std::string::npos ||
          rec.message.find("No value") != std::string::npos)
        got.push_back(rec.level + "|" + rec.message);
    EXPECT_EQ(got, c.logged) << c.line;
  }
  EXPECT_EQ(s.session().localvars.count("bigerror"), 0u);
}

}  // namespace
