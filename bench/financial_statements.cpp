// One generated fundamentals time-series answer holding the six statements
// (income, balance sheet and cash flow, yearly and quarterly) read into six
// tables and each turned into the date-keyed mapping of the statements
// report; bench/financial_statements.sh has python3-pandas do the same from
// the same JSON text. `bench_financial_statements --write <file>` writes the
// answer and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/services/yahoo.h"
#include "cmds/quotes/financial.h"

namespace {

using app::yahoo::Statement;

std::vector<std::vector<std::string>> typeLists() {
  std::vector<std::vector<std::string>> out;
  for (const char* word : {"annual", "quarterly"})
    for (Statement s : {Statement::Income, Statement::Balance, Statement::CashFlow}) {
      std::vector<std::string> types;
      for (const auto& m : app::yahoo::statementMeasures(s)) types.push_back(word + m);
      out.push_back(std::move(types));
    }
  return out;
}

// Five yearly and twelve quarterly report days per measure.
std::string answer() {
  std::string series;
  int n = 0, group = 0;
  for (const auto& types : typeLists()) {
    const bool quarterly = types.front().starts_with("quarterly");
    for (const auto& type : types) {
      std::string points;
      const int count = quarterly ? 12 : 5;
      for (int i = 0; i < count; ++i) {
        const int year = quarterly ? 2024 - i / 4 : 2024 - i;
        const char* day = quarterly ? (const char*[]){"12-31", "09-30", "06-30", "03-31"}[i % 4] : "09-30";
        char buf[200];
        if ((n + i) % 23 == 0)
          std::snprintf(buf, sizeof buf, "%snull", i ? "," : "");
        else
          std::snprintf(buf, sizeof buf,
                        "%s{\"dataId\":%d,\"asOfDate\":\"%d-%s\",\"periodType\":\"%s\",\"currencyCode\":\"USD\","
                        "\"reportedValue\":{\"raw\":%.1f,\"fmt\":\"x\"}}",
                        i ? "," : "", 20000 + n, year, day, quarterly ? "3M" : "12M", 1e6 * (n + 1) + i);
        points += buf;
      }
      // "group" (which of the six statements) is for the python side only.
      series += std::string(n++ ? "," : "") + "{\"meta\":{\"symbol\":[\"AAPL\"],\"type\":[\"" + type +
                "\"],\"group\":" + std::to_string(group) + "},\"timestamp\":[1],\"" + type + "\":[" + points + "]}";
    }
    ++group;
  }
  return "{\"timeseries\":{\"result\":[" + series + "],\"error\":null}}";
}

const std::string& doc() {
  static const std::string d = answer();
  return d;
}

void BM_FinancialStatements(benchmark::State& state) {
  const auto lists = typeLists();
  for (auto _ : state) {
    std::vector<app::yahoo::Table> tables = app::yahoo::readTimeseriesTables(doc(), lists);
    for (const auto& t : tables) benchmark::DoNotOptimize(cmds::YFinanceData::_dataframe_to_dict(t));
  }
}
BENCHMARK(BM_FinancialStatements)->Unit(benchmark::kMicrosecond);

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
