// The option-exposure indicators and info end to end: the korvane program
// against the fake gateway program with an underlying, four options carrying
// model greeks and a local options-data service, through POST
// /api/v1/execute.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmds/indicators/dge.h"
#include "cmds/quotes/dia_options_service.h"
#include "velk/pytext.h"

namespace {

using korvane::testing::ServiceHarness;
using namespace korvane::testing::dia;

TEST(IndicatorsOverHttp, ExposuresMaxPainDgeAndInfo) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  DiaService env;
  ServiceHarness& svc = *env.svc;
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // No live underlying: dex and gex answer the error (not an all-zero
  // result) without asking the service; dge names the missing quote.
  for (const char* cmd : {"dex DIA 301220", "gex dia 301220"}) {
    auto a = svc.execute(cmd);
    EXPECT_EQ(a.status, 400) << cmd << ": " << a.body;
    EXPECT_NE(a.body.find("No live price for DIA. Add with 'add DIA' first."), std::string::npos) << a.body;
  }
  EXPECT_EQ(env.tradier.count(), 0u);
  auto unseen = svc.execute("dge DIA 301220");
  EXPECT_NE(unseen.body.find("Symbol DIA not found. Add it first with 'add DIA'."), std::string::npos)
      << unseen.body;

  auto added = svc.execute("add DIA DIA301220{C,P}00{495,505}000");
  ASSERT_EQ(added.status, 200) << added.body;
  ASSERT_EQ(added.json.at("result").at("added").as_array().size(), 5u) << added.body;

  double total = 0, gex = 0;
  for (double k : {495.0, 505.0}) {
    const Option* c = nullptr;
    const Option* p = nullptr;
    for (const Option& o : kOptions)
      if (o.strike == k) (o.right == 'C' ? c : p) = &o;
    const double callPart = c->delta * static_cast<double>(c->openInterest) * 100 * kSpot;
    const double putPart = p->delta * static_cast<double>(p->openInterest) * 100 * kSpot;
    total += callPart + putPart;
    const double gCall = c->gamma * static_cast<double>(c->openInterest) * 100 * kSpot * kSpot * 0.01;
    const double gPut = p->gamma * static_cast<double>(p->openInterest) * 100 * kSpot * kSpot * 0.01;
    gex += gCall - gPut;
  }

  // The options' model greeks arrive with their first quotes. The
  // underlying's bid comes before its last trade, and until the last is in
  // the spot is the bid (499.98), so wait for the answer priced at the last.
  korvane::testing::e2e::Answer dex;
  ASSERT_TRUE(korvane::testing::e2e::eventually(
      [&] {
        dex = svc.execute("dex DIA 301220");
        return dex.status == 200 && number(result(dex).at("dex")) == velk::pyRound(total, 0);
      },
      20))
      << dex.body;
  const json::object& d = result(dex);
  EXPECT_EQ(d.at("symbol"), "DIA");
  EXPECT_EQ(d.at("expiration"), "301220");
  EXPECT_EQ(d.at("tradier_expiration"), "2030-12-20");
  EXPECT_DOUBLE_EQ(number(d.at("dex")), velk::pyRound(total, 0)) << dex.body;
  EXPECT_EQ(d.at("total_call_oi"), 300);
  EXPECT_EQ(d.at("total_put_oi"), 190);
  EXPECT_EQ(d.at("num_strikes"), 2);
  ASSERT_EQ(d.at("dex_per_strike").as_array().size(), 2u);
  for (const auto& row : d.at("dex_per_strike").as_array())
    if (number(row.at("strike")) == 495) {
      EXPECT_DOUBLE_EQ(number(row.at("call_delta")), 0.62) << dex.body;
    }

  auto g = svc.execute("gex DIA 301220");
  ASSERT_EQ(g.status, 200) << g.body;
  EXPECT_DOUBLE_EQ(number(result(g).at("gex")), velk::pyRound(gex, 0)) << g.body;
  for (const auto& row : result(g).at("gex_per_strike").as_array())
    if (number(row.at("strike")) == 495) {
      EXPECT_DOUBLE_EQ(number(row.at("call_gamma")), 0.021) << g.body;
    }

  // Calls 100 at 495 and 200 at 505, puts 150 and 40: at 495 the buyers lose
  // 40 x 10 x 100, at 505 100 x 10 x 100.
  auto mp = svc.execute("maxpain dia 301220");
  ASSERT_EQ(mp.status, 200) << mp.body;
  const json::object& m = result(mp);
  EXPECT_DOUBLE_EQ(number(m.at("max_pain_strike")), 495.0) << mp.body;
  EXPECT_DOUBLE_EQ(number(m.at("min_buyer_loss")), 40000.0) << mp.body;
  EXPECT_DOUBLE_EQ(number(m.at("underlying_price")), kSpot) << mp.body;
  ASSERT_EQ(m.at("top_strikes_by_loss").as_array().size(), 2u);
  EXPECT_DOUBLE_EQ(number(m.at("top_strikes_by_loss").at(1).at("total_loss")), 100000.0) << mp.body;

  // dge: its own request, the underlying's volatility, Black-Scholes gamma.
  korvane::testing::e2e::Answer dge;
  ASSERT_TRUE(korvane::testing::e2e::eventually(
      [&] {
        dge = svc.execute("dge dia 301220");
        return dge.status == 200;
      },
      20))
      << dge.body;
  const json::object& r = result(dge);
  std::vector<std::string> keys;
  for (const auto& kv : r) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "expiration", "tradier_expiration", "underlying_price",
                                            "implied_volatility", "time_to_expiry_years", "total_call_dge",
                                            "total_put_dge", "net_dge", "total_call_oi", "total_put_oi",
                                            "gamma_wall_call", "gamma_wall_put", "call_dge_by_strike",
                                            "put_dge_by_strike"}));
  EXPECT_DOUBLE_EQ(number(r.at("underlying_price")), kSpot);
  EXPECT_DOUBLE_EQ(number(r.at("implied_volatility")), 0.18);
  EXPECT_EQ(r.at("total_call_oi"), 300);
  EXPECT_EQ(r.at("total_put_oi"), 190);
  // Each side's exposure at the reply's own time to expiry (to its 4 places).
  const double t = number(r.at("time_to_expiry_years"));
  const double call505 = cmds::bsmGamma(kSpot, 505, 0.18, t) * 200 * kSpot * 100;
  EXPECT_NEAR(number(r.at("call_dge_by_strike").at(0).at("dge")), call505, call505 * 0.01) << dge.body;
  EXPECT_DOUBLE_EQ(number(r.at("gamma_wall_call")), 505.0) << dge.body;
  EXPECT_DOUBLE_EQ(number(r.at("gamma_wall_put")), 495.0) << dge.body;
  EXPECT_NEAR(number(r.at("net_dge")), number(r.at("total_call_dge")) - number(r.at("total_put_dge")), 1.0);

  // A chain the service has nothing for.
  auto none = svc.execute("dge DIA 270115");
  EXPECT_NE(none.body.find("No options returned from Tradier for DIA 2027-01-15."), std::string::npos) << none.body;

  // info on the stock, an option and a spread of the two calls.
  auto stock = svc.execute("info DIA");
  ASSERT_EQ(stock.status, 200) << stock.body;
  const json::object& s0 = result(stock).at("items").at(0).as_object();
  EXPECT_EQ(s0.at("symbol"), "DIA");
  EXPECT_EQ(s0.at("secType"), "STK");
  EXPECT_DOUBLE_EQ(number(s0.at("last")), kSpot);
  EXPECT_NEAR(number(s0.at("spread")), 0.04, 1e-9);

  auto option = svc.execute("info DIA301220C00495000");
  ASSERT_EQ(option.status, 200) << option.body;
  const json::object& o0 = result(option).at("items").at(0).as_object();
  EXPECT_EQ(o0.at("secType"), "OPT");
  EXPECT_EQ(o0.at("conId"), 810000001);
  EXPECT_EQ(result(option).at("contracts").as_array().size(), 1u);

  const std::string spread = "\"bto 1 DIA301220C00495000 sto 1 DIA301220C00505000\"";
  ASSERT_EQ(svc.execute("add " + spread).status, 200);
  auto bag = svc.execute("info " + spread);
  ASSERT_EQ(bag.status, 200) << bag.body;
  const json::object& b0 = result(bag).at("items").at(0).as_object();
  EXPECT_EQ(b0.at("secType"), "BAG") << bag.body;
  ASSERT_EQ(b0.at("bagLegs").as_array().size(), 2u) << bag.body;
  std::vector<int64_t> legs;
  for (const auto& leg : b0.at("bagLegs").as_array()) legs.push_back(leg.at("conId").as_int64());
  std::sort(legs.begin(), legs.end());
  EXPECT_EQ(legs, (std::vector<int64_t>{810000001, 810000003}));

  ASSERT_TRUE(svc.stopService());
  EXPECT_EQ(svc.broker().report().find("\"placements\":[{"), std::string::npos) << "nothing was placed";
}

}  // namespace
