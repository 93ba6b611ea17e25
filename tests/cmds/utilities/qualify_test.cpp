// qualify: symbol words expanded and sorted, qualified through the session's
// contract cache, and a refused symbol stopping the run before the broker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session_fixture.h"
#include "tws/contract.h"
#include "tws/wire.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

constexpr int kContractData = tws::out::REQ_CONTRACT_DATA;

// The result's contracts as "SYMBOL/secType" with a contract id present.
std::vector<std::string> shown(const velk::Value& result) {
  std::vector<std::string> out;
  for (const velk::Value& c : result.asList()) {
    const tws::Contract* k = c.objectAs<tws::Contract>();
    if (!k) {
      out.push_back("<not a contract>");
      continue;
    }
    out.push_back(k->symbol + "/" + k->secType + (k->conId ? "" : "/unqualified"));
  }
  return out;
}

TEST(Qualify, ExpandedSortedAndQualified) {
  CommandSession s;
  struct Case {
    const char* line;
    std::vector<std::string> contracts;
    const char* names;  // the logged symbol list
  };
  const Case cases[] = {
      {"qualify MSFT AAPL MSFT", {"AAPL/STK", "MSFT/STK"}, "Qualifying for names: ['AAPL', 'MSFT']"},
      {"qualify msft MSFT", {"MSFT/STK", "MSFT/STK"}, "Qualifying for names: ['MSFT', 'msft']"},
      {"qualify {MSFT,AAPL}", {"AAPL/STK", "MSFT/STK"}, "Qualifying for names: ['AAPL', 'MSFT']"},
      {"qualify", {}, "Qualifying for names: []"},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(shown(r.value), c.contracts) << c.line;
    EXPECT_NE(cap.joined().find(std::string("INFO|") + c.names), std::string::npos) << c.line << "\n" << cap.joined();
    EXPECT_NE(cap.joined().find("INFO|Result: "), std::string::npos) << c.line;
  }
  // The contracts carry their fields, which the HTTP answer turns into objects.
  const velk::RunResult r = s.run("qualify AAPL");
  const velk::Object& o = r.value.asList().at(0).asObject();
  ASSERT_TRUE(o.fields);
  const velk::Value fields = o.fields(o.ptr);
  EXPECT_EQ(fields.asMap().at(velk::Value("symbol")).asText(), "AAPL");
  EXPECT_EQ(fields.asMap().at(velk::Value("conId")).asInt(), 265598);
  EXPECT_TRUE(s.gateway().report().placements.empty());
}

TEST(Qualify, ARefusedSymbolStopsTheRunBeforeTheBroker) {
  CommandSession s;
  const size_t from = s.live.mark();
  try {
    s.run("qualify AAPL /ZZQQ");
    ADD_FAILURE() << "ran";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unknown future mapping requested: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(s.live.frames(kContractData, from).empty());
}

}  // namespace
