// The whole catalogue over HTTP, as a user meets it: a run that could not do
// what it was asked answers its reason as an error, text a command cannot
// read is the caller's error (400, never a fault of the service), a command
// that needs the broker refuses while it is down, and "name?" answers the
// command's help. The korvane program against the fake gateway program.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "support/service_harness.h"

namespace {

namespace json = boost::json;
using korvane::testing::ServiceHarness;

// Outside services on a loopback port nothing listens on: no case reaches
// the network.
ServiceHarness::Options offline() {
  ServiceHarness::Options o;
  const std::string dead = "http://127.0.0.1:1";
  for (const char* name : {"KORVANE_TRADIER_URL", "KORVANE_SEC_URL", "KORVANE_SEC_DATA_URL", "KORVANE_EASTMONEY_URL",
                           "KORVANE_YAHOO_COOKIE_URL", "KORVANE_YAHOO_QUERY_URL", "KORVANE_YAHOO_NEWS_URL",
                           "KORVANE_ULVOX_URL"})
    o.env[name] = dead;
  o.env["KORVANE_SEC_IDENTITY"] = "Korvane Tests tests@example.com";
  return o;
}

// The error envelope's message when the answer is one, else empty.
std::string errorMessage(const korvane::testing::e2e::Answer& a) {
  const json::object* o = a.json.if_object();
  if (!o || !o->if_contains("success") || o->at("success") != json::value(false)) return "";
  const json::object* err = o->if_contains("error") ? o->at("error").if_object() : nullptr;
  if (!err || !err->if_contains("message") || !err->at("message").is_string()) return "";
  return std::string(err->at("message").as_string());
}

std::string code(const korvane::testing::e2e::Answer& a) {
  const json::object* o = a.json.if_object();
  const json::object* err = o && o->if_contains("error") ? o->at("error").if_object() : nullptr;
  return err && err->if_contains("code") && err->at("code").is_string() ? std::string(err->at("code").as_string())
                                                                         : "";
}

std::string easternDayAhead(int days) {
  const auto t = date::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(24 * days);
  return date::format("%Y-%m-%d %H:%M:%S", date::make_zoned("US/Eastern", t).get_local_time());
}

struct Case {
  std::string cmd;
  std::string says;  // a part of the message, when it is fixed
};

void expectRefused(ServiceHarness& svc, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = svc.execute(c.cmd);
    EXPECT_EQ(r.status, 400) << c.cmd << " " << r.body;
    EXPECT_EQ(code(r), "COMMAND_ERROR") << c.cmd << " " << r.body;
    const std::string message = errorMessage(r);
    EXPECT_FALSE(message.empty()) << c.cmd << " " << r.body;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.cmd << ": " << message;
  }
}

}  // namespace

TEST(CatalogueOverHttp, FailedRunsAndUnreadableInputAnswerWhy) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(offline());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // A name scheduled far ahead, so that the second one is a duplicate.
  const std::string later = easternDayAhead(30);
  auto first = svc.execute("sched-add twice \"" + later + "\" \"rid\"");
  ASSERT_EQ(first.status, 200) << first.body;

  // Runs that could not do what they were asked: nothing matched the id
  // named, the thing named does not exist, the request was refused.
  expectRefused(svc, {
                         {"buy ZZZZ 100 LIM", "Contract not found for: ZZZZ"},
                         {"cancel 9999", "No match for orders cancel!"},
                         {"evict ZZZZ", "No contracts found for: ZZZZ"},
                         {"modify 9999", "not found"},
                         {"straddle ZZZZ", "No contract found for: ZZZZ"},
                         {"align ZZZZ", "No contract found for: ZZZZ"},
                         {"ifrm 99", "No such predicate: [99]"},
                         {"iflist 99", "No such predicate: [99]"},
                         {"qclean nope", "No quote group found for name: nope"},
                         {"qdelete nope", "No quote group found for name: nope"},
                         {"qremove nope ZZZZ", "No matching symbols found?"},
                         {"qrestore nope", "No quote group found for name: nope"},
                         {"add ZZZZ", "No contract found for: ['ZZZZ']"},
                         {"chain ZZZZ", "No option chain found for: ZZZZ"},
                         {"depth ZZZZ", "No contract found for: ZZZZ"},
                         {"info ZZZZ", "No contract found for: ['ZZZZ']"},
                         {"kline ZZZZ", "Symbol not found: ZZZZ"},
                         {"oadd 9999", "No open order found for: [9999]"},
                         {"quote ZZZZ", "Not all contracts reported successful lookup"},
                         {"remove ZZZZ", "No quote found to remove for: ['ZZZZ']"},
                         {"filing ZZZZ", "Contract has no conId"},
                         {"fundamental ZZZZ", "Contract has no conId"},
                         {"taskcancel nope", "No running task found for: ['nope']"},
                         {"dex ZZZZ 04-17", "No live price for ZZZZ"},
                         {"gex ZZZZ 04-17", "No live price for ZZZZ"},
                         {"dge ZZZZ 04-17", "Symbol ZZZZ not found"},
                         {"alias nope", "Alias 'nope' not found"},
                         {"calendar nope", "Unknown mode: nope"},
                         {"clear nope", "Nothing to clear by that name"},
                         {"daydumper ZZZZ", "Symbol not found"},
                         {"qualify ZZZZ", "No contract found for: ['ZZZZ']"},
                         {"simulate nope", "Nothing to simulate by that name: nope"},
                         {"sched-add x \"2020-01-01 09:30\" \"rid\"", "in the past"},
                         {"sched-add twice \"" + later + "\" \"rid\"", "already scheduled"},
                         {"sched-cancel nope", "Scheduled event not found"},
                     });

  // Text a command cannot read: 400 with what was wrong and where.
  expectRefused(svc, {
                         {"buy", "Why didn't you provide a buy specification to run?"},
                         {"buy QQQ", "The text ends too early, at column 4; expected one of: ALL, DOLLAR"},
                         {"buy QQQ abc", "Cannot read 'a' at column 5; expected one of: ALL, DOLLAR"},
                         {"scale ZZZZ 100", "The text ends too early, at column 9; expected one of: ALGO"},
                         {"straddle AAPL abc", "Width is not a number of points: 'ABC'"},
                         {"ifthen nonsense words here", "Cannot read 'n' at column 1; expected one of: IF, WHILE"},
                         {"sched-add x notadate \"rid\"", "'datetime'"},
                         {"math + 1", "Unexpected token"},
                         {"colorset nope", "Wrong color format 'nope'"},
                         {"simulate commission qty abc", "could not convert string to float: 'abc'"},
                         {"cancel 'open", "No closing quotation"},
                     });

  // Runs that did their work answer as before.
  auto listed = svc.execute("sched-list");
  EXPECT_EQ(listed.status, 200) << listed.body;
  auto rid = svc.execute("rid");
  EXPECT_EQ(rid.status, 200) << rid.body;
  svc.stopService();
}

TEST(CatalogueOverHttp, BrokerCommandsRefuseWhileItIsDown) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(offline());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  // Connected, they answer their views.
  for (const char* cmd : {"positions", "orders", "executions", "balance"}) {
    auto r = svc.execute(cmd);
    EXPECT_EQ(r.status, 200) << cmd << " " << r.body;
  }
  auto stop = svc.execute("reconnect stop");
  ASSERT_EQ(stop.status, 200) << stop.body;
  ASSERT_TRUE(svc.waitHealthy(30, false));
  expectRefused(svc, {
                         {"positions", "Not connected to the broker"},
                         {"orders", "Not connected to the broker"},
                         {"executions", "Not connected to the broker"},
                         {"balance", "Not connected to the broker"},
                         // Order commands neither match against a stale list nor try to send.
                         {"cancel 12", "Not connected to the broker"},
                         {"cancel AAPL*", "Not connected to the broker"},
                         {"modify 12 3", "Not connected to the broker"},
                         {"buy AAPL 10 @ 150", "Not connected to the broker"},
                     });
  svc.stopService();
}

// Every name of the catalogue, aliases too, answers its help: the command's
// one-line usage and its description as the search route lists it.
TEST(CatalogueOverHttp, HelpOfEveryCommandAnswersItsText) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(offline());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  auto search = svc.get("/api/v1/search");
  ASSERT_EQ(search.status, 200) << search.body;
  const json::array& commands = search.json.at("data").at("commands").as_array();
  ASSERT_GE(commands.size(), 87u);
  for (const json::value& item : commands) {
    const std::string name(item.at("name").as_string());
    const std::string description(item.at("description").as_string());
    auto r = svc.execute(name + "?");
    ASSERT_EQ(r.status, 200) << name << " " << r.body;
    const json::value* result = r.json.as_object().if_contains("result");
    ASSERT_TRUE(result && result->is_string()) << name << " " << r.body;
    const std::string text(result->as_string());
    EXPECT_TRUE(text.starts_with("Command: " + name + " ")) << name << ": " << text;
    // The description's first line of text is in the help.
    std::string firstLine = description.substr(0, description.find('\n'));
    size_t at = description.find_first_not_of(" \n");
    if (at != std::string::npos) firstLine = description.substr(at, description.find('\n', at) - at);
    EXPECT_NE(text.find(firstLine), std::string::npos) << name << ": " << text;
  }
  svc.stopService();
}
