// A generated 5,000-row statement answer of the data center read into rows,
// then turned into the three statement results (income for Q3, balance sheet
// and cash flow); bench/earnings_statement.sh does the same steps in python3
// with json and dicts. `bench_earnings_statement --write <file>` writes the
// answer and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/services/eastmoney.h"
#include "cmds/quotes/earnings.h"

namespace {

// 5,000 rows: 20 single quarters of 250 items each, the table's names among them.
std::string answer() {
  std::string rows;
  int n = 0;
  for (int y = 2019; y <= 2023; ++y) {
    for (int q = 1; q <= 4; ++q) {
      static const char* ends[] = {"03-31", "06-30", "09-30", "12-31"};
      for (int i = 0; i < 250; ++i) {
        const auto& item = cmds::ITEM_NAME_MAP[static_cast<size_t>(i) % cmds::ITEM_NAME_MAP.size()];
        std::string name = i < 44 ? std::string(item.first) : "其他项目" + std::to_string(i);
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "%s{\"SECUCODE\":\"MSFT.O\",\"SECURITY_CODE\":\"MSFT\",\"REPORT\":\"%d/Q%d\","
                      "\"REPORT_DATE\":\"%d-%s 00:00:00\",\"ITEM_NAME\":\"%s\",\"AMOUNT\":%s}",
                      n++ ? "," : "", y, q, y, ends[q - 1], name.c_str(),
                      i % 37 == 0 ? "null" : std::to_string(1000000.0 * (i + 1) + y * 4 + q).c_str());
        rows += buf;
      }
    }
  }
  return R"({"version":"b","result":{"pages":1,"data":[)" + rows + R"(],"count":5000},"success":true,"code":0})";
}

const std::string& doc() {
  static const std::string d = answer();
  return d;
}

void BM_EarningsStatements(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<app::eastmoney::StatementRow> rows = app::eastmoney::readStatementRows(doc());
    std::vector<app::eastmoney::StatementRow> kept;
    for (auto& r : rows)
      if (app::eastmoney::inReportKind(r, "单季报")) kept.push_back(std::move(r));
    benchmark::DoNotOptimize(cmds::statementFromRows(kept, cmds::StatementKind::Income, "Q3"));
    benchmark::DoNotOptimize(cmds::statementFromRows(kept, cmds::StatementKind::Balance, "Q3"));
    benchmark::DoNotOptimize(cmds::statementFromRows(kept, cmds::StatementKind::CashFlow, "Q3"));
  }
}
BENCHMARK(BM_EarningsStatements)->Unit(benchmark::kMillisecond);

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
