// Requests within every bound whose work is large, over HTTP against the
// fake gateway program: a long bar history, a listing of ten thousand
// schedules and a trigger file of twenty thousand entries give the loop back
// (timed by a second client asking for /health meanwhile) and log their
// tables cut; the memory a large piece of work took (a day table written to
// a file, hundreds of long triggers made and removed) is given back once it
// is done; and hundreds of long triggers of functions or sums standing hold
// a small multiple of their text and leave the loop free between the ticks
// that check them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "support/scratch.h"
#include "support/service_harness.h"
#include "support/health_watch.h"
#include "support/resident_memory.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

ServiceHarness::Options utilities() {
  ServiceHarness::Options o;
  o.scenario = "utilities.json";
  return o;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs every turn a few times slower.
constexpr double kBoundMs = 200;
constexpr double kSlower = 3;  // how much longer a whole request takes there
#else
constexpr double kBoundMs = 100;
constexpr double kSlower = 1;
#endif

struct Watched : e2e::Watched {
  size_t logBytes = 0;  // what the run logs grew by while the line ran
};

// The worst gap between two answers to /health while `line` runs, and what
// the run logs grew by.
Watched watchHealth(ServiceHarness& svc, const std::string& line) {
  const size_t before = svc.runLogs().size();
  Watched w{e2e::watchHealth(svc, line)};
  // The run log is written at the end of the loop's turn: what the line
  // logged is in the files once a /health after it has been answered.
  svc.get("/health");
  w.logBytes = svc.runLogs().size() - before;
  return w;
}

std::string messageOf(const e2e::Answer& a) {
  const json::value* m = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
  if (!m || !m->is_object() || !m->as_object().if_contains("message")) return "";
  const json::value& text = m->as_object().at("message");
  return text.is_string() ? std::string(text.as_string()) : json::serialize(text);
}

using e2e::residentMb;
using e2e::residentWithin;

void startWithQuotes(ServiceHarness& svc) {
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add AAPL MSFT").status == 200; }, 20));
}

// A trigger file of `n` entries, each a single predicate, all started.
std::string triggerFile(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "p" + std::to_string(i) + " = \"if AAPL bid > " + std::to_string(i + 1000) + ": say x\"\n";
  text += "start: ";
  for (int i = 0; i < n; ++i) text += (i ? ", p" : "p") + std::to_string(i);
  return text + "\n";
}

// The same as a YAML document (one flow map per entry), the first started.
std::string triggerYaml(int n) {
  std::string text = "predicates:\n";
  for (int i = 0; i < n; ++i)
    text += " p" + std::to_string(i) + ": {if: \"if AAPL bid > " + std::to_string(i + 1000) + ": say x\"}\n";
  return text + "start: [p0]\n";
}

// A trigger file whose start list of `n` names, all on one line, holds a
// stray mark halfway along.
std::string brokenTriggerFile(int n) {
  std::string text = triggerFile(n);
  const std::string gap = ", p" + std::to_string(n / 2) + ",";
  text.replace(text.find(gap), 2, " ! ");
  return text;
}

// Each request once held the loop for a fifth to most of a second, logged
// its whole table (16 MB per listing of ten thousand schedules, 35 MB per
// day table of a hundred thousand rows) or echoed a whole line of a file,
// or took seconds to make ten thousand schedules.
TEST(LoopStallsOverHttp, LongTablesGiveTheLoopBackAndAreLoggedCut) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(utilities());
  startWithQuotes(svc);
  e2e::writeFile(svc.workDir() / "many.ifthen", triggerFile(20'000));
  e2e::writeFile(svc.workDir() / "many.yaml", triggerYaml(20'000));
  e2e::writeFile(svc.workDir() / "broken.ifthen", brokenTriggerFile(20'000));
  constexpr size_t kLogBound = 1 << 20;
  constexpr size_t kAnyAnswer = std::numeric_limits<size_t>::max();
  struct Case {
    std::string line;
    int status;
    std::string word;  // in the answer
    double boundMs;
    size_t mostAnswerBytes = kAnyAnswer;
    double mostSeconds = 60;  // the whole request, for work once quadratic
    size_t mostLogBytes = kLogBound;
  };
  // Twenty thousand entries are still made and wired on the loop (the file
  // and its trigger texts are read on a worker), a few hundred per turn; on
  // a loaded machine a turn of them can pass 100 ms, where the whole load
  // once held the loop for a third of a second to a second.
  const Case cases[] = {
      // Each schedule once copied and sorted every earlier one to find its
      // name taken: 4 to 8 s, where a lookup takes under one. Each line
      // still logs its own few lines in full (some 1.6 KB).
      {"expand sched-add s{1..10000} 2099-01-01T10:00:00 rid", 200, "", 3 * kBoundMs, kAnyAnswer, 3 * kSlower,
       10'000 * 2048},
      // A 16 MB answer: twice the bound, for the HTTP layer's own handling
      // of it and the bars' decoding, which stays on the loop.
      {"kline AAPL 2000-01-01 2026-12-28 1h", 200, R"("period":"1h")", 2 * kBoundMs},
      {"sched-list", 200, R"("count":10000)", kBoundMs},
      {"ifgroup :load many.ifthen", 200, R"("created":20000)", 3 * kBoundMs},
      // Once refused by its reader as an alias bomb, and answered 500.
      {"ifgroup :load many.yaml", 200, R"("created":20000)", 3 * kBoundMs},
      {"daydumper AAPL 100000", 200, "", kBoundMs},
      // The start line of 20,000 names was echoed whole: 192 KB in the
      // answer, 1.8 MB of log.
      {"ifgroup :load broken.ifthen", 400, "Syntax error at line 20001:", 3 * kBoundMs, 4096},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Watched w = watchHealth(svc, c.line);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(w.answer.status, c.status) << c.line << ": " << w.answer.body.substr(0, 400);
    EXPECT_NE(w.answer.body.find(c.word), std::string::npos) << c.line << ": " << w.answer.body.substr(0, 400);
    EXPECT_LE(w.answer.body.size(), c.mostAnswerBytes) << c.line << ": " << w.answer.body.substr(0, 400);
    EXPECT_GT(w.healthAnswers, 0) << c.line;
    EXPECT_LT(w.worstGapMs, c.boundMs) << c.line;
    EXPECT_LT(w.logBytes, c.mostLogBytes) << c.line;
    EXPECT_LT(seconds, c.mostSeconds) << c.line;
    std::printf("%-56.56s %d  %9zu bytes  %6.2f s  log %8zu bytes  worst /health gap %6.1f ms\n", c.line.c_str(),
                w.answer.status, w.answer.body.size(), seconds, w.logBytes, w.worstGapMs);
  }
  svc.stopService();
}

// A request that built much and answered little once kept its memory: the
// day table of a hundred thousand rows left 268 MB resident after 30 s, and
// 600 triggers of 700 terms took 622 MB and kept 637 MB after they were all
// removed; listing and removing them held the loop.
TEST(MemoryOverHttp, WorkDoneGivesItsMemoryBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  ServiceHarness svc(utilities());
  startWithQuotes(svc);
  const long pid = *svc.pid();
  constexpr double kBoundMb = 150;
  constexpr double kIdleSeconds = 5;

  const e2e::Answer dumped = svc.execute("daydumper AAPL 100000");
  ASSERT_EQ(dumped.status, 200) << dumped.body.substr(0, 400);
  EXPECT_LT(residentWithin(pid, kBoundMb, kIdleSeconds), kBoundMb) << "after daydumper";

  // A refused expansion built 64 MB of answer, some 450 MB of values. Let go
  // of on a worker, they stayed resident (the look for free memory came
  // before they were gone), and giving them back in one go held the loop
  // 100-250 ms.
  const Watched refused = watchHealth(svc, "expand meta all {1..10000}");
  EXPECT_EQ(refused.answer.status, 400) << refused.answer.body.substr(0, 400);
  const double afterGapMs = e2e::worstIdleGapMs(svc, 3);
  EXPECT_LT(afterGapMs, kBoundMs) << "while the refused expansion was let go of";
  const double afterMb = residentWithin(pid, kBoundMb, kIdleSeconds);
  EXPECT_LT(afterMb, kBoundMb) << "after the refused expansion";
  std::printf("refused expansion: worst /health gap %.1f ms while it ran, %.1f ms after; %.1f MB resident after\n",
              refused.worstGapMs, afterGapMs, afterMb);

  std::string terms = "if AAPL bid > 1";
  for (int i = 0; i < 700; ++i) terms += " or AAPL bid > " + std::to_string(i + 2);
  terms += ": say hello";
  std::string firstHundred;
  const double before = residentMb(pid);
  for (int i = 0; i < 600; ++i) {
    const e2e::Answer made = svc.execute("ifthen " + terms);
    ASSERT_EQ(made.status, 200) << i << ": " << made.body.substr(0, 400);
    if (i < 100) firstHundred += " " + json::serialize(made.json.at("result").at("id"));
  }
  const double held = residentMb(pid);
  const double textMb = 600.0 * static_cast<double>(terms.size()) / (1 << 20);
  std::printf("600 triggers of 701 terms (%.1f MB of text): %.1f MB resident, %.1f MB before\n", textMb, held,
              before);
  // Once some 80 times their text, as a tree of node objects.
  EXPECT_LT(held - before, 15 * textMb) << "600 triggers hold a small multiple of their text";
  // Listing them: 100 print as 30 MB, which once held the loop 4 s; all 600
  // are past the answer's bound.
  const Watched some = watchHealth(svc, "iflist" + firstHundred);
  ASSERT_EQ(some.answer.status, 200) << some.answer.body.substr(0, 400);
  EXPECT_GT(some.answer.body.size(), size_t{20} << 20);
  EXPECT_LT(some.worstGapMs, 2 * kBoundMs) << "iflist of 100";  // an answer past 10 MB, as kline's
  EXPECT_LT(some.logBytes, size_t{1} << 20) << "iflist of 100";
  const Watched all = watchHealth(svc, "iflist");
  EXPECT_EQ(all.answer.status, 400) << all.answer.body.substr(0, 400);
  EXPECT_NE(messageOf(all.answer).find("the answer grows past the limit of 64 MB"), std::string::npos)
      << all.answer.body.substr(0, 400);
  EXPECT_LT(all.worstGapMs, kBoundMs) << "iflist of all";
  EXPECT_LT(all.logBytes, size_t{1} << 20) << "iflist of all";
  std::printf("iflist of 100: %zu bytes, worst /health gap %.1f ms; of all: %d, worst /health gap %.1f ms\n",
              some.answer.body.size(), some.worstGapMs, all.answer.status, all.worstGapMs);
  // Destroying them once held the loop about 236 ms.
  const Watched clearing = watchHealth(svc, "ifclear everything");
  const e2e::Answer& cleared = clearing.answer;
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_LT(clearing.worstGapMs, kBoundMs) << "ifclear everything";
  std::printf("ifclear everything: worst /health gap %.1f ms\n", clearing.worstGapMs);
  EXPECT_LT(residentWithin(pid, kBoundMb, kIdleSeconds), kBoundMb)
      << "after ifclear everything; " << held << " MB with the triggers";
  svc.stopService();
}

// How many times the trigger `id` was checked, from its listing; -1 when
// the listing does not say.
long checkedCount(ServiceHarness& svc, const std::string& id) {
  const e2e::Answer listed = svc.execute("iflist " + id);
  const std::string& text = listed.body;
  const size_t cmd = text.find("cmd='say hello'");
  const size_t at = cmd == std::string::npos ? cmd : text.find(", checked=", cmd);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + 10, nullptr, 10);
}

// 600 triggers of 600 function terms ("abs(AAPL bid) > 100001 or ...") or
// sums once took 447 and 468 MB, 46 times their text where plain terms took
// 8, and standing, held the loop 200-250 ms on every tick of AAPL with no
// request running.
TEST(MemoryOverHttp, FunctionAndArithmeticTriggersRestPacked) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  constexpr double kBoundMb = 150;
  struct Set {
    const char* name;
    std::string (*term)(int bound);
  };
  const Set sets[] = {
      {"function", [](int bound) { return "abs(AAPL bid) > " + std::to_string(bound); }},
      {"sum", [](int bound) { return "AAPL bid + 0 > " + std::to_string(bound); }},
  };
  for (const Set& set : sets) {
    // Each set on a daemon of its own: one that gave back a set's memory
    // still holds it for the next to reuse.
    ServiceHarness svc(utilities());
    startWithQuotes(svc);
    const long pid = *svc.pid();
    std::string terms = "if " + set.term(100001);
    for (int i = 0; i < 599; ++i) terms += " or " + set.term(100002 + i);
    terms += ": say hello";
    const double before = residentMb(pid);
    std::string first;
    for (int i = 0; i < 600; ++i) {
      const e2e::Answer made = svc.execute("ifthen " + terms);
      ASSERT_EQ(made.status, 200) << set.name << " " << i << ": " << made.body.substr(0, 400);
      if (i == 0) first = json::serialize(made.json.at("result").at("id"));
    }
    const double held = residentMb(pid);
    const double textMb = 600.0 * static_cast<double>(terms.size()) / (1 << 20);
    // Standing, every one of them is checked on each tick of AAPL.
    std::atomic<bool> done{false};
    std::thread ticks([&] {
      for (int i = 0; !done; ++i) {
        svc.broker().say(std::string("tick 265598 1 ") + (i % 2 ? "189.51" : "189.5") + " 300");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    const double idleGapMs = e2e::worstIdleGapMs(svc, 4);
    done = true;
    ticks.join();
    const long checks = checkedCount(svc, first);
    std::printf("600 %s triggers of 600 terms (%.1f MB of text): %.1f MB resident, %.1f MB before; checked %ld "
                "times, worst idle /health gap %.1f ms\n",
                set.name, textMb, held, before, checks, idleGapMs);
    EXPECT_LT(held - before, 15 * textMb) << set.name;
    EXPECT_GT(checks, 5) << set.name << ": the ticks reached the triggers";
    EXPECT_LT(idleGapMs, kBoundMs) << set.name << " triggers standing";
    const e2e::Answer cleared = svc.execute("ifclear everything");
    ASSERT_EQ(cleared.status, 200) << cleared.body.substr(0, 400);
    EXPECT_LT(residentWithin(pid, kBoundMb, 5), kBoundMb) << set.name << " triggers cleared";
    svc.stopService();
  }
}

// 400 stocks S000 to S399, each quoted and walking: a scenario of its own.
std::string manyStocksScenario() {
  json::array contracts;
  for (int i = 0; i < 400; ++i) {
    char symbol[8];
    std::snprintf(symbol, sizeof symbol, "S%03d", i);
    json::object c = json::parse(R"({"secType": "STK", "exchange": "SMART", "primaryExchange": "NASDAQ",
        "currency": "USD", "tradingClass": "NMS",
        "details": {"marketRuleIds": "26", "validExchanges": "SMART,NASDAQ", "minSize": 1, "sizeIncrement": 1},
        "quote": {"bid": 99.5, "ask": 99.52, "last": 99.51, "bidSize": 300, "askSize": 200, "lastSize": 100,
                  "close": 98.5, "volume": 125000},
        "walk": {"intervalMs": 500, "step": 0.02}})")
                         .as_object();
    c["conId"] = 990000 + i;
    c["symbol"] = symbol;
    c["localSymbol"] = symbol;
    c["details"].as_object()["longName"] = std::string("STOCK ") + symbol;
    c["walk"].as_object()["seed"] = 100 + i;
    contracts.push_back(std::move(c));
  }
  json::object s = json::parse(R"({"serverVersion": 178, "nextOrderId": 7,
      "connectionTime": "20261218 09:30:00 US/Eastern", "accounts": ["DU1234567"], "accountTime": "09:45",
      "accountValues": [{"key": "NetLiquidation", "value": "100250.75", "currency": "USD"}],
      "marketRules": [{"id": 26, "increments": [{"lowEdge": 0, "increment": 0.01}]}]})")
                       .as_object();
  s["contracts"] = std::move(contracts);
  return json::serialize(s);
}

// The first reconnect with 600 triggers on 400 quotes took the service from
// 340 to 646 MB resident, and it stayed there until a request ran 2 ms or
// more: the set-up makes every quote and trigger anew, and what it let go of
// was kept.
TEST(MemoryOverHttp, AReconnectGivesItsMemoryBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif
  korvane::testing::ScopedTempDir dir{"korvane-many-stocks"};
  const auto scenario = std::filesystem::path(dir.path) / "many.json";
  e2e::writeFile(scenario, manyStocksScenario());
  ServiceHarness::Options o;
  o.scenario = scenario.string();
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  std::string symbols;
  for (int i = 0; i < 400; ++i) symbols += " S" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
  const e2e::Answer added = svc.execute("add" + symbols);
  ASSERT_EQ(added.status, 200) << added.body.substr(0, 400);
  for (int i = 0; i < 600; ++i) {
    const std::string symbol = "S" + std::string(i % 400 < 10 ? "00" : i % 400 < 100 ? "0" : "") +
                               std::to_string(i % 400);
    std::string terms = "if " + symbol + " bid > 100001";
    for (int t = 2; t <= 700; ++t) terms += " or " + symbol + " bid > " + std::to_string(100000 + t);
    const e2e::Answer made = svc.execute("ifthen " + terms + ": say hello");
    ASSERT_EQ(made.status, 200) << i << ": " << made.body.substr(0, 400);
  }
  const long pid = *svc.pid();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double before = residentMb(pid);
  // The set-up binds the last trigger once the quotes are back.
  auto lastBound = [&] {
    const std::string logs = svc.runLogs(), said = "[600] Assigning field extractor";
    size_t n = 0;
    for (size_t at = logs.find(said); at != std::string::npos; at = logs.find(said, at + 1)) ++n;
    return n;
  };
  const size_t bound = lastBound();
  ASSERT_TRUE(svc.broker().say("drop"));
  ASSERT_TRUE(e2e::eventually([&] { return lastBound() > bound; }, 60));
  ASSERT_TRUE(svc.waitHealthy(30));
  const double rightAfter = residentMb(pid);
  const double settled = residentWithin(pid, before + 50, 30);
  EXPECT_LT(settled, before + 50) << "30 s after the reconnect, from " << before << " MB before";
  std::printf("reconnect with 600 triggers on 400 quotes: %.0f MB before, %.0f MB right after, %.0f MB within 30 s\n",
              before, rightAfter, settled);
  svc.stopService();
}

}  // namespace
