// A generated 5 MB company-facts document (the six income lines among a few
// hundred other concepts, 20 years of quarters) read into the quarterly facts
// table, then its metrics and comparisons; bench/sec_facts.sh compares it with
// python3's json.load of the same file. `bench_sec_facts --write <file>`
// writes the document and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/services/edgar_facts.h"
#include "cmds/quotes/sec.h"

namespace {

std::string quarterEntry(int y, int q, double val, const char* form, bool year) {
  static const int ends[] = {31, 30, 30, 31};
  char buf[256];
  if (year)
    std::snprintf(buf, sizeof buf,
                  "{\"start\":\"%04d-01-01\",\"end\":\"%04d-12-31\",\"val\":%.0f,\"accn\":\"0000001234-%02d-000009\","
                  "\"fy\":%d,\"fp\":\"FY\",\"form\":\"%s\",\"filed\":\"%04d-02-10\",\"frame\":\"CY%d\"}",
                  y, y, val, (y + 1) % 100, y, form, y + 1, y);
  else
    std::snprintf(buf, sizeof buf,
                  "{\"start\":\"%04d-%02d-01\",\"end\":\"%04d-%02d-%02d\",\"val\":%.0f,\"accn\":\"0000001234-%02d-00001%d\","
                  "\"fy\":%d,\"fp\":\"Q%d\",\"form\":\"%s\",\"filed\":\"%04d-%02d-28\",\"frame\":\"CY%dQ%d\"}",
                  y, (q - 1) * 3 + 1, y, q * 3, ends[q - 1], val, y % 100, q, y, q, form, y, q * 3 < 12 ? q * 3 + 1 : 12,
                  y, q);
  return buf;
}

std::string conceptJson(const std::string& name, double base) {
  std::string s = "\"" + name + "\":{\"label\":\"" + name + "\",\"description\":\"Generated concept " + name +
                  " for the benchmark.\",\"units\":{\"USD\":[";
  bool first = true;
  for (int y = 2005; y <= 2024; ++y) {
    double total = 0;
    for (int q = 1; q <= 3; ++q) {
      const double v = base * (1 + 0.01 * (y - 2005)) + q * 1e6;
      total += v;
      s += (first ? "" : ",") + quarterEntry(y, q, v, "10-Q", false);
      first = false;
    }
    s += "," + quarterEntry(y, 0, total * 4 / 3, "10-K", true);
  }
  return s + "]}}";
}

std::string document() {
  std::string s = "{\"cik\":1234,\"entityName\":\"BENCH CORP\",\"facts\":{\"dei\":{},\"us-gaap\":{";
  const char* lines[] = {"Revenues", "CostOfRevenue", "GrossProfit", "OperatingIncomeLoss", "NetIncomeLoss"};
  bool first = true;
  for (const char* l : lines) {
    s += (first ? "" : ",") + conceptJson(l, 5e9);
    first = false;
  }
  for (int i = 0; s.size() < 5'000'000; ++i) s += "," + conceptJson("GeneratedConcept" + std::to_string(i), 1e8 + i);
  return s + "}}}";
}

const std::string& doc() {
  static const std::string d = document();
  return d;
}

void BM_SecFacts(benchmark::State& state) {
  const std::string& text = doc();
  for (auto _ : state) {
    app::edgar::Facts facts = app::edgar::readCompanyFacts(text);
    std::vector<std::string> cols(facts.income->columnNames().begin() + 6, facts.income->columnNames().end());
    velk::Map metrics = cmds::IOpSec::_extract_metrics(&*facts.income, cols);
    cmds::IOpSec::_calculate_comparisons(metrics, cols);
    benchmark::DoNotOptimize(metrics);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SecFacts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::ofstream(argv[2], std::ios::binary) << doc();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
