// The routes without a transport: envelopes, codes, key order, lookup.
#include <gtest/gtest.h>

#include <regex>

#include "gateway/fake_session.h"
#include "orvalis/parse_error.h"
#include "support/python_oracle.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/value.h"

using gateway::Incoming;
using gateway::Reply;
using velk::RunResult;
using velk::Value;

namespace {

// Runs the route to its end before returning, so callers get a finished Reply. Incoming takes the
// type before the body, the reverse of this parameter list. A `type` of std::nullopt stands for a
// request without the header.
Reply call(gwtest::FakeSession& s, std::string method, std::string target, std::string body = "",
           std::optional<std::string> type = "application/json") {
  return velk::runUntilComplete(gateway::route(s, Incoming{method, target, type, body}));
}

// `cmdJson` is JSON text and goes in as it is, so a string must bring its own quotes: R"("bal")"
// gives {"cmd":"bal"}, while a bare 5 would give a number.
Reply exec(gwtest::FakeSession& s, const std::string& cmdJson) {
  return call(s, "POST", "/api/v1/execute", "{\"cmd\":" + cmdJson + "}");
}

// The body with the request id and the time replaced by fixed marks.
std::string masked(const std::string& body) {
  // Only a quoted id with exactly eight lower-case hex digits is replaced, so a malformed id still
  // breaks the comparison. The mark T stands without quotes, as the number did; masked bodies are
  // compared as text, not parsed.
  std::string out = std::regex_replace(body, std::regex("\"req-[0-9a-f]{8}\""), "\"RID\"");
  return std::regex_replace(out, std::regex("\"execution_time_ms\":[0-9]+"), "\"execution_time_ms\":T");
}

// A run that came to its end. That is not yet success: the value may hold an "error" key, which
// the route answers with status 400.
RunResult ran(Value v) { return RunResult{RunResult::Status::Ran, std::move(v), ""}; }

}  // namespace

TEST(GatewayRoutes, FixedRoutesAndHealth) {
  gwtest::FakeSession s;
  EXPECT_EQ(call(s, "GET", "/").body,
            R"({"name":"Korvane Gateway API","version":"1.0.0","endpoints":{"search":"/api/v1/search","execute":"/api/v1/execute"}})");
  EXPECT_EQ(call(s, "GET", "/health").body, R"({"status":"ok","ib_connected":false,"account_id":"DU123"})");
  s.connected = true;
  // Without an account the key stays in the answer with the value null; it is not left out.
  s.account.reset();
  EXPECT_EQ(call(s, "GET", "/health").body, R"({"status":"ok","ib_connected":true,"account_id":null})");
  // A connection check that throws must not bring the health route down: the answer is still 200
  // and reports the session as not connected.
  s.connectedThrows = true;
  Reply h = call(s, "GET", "/health");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, R"({"status":"ok","ib_connected":false,"account_id":null})");
  // A fourth key only while the account is not the broker's.
  s.connectedThrows = false;
  s.account = "DU0";
  // The inner quotes make sure the warning is escaped when it is written into the JSON text.
  s.warning = "The account DU0 is not \"among\"";
  EXPECT_EQ(call(s, "GET", "/health").body,
            R"({"status":"ok","ib_connected":true,"account_id":"DU0","account_warning":"The account DU0 is not \"among\""})");
}

TEST(GatewayRoutes, FrameworkAnswersForUnknownPathsAndMethods) {
  gwtest::FakeSession s;
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/nope", 404, R"({"detail":"Not Found"})"},
      {"GET", "/api/v1/execute", 405, R"({"detail":"Method Not Allowed"})"},
      {"POST", "/health", 405, R"({"detail":"Method Not Allowed"})"},
      {"DELETE", "/", 405, R"({"detail":"Method Not Allowed"})"},
  };
  for (const auto& c : cases) {
    Reply r = call(s, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  // None of these requests may get as far as running a command.
  EXPECT_TRUE(s.runner.calls.empty());
}

TEST(GatewayRoutes, SearchFiltersAndOrder) {
  gwtest::FakeSession s;
  // Gathers "name@category" for each command in the order of the answer. The pattern needs "name"
  // to open the object and "category" to follow it directly, so it depends on the key order too.
  auto names = [&](const std::string& target) {
    std::string body = call(s, "GET", target).body;
    std::vector<std::string> out;
    std::regex re("\\{\"name\":\"([^\"]*)\",\"category\":\"([^\"]*)\"");
    // The iterator refers to `body` and `re` without copying them, so both have to be named
    // variables that live through the loop.
    for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it)
      out.push_back((*it)[1].str() + "@" + (*it)[2].str());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names("/api/v1/search").size(), 11u);
  EXPECT_EQ(names("/api/v1/search?category=Portfolio"),
            (V{"balance@Portfolio", "positions@Portfolio", "ls@Portfolio", "evict@Portfolio"}));
  // Categories are compared with their letter case, unlike names: the query "Q" below finds qquote
  // and qadd.
  EXPECT_EQ(names("/api/v1/search?category=portfolio"), V{});
  EXPECT_EQ(names("/api/v1/search?query=Q"), (V{"qquote@Quote Management", "qadd@Quote Management"}));
  // Both filters apply together, and the hits keep the catalogue's order, so ifthen comes before
  // ifclear although it sorts after it.
  EXPECT_EQ(names("/api/v1/search?query=if&category=Utilities"), (V{"ifthen@Utilities", "ifclear@Utilities"}));
  // Empty parameters filter nothing: all 11 commands come back, as with no parameters.
  EXPECT_EQ(names("/api/v1/search?query=&category=").size(), 11u);
  // The description of rid begins with "Reconnect", so rid would be listed here as well if
  // descriptions were searched.
  EXPECT_EQ(names("/api/v1/search?query=Reconnect"), V{"reconnect@Connection"});  // names only, not text
  EXPECT_EQ(call(s, "GET", "/api/v1/search?category=Connection").body,
            R"({"success":true,"data":{"commands":[{"name":"rid","category":"Connection","description":"Reconnect the broker session."},{"name":"reconnect","category":"Connection","description":"Reconnect now."}]}})");
  std::string q = call(s, "GET", "/api/v1/search?query=qadd").body;
  // A command without a description still carries the key, with an empty string.
  EXPECT_NE(q.find(R"("description":"")"), std::string::npos);
}

TEST(GatewayRoutes, LookupExactThenUniquePrefix) {
  auto cat = gwtest::sampleCatalogue();
  // There are three outcomes: a name with no matches when the word is settled, no name with the
  // candidates when several fit, and neither when nothing fits. "rec" settles on reconnect because
  // rid already differs at its second letter; "BALANCE" finds nothing because letter case counts.
  struct Case {
    const char* word;
    std::optional<std::string> name;
    std::vector<std::string> matches;
  } cases[] = {
      {"balance", "balance", {}},
      {"bal", "balance", {}},
      {"ls", "ls", {}},
      {"e", std::nullopt, {"evict", "exec"}},          // never the first of several
      {"if", std::nullopt, {"ifthen", "ifclear"}},
      {"rid", "rid", {}},
      {"BALANCE", std::nullopt, {}},
      {"xyz", std::nullopt, {}},
      {"rec", "reconnect", {}},
  };
  for (const auto& c : cases) {
    auto got = gateway::find_command(cat, c.word);
    EXPECT_EQ(got.name, c.name) << c.word;
    EXPECT_EQ(got.matches, c.matches) << c.word;
  }
}

TEST(GatewayRoutes, ExecuteEnvelopes) {
  gwtest::FakeSession s;
  // A map whose only key is "result" is unwrapped, so the answer holds 5 and not {"result":5}. The
  // next entry has a second key and is therefore passed on whole.
  s.runner.answers["balance"] = [] { return ran(velk::Map{{"result", 5}}); };
  s.runner.answers["positions"] = [] { return ran(velk::Map{{"result", 5}, {"extra", 1}}); };
  s.runner.answers["qquote"] = [] { return ran(velk::Map{{"error", "no such contract"}}); };
  // The error sits one level down. It must be recognised after the unwrapping, or this failure
  // would be answered as a success with status 200.
  s.runner.answers["evict"] = [] { return ran(velk::Map{{"result", velk::Map{{"error", "wrapped"}}}}); };
  // The presence of the "error" key decides, not its value: a null error is still a failure, with
  // a null message.
  s.runner.answers["ls"] = [] { return ran(velk::Map{{"error", Value()}}); };
  // An ordinary exception is answered as 500 EXECUTION_ERROR without a run time, while the
  // failures the caller can mend are answered as 400 COMMAND_ERROR with one.
  s.runner.answers["reconnect"] = []() -> RunResult { throw std::runtime_error("boom"); };
  s.runner.answers["ifclear"] = [] {
    return RunResult{RunResult::Status::Invalid, {}, "[ifclear] Argument 'x' failed validation"};
  };
  // A run that could not do what it was asked, whatever it returned.
  s.runner.answers["rid"] = [] { return RunResult{RunResult::Status::Failed, Value(false), "[9999] No match"}; };
  // Text the command could not read: the caller's to mend, with where it stopped.
  s.runner.answers["ifthen"] = []() -> RunResult {
    // The message names column 4 and lists the expected tokens without "$END", which would mean
    // nothing to a caller.
    throw orvalis::ParseError(orvalis::ParseError::Kind::UnexpectedEnd, "raw", 1, 4, "$END", "", {"ALL", "DOLLAR", "$END"});
  };
  // Also a fault in the caller's text, so the exception's type must be told apart from the
  // runtime_error above, which gives 500.
  s.runner.answers["exec"] = []() -> RunResult { throw velk::InputError("No closing quotation"); };
  // `cmd` is JSON text with its own quotes. Answers are registered under full names, so "bal" and
  // "pos" also test that the prefix is resolved before the run. Two rows use the raw string
  // delimiter j because their bodies contain a closing parenthesis followed by a quote, which
  // would end a plain raw string early.
  struct Case {
    const char* cmd;
    int status;
    const char* body;
  } cases[] = {
      {R"("   ")", 400, R"({"success":false,"request_id":"RID","error":{"code":"EMPTY_COMMAND","message":"Empty command"}})"},
      {R"("bal")", 200, R"({"success":true,"request_id":"RID","result":5,"execution_time_ms":T})"},
      {R"("pos")", 200, R"({"success":true,"request_id":"RID","result":{"result":5,"extra":1},"execution_time_ms":T})"},
      {R"("qquote AAPL")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":"no such contract"},"execution_time_ms":T})"},
      {R"("evict")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":"wrapped"},"execution_time_ms":T})"},
      {R"("ls")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":null},"execution_time_ms":T})"},
      {R"("reconnect")", 500, R"({"success":false,"request_id":"RID","error":{"code":"EXECUTION_ERROR","message":"boom"}})"},
      {R"("ifclear x")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":"[ifclear] Argument 'x' failed validation"},"execution_time_ms":T})"},
      {R"("BALANCE")", 404, R"({"success":false,"request_id":"RID","error":{"code":"INVALID_COMMAND","message":"Unknown command: BALANCE"}})"},
      {R"("xyz?")", 404, R"({"success":false,"request_id":"RID","error":{"code":"INVALID_COMMAND","message":"Unknown command: xyz"}})"},
      {R"("e *")", 404, R"j({"success":false,"request_id":"RID","error":{"code":"INVALID_COMMAND","message":"Ambiguous command: e (matches: evict, exec)"}})j"},
      {R"("if AAPL bid > 1: say hi")", 404, R"j({"success":false,"request_id":"RID","error":{"code":"INVALID_COMMAND","message":"Ambiguous command: if (matches: ifthen, ifclear)"}})j"},
      {R"("balance?")", 200, R"({"success":true,"request_id":"RID","result":"help of balance","execution_time_ms":T})"},
      {R"("rid 9999")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":"[9999] No match"},"execution_time_ms":T})"},
      {R"("ifthen QQQ")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":"The text ends too early, at column 4; expected one of: ALL, DOLLAR"},"execution_time_ms":T})"},
      {R"("exec 'a")", 400, R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR","message":"No closing quotation"},"execution_time_ms":T})"},
  };
  for (const auto& c : cases) {
    Reply r = exec(s, c.cmd);
    EXPECT_EQ(r.status, c.status) << c.cmd;
    EXPECT_EQ(masked(r.body), c.body) << c.cmd;
    // The masked comparison could not tell a real id from a literal RID in the answer, so the raw
    // body is checked as well.
    EXPECT_TRUE(std::regex_search(r.body, std::regex("\"request_id\":\"req-[0-9a-f]{8}\""))) << c.cmd;
  }
  // A failure whose exception carries no text still answers a message.
  s.runner.answers["reconnect"] = []() -> RunResult { throw velk::AssertionError(); };
  EXPECT_EQ(masked(exec(s, R"("reconnect")").body),
            R"({"success":false,"request_id":"RID","error":{"code":"EXECUTION_ERROR","message":"AssertionError while running reconnect"}})");
  // An empty message from a plain runtime_error gets a general wording, while the AssertionError
  // above is named by its type. Both texts end with the command's name.
  s.runner.answers["reconnect"] = []() -> RunResult { throw std::runtime_error(""); };
  EXPECT_EQ(masked(exec(s, R"("reconnect")").body),
            R"({"success":false,"request_id":"RID","error":{"code":"EXECUTION_ERROR","message":"An internal error while running reconnect"}})");
}

TEST(GatewayRoutes, ExecuteCallsAndLogLines) {
  gwtest::FakeSession s;
  s.runner.answers["reconnect"] = []() -> RunResult { throw std::runtime_error("boom"); };
  // Has to exist before the first call, as the checks below read the log lines it collects.
  velk::log::Capture cap(velk::log::INFO);
  exec(s, R"("buy  AAPL   100")");  // no such name: nothing runs, nothing logged
  EXPECT_TRUE(s.runner.calls.empty());
  EXPECT_TRUE(cap.texts().empty());
  exec(s, R"("  balance   ")");
  // Runs of spaces shrink to one even between quotes: "a   b" reaches the runner as "a b".
  exec(s, R"("positions  \"a   b\"  c")");
  exec(s, R"("balance?")");
  exec(s, R"("reconnect now")");
  // The reconnect call counts although it throws, because it did reach the runner; the unknown
  // "buy" does not.
  ASSERT_EQ(s.runner.calls.size(), 4u);
  EXPECT_EQ(s.runner.calls[0].name, "balance");
  EXPECT_EQ(s.runner.calls[0].args, "");
  EXPECT_EQ(s.runner.calls[1].args, "\"a b\" c");
  // A help request goes through the runner too, and the question mark stays on the name.
  EXPECT_EQ(s.runner.calls[2].name, "balance?");
  std::string all = cap.joined();
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(INFO\|\[req-[0-9a-f]{8}\] Executing command: balance\?, args: )")));
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(INFO\|\[req-[0-9a-f]{8}\] Command completed: balance, time: [0-9]+ms)")));
  EXPECT_TRUE(std::regex_search(all, std::regex(R"(ERROR\|\[req-[0-9a-f]{8}\] Command failed: reconnect, error: boom)")));
}

TEST(GatewayRoutes, BodyValidationInFrameworkShape) {
  gwtest::FakeSession s;
  const std::string missing = R"({"detail":[{"loc":["body"],"msg":"field required","type":"value_error.missing"}]})";
  const std::string notDict = R"({"detail":[{"loc":["body"],"msg":"value is not a valid dict","type":"type_error.dict"}]})";
  // The type decides before the text does: valid JSON sent as text/plain or as a form is not
  // parsed and fails as "not a valid dict". In the "{" row the same place appears as position 1,
  // counted from zero, and as column 2, counted from one.
  struct Case {
    std::string body;
    std::optional<std::string> type;
    int status;
    std::string answer;  // empty: only the status is checked
  } cases[] = {
      {"", "application/json", 422, missing},
      {"{}", "application/json", 422, R"({"detail":[{"loc":["body","cmd"],"msg":"field required","type":"value_error.missing"}]})"},
      {R"({"cmd":null})", "application/json", 422, R"({"detail":[{"loc":["body","cmd"],"msg":"none is not an allowed value","type":"type_error.none.not_allowed"}]})"},
      {R"({"cmd":["rid"]})", "application/json", 422, R"({"detail":[{"loc":["body","cmd"],"msg":"str type expected","type":"type_error.str"}]})"},
      {R"({"cmd":1e400})", "application/json", 422, R"({"detail":[{"loc":["body","cmd"],"msg":"str type expected","type":"type_error.str"}]})"},
      {R"({"cmd":true})", "application/json", 422, ""},
      {R"(["rid"])", "application/json", 422, notDict},
      {R"({"cmd":"rid"})", "application/x-www-form-urlencoded", 422, notDict},
      {R"({"cmd":"rid"})", "text/plain", 422, notDict},
      {"cmd=rid", "application/x-www-form-urlencoded", 422, notDict},
      {"{", "application/json", 422,
       R"j({"detail":[{"loc":["body",1],"msg":"Expecting property name enclosed in double quotes: line 1 column 2 (char 1)","type":"value_error.jsondecode","ctx":{"msg":"Expecting property name enclosed in double quotes","doc":"{","pos":1,"lineno":1,"colno":2}}]})j"},
      {R"({"cmd":"rid","extra":1})", "application/json", 200, ""},
      {R"({"cmd":"rid"})", std::nullopt, 200, ""},
      {R"({"cmd":"rid"})", "application/vnd.api+json; charset=utf-8", 200, ""},
      {R"({"cmd":"rid"})", "Application/JSON", 200, ""},
  };
  for (const auto& c : cases) {
    Reply r = call(s, "POST", "/api/v1/execute", c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.body << " " << c.type.value_or("-");
    // Rows without an expected body are the accepted ones, whose answers carry a fresh id and
    // time, and the `true` row, where the status is enough.
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  // The four are the extra key, the missing type, the vendor type with a charset and the type in
  // mixed case. A refused body that ran all the same would raise the count.
  EXPECT_EQ(s.runner.calls.size(), 4u);  // only the accepted bodies ran
}

TEST(GatewayRoutes, RequestIdsAreFresh) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    std::string id = gateway::makeRequestId();
    EXPECT_TRUE(std::regex_match(id, std::regex("req-[0-9a-f]{8}"))) << id;
    ids.insert(id);
  }
  // The set drops repeats. Up to four among the 50 ids are tolerated, so a chance collision does
  // not fail the test, while a constant or slowly changing id does.
  EXPECT_GT(ids.size(), 45u);
}

TEST(GatewayRoutes, LoopbackNames) {
  for (const char* yes : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) EXPECT_TRUE(gateway::isLoopbackName(yes)) << yes;
  for (const char* no : {"evil.example", "127.0.0.1.evil.example", "128.0.0.1", "127.0.0.256", "", "localhost.evil"})
    EXPECT_FALSE(gateway::isLoopbackName(no)) << no;
}

TEST(GatewayRoutes, MalformedJsonAnswersAsPythonReadsIt) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "no /usr/bin/python3";
  // The bodies with line breaks test line and column numbers. The one with \xc3\xa9 tests that
  // positions count characters, as Python does: the stray x is at character 11 but at byte 12.
  const std::vector<std::string> bodies = {
      "{", "  ", "{\"cmd\" 1}", "[1,]", "{\"cmd\":1,}", "{\"a\":1 \"b\"}", "\"abc", "{\"cmd\":\"x\ty\"}",
      "{\"cmd\":\"\\q\"}", "{} x", "tru", "[1 2]", "{\"a\":-}", "{\"a\":\"\\u12\"}", "{\"cmd\":\"\xc3\xa9\" x}",
      "{\n\"cmd\":\n  rid}", "{\"cmd\":01}", "{\"cmd\":1.}", "{\"cmd\":\"rid\\", "[", "{\"cmd\":\"r\\u00e9\"}",
      "{\"cmd\":\"rid\"}", "{\"cmd\":-1.5e+3}", "{'cmd':'rid'}", "{\"cmd\":tRue}", "\n\n  }",
  };
  auto expected = korvane::testing::runPython("gateway/jsondecode_oracle.py", bodies);
  // The loop pairs results and bodies by index, so a script that gave fewer results must stop the
  // test here.
  ASSERT_EQ(expected.size(), bodies.size());
  gwtest::FakeSession s;
  for (size_t i = 0; i < bodies.size(); ++i) {
    Reply r = call(s, "POST", "/api/v1/execute", bodies[i]);
    if (expected[i] == "ok") {
      EXPECT_NE(r.body.find("value_error.jsondecode"), 0u) << bodies[i];
      EXPECT_EQ(r.body.find("value_error.jsondecode"), std::string::npos) << bodies[i];
    } else {
      EXPECT_EQ(r.status, 422) << bodies[i];
      // The script supplies the complete answer body, so message, position, line and column must
      // all agree to the letter.
      EXPECT_EQ(r.body, expected[i]) << bodies[i];
    }
  }
}
