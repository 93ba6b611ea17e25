// Delta and gamma exposure: the worked examples, quote keys, estimates in
// money mode, the missing-greeks list, and runs against a fake options-data
// service.
#include "cmds/indicators/exposure.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/quotes/iticker.h"
#include "app/services/tradier.h"
#include "support/fake_http.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pytext.h"

namespace {

using cmds::Greek;
using korvane::testing::CommandSession;
using velk::Value;

app::OpenInterest oi(std::vector<std::tuple<double, const char*, int64_t>> rows) {
  app::OpenInterest out;
  for (auto& [k, t, n] : rows) out[{k, t}] = n;
  return out;
}

cmds::GreekLookup table(std::map<std::string, double> greeks) {
  return [greeks](std::string_view key) -> std::optional<double> {
    auto it = greeks.find(std::string(key));
    if (it == greeks.end()) return std::nullopt;
    return it->second;
  };
}

const app::OpenInterest kExampleOI = oi({{95, "call", 10}, {105, "call", 20}, {95, "put", 30}, {105, "put", 5}});

TEST(Exposure, WorkedExamples) {
  const auto dex = cmds::exposure(Greek::Delta, kExampleOI, "SPY", "260417", 100, false,
                                  table({{"SPY260417C00095000", 0.7},
                                         {"SPY260417C00105000", 0.3},
                                         {"SPY260417P00095000", -0.3},
                                         {"SPY260417P00105000", -0.7}}));
  EXPECT_TRUE(dex.missing.empty());
  EXPECT_NEAR(dex.total, 5000, 1e-6);
  EXPECT_NEAR(dex.byCall, 130000, 1e-6);
  EXPECT_NEAR(dex.byPut, -125000, 1e-6);
  EXPECT_EQ(dex.callOI, 30);
  EXPECT_EQ(dex.putOI, 35);
  ASSERT_EQ(dex.rows.size(), 2u);
  EXPECT_EQ(dex.rows[0].strike, 105);
  EXPECT_EQ(dex.rows[0].exposure, 25000);
  EXPECT_EQ(dex.rows[1].exposure, -20000);

  const auto gex = cmds::exposure(Greek::Gamma, kExampleOI, "SPY", "260417", 100, false,
                                  table({{"SPY260417C00095000", 0.02},
                                         {"SPY260417C00105000", 0.025},
                                         {"SPY260417P00095000", 0.03},
                                         {"SPY260417P00105000", 0.01}}));
  EXPECT_NEAR(gex.total, -2500, 1e-6);
  EXPECT_NEAR(gex.byCall, 7000, 1e-6);
  EXPECT_NEAR(gex.byPut, 9500, 1e-6);
  ASSERT_EQ(gex.rows.size(), 2u);
  EXPECT_EQ(gex.rows[0].strike, 95);
  EXPECT_EQ(gex.rows[0].exposure, -7000);
  EXPECT_EQ(gex.rows[1].exposure, 4500);
}

TEST(Exposure, QuoteKeys) {
  const std::tuple<double, char, const char*> cases[] = {
      {500, 'C', "SPY260417C00500000"}, {500, 'P', "SPY260417P00500000"}, {187.5, 'C', "SPY260417C00187500"},
      {32.3, 'C', "SPY260417C00032300"}, {0.5, 'P', "SPY260417P00000500"}, {12345.678, 'C', "SPY260417C12345678"}};
  for (const auto& [k, right, want] : cases) EXPECT_EQ(cmds::optionQuoteKey("SPY", "260417", right, k), want) << k;
}

TEST(Exposure, MissingGreeksListedOrEstimated) {
  const auto open = oi({{250, "call", 1}, {300, "call", 1}, {350, "call", 1}, {250, "put", 1}, {300, "put", 1},
                        {350, "put", 1}, {500, "call", 1}, {500, "put", 1}});
  // Only the 500 call is known.
  const auto known = table({{"SPY260417C00500000", 0.9}});
  const auto listed = cmds::exposure(Greek::Delta, open, "SPY", "260417", 10, false, known);
  EXPECT_EQ(cmds::missingGreeksText(listed.missing),
            "[(250.0, 'call'), (300.0, 'call'), (350.0, 'call'), (500.0, 'put')]");

  const auto est = cmds::exposure(Greek::Delta, open, "SPY", "260417", 10, true, known);
  EXPECT_TRUE(est.missing.empty());
  std::map<double, std::pair<double, double>> got;
  for (const auto& r : est.rows) got[r.strike] = {r.callGreek, r.putGreek};
  EXPECT_EQ(got[250], std::make_pair(0.3, -0.5));
  EXPECT_EQ(got[300], std::make_pair(0.5, -0.5));
  EXPECT_EQ(got[350], std::make_pair(0.5, -0.3));
  EXPECT_EQ(got[500], std::make_pair(0.9, -0.3)) << "a known greek is kept";

  const auto gamma = cmds::exposure(Greek::Gamma, open, "SPY", "260417", 10, true, known);
  for (const auto& r : gamma.rows) {
    EXPECT_EQ(r.putGreek, 0.01) << r.strike;
    EXPECT_EQ(r.callGreek, r.strike == 500 ? 0.9 : 0.01) << r.strike;
  }
}

TEST(Exposure, RowsOnlyWithInterestLargestFirstTiesByStrike) {
  std::vector<std::tuple<double, const char*, int64_t>> rows;
  std::map<std::string, double> greeks;
  for (int k = 1; k <= 30; ++k) {
    rows.emplace_back(k, "call", k % 3 == 0 ? 2 : 1);
    rows.emplace_back(k, "put", 0);
    greeks[cmds::optionQuoteKey("X", "260417", 'C', k)] = 0.5;
    greeks[cmds::optionQuoteKey("X", "260417", 'P', k)] = -0.5;
  }
  rows.emplace_back(31, "put", 0);
  greeks[cmds::optionQuoteKey("X", "260417", 'C', 31)] = 0.5;
  greeks[cmds::optionQuoteKey("X", "260417", 'P', 31)] = -0.5;
  const auto t = cmds::exposure(Greek::Delta, oi(rows), "X", "260417", 1, false, table(greeks));
  EXPECT_EQ(t.strikes, 31u);
  ASSERT_EQ(t.rows.size(), 30u) << "no record for a strike without interest";
  EXPECT_EQ(t.rows[0].strike, 3);
  EXPECT_EQ(t.rows[1].strike, 6);
  EXPECT_EQ(t.rows[10].strike, 1) << "then the equal ones in strike order";
  EXPECT_EQ(t.rows[11].strike, 2);
}

struct FakeTradier {
  std::vector<std::string> asked;
  std::string answer;
  fake::HttpServer server{velk::ioContext(), [this](const fake::Seen& s) {
                            asked.push_back(s.target);
                            return fake::Reply{200, answer};
                          }};
  FakeTradier() {
    ::setenv("TRADIER_KEY", "test-key", 1);
    ::setenv("KORVANE_TRADIER_URL", server.url().c_str(), 1);
    app::_OPTION_CHAIN_OI_CACHE.clear();
  }
  ~FakeTradier() {
    ::unsetenv("TRADIER_KEY");
    ::unsetenv("KORVANE_TRADIER_URL");
  }
};

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

TEST(Exposure, CommandsOverTheService) {
  CommandSession s(quotesScenario());
  FakeTradier tradier;
  tradier.answer = R"({"options": {"option": [
      {"strike": 95, "option_type": "call", "open_interest": 10},
      {"strike": 105, "option_type": "call", "open_interest": 20},
      {"strike": 95, "option_type": "put", "open_interest": 30},
      {"strike": 105, "option_type": "put", "open_interest": 5}]}})";
  // No live underlying: an error, nothing asked of the service.
  for (const char* cmd : {"dex", "gex"}) {
    velk::RunResult r = s.run(std::string(cmd) + " nvda 261218");
    ASSERT_TRUE(r.ran()) << r.message;
    EXPECT_EQ(velk::toJson(r.value), R"({"error":"No live price for NVDA. Add with 'add NVDA' first."})");
  }
  EXPECT_TRUE(tradier.asked.empty());

  ASSERT_TRUE(s.run("add NVDA").ran());
  const tws::Ticker* nvda = nullptr;
  ASSERT_TRUE(korvane::testing::pumpUntil([&] {
    for (auto& [k, q] : s.session().quoteState)
      if (q->ticker->contract && q->ticker->contract->localSymbol == "NVDA" && q->ticker->last) nvda = q->ticker.get();
    return nvda != nullptr;
  }));
  velk::RunResult r = s.run("dex NVDA 261218");
  EXPECT_EQ(velk::toJson(r.value),
            R"({"error":"Missing IBKR Greeks data for 2 contracts. Use 'money' parameter for estimation. )"
            R"(Full list: [(95.0, 'call'), (105.0, 'call')]"})");
  ASSERT_EQ(tradier.asked.size(), 1u);
  EXPECT_NE(tradier.asked[0].find("expiration=2026-12-18"), std::string::npos) << tradier.asked[0];

  velk::log::Capture cap;
  r = s.run("dex NVDA 261218 Moneyness");
  ASSERT_TRUE(r.ran()) << r.message;
  const velk::Map& m = r.value.asMap();
  const double spot = *nvda->last;
  // Below the 300 pivot: calls 0.3, puts -0.5.
  const double want = 0.3 * 10 * 100 * spot - 0.5 * 30 * 100 * spot + 0.3 * 20 * 100 * spot - 0.5 * 5 * 100 * spot;
  EXPECT_DOUBLE_EQ(m.at(Value("dex")).asFloat(), velk::pyRound(want, 0));
  EXPECT_EQ(m.at(Value("num_strikes")).asInt(), 2);
  EXPECT_EQ(m.at(Value("dex_per_strike")).asList().size(), 2u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[dex] Spot price: $" + velk::floatRepr(spot)), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[dex] Strikes: 2, Call OI: 30, Put OI: 35"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[dex] Total DEX: "), 1u);

  r = s.run("gex NVDA 261218 money");
  const velk::Map& g = r.value.asMap();
  std::vector<std::string> keys;
  for (const auto& [k, v] : g) keys.push_back(k.asText());
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "expiration", "tradier_expiration", "gex", "gex_by_call",
                                            "gex_by_put", "total_call_oi", "total_put_oi", "num_strikes",
                                            "gex_per_strike"}));
  EXPECT_EQ(velk::toJson(g.at(Value("gex_per_strike")).asList()[0].asMap().at(Value("call_gamma"))), "0.01");
}

}  // namespace
