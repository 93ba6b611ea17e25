// The utility commands over HTTP against the fake gateway program: a run that
// did nothing of what was asked answers 400 with its reason (expand and alias
// lines, math, range, prequalify, reporter, clear, chain), and small requests
// whose work grows with a number in them give the loop back, timed by a
// second client asking for /health meanwhile.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "support/service_harness.h"
#include "support/health_watch.h"

namespace {

using korvane::testing::ServiceHarness;
namespace e2e = korvane::testing::e2e;
namespace json = boost::json;

ServiceHarness::Options utilities() {
  ServiceHarness::Options o;
  o.scenario = "utilities.json";
  return o;
}

std::string messageOf(const e2e::Answer& a) {
  const json::value* m = a.json.is_object() ? a.json.as_object().if_contains("error") : nullptr;
  if (!m || !m->is_object() || !m->as_object().if_contains("message")) return "";
  const json::value& text = m->as_object().at("message");
  return text.is_string() ? std::string(text.as_string()) : json::serialize(text);
}

bool placed(ServiceHarness& svc) { return svc.report().find("\"placements\":[{") != std::string::npos; }

void startWithQuotes(ServiceHarness& svc) {
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add AAPL MSFT").status == 200; }, 20));
}

TEST(UtilityRefusalsOverHttp, ARunThatDidNothingAnswersWhy) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(utilities());
  startWithQuotes(svc);
  const std::string digits1000(1000, '9');
  struct Case {
    std::string line;
    int status;
    std::string word;  // in the 400's message, or the 200's result
  };
  const Case cases[] = {
      // expand and alias: one entry per line, 400 only when no line was done.
      {"expand cancel {9998,9999}", 400, "None of the 2 command lines was done: cancel 9998: "},
      {"expand {positions,nosuchzz}", 200, R"({"error":"Unknown command: nosuchzz"}])"},
      {"expand {nosuchzz,quote} AAPL", 200, R"({"error":"Unknown command: nosuchzz"})"},
      {"alias buy-spx", 400, "[alias buy-spx] fast spx c :1 0 :2*: "},
      // math: a value that cannot be computed or written.
      {"math (/ 1 0)", 400, "division by zero"},
      {"math (+ 2 (/ 5 0))", 400, "division by zero"},
      {"math (* 10000000000 10000000000)", 400, "result 1.000000000E+20 is too large to write as a JSON integer"},
      {"math (+ 1 9" + digits1000 + ")", 400, "at most 1000 digits"},
      {"math (/ " + digits1000 + " " + digits1000 + ")", 200, R"("result":1)"},
      {"math (+ 1 2)", 200, R"("result":3)"},
      // No strikes, no chain, no symbol, nothing to remove.
      {"range MSFT 5", 400, "[MSFT] No strikes found between "},
      {"prequalify MSFT", 400, "No option chain found for: MSFT"},
      {"chain MSFT", 400, "No option chain found for: MSFT"},
      {"reporter NOSUCHZZ", 400, "[NOSUCHZZ] Not found?"},
      {"reporter NOSUCHZZ NOSUCHYY", 400, "[NOSUCHZZ] Not found? [NOSUCHYY] Not found?"},
      {"clear opt", 400, "No quotes found to remove!"},
      {"clear exp", 400, "No quotes found to remove!"},
      {"clear unused", 400, "No quotes found to remove!"},
      {"clear noquote", 400, "No quotes found to remove!"},
      {"clear pnl", 200, "null"},
  };
  for (const Case& c : cases) {
    const e2e::Answer a = svc.execute(c.line);
    const std::string shown = c.line.substr(0, 60);
    EXPECT_EQ(a.status, c.status) << shown << ": " << a.body.substr(0, 400);
    if (c.status == 400) {
      EXPECT_NE(messageOf(a).find(c.word), std::string::npos) << shown << ": " << a.body.substr(0, 400);
    } else if (a.json.is_object() && a.json.as_object().if_contains("result")) {
      const std::string result = json::serialize(a.json.at("result"));
      EXPECT_NE(result.find(c.word), std::string::npos) << shown << ": " << result.substr(0, 400);
    }
  }
  // range still writes its file, empty.
  EXPECT_EQ(e2e::readFile(svc.workDir() / "strikes-MSFT.txt"), "\n");
  EXPECT_FALSE(placed(svc)) << "a refused run placed an order";
  svc.stopService();
}

// A fetch the broker never finished is no symbol without options.
TEST(UtilityRefusalsOverHttp, AChainFetchThatFailedSaysSo) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(utilities());
  startWithQuotes(svc);
  ASSERT_TRUE(svc.broker().say("withhold 9 on"));  // contract details
  e2e::Answer chain;
  std::thread asking([&] { chain = svc.execute("chain MSFT"); });
  const bool asked =
      e2e::eventually([&] { return svc.runLogs().find("[MSFT['202") != std::string::npos; }, 20);
  svc.broker().say("drop");
  asking.join();
  ASSERT_TRUE(asked) << "the fetch never started";
  EXPECT_EQ(chain.status, 400) << chain.body;
  EXPECT_EQ(messageOf(chain), "Could not fetch the option chain for MSFT: Socket disconnected") << chain.body;
  svc.stopService();
}

using e2e::Watched;
using e2e::watchHealth;

// Each request once held the loop for a quarter of a second to seconds; the
// bound leaves a loaded machine room.
TEST(LoopStallsOverHttp, SmallRequestsWithBigNumbersGiveTheLoopBack) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(utilities());
  startWithQuotes(svc);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build runs every turn a few times slower.
  constexpr double kBoundMs = 200;
#else
  constexpr double kBoundMs = 100;
#endif
  const std::string wide(500'000, '7'), wider(1'000'000, '3');
  struct Case {
    std::string line;
    int status;
  };
  const Case cases[] = {
      // A hundred lines of some 2 ms each (a thousand answer 20 MB, whose
      // encoding is the HTTP layer's own stretch).
      {"expand meta all {1..100}", 200},
      {"expand positions {1..10000}", 200},
      {"math (* " + wide + " " + wide + ")", 400},
      {"math (/ " + wider + " 7)", 400},
      {"daydumper AAPL 100000", 200},
  };
  for (const Case& c : cases) {
    const Watched w = watchHealth(svc, c.line);
    const std::string shown = c.line.substr(0, 40);
    EXPECT_EQ(w.answer.status, c.status) << shown << ": " << w.answer.body.substr(0, 300);
    EXPECT_GT(w.healthAnswers, 0) << shown;
    EXPECT_LT(w.worstGapMs, kBoundMs) << shown;
    if (c.status == 400) {
      EXPECT_NE(messageOf(w.answer).find("1000 digits"), std::string::npos) << w.answer.body;
    }
  }
  svc.stopService();
}

// What the service's run logs hold now, in bytes.
uintmax_t runLogBytes(const ServiceHarness& svc) {
  uintmax_t bytes = 0;
  std::error_code ec;
  const std::filesystem::path dir = svc.dataDir() / "runlogs";
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir, ec))
    if (f.is_regular_file(ec)) bytes += f.file_size(ec);
  return bytes;
}

std::string words(const std::string& word, size_t n) {
  std::string out;
  out.reserve((word.size() + 1) * n);
  for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

// A stall, not a figure: these requests once held the loop for a second and
// a half, and now hold it some 20 ms; what they should reach is timed in
// bench/loop_gaps.sh beside an idle control, where a loaded machine's own
// pauses do not count against them.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build runs every turn a few times slower.
constexpr double kGapBoundMs = 600;
#else
constexpr double kGapBoundMs = 250;
#endif

// One small request and its bounds: the worst /health gap while it runs, the
// run log it writes, its answer's code and a word of its message.
struct Bounded {
  std::string line;
  int status;
  std::string word;         // in the 400's message ("" for a 200)
  uintmax_t mostLogBytes;   // what the request may add to the run logs
  size_t mostAnswerBytes = 16'384;
};

void expectBounded(ServiceHarness& svc, const Bounded& c) {
  // What the request before this one let go of is freed meanwhile.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uintmax_t before = runLogBytes(svc);
  const Watched w = watchHealth(svc, c.line);
  // The records of the request are written by the end of its loop turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uintmax_t logged = runLogBytes(svc) - before;
  const std::string shown = c.line.substr(0, 50);
  EXPECT_EQ(w.answer.status, c.status) << shown << ": " << w.answer.body.substr(0, 300);
  if (!c.word.empty()) {
    EXPECT_NE(messageOf(w.answer).find(c.word), std::string::npos) << shown << ": " << w.answer.body.substr(0, 400);
  }
  EXPECT_LT(w.answer.body.size(), c.mostAnswerBytes) << shown;
  EXPECT_GT(w.healthAnswers, 0) << shown;
  EXPECT_LT(w.worstGapMs, kGapBoundMs) << shown;
  EXPECT_LT(logged, c.mostLogBytes) << shown << ": the run logs grew by " << logged << " bytes";
}

// Requests of a few bytes that made unbounded work, log or answer, and long
// word lists split whole before they were counted: each is bounded, counted
// as it is read, and its log lines cut.
TEST(LoopStallsOverHttp, SmallRequestsOfManyLinesOrWordsAreBoundedAndLoggedShort) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(utilities());
  startWithQuotes(svc);
  constexpr uintmax_t kMB = 1 << 20;
  std::string terms = "(+";
  for (int i = 0; i < 300'000; ++i) terms += " 1";
  terms += ")";
  std::string fewTerms = "(+";
  for (int i = 0; i < 5'000; ++i) fewTerms += " 1";
  fewTerms += ")";
  // Distinct words of 40 characters, a few under the bound of words.
  std::string distinct;
  for (int i = 0; i < 19'999; ++i) distinct += (i ? " " : "") + std::to_string(100'000 + i) + std::string(34, 'W');
  // One word of 409 KB: a brace group of 60,000 symbols.
  std::string group = "{";
  for (int i = 0; i < 60'000; ++i) group += (i ? ",S" : "S") + std::to_string(i);
  group += "}";
  const std::string digits(900'000, '9');
  const std::string word(300'000, 'w'), digitWord(300'000, '9');
  const Bounded cases[] = {
      // Lines: nested expansions share one bound; an answer past 64 MB stops there.
      {"expand expand rid {{1..1000}..1}", 400, "limit of 10000 command lines", 4 * kMB},
      {"expand expand rid {{1..10000}..1}", 400, "limit of 10000 command lines", 4 * kMB},
      // Words: refused at the 20,001st, echoing a short start.
      {"taskcancel " + words("t", 500'000), 400, "limit of 20000 words", 64'000},
      {"quote " + words("A", 500'000), 400, "limit of 20000 words", 64'000},
      {"rid " + words("9", 520'000), 400, "limit of 20000 words", 64'000},
      {"math " + terms, 400, "limit of 20000 words", 64'000},
      // One quoted word of many terms: math's own bound.
      {"math \"" + terms + "\"", 400, "limit of 10000 terms", 64'000},
      {"math " + fewTerms, 200, "", 64'000},
      // Many distinct words: cancel folded them by a scan of the ones before
      // (1.5 s) and echoed them all (0.9 MB); qlist and qdelete read or
      // delete each group in the store at once (a third of a second). Both
      // log a line for every group named, and qlist answers every one.
      {"cancel " + distinct, 400, "No match for orders cancel!", 64'000},
      {"remove " + distinct, 400, "limit of 10000 symbols", 64'000},
      {"rm " + distinct, 400, "limit of 10000 symbols", 64'000},
      {"add " + distinct, 400, "limit of 10000 symbols", 64'000},
      {"info " + distinct, 400, "limit of 10000 symbols", 64'000},
      {"qlist " + distinct, 200, "", 8 * kMB, 2 * kMB},
      {"qdelete " + distinct, 400, "No quote group found for name: 100000W", 8 * kMB},
      // One long word, quoted by its first 256 bytes: the refusal quoted it whole.
      {"info " + group, 400, "more bytes)']): expansion of ", 64'000},
      {"add " + group, 400, "more bytes)']): expansion of ", 64'000},
      {"modify " + digits, 400, "(899744 more bytes)' is not a whole number", 64'000},
      {"modify 1 " + digits, 400, "(899744 more bytes)' is out of range", 64'000},
      {"modify 1 @ " + std::string(900'000, 'x'), 400, "(899744 more bytes)' is not a number", 64'000},
      // A log line may keep 64 KB of a word it names (a record's bound).
      {"qclean " + word, 400, "No quote group found for name: www", 512'000},
      {"qadd g AAPL " + word, 400, "Invalid option format right: W in WWW", 512'000},
      {"quote " + digitWord, 400, "Contract id is not a whole number: 999", 512'000},
      {"remove AAPLX " + word, 400, "No quote found to remove for: ['AAPLX', 'www", 512'000},
      {"taskcancel " + word, 400, "No running task found for: ['www", 512'000},
      {"cancel " + word, 400, "more bytes)'}] No match for orders cancel!", 512'000},
      {"expand " + word, 400, "[expand] www", 512'000},
      {"alias " + word, 400, "more bytes)' not found", 512'000},
      {"math AAPL " + word, 400, "Unexpected token CNAME 'www", 512'000},
      {"reporter " + word, 400, "more bytes)] Not found?", 512'000},
      {"clear opt " + word, 400, "Did you mean `clear expire www", 512'000},
      {"financial AAPL " + word, 400, "Unknown report type: www", 512'000},
      {"calendar " + word, 400, "Unknown mode: www", 512'000},
      {"sched-cancel " + word, 400, "more bytes)] Scheduled event not found?", 512'000},
      {word + " AAPL", 404, "Unknown command: www", 512'000},
      // A symbol list past its bound keeps its text; reporter counts too.
      {"reporter " + words("NOSUCHZZ", 10'001), 400, "more than the limit of 10000 symbols", 64'000},
      // The trader's text or a result, cut in the log lines.
      {"set K " + std::string(900'000, 'k'), 200, "", 512'000, 2'000'000},
      // Last: the 64 MB it gathered is let go of on a worker, which contends
      // with the loop for the allocator for a while after it answers.
      {"expand meta all {1..10000}", 400, "limit of 64 MB", 2 * kMB},
  };
  for (const Bounded& c : cases) expectBounded(svc, c);
  EXPECT_FALSE(placed(svc));
  svc.stopService();
}

// fast plans a quadrillion dollars at once: a few passes logged, no pass per
// contract.
TEST(LoopStallsOverHttp, AHugeFastAmountIsPlannedAtOnce) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "options.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  ASSERT_TRUE(e2e::eventually([&] { return svc.execute("add NVDA").status == 200; }, 20));
  expectBounded(svc, {"fast NVDA c 1000000000000000 0 0 0 0 preview", 200, "", 256'000});
  EXPECT_NE(svc.runLogs().find("passes over the strikes, the first 3 shown"), std::string::npos);
  EXPECT_NE(svc.runLogs().find("Buying plan for "), std::string::npos);
  EXPECT_FALSE(placed(svc));
  svc.stopService();
}

}  // namespace
