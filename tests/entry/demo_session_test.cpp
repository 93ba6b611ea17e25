// The trading session `make demo` prints (scripts/demo-session.txt), run line
// by line over HTTP against the fake gateway program on the demo scenario:
// every line answers success, and the lines a trader checks show what they
// should (the filled buy in positions, executions and the report, the moved
// price in orders, the cancelled order gone, the chain's live expirations,
// the straddle's two legs, no fill of the scenario's history years old).
// A changed scenario, command or printed line that breaks the session fails
// here. The session holds on any day: it runs on today's clock, and with both
// programs' clocks moved a year ahead and to a Friday evening (the day a
// quarterly future expires, after the close).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "app/contracts/definitions.h"
#include "fake-gateway/scenario.h"
#include "support/service_harness.h"

namespace {

namespace json = boost::json;
using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;

const json::value* at(const json::value& v, std::initializer_list<const char*> path) {
  const json::value* cur = &v;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    cur = cur->as_object().if_contains(k);
    if (!cur) return nullptr;
  }
  return cur;
}

std::string text(const json::value* v) { return v && v->is_string() ? std::string(v->as_string()) : std::string(); }

double number(const json::value* v) {
  if (!v) return -1;
  if (v->is_double()) return v->as_double();
  if (v->is_int64()) return static_cast<double>(v->as_int64());
  if (v->is_string()) return std::stod(std::string(v->as_string()));
  return -1;
}

// The rows of a table answer (a list of objects; none: null).
std::vector<json::object> rows(const json::value& result) {
  std::vector<json::object> out;
  if (const json::array* a = result.if_array())
    for (const auto& r : *a)
      if (r.is_object()) out.push_back(r.as_object());
  return out;
}

bool hasText(const json::value* list, const std::string& want) {
  if (!list || !list->is_array()) return false;
  for (const auto& v : list->as_array())
    if (v.is_string() && v.as_string() == want) return true;
  return false;
}

// The printed lines: every line that is not empty and not a "#" heading.
std::vector<std::string> sessionLines() {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/scripts/demo-session.txt");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    out.push_back(line);
  }
  return out;
}

// The order id the printed modify and cancel lines name.
constexpr int kRestingOrder = 145;

struct Expect {
  const char* line;
  int occurrence;   // 1: the line's first appearance, 2: its second...
  bool readOnly;    // a line that only reads may be asked again until the effect shows
  const char* what;  // what a trader expects to see
  std::function<bool(const json::value& result, ServiceHarness& svc, date::local_days startDay)> holds;
};

std::string dayText(date::local_days d) { return date::format("%Y%m%d", d); }

// The chain of AAPL lists the demo's two expirations counted from the day the
// programs started, each with its strikes, and nothing that has expired.
bool liveChain(const json::value& result, date::local_days startDay) {
  const json::value* chain = at(result, {"AAPL"});
  if (!chain || !chain->is_object()) return false;
  const std::string near = dayText(fakegw::expiryDay({.afterDays = 10}, startDay));
  const std::string far = dayText(fakegw::expiryDay({.afterDays = 24}, startDay));
  auto strikes = [&](const std::string& day) {
    std::vector<double> out;
    if (const json::value* s = chain->as_object().if_contains(day); s && s->is_array())
      for (const auto& v : s->as_array()) out.push_back(number(&v));
    return out;
  };
  return chain->as_object().size() == 2 && strikes(near) == std::vector<double>{190, 195} &&
         strikes(far) == std::vector<double>{190};
}

bool restingRow(const json::value& result, const char* limit) {
  for (const auto& r : rows(result))
    if (number(r.if_contains("id")) == kRestingOrder)
      return text(r.if_contains("sym")) == "NVDA" && text(r.if_contains("lmt")) == limit;
  return false;
}

const std::vector<Expect>& expectations() {
  static const std::vector<Expect> table = {
      {"add AAPL MSFT NVDA", 1, false, "the three quotes added",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const json::value* added = at(r, {"added"});
         return hasText(added, "AAPL") && hasText(added, "MSFT") && hasText(added, "NVDA");
       }},
      {"quote SPY", 1, false, "SPY's bid and ask and the figures a broker sends for a fund",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const json::value* q = at(r, {"quotes"});
         if (!q || !q->is_array() || q->as_array().empty()) return false;
         const json::value& spy = q->as_array().front();
         for (const char* figure : {"open", "high", "low", "close", "vwap", "histVolatility", "impliedVolatility",
                                    "shortable", "shortableShares"})
           if (!(number(at(spy, {figure})) > 0)) return false;
         return text(at(spy, {"symbol"})) == "SPY" && number(at(spy, {"bid"})) > 400 && number(at(spy, {"ask"})) > 400;
       }},
      {"info AAPL", 1, false, "AAPL's contract",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const json::value* c = at(r, {"contracts"});
         return c && c->is_array() && !c->as_array().empty() && number(at(c->as_array().front(), {"conId"})) == 265598;
       }},
      {"buy AAPL 10 AF @ 189.40 preview", 1, false, "the margin, nothing placed",
       [](const json::value& r, ServiceHarness& svc, date::local_days) {
         boost::system::error_code ec;
         const json::value report = json::parse(svc.report(), ec);
         const json::value* orders = at(report, {"orders"});
         return number(at(r, {"margin", "requirement_init_amount"})) == 4738 && orders && orders->is_array() &&
                orders->as_array().empty();
       }},
      {"buy NVDA 10 AF @ 440.00", 1, false, "the resting order's id is the one the later lines name",
       [](const json::value& r, ServiceHarness&, date::local_days) { return number(at(r, {"order", "orderId"})) == kRestingOrder; }},
      {"orders", 1, true, "the resting order at 440.00",
       [](const json::value& r, ServiceHarness&, date::local_days) { return restingRow(r, "440.00"); }},
      {"orders", 2, true, "the resting order moved to 441.00",
       [](const json::value& r, ServiceHarness&, date::local_days) { return restingRow(r, "441.00"); }},
      {"orders", 3, true, "the cancelled order gone",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         for (const auto& row : rows(r))
           if (number(row.if_contains("id")) == kRestingOrder) return false;
         return true;
       }},
      {"chain AAPL", 1, false, "the strikes of the two live expirations",
       [](const json::value& r, ServiceHarness&, date::local_days startDay) { return liveChain(r, startDay); }},
      {"straddle SPY 0", 1, false, "the live quotes of the SPY call and put at the strike nearest its price",
       [](const json::value& r, ServiceHarness&, date::local_days startDay) {
         const std::vector<json::object> legs = rows(r);
         if (legs.size() != 2) return false;
         const std::string expiry = dayText(fakegw::expiryDay({.afterDays = 10}, startDay));
         std::string rights;
         for (const auto& leg : legs) {
           if (text(leg.if_contains("symbol")) != "SPY" || text(leg.if_contains("secType")) != "OPT" ||
               text(leg.if_contains("lastTradeDateOrContractMonth")) != expiry || !(number(leg.if_contains("conId")) > 0))
             return false;
           rights += text(leg.if_contains("right"));
         }
         const double strike = number(legs[0].if_contains("strike"));
         return rights == "CP" && (strike == 470 || strike == 475) && number(legs[1].if_contains("strike")) == strike;
       }},
      {"positions", 1, true, "the 5 MSFT bought",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         for (const auto& row : rows(r))
           if (text(row.if_contains("sym")) == "MSFT") return number(row.if_contains("position")) == 5;
         return false;
       }},
      {"executions", 1, true, "the MSFT fills, 5 shares bought, and no fill dated long before the demo started",
       [](const json::value& r, ServiceHarness&, date::local_days startDay) {
         double shares = 0;
         // The scenario's history is the last weekday's: a week back leaves
         // room for a weekend and the zones' difference.
         const std::string earliest = date::format("%Y-%m-%d", startDay - date::days{7});
         for (const auto& row : rows(r)) {
           if (number(row.if_contains("conId")) == -1) continue;  // the summary rows
           if (text(row.if_contains("date")) < earliest) return false;
           if (text(row.if_contains("symbol")) == "MSFT" && text(row.if_contains("side")) == "BOT")
             shares += number(row.if_contains("shares"));
         }
         return shares == 5;
       }},
      {"report", 1, true, "the MSFT trade",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const json::value* report = at(r, {"report"});
         if (!report || !report->is_array()) return false;
         for (const auto& entry : report->as_array()) {
           const json::value* legs = at(entry, {"legs"});
           if (legs && legs->is_array() && !legs->as_array().empty() &&
               text(at(legs->as_array().front(), {"symbol"})) == "MSFT")
             return number(at(entry, {"qty"})) == 5;
         }
         return false;
       }},
      {"qlist", 1, true, "the saved group",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const json::value* symbols = at(r, {"groups", "demo", "symbols"});
         return hasText(symbols, "AAPL") && hasText(symbols, "MSFT");
       }},
      {"slist", 1, true, "the scheduled command",
       [](const json::value& r, ServiceHarness&, date::local_days) { return hasText(at(r, {"events"}), "demo-note"); }},
      {"calendar", 1, false, "the trading days",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const json::value* days = at(r, {"days"});
         return text(at(r, {"mode"})) == "trading" && days && days->is_array() && !days->as_array().empty();
       }},
      {"math (/ 100 3)", 1, false, "a third of a hundred",
       [](const json::value& r, ServiceHarness&, date::local_days) {
         const double v = number(at(r, {"result"}));
         return v > 33.333 && v < 33.334;
       }},
  };
  return table;
}

// The clock both programs run on: today's, or moved under libfaketime (the
// faketime package) to `faketime`, a start time ("@2027-03-19 16:30:00") or
// an offset ("+365d") from which the clock runs on.
struct Clock {
  const char* name;
  const char* faketime;  // "" : the real clock
  std::function<date::local_days()> startDay;
  const char* zone = "";  // the programs' TZ ("": the machine's)
};

void PrintTo(const Clock& clock, std::ostream* os) { *os << clock.name; }

const char* const kFaketimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

std::map<std::string, std::string> clockEnvironment(const Clock& clock) {
  if (!*clock.faketime) return {};
  std::map<std::string, std::string> env;
  if (*clock.zone) env["TZ"] = clock.zone;
  // A sanitizer build's runtime wants to be the first library loaded; the
  // preloaded clock comes before it.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  env["LD_PRELOAD"] = kFaketimeLibrary;
  env["FAKETIME"] = clock.faketime;
  env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  env["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return env;
}

class DemoSession : public ::testing::TestWithParam<Clock> {};

TEST_P(DemoSession, EveryPrintedLineAnswersWhatATraderExpects) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  const Clock& clock = GetParam();
  if (*clock.faketime) {
    ASSERT_TRUE(std::filesystem::exists(kFaketimeLibrary)) << "libfaketime is missing: run scripts/setup";
  }
  const std::vector<std::string> lines = sessionLines();
  ASSERT_FALSE(lines.empty()) << "scripts/demo-session.txt has no lines";
  for (const auto& line : lines)
    // The demo prints each line inside a single-quoted JSON text.
    EXPECT_EQ(line.find_first_of("'\\"), std::string::npos) << "not printable as a curl line: " << line;

  // The demo's own settings (scripts/demo): no futures month of its own.
  ServiceHarness::Options o;
  o.scenario = "demo.json";
  o.account = "DU7654321";
  o.env = clockEnvironment(clock);
  o.env["KORVANE_FUT_EXP"] = "";
  o.brokerEnv = clockEnvironment(clock);
  const date::local_days startDay = clock.startDay();
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy(60));
  // The session's start-up work (quote restore, execution history) is over
  // before the first line, as the demo waits for it too.
  ASSERT_TRUE(e2e::eventually(
      [&] {
        const auto t = svc.execute("tasklist");
        const json::value* tasks = at(t.json, {"result", "tasks"});
        return t.status == 200 && tasks && tasks->is_array() && tasks->as_array().empty();
      },
      60));

  std::map<std::string, int> seen;
  std::vector<bool> used(expectations().size(), false);
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const int occurrence = ++seen[line];
    const Expect* expect = nullptr;
    for (size_t i = 0; i < expectations().size(); ++i)
      if (expectations()[i].line == line && expectations()[i].occurrence == occurrence) {
        expect = &expectations()[i];
        used[i] = true;
      }
    const auto asked = std::chrono::steady_clock::now();
    e2e::Answer a = svc.execute(line);
    // A one-shot quote of a fund answers once its figures are in, not after
    // the command's whole wait for figures that never come (13 s): the bound
    // leaves room for a loaded machine.
    if (line.starts_with("quote ")) {
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "the quote waited for figures";
    }
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(json::serialize(*at(a.json, {"success"})), "true") << a.body;
    if (!expect) continue;
    bool held = expect->holds(*at(a.json, {"result"}), svc, startDay);
    // A fill or a cancellation reaches the service a moment after the order
    // command answered: a line that only reads is asked again until it shows.
    if (!held && expect->readOnly)
      held = e2e::eventually(
          [&] {
            a = svc.execute(line);
            return a.status == 200 && at(a.json, {"result"}) && expect->holds(*at(a.json, {"result"}), svc, startDay);
          },
          30);
    EXPECT_TRUE(held) << "expected " << expect->what << "; got " << a.body;
  }
  // A future named without a month takes the service's own month, the
  // quarterly contract the demo lists on that day.
  const e2e::Answer es = svc.execute("info /ES");
  const json::value* contracts = at(es.json, {"result", "contracts"});
  EXPECT_TRUE(contracts && contracts->is_array() && !contracts->as_array().empty() &&
              number(at(contracts->as_array().front(), {"conId"})) == 637533641)
      << es.body;
  for (size_t i = 0; i < used.size(); ++i)
    EXPECT_TRUE(used[i]) << "the printed lines no longer hold \"" << expectations()[i].line << "\" (appearance "
                         << expectations()[i].occurrence << ")";
  svc.stopService();
}

// The demo passes no futures month: on every day, the month the service
// takes by default is the one of the futures the demo scenario lists.
TEST(DemoFutures, TheServicesDefaultMonthIsTheOneTheDemoListsOnEveryDay) {
  const std::string file = std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios/demo.json";
  for (date::local_days day = date::local_days{date::year{2027} / 1 / 1};
       day < date::local_days{date::year{2029} / 1 / 1}; day += date::days{1}) {
    const std::string month =
        app::makeDefinitions(date::year_month_day{day}, {}, "/nonexistent/.env").FU_DEFAULT.at("KORVANE_FUT_EXP");
    for (const auto& in : fakegw::loadScenario(file, day).instruments) {
      if (in.contract.secType != "FUT") continue;
      ASSERT_EQ(in.details.contractMonth, month) << in.contract.symbol << " on " << dayText(day);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, DemoSession,
    ::testing::Values(Clock{"Today", "", [] { return fakegw::localToday(); }},
                      Clock{"AYearAhead", "+365d", [] { return fakegw::localToday() + date::days{365}; }},
                      // After 16:00 in New York the chain counts its days from Monday.
                      Clock{"AFridayAfterTheCloseOnAFuturesExpiry", "@2027-03-19 17:30:00",
                            [] { return date::local_days{date::year{2027} / 3 / 19}; }, "America/New_York"}),
    [](const ::testing::TestParamInfo<Clock>& info) { return std::string(info.param.name); });

}  // namespace
