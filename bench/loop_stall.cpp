// The longest the event loop keeps other work waiting while a command runs:
// its longest single turn, or the longest wait of work that arrived
// meanwhile (many short turns queued back to back hold a request as long as
// one long turn). Every command's help examples, the catalogue fuzzer's seeds
// and a few small requests that once stalled the loop for seconds, each on a
// fresh session against the in-process fake gateway under the test clock (so
// waits pass virtually and only work on the loop is timed). Prints the
// longest stall and the line that made it, then every line above the target.
// Target: no stall above 20 ms.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "catalogue-rig/rig.h"
#include "../tests/support/fake_http.h"
#include "velk/workers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr double kTargetMs = 20;
constexpr double kVirtualLimit = 600;  // a line still running then is cut
constexpr double kRealLimit = 8;

struct Timed {
  double stallMs = 0;
  std::string line;
};

std::string shown(const std::string& s) { return s.size() > 100 ? s.substr(0, 100) + "..." : s; }

// Short requests whose work grows with a number in them: many lines of an
// expansion (five thousand one-shot quotes, whose waits end together),
// operands of many digits, a long bar history.
std::vector<catrig::Line> heavyLines() {
  const std::string wide(500'000, '7'), wider(1'000'000, '3');
  std::string symbols;
  for (int i = 0; i < 5'000; ++i) symbols += i % 2 ? ",AAPL" : (i ? ",MSFT" : "MSFT");
  return {
      {"expand", "quote AAPL {" + symbols + "}"},
      {"expand", "meta all {1..1000}"},
      {"expand", "positions {1..10000}"},
      {"math", "(* " + wide + " " + wide + ")"},
      {"math", "(/ " + wider + " 7)"},
      {"daydumper", "AAPL 100000"},
  };
}

// Requests near the body limit that once held the loop for seconds: half a
// million symbol words (refused up front now), a group name of 900 KB, a
// trigger of 700 terms, a quote of 10,000 symbols (the bound).
std::vector<catrig::Line> boundInputs() {
  std::string words, quoted;
  for (int i = 0; i < 500'000; ++i) words += i ? " A" : "A";
  for (int i = 0; i < 5'000; ++i) quoted += i ? " AAPL MSFT" : "AAPL MSFT";
  std::string terms = "if AAPL bid > 1";
  for (int i = 0; i < 700; ++i) terms += " or AAPL bid > " + std::to_string(i + 2);
  terms += ": say hello";
  return {
      {"qsave", "g " + words},
      {"qadd", "g " + words},
      {"quote", words},
      {"details", words},
      {"qadd", std::string(900'000, 'n') + " AAPL"},
      {"ifthen", terms},
      {"quote", quoted},
  };
}

// The options-data service answering some 24 MB (186,862 strikes of one
// expiration, or distinct expirations), on a thread of its own for the
// benchmark's life.
struct LargeOptionData {
  std::string chain, expirations;
  boost::asio::io_context io;
  std::unique_ptr<fake::HttpServer> server;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner;
  LargeOptionData() {
    chain = R"({"options":{"option":[)";
    char buf[160];
    for (int i = 0; i < 186'862; ++i)
      for (int side = 0; side < 2; ++side) {
        std::snprintf(buf, sizeof buf, R"(%s{"strike":%.2f,"option_type":"%s","open_interest":%d%s})",
                      i || side ? "," : "", 1 + i * 0.01, side ? "put" : "call", (i * 37 + side * 11) % 997,
                      i == 0 && side == 0 ? R"(,"expiration_date":"2030-12-20")" : "");
        chain += buf;
      }
    chain += "]}}";
    expirations = R"({"expirations":{"expiration":[)";
    for (int i = 0; expirations.size() < (24u << 20); ++i) {
      std::snprintf(buf, sizeof buf, R"(%s{"date":"%04d-%02d-%02d","strikes":{"strike":[)", i ? "," : "",
                    2030 + i / 336, 1 + (i / 28) % 12, 1 + i % 28);
      expirations += buf;
      for (int k = 0; k < 12; ++k) expirations += std::to_string(400 + 5 * k + i % 7) + (k < 11 ? "," : "");
      expirations += "]}}";
    }
    expirations += "]}}";
    server = std::make_unique<fake::HttpServer>(io, [this](const fake::Seen& s) {
      // The rig moves its clock whenever the loop idles with no worker busy,
      // which would cut the line while this answer is put together: a worker
      // kept busy meanwhile holds the clock.
      // Only the lines below get the large answers; every other line's
      // request is refused at once, as the rig's own address refuses it.
      const bool oi = s.target.find("expiration=2030-12-20") != std::string::npos;
      const bool listed = s.target.starts_with("/v1/markets/options/expirations") &&
                          s.target.find("symbol=ZZBIG") != std::string::npos;
      if (!oi && !listed) return fake::Reply{503, "{}"};
      velk::detail::postToWorkers([] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
      return fake::Reply{200, listed ? expirations : chain};
    });
    runner = std::thread([this] { io.run(); });
    ::setenv("KORVANE_TRADIER_URL", server->url().c_str(), 1);
  }
  ~LargeOptionData() {
    work.reset();
    io.stop();
    runner.join();
  }
};

// The option-data commands over those answers that need no live quote (a
// line runs on a fresh session: dex, gex and dge answer at once without one;
// the over-HTTP loop-stall tests time them).
std::vector<catrig::Line> largeAnswerLines() { return {{"maxpain", "AAPL 301220"}, {"chain", "ZZBIG refresh"}}; }

// Requests within every bound that build long tables: decades of hourly
// bars, ten thousand schedules, trigger files of twenty thousand entries
// (written to the scratch directory first).
std::vector<catrig::Line> tableInputs() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "korvane-loop-stall";
  std::filesystem::create_directories(dir);
  std::string flow, yaml = "predicates:\n";
  for (int i = 0; i < 20'000; ++i) {
    const std::string name = "p" + std::to_string(i), text = "if AAPL bid > " + std::to_string(i + 1000) + ": say x";
    flow += name + " = \"" + text + "\"\n";
    yaml += " " + name + ": {if: \"" + text + "\"}\n";
  }
  flow += "start: p0\n";
  yaml += "start: [p0]\n";
  std::ofstream(dir / "many.ifthen") << flow;
  std::ofstream(dir / "many.yaml") << yaml;
  return {
      {"kline", "AAPL 2000-01-01 2026-12-28 1h"},
      {"expand", "sched-add s{1..10000} 2099-01-01T10:00:00 rid"},
      {"ifgroup", ":load " + (dir / "many.ifthen").string()},
      {"ifgroup", ":load " + (dir / "many.yaml").string()},
  };
}

// Small requests that made unbounded work, log or answer, and word lists
// split whole before they were counted.
std::vector<catrig::Line> smallRequestInputs() {
  std::string words, nines, symbols, plus = "(+", fewPlus = "(+";
  for (int i = 0; i < 500'000; ++i) words += i ? " t" : "t";
  for (int i = 0; i < 520'000; ++i) nines += i ? " 9" : "9";
  for (int i = 0; i < 10'001; ++i) symbols += i ? " NOSUCHZZ" : "NOSUCHZZ";
  for (int i = 0; i < 300'000; ++i) plus += " 1";
  for (int i = 0; i < 9'000; ++i) fewPlus += " 1";
  return {
      {"fast", "NVDA c 1000000000000000 0 0 0 0 preview"},
      {"fast", "NVDA c 1000000000 0 0 0 0 preview"},
      {"expand", "meta all {1..10000}"},
      {"expand", "expand rid {{1..1000}..1}"},
      {"expand", "expand rid {{1..10000}..1}"},
      {"taskcancel", words},
      {"balance", words},
      {"alert", words},
      {"expand", words},
      {"rid", nines},
      {"reporter", symbols},
      {"math", plus + ")"},
      {"math", "\"" + plus + ")\""},
      {"math", "\"" + fewPlus + ")\""},
      {"set", "K " + std::string(900'000, 'k')},
      {"colorset", std::string(1'000'000, 'c')},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = argc > 1 && std::string(argv[1]) == "-v";  // every line as it ends
  catrig::Rig rig;
  std::cout.setstate(std::ios::failbit);  // the dispatcher's command listings
  std::vector<catrig::Line> lines = catrig::helpExamples();
  const size_t examples = lines.size();
  for (auto& l : catrig::seedLines(std::string(KORVANE_SOURCE_DIR) + "/fuzz/corpus/cmds_catalogue"))
    lines.push_back(std::move(l));
  const size_t seeds = lines.size() - examples;
  for (auto& l : heavyLines()) lines.push_back(std::move(l));
  for (auto& l : boundInputs()) lines.push_back(std::move(l));
  const LargeOptionData optionData;  // after the rig, whose addresses it replaces
  for (auto& l : largeAnswerLines()) lines.push_back(std::move(l));
  for (auto& l : tableInputs()) lines.push_back(std::move(l));
  for (auto& l : smallRequestInputs()) lines.push_back(std::move(l));

  std::vector<Timed> timed;
  timed.reserve(lines.size());
  for (const auto& line : lines) {
    const catrig::Outcome o = rig.run(line, kVirtualLimit, kRealLimit);
    timed.push_back({std::max(o.longestTurn, o.longestWait) * 1000, line.text()});
    if (!o.ended) std::printf("did not end: %s\n", shown(line.text()).c_str());
    if (verbose)
      std::printf("%8.2f ms turn %8.2f ms wait %10.1f s virtual  %s\n", o.longestTurn * 1000,
                  o.longestWait * 1000, o.virtualSeconds, shown(line.text()).c_str());
    std::fflush(stdout);
  }
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.stallMs > b.stallMs; });

  std::printf("loop_stall: %zu lines (%zu help examples, %zu seeds, %zu heavy requests)\n", lines.size(), examples,
              seeds, lines.size() - examples - seeds);
  if (timed.empty()) return 1;
  std::printf("longest stall: %.2f ms by: %s\n", timed.front().stallMs, shown(timed.front().line).c_str());
  size_t above = 0;
  for (const auto& t : timed) {
    if (t.stallMs <= kTargetMs) break;
    std::printf("  above %.0f ms: %8.2f ms  %s\n", kTargetMs, t.stallMs, shown(t.line).c_str());
    ++above;
  }
  std::printf("lines above %.0f ms: %zu (target: none)\n", kTargetMs, above);
  std::printf("median line's longest stall: %.2f ms\n", timed[timed.size() / 2].stallMs);
  return 0;
}
