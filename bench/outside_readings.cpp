// What reading a 64 MB outside answer into values holds at its height, in
// times the answer's text (the text included), for each reader the service
// has, beside the whole document read into values: the figures the memory
// bound counts a reading at (velk/workers.h ReadingCost, the constants in
// src/app/services/yahoo.cpp). Each reading runs in a child process of its
// own, its peak from the kernel's high-water mark reset before it reads.
// `bench_outside_readings [MB]`; bench/outside_readings.md keeps the figures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "answers/yahoo_answers.h"
#include "app/services/eastmoney_read.h"
#include "app/services/yahoo_read.h"
#include "cmds/quotes/financial.h"
#include "velk/ourjson.h"

namespace {

double statusMb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The answers, as the HTTP tests' fake Yahoo writes them.
using answers::newsStream;
using answers::pairsSummary;

std::vector<std::string> allTypes() {
  std::vector<std::string> types;
  for (const char* word : {"annual", "quarterly"})
    for (auto which : {app::yahoo::Statement::Income, app::yahoo::Statement::Balance, app::yahoo::Statement::CashFlow})
      for (const auto& m : app::yahoo::statementMeasures(which)) types.push_back(word + m);
  return types;
}

std::string timeseries(size_t bytes) {
  const std::vector<std::string> types = allTypes();
  const size_t perType = bytes / 78 / types.size() + 1;
  std::string out = R"({"timeseries":{"result":[)";
  out.reserve(bytes + (2u << 20));
  char buf[200];
  for (size_t t = 0; t < types.size(); ++t) {
    out += std::string(t ? "," : "") + R"({"meta":{"symbol":["AAPL"],"type":[")" + types[t] +
           R"("]},"timestamp":[1],")" + types[t] + "\":[";
    for (size_t i = 0; i < perType; ++i) {
      std::snprintf(buf, sizeof buf,
                    R"(%s{"asOfDate":"%04zu-%02zu-%02zu","periodType":"12M","reportedValue":{"raw":%zu.0}})",
                    i ? "," : "", 1900 + i / 336, 1 + (i / 28) % 12, 1 + i % 28, i * 1000 + t);
      out += buf;
    }
    out += "]}";
  }
  return out + "],\"error\":null}}";
}

std::string chain(size_t bytes) {
  std::string out = R"({"options":{"option":[)";
  out.reserve(bytes + (2u << 20));
  char buf[160];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf, R"(%s{"strike":%.2f,"option_type":"%s","open_interest":%d})", i ? "," : "",
                  1 + (i / 2) * 0.01, i % 2 ? "put" : "call", (i * 37) % 997);
    out += buf;
  }
  return out + "]}}";
}

std::string statementRows(size_t bytes) {
  std::string out = R"({"result":{"pages":1,"data":[)";
  out.reserve(bytes + (2u << 20));
  char buf[200];
  for (int i = 0; out.size() < bytes; ++i) {
    std::snprintf(buf, sizeof buf,
                  R"(%s{"REPORT":"%d/FY","REPORT_DATE":"%d-12-31 00:00:00","ITEM_NAME":"营业收入%d","AMOUNT":%d.5})",
                  i ? "," : "", 1990 + i % 30, 1990 + i % 30, i % 97, i);
    out += buf;
  }
  return out + "]},\"success\":true}";
}

struct Reading {
  const char* name;
  std::function<std::string(size_t)> text;
  // Reads the text it is handed (and may let go of), keeping what it read
  // until it returns.
  std::function<void(std::string)> read;
};

// In a child: the reading's height and what its result holds once the text
// is gone, in times the text.
void measure(const Reading& r, size_t bytes) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const double base = statusMb("VmRSS");
    std::string text = r.text(bytes);
    const double textMb = static_cast<double>(text.size()) / (1 << 20);
    resetPeak();
    r.read(std::move(text));
    const double peak = statusMb("VmHWM") - base;
    std::printf("%-34s %6.1f MB text  peak %7.1f MB  %5.2f x its text\n", r.name, textMb, peak, peak / textMb);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 63;
  const size_t bytes = mb << 20;
  std::vector<std::string> income;
  for (const auto& m : app::yahoo::statementMeasures(app::yahoo::Statement::Income)) income.push_back("annual" + m);
  auto flattenItem = [](velk::Value item) { return cmds::YFinanceData::_flatten_news_item(item); };
  const Reading readings[] = {
      {"info, read as it is kept", pairsSummary,
       [](std::string t) { auto v = app::yahoo::readInfo(std::move(t)); }},
      {"info, whole document then copied", pairsSummary,
       [](std::string t) { auto v = app::yahoo::flattenInfo(app::yahoo::readQuoteSummary(t)); }},
      {"news, read as it is kept", newsStream,
       [&](std::string t) { auto v = app::yahoo::readNews(std::move(t), flattenItem); }},
      {"news, whole document then copied", newsStream,
       [](std::string t) { auto v = cmds::YFinanceData::_flatten_news(app::yahoo::readNews(std::string_view(t))); }},
      {"statement, read as it is kept", timeseries,
       [&](std::string t) { auto v = app::yahoo::takeTimeseries(std::move(t), income); }},
      {"East Money statement rows, as read", statementRows,
       [](std::string t) { auto v = app::eastmoney::readStatementRows(t); }},
      {"option chain, whole document", chain, [](std::string t) { auto v = velk::ourjson::loads(t); }},
      {"option chain, parsed in blocks", chain,
       [](std::string t) {
         boost::system::error_code ec;
         auto doc = boost::json::parse(t, ec, boost::json::make_shared_resource<boost::json::monotonic_resource>());
         std::string().swap(t);
       }},
      {"option chain, parsed node by node", chain,
       [](std::string t) {
         boost::system::error_code ec;
         auto doc = boost::json::parse(t, ec);
       }},
  };
  for (const Reading& r : readings) measure(r, bytes);
  return 0;
}
