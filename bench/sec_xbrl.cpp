// A generated 5 MB XBRL instance (the income statement's lines with segment
// breakdowns among a few thousand other facts) with its presentation and label
// linkbases, read into the statement table, then its metrics and segments;
// bench/sec_xbrl.sh compares it with python3's xml.etree.ElementTree.parse
// of the same three files. `bench_sec_xbrl --write <dir>` writes them and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/services/edgar_xbrl.h"
#include "cmds/quotes/sec.h"

namespace {

struct Docs {
  std::string instance, presentation, labels;
};

const char* kLines[] = {"Revenues", "CostOfRevenue", "GrossProfit", "OperatingIncomeLoss", "NetIncomeLoss"};

Docs generate() {
  Docs d;
  std::string contexts, facts;
  auto context = [&](const std::string& id, const std::string& start, const std::string& end,
                     const std::string& member) {
    contexts += "<xbrli:context id=\"" + id + "\"><xbrli:entity><xbrli:identifier scheme=\"http://www.sec.gov/CIK\">"
                "0000001234</xbrli:identifier>";
    if (!member.empty())
      contexts += "<xbrli:segment><xbrldi:explicitMember dimension=\"us-gaap:StatementBusinessSegmentsAxis\">bench:" +
                  member + "</xbrldi:explicitMember></xbrli:segment>";
    contexts += "</xbrli:entity><xbrli:period><xbrli:startDate>" + start + "</xbrli:startDate><xbrli:endDate>" + end +
                "</xbrli:endDate></xbrli:period></xbrli:context>";
  };
  const std::vector<std::pair<std::string, std::string>> periods = {
      {"2025-04-01", "2025-06-30"}, {"2025-01-01", "2025-06-30"}, {"2024-04-01", "2024-06-30"},
      {"2024-01-01", "2024-06-30"}};
  const int kMembers = 40;
  for (size_t p = 0; p < periods.size(); ++p) {
    context("p" + std::to_string(p), periods[p].first, periods[p].second, "");
    for (int m = 0; m < kMembers; ++m)
      context("p" + std::to_string(p) + "m" + std::to_string(m), periods[p].first, periods[p].second,
              "Segment" + std::to_string(m) + "Member");
  }
  auto fact = [&](const std::string& name, const std::string& ctx, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    facts += "<" + name + " contextRef=\"" + ctx + "\" unitRef=\"usd\" decimals=\"-6\" id=\"f" +
             std::to_string(facts.size()) + "\">" + buf + "</" + name + ">\n";
  };
  for (const char* line : kLines)
    for (size_t p = 0; p < periods.size(); ++p) {
      fact(std::string("us-gaap:") + line, "p" + std::to_string(p), 1e10 + p * 1e8);
      for (int m = 0; m < kMembers; ++m)
        fact(std::string("us-gaap:") + line, "p" + std::to_string(p) + "m" + std::to_string(m), 1e8 + m * 1e6);
    }
  // Other concepts (balance sheet, notes) fill the document to 5 MB.
  for (int i = 0; contexts.size() + facts.size() < 5'000'000; ++i)
    fact("us-gaap:GeneratedConcept" + std::to_string(i % 3000),
         "p" + std::to_string(i % 4) + "m" + std::to_string(i % kMembers), 1e6 + i);
  d.instance = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xbrli:xbrl xmlns:xbrli=\"http://www.xbrl.org/2003/instance\""
               " xmlns:xbrldi=\"http://xbrl.org/2006/xbrldi\" xmlns:us-gaap=\"http://fasb.org/us-gaap/2024\""
               " xmlns:dei=\"http://xbrl.sec.gov/dei/2024\" xmlns:bench=\"http://bench.example/2025\">\n" +
               contexts + "\n<dei:DocumentFiscalPeriodFocus contextRef=\"p0\">Q2</dei:DocumentFiscalPeriodFocus>\n" +
               facts + "</xbrli:xbrl>\n";

  std::string pre = "<?xml version=\"1.0\"?>\n<link:linkbase xmlns:link=\"http://www.xbrl.org/2003/linkbase\""
                    " xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n";
  std::string lab = pre;
  auto loc = [](const std::string& id) {
    return "<link:loc xlink:type=\"locator\" xlink:label=\"loc_" + id + "\" xlink:href=\"us-gaap.xsd#" + id + "\"/>\n";
  };
  for (int role = 0; role < 30; ++role) {
    pre += "<link:presentationLink xlink:type=\"extended\" xlink:role=\"http://bench.example/role/Note" +
           std::to_string(role) + "Details\">\n";
    for (int i = 0; i < 100; ++i) {
      const std::string id = "us-gaap_GeneratedConcept" + std::to_string(role * 100 + i);
      pre += loc(id) + "<link:presentationArc xlink:type=\"arc\" xlink:from=\"loc_us-gaap_GeneratedConcept" +
             std::to_string(role * 100) + "\" xlink:to=\"loc_" + id + "\" order=\"" + std::to_string(i) + "\"/>\n";
    }
    pre += "</link:presentationLink>\n";
  }
  pre += "<link:presentationLink xlink:type=\"extended\" xlink:role=\"http://bench.example/role/"
         "CONSOLIDATEDSTATEMENTSOFOPERATIONS\">\n" + loc("us-gaap_IncomeStatementAbstract");
  int order = 0;
  for (const char* line : kLines) {
    const std::string id = std::string("us-gaap_") + line;
    pre += loc(id) + "<link:presentationArc xlink:type=\"arc\" xlink:from=\"loc_us-gaap_IncomeStatementAbstract\""
           " xlink:to=\"loc_" + id + "\" order=\"" + std::to_string(++order) + "\"/>\n";
  }
  pre += "</link:presentationLink>\n</link:linkbase>\n";
  lab += "<link:labelLink xlink:type=\"extended\" xlink:role=\"http://www.xbrl.org/2003/role/link\">\n";
  auto label = [&](const std::string& id, const std::string& text) {
    lab += loc(id) + "<link:label xlink:type=\"resource\" xlink:label=\"lab_" + id +
           "\" xlink:role=\"http://www.xbrl.org/2003/role/label\" xml:lang=\"en-US\">" + text +
           "</link:label>\n<link:labelArc xlink:type=\"arc\" xlink:from=\"loc_" + id + "\" xlink:to=\"lab_" + id +
           "\"/>\n";
  };
  for (const char* line : kLines) label(std::string("us-gaap_") + line, line);
  for (int m = 0; m < kMembers; ++m) label("bench_Segment" + std::to_string(m) + "Member", "Segment " + std::to_string(m));
  for (int i = 0; i < 3000; ++i) label("us-gaap_GeneratedConcept" + std::to_string(i), "Generated " + std::to_string(i));
  lab += "</link:labelLink>\n</link:linkbase>\n";
  d.presentation = std::move(pre);
  d.labels = std::move(lab);
  return d;
}

const Docs& docs() {
  static const Docs d = generate();
  return d;
}

void BM_SecXbrl(benchmark::State& state) {
  const Docs& d = docs();
  for (auto _ : state) {
    app::edgar::Xbrl x = app::edgar::readXbrl(d.instance, d.presentation, d.labels);
    std::vector<std::string> cols(x.income.columnNames().begin() + 16, x.income.columnNames().end());
    velk::Map metrics = cmds::IOpSec::_extract_metrics(&x.income, cols);
    cmds::IOpSec::_calculate_comparisons(metrics, cols);
    velk::Map segments = cmds::IOpSec::_extract_segments(x.income, cols);
    benchmark::DoNotOptimize(segments);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(d.instance.size() + d.presentation.size() + d.labels.size()));
}
BENCHMARK(BM_SecXbrl)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    const std::string dir = argv[2];
    std::ofstream(dir + "/instance.xml", std::ios::binary) << docs().instance;
    std::ofstream(dir + "/pre.xml", std::ios::binary) << docs().presentation;
    std::ofstream(dir + "/lab.xml", std::ios::binary) << docs().labels;
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
