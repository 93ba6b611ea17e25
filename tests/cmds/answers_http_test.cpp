// Every answer says what happened, end to end: the korvane program against
// the fake gateway program's options account (with one option held at a
// cost that makes buying it again unsafe) and a local options-data service
// that lists NVDA's expirations but refuses its open interest. Bad input
// answers 400 with its reason, a run that did nothing answers 400, and
// nothing reaches the broker where nothing should.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <thread>

#include "cmds/orders/http_checks.h"
#include "support/fake_http.h"
#include "velk/diskcache.h"
#include "support/scratch.h"
#include "support/service_harness.h"

namespace {

using korvane::testing::ServiceHarness;
using korvane::testing::orders_http::placements;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

constexpr int kUnsafeCall = 700000103;  // NVDA 2030-12-20 100 C, held at 0.50
constexpr int kHeldCall = 700000105;    // NVDA 2030-12-20 105 C, held at 90

// The options-data service: NVDA's 2030 expiration, and a rate limit on
// every open-interest request.
fake::Reply tradierAnswer(const fake::Seen& s) {
  if (s.target.starts_with("/v1/markets/options/expirations"))
    return fake::Reply{200, R"({"expirations": {"expiration": [
      {"date": "2030-12-20", "strikes": {"strike": [90, 95, 100, 105, 110, 115]}}]}})"};
  return fake::Reply{429, "Quota Violation", "text/plain"};
}

// The options account with the 100 call held long at 0.50: buying it at its
// live 1.05 breaks the position's safety bound, so its buys are refused. Its
// available funds are given, as a broker sends them, for the previews' report.
std::string heldAtACheapCost() {
  json::value s = json::parse(e2e::readFile(e2e::scenario("options.json")));
  s.at("accountValues").as_array().push_back({{"key", "AvailableFunds"}, {"value", "81250.75"}, {"currency", "USD"}});
  for (auto& p : s.at("positions").as_array()) {
    json::object& o = p.as_object();
    if (o.at("conId").to_number<int>() != kUnsafeCall) continue;
    o["position"] = 3;
    o["avgCost"] = 0.5;
    o["marketValue"] = 315.0;
    o["unrealizedPnL"] = 313.5;
  }
  return json::serialize(s);
}

std::string repeat(std::string head, const std::string& part, int n) {
  for (int i = 0; i < n; ++i) head += part;
  return head;
}

std::string ambiguousOrder() {
  std::string run = "buy XYZXYZ 100 LMT c tickclow=0.";
  while (run.size() < 800) run += "cklow=0.";
  return run;
}

TEST(AnswersOverHttp, EachRequestAnswersWhatHappened) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  fake::ServerThread tradier(tradierAnswer);
  korvane::testing::ScopedTempDir dir{"korvane-answers"};
  const auto scenario = std::filesystem::path(dir.path) / "held-cheap.json";
  e2e::writeFile(scenario, heldAtACheapCost());
  ServiceHarness::Options o;
  o.scenario = scenario.string();
  o.env = {{"TRADIER_KEY", "test-key"}, {"KORVANE_TRADIER_URL", tradier.url()}};
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("add NVDA NVDA301220C00100000 NVDA301220C00105000").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  struct Case {
    std::string request;
    int status;
    std::string reason;          // a part of the error's message, or of the logs for a 200
    std::string result;          // a 200's result as JSON, when it is checked
    bool places = false;
  };
  const Case cases[] = {
      // scale buys at the live price: a limit price is refused, "@ live" with exits is not.
      {"scale NVDA 10 AF @ 150.00", 400, "scale buys at the live price; drop '@ 150.00' or write '@ live'"},
      {"scale NVDA 10 AF @ credit - 1.50 + 5%", 400, "drop '@ credit - 1.50' or write '@ live'"},
      {"scale NVDA 10 AF @ (+ live 1) preview", 400, "drop '@ (+ live 1)' or write '@ live'"},
      {"scale NVDA 100 AF @ live + 5% - 3% config ticklow=0.5 preview", 200, "[preview :: NVDA] Would have run",
       "null"},
      // The ladder's log line waits for no calculated exit.
      {"buy NVDA 100 LMT @ 1.50 + (+ 0.1 0.1) scale steps 3 pts -0.05 preview", 200,
       "profit @ nan (+(+ 0.1 0.1) % :: $nan)"},
      // fast: nothing asked for is done; nothing bought is not.
      {"fast NVDA c 0 0 0 0 0", 200, "Buying plan for 0 contracts", "true"},
      {"fast NVDA c 1000 -3 0 0 0.05", 400, "[NVDA :: C] No strike to buy within 100 widenings of 0.05"},
      {"fast NVDA c 50 0 0 0 0", 400, "$50.00 buys no contract at the asks (NVDA301220C00100000 at $110.00)"},
      {"fast NVDA c 1000 0 0 0 0", 400,
       "Every buy was refused; nothing was placed: NVDA301220C00100000: Safety current position bounds failed?"},
      // Bad input is the caller's to mend.
      {"gex NVDA 2024-01-19", 400, "Expiration must be month-day (04-17), got: 2024-01-19"},
      {"straddle :123", 400, "No quote row for :123"},
      {"daydumper NVDA 9223372036854775807", 400, "days cannot be written"},
      {"buy NVDA 1 LMT @ (+ data:zzz 1)", 400, "No data field 'zzz'"},
      {"buy NVDA 1 LMT @ (+ data:5 1)", 400, "A data reference names no field"},
      {"buy NVDA 1 LMT @ (+ live zz)", 400, "Cannot calculate (+ live zz)"},
      {"buy NVDA 1 LMT @ (/ 1 0)", 400, "(/ 1 0)"},
      {ambiguousOrder(), 400, "too many possible readings"},
      {"ifthen if " + std::string(700, '(') + "1" + std::string(700, ')') + " > 1: say hi", 400,
       "nested too deeply"},
      {repeat("ifthen if 1", " + 1", 3000) + ": say hi", 400, "has too many possible readings"},
      // The options-data service's refusal, as dge says it.
      {"dex NVDA 301220", 400, "Could not fetch OI data for NVDA 2030-12-20 from Tradier: Tradier rate limit"},
      {"gex NVDA 301220", 400, "Could not fetch OI data for NVDA 2030-12-20 from Tradier: Tradier rate limit"},
      {"maxpain NVDA 301220", 400, "Could not fetch OI data for NVDA 2030-12-20 from Tradier: Tradier rate limit"},
      // Some buys refused: the others are placed, the answer is true and the refusals are logged.
      {"fast NVDA c 1000 0 0 0 0.06", 200, "1 of 2 buys were refused: NVDA301220C00100000: Safety current", "true",
       true},
  };
  for (const Case& c : cases) {
    const std::string shown = c.request.substr(0, 60);
    const size_t before = placements(svc).size();
    const e2e::Answer a = svc.execute(c.request);
    EXPECT_EQ(a.status, c.status) << shown << ": " << a.body;
    if (c.status == 200) {
      if (!c.result.empty() && a.json.is_object()) {
        EXPECT_EQ(json::serialize(a.json.at("result")), c.result) << shown;
      }
      EXPECT_TRUE(e2e::eventually([&] { return svc.runLogs().find(c.reason) != std::string::npos; }, 10))
          << shown << ": " << c.reason;
    } else {
      const json::value* error = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
      const json::value* text = error && error->is_object() ? error->as_object().if_contains("message") : nullptr;
      const std::string message = text && text->is_string() ? std::string(text->as_string()) : a.body;
      EXPECT_NE(message.find(c.reason), std::string::npos) << shown << ": " << message;
      EXPECT_EQ(message.find("Cannot read '' at"), std::string::npos) << shown << ": " << message;
    }
    if (c.places) {
      EXPECT_TRUE(e2e::eventually([&] { return placements(svc).size() > before; }, 10)) << shown;
    } else {
      EXPECT_EQ(placements(svc).size(), before) << shown;
    }
  }
  // Only the held 105 call was bought; the refused scale requests started nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& p : placements(svc))
    EXPECT_EQ(p.at("conId").to_number<int>(), kHeldCall) << json::serialize(p);
  ASSERT_TRUE(svc.stopService());
  // One automation started, the preview's (each run log file holds a line per task).
  const std::string logs = svc.runLogs();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[NVDA] Started: [NVDA] Scale-In Automation"),
            count("[preview :: NVDA] Would have run: buy 'NVDA' 2 AF"));
  EXPECT_GT(count("[preview :: NVDA] Would have run: buy 'NVDA' 2 AF"), 0u);
}

// The demo's account without its SPY calls: a straddle on SPY finds the put
// of its strike and no call. Its report files are named where they stand.
std::string demoWithoutSpyCalls() {
  json::value s = json::parse(e2e::readFile(e2e::scenario("demo.json")));
  for (auto& report : s.at("fundamentals").as_array()) {
    json::object& r = report.as_object();
    r["file"] = (e2e::scenario("") / std::string(r.at("file").as_string())).string();
  }
  json::array& contracts = s.at("contracts").as_array();
  for (auto it = contracts.begin(); it != contracts.end();) {
    const json::object& c = it->as_object();
    const bool spyCall = c.at("symbol").as_string() == "SPY" && c.at("secType").as_string() == "OPT" &&
                         c.at("right").as_string() == "C";
    it = spyCall ? contracts.erase(it) : it + 1;
  }
  return json::serialize(s);
}

// Chains a service left in its store: an index's own details filed as an
// option of expiry "" at strike 0, alone and beside a real expiration.
void storeBogusChains(const std::filesystem::path& dataDir) {
  velk::DiskCache cache((dataDir / "cache-multipurpose").string());
  auto key = [](const char* symbol) { return velk::Value(velk::Tuple{{velk::Value("chains"), velk::Value(symbol)}}); };
  auto strikes = [](double k) { return velk::Value(velk::List{velk::Value(k)}); };
  velk::Map alone, beside;
  alone.set(velk::Value(""), strikes(0.0));
  beside.set(velk::Value(""), strikes(0.0));
  beside.set(velk::Value("20991218"), strikes(440.0));
  cache.set(key("I:VIX"), velk::Value(std::move(alone)), 3600);
  cache.set(key("NVDA"), velk::Value(std::move(beside)), 3600);
}

// What a trader typed that a command cannot read answers 400 with the
// reason, as does a run that found nothing to act on; a failure that is not
// the trader's (a lookup the broker never answers) keeps its 500.
TEST(AnswersOverHttp, UnreadableInputAndRunsThatFoundNothingAnswer400) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  korvane::testing::ScopedTempDir dir{"korvane-unreadable"};
  const std::filesystem::path folder(dir.path);
  e2e::writeFile(folder / "demo.json", demoWithoutSpyCalls());
  // Trigger files and templates their readers refuse.
  e2e::writeFile(folder / "list.yaml", "predicates: [1, 2]\n");
  std::string aliases = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'g'; ++c)
    aliases += std::string(1, c) + ": &" + c + " [" + repeat("*" + std::string(1, c - 1), ", *" + std::string(1, c - 1), 9) + "]\n";
  e2e::writeFile(folder / "aliases.yaml", aliases);
  e2e::writeFile(folder / "loops.dsl", "{% for c in a %}{% for d in a %}{% for e in a %}{{ c }}{% endfor %}{% endfor %}{% endfor %}");
  e2e::writeFile(folder / "open.dsl", "{% for i in a %}{{ i }}");
  e2e::writeFile(folder / "large.dsl", "{{ a }}" + std::string(1u << 20, 'x'));
  ServiceHarness::Options o;
  o.scenario = (folder / "demo.json").string();
  o.account = "DU7654321";
  ServiceHarness svc(o);
  storeBogusChains(svc.dataDir());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("add AAPL").status, 200);

  const std::string option = "AAPL240119X00190000";  // an option symbol whose right is X
  const std::string huge(100000, '9');             // no contract id
  const std::string file = folder.string() + "/";
  struct Case {
    std::string request;
    int status;
    std::string reason;  // a part of the error's message, or the 200's result as JSON
    std::string control = "";  // a control line for the broker first
  };
  const Case cases[] = {
      {"modify 198 @ abc", 400, "modify: 'abc' is not a number"},
      {"modify abc", 400, "modify: order id 'abc' is not a whole number of at most 64 bits"},
      {"modify 12.5 @ 10", 400, "modify: order id '12.5' is not a whole number"},
      {"modify 99999999999999999999 @ 1", 400, "order id '99999999999999999999' is not a whole number of at most 64"},
      {"straddle " + option, 400, "Invalid option format right: X in " + option},
      {"align " + option, 400, "Invalid option format right: X in " + option},
      {"chain " + option, 400, "Invalid option format right: X in " + option},
      {"prequalify " + option, 400, "Invalid option format right: X in " + option},
      {"quote " + option, 400, "Invalid option format right: X in " + option},
      {"filing " + option, 400, "Invalid option format right: X in " + option},
      {"fundamental " + option, 400, "Invalid option format right: X in " + option},
      {"qualify " + option, 400, "Invalid option format right: X in " + option},
      {"chain " + huge, 400, "Contract id is not a whole number: 999"},
      {"quote " + huge, 400, "Contract id is not a whole number: 999"},
      {"range " + huge + " 5 X", 400, "Contract id is not a whole number: 999"},
      {"range " + huge + " 5", 400, "Could not write strikes-999"},  // refused before any request
      {"filing " + huge, 400, "Contract id is not a whole number: 999"},
      {"dge " + huge + " 04-17", 400, "Contract id is not a whole number: 999"},
      {"maxpain " + huge + " 04-17", 400, "Contract id is not a whole number: 999"},
      {"qualify " + huge, 400, "Contract id is not a whole number: 999"},
      {"paper ZZZZ 10", 400, "Invalid trade parameters"},
      {"alert AAPL on bar x", 400, "invalid literal for int() with base 10: 'x'"},
      {"range AAPL 5 " + std::string(250, 'A'), 400, "Could not write strikes-AAAA"},
      {"auto preview builtin:breakout_monitor.dsl x symbol=AAPL", 400, "Missing required template variables"},
      {"auto preview file:" + file + "loops.dsl x a=" + std::string(200, 'x'), 400, "more than 1000000 loop passes"},
      {"auto preview file:" + file + "large.dsl x a=1", 400, "larger than 1 MiB"},
      {"auto preview file:" + file + "open.dsl x a=1", 400, "Unexpected end of template"},
      {"auto preview builtin:nosuch x a=1", 400, "Built-in template 'nosuch' not found"},
      {"ifgroup :load " + file + "list.yaml", 400, "Predicates must exist and must be a map"},
      {"ifgroup :load " + file + "aliases.yaml", 400, "expands to too many values"},
      // An empty symbol, for every command that resolves one.
      {"info \"\"", 400, "An empty symbol names no quote"},
      {"details \"\"", 400, "An empty symbol names no quote"},
      {"alert \"\" on bar 5", 400, "An empty symbol names no quote"},
      {"kline AAPL 2026-13-45", 400, "kline: '2026-13-45' is not a date; a date is YYYY-MM-DD, or YYYY-MM-DDTHH:MM"},
      {"kline AAPL 2026-01-05 2026-02-30", 400, "kline: '2026-02-30' is not a date; a date is YYYY-MM-DD, or"},
      // Found nothing to act on.
      {"straddle SPY 0", 400, "No option contract for SPY "},
      // An index lists no options under itself: nothing made up, nothing stored.
      {"chain I:SPX", 400, "No option chain found for: I:SPX"},
      {"chain I:SPX", 400, "No option chain found for: I:SPX"},
      {"chain I:VIX", 400, "No option chain found for: I:VIX"},
      {"chain NVDA", 200, R"({"NVDA":{"20991218":[4.4E2]}})"},
      // Not the trader's input: a lookup the broker never answers.
      {"qualify I:VIN", 500, "We can't continue caching", "withhold details 13455765 on"},
  };
  for (const Case& c : cases) {
    const std::string shown = c.request.substr(0, 60);
    if (!c.control.empty()) {
      ASSERT_TRUE(svc.broker().say(c.control));
    }
    const e2e::Answer a = svc.execute(c.request);
    EXPECT_EQ(a.status, c.status) << shown << ": " << a.body.substr(0, 300);
    if (c.status == 200) {
      EXPECT_EQ(json::serialize(a.json.at("result")), c.reason) << shown;
      continue;
    }
    const json::value* error = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
    const json::value* text = error && error->is_object() ? error->as_object().if_contains("message") : nullptr;
    const std::string message = text && text->is_string() ? std::string(text->as_string()) : a.body;
    EXPECT_NE(message.find(c.reason), std::string::npos) << shown << ": " << message.substr(0, 300);
  }
  ASSERT_TRUE(svc.stopService());
  // The fetched index chain was never stored, nor a bogus one kept.
  velk::DiskCache cache((svc.dataDir() / "cache-multipurpose").string());
  for (const char* symbol : {"I:SPX", "I:VIX"})
    EXPECT_FALSE(cache.contains(velk::Value(velk::Tuple{{velk::Value("chains"), velk::Value(symbol)}}))) << symbol;
}

// While the broker is disconnected, a command whose option chain could not
// be fetched fails (500) saying why, as `range` refuses with the chain's
// failure, never with the bare name of the missing entry.
TEST(AnswersOverHttp, AChainNotFetchedWhileDisconnectedSaysWhy) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "demo.json";
  o.account = "DU7654321";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_EQ(svc.execute("reconnect stop").status, 200);
  ASSERT_TRUE(e2e::eventually([&] { return svc.report().find("\"connections\":0,") != std::string::npos; }, 10))
      << svc.report();
  struct Case {
    std::string request;
    int status;
    std::string reason;  // the error's whole message
  };
  const Case cases[] = {
      {"straddle SPY 0", 500, "[SPY] No strikes to straddle: Could not fetch the option chain for SPY: Not connected"},
      {"align SPY", 500, "[SPY] No strikes to straddle: Could not fetch the option chain for SPY: Not connected"},
      {"range SPY 5", 400, "[SPY] No strikes written: Could not fetch the option chain for SPY: Not connected"},
  };
  for (const Case& c : cases) {
    const e2e::Answer a = svc.execute(c.request);
    EXPECT_EQ(a.status, c.status) << c.request << ": " << a.body;
    const json::value* error = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
    const json::value* text = error && error->is_object() ? error->as_object().if_contains("message") : nullptr;
    EXPECT_EQ(text && text->is_string() ? std::string(text->as_string()) : a.body, c.reason) << c.request;
  }
  ASSERT_TRUE(svc.stopService());
}

}  // namespace
