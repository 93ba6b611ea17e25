// The max-pain command: the loss curve, the expiration word in its coming
// year, and runs against a fake options-data service.
#include "cmds/indicators/maxpain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/services/tradier.h"
#include "cmds/indicators/expiration.h"
#include "date/date.h"
#include "support/fake_http.h"
#include "support/session_fixture.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

app::OpenInterest oi(std::vector<std::tuple<double, const char*, int64_t>> rows) {
  app::OpenInterest out;
  for (auto& [k, t, n] : rows) out[{k, t}] = n;
  return out;
}

TEST(MaxPain, WorkedExampleAndTies) {
  const cmds::MaxPain mp = cmds::maxPain(
      oi({{95, "call", 20}, {100, "call", 30}, {105, "call", 10}, {95, "put", 15}, {100, "put", 25}, {105, "put", 5}}));
  EXPECT_EQ(mp.strike, 100);
  EXPECT_EQ(mp.minLoss, 12500);
  EXPECT_EQ(mp.callOI, 60);
  EXPECT_EQ(mp.putOI, 45);
  ASSERT_EQ(mp.curve.size(), 3u);
  EXPECT_EQ(mp.curve[0].put_loss, 17500);
  EXPECT_EQ(mp.curve[1].call_loss, 10000);
  EXPECT_EQ(mp.curve[1].put_loss, 2500);
  EXPECT_EQ(mp.curve[2].call_loss, 35000);

  // Equal totals: the lower strike. Any type but "call" is a put.
  const cmds::MaxPain tie = cmds::maxPain(oi({{10, "call", 1}, {12, "other", 1}}));
  EXPECT_EQ(tie.curve[0].total_loss, tie.curve[1].total_loss);
  EXPECT_EQ(tie.strike, 10);
  EXPECT_EQ(tie.putOI, 1);
}

// The plain walk over every strike, term by term in ascending strike order:
// what max pain answered before the curve came from running sums.
struct PlainWalk {
  std::vector<cmds::StrikeLoss> curve;
  double strike = 0, minLoss = std::numeric_limits<double>::infinity();
  std::vector<cmds::StrikeLoss> least;
};

PlainWalk plainWalk(const app::OpenInterest& open) {
  std::map<double, int64_t> calls, puts;
  for (const auto& [key, n] : open) (key.second == "call" ? calls : puts)[key.first] += n;
  std::set<double> strikes;
  for (const auto& [key, n] : open) strikes.insert(key.first);
  PlainWalk out;
  for (double k : strikes) {
    double callLoss = 0, putLoss = 0;
    for (const auto& [s, n] : calls)
      if (s < k) callLoss += static_cast<double>(n) * (k - s) * 100;
    for (const auto& [s, n] : puts)
      if (s > k) putLoss += static_cast<double>(n) * (s - k) * 100;
    out.curve.push_back({k, callLoss, putLoss, callLoss + putLoss});
    if (callLoss + putLoss < out.minLoss) {
      out.minLoss = callLoss + putLoss;
      out.strike = k;
    }
  }
  out.least = out.curve;
  std::stable_sort(out.least.begin(), out.least.end(),
                   [](const cmds::StrikeLoss& a, const cmds::StrikeLoss& b) { return a.total_loss < b.total_loss; });
  if (out.least.size() > 5) out.least.resize(5);
  return out;
}

// Open interest at strikes that binary fractions miss, so that every sum
// depends on its order of addition.
app::OpenInterest decimalChain(int count, double first, double step, int seed) {
  app::OpenInterest open;
  for (int i = 0; i < count; ++i) {
    const double k = first + step * i;
    open[{k, "call"}] = (i * 37 + seed) % 11;
    if (i % 3 != 1) open[{k, "put"}] = (i * 53 + seed) % 13 + 1;
    if (i % 5 == 2) open[{k + step / 7, "PUT"}] = 3;  // a strike with puts only
  }
  return open;
}

// What the trader reads (the strike of least loss, its loss, the five least
// strikes with their losses) is the plain walk's to the last bit, over chains
// of many shapes and sizes; every other point of the curve is within its
// rounding.
TEST(MaxPain, LeastLossesAreThePlainWalkBitForBit) {
  struct Case {
    std::string name;
    app::OpenInterest open;
  };
  std::vector<Case> cases;
  for (int count : {1, 2, 7, 8, 9, 16, 17, 61})
    cases.push_back({"decimals " + std::to_string(count), decimalChain(count, 10.1, 0.37, 0)});
  cases.push_back({"3000 strikes at cents", decimalChain(3000, 0.01, 0.03, 5)});
  cases.push_back({"2500 strikes at odd steps", decimalChain(2500, 133.33, 0.0701, 2)});
  {
    // Open interest only at the ends: a flat stretch of equal losses between.
    app::OpenInterest flat;
    for (int i = 0; i < 400; ++i) flat[{50 + 0.1 * i, i % 2 ? "call" : "put"}] = 0;
    flat[{40.0, "call"}] = 7;
    flat[{95.0, "put"}] = 7;
    cases.push_back({"flat middle", std::move(flat)});
  }
  {
    // Every strike as far from the least as the next: ties broken by strike.
    app::OpenInterest even;
    for (int i = 0; i < 9; ++i) {
      even[{100.0 + i * 5, "call"}] = 10;
      even[{100.0 + i * 5, "put"}] = 10;
    }
    cases.push_back({"symmetric", std::move(even)});
  }
  cases.push_back({"calls only", oi({{10.3, "call", 4}, {11.7, "call", 9}, {12.1, "call", 2}})});
  cases.push_back({"puts only", oi({{10.3, "put", 4}, {11.7, "put", 9}, {12.1, "put", 2}})});
  cases.push_back({"huge counts", oi({{1.1, "call", int64_t{1} << 52}, {2.3, "put", int64_t{1} << 52},
                                      {3.7, "call", 3}, {4.9, "put", (int64_t{1} << 51) + 1}})});
  for (const Case& c : cases) {
    const PlainWalk want = plainWalk(c.open);
    const cmds::MaxPain mp = cmds::maxPain(c.open);
    EXPECT_EQ(mp.strike, want.strike) << c.name;
    EXPECT_EQ(mp.minLoss, want.minLoss) << c.name;
    ASSERT_EQ(mp.least.size(), want.least.size()) << c.name;
    for (size_t i = 0; i < want.least.size(); ++i) {
      EXPECT_EQ(mp.least[i].strike, want.least[i].strike) << c.name << " #" << i;
      EXPECT_EQ(mp.least[i].call_loss, want.least[i].call_loss) << c.name << " #" << i;
      EXPECT_EQ(mp.least[i].put_loss, want.least[i].put_loss) << c.name << " #" << i;
      EXPECT_EQ(mp.least[i].total_loss, want.least[i].total_loss) << c.name << " #" << i;
    }
    ASSERT_EQ(mp.curve.size(), want.curve.size()) << c.name;
    for (size_t i = 0; i < want.curve.size(); ++i) {
      EXPECT_EQ(mp.curve[i].strike, want.curve[i].strike) << c.name;
      const double scale = 1 + std::fabs(want.curve[i].call_loss) + std::fabs(want.curve[i].put_loss);
      EXPECT_NEAR(mp.curve[i].total_loss, want.curve[i].total_loss, scale * 1e-9) << c.name << " at " << i;
    }
  }
}

velk::WallTime eastern(int y, unsigned m, unsigned d, int hour) {
  // US/Eastern in December and April is UTC-5 or -4: noon stays on the day.
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(hour + 5);
}

TEST(MaxPain, ExpirationWordsAndServiceText) {
  struct Case {
    const char* word;
    velk::WallTime now;
    const char* expiration;
    const char* service;
  } cases[] = {
      {"4-17", eastern(2026, 4, 1, 12), "260417", "2026-04-17"},
      // A month-day already passed this year belongs to the next one.
      {"4-17", eastern(2026, 12, 18, 12), "270417", "2027-04-17"},
      {"12-18", eastern(2026, 12, 18, 12), "261218", "2026-12-18"},
      {"1-5", eastern(2027, 3, 1, 12), "280105", "2028-01-05"},
      {"260417", eastern(2026, 4, 1, 12), "260417", "2026-04-17"},
      {"20260417", eastern(2026, 4, 1, 12), "20260417", "20260417"},
      {"NVDA260417C00100000", eastern(2026, 4, 1, 12), "260417", "2026-04-17"},
      {"SPXW260417P05000000", eastern(2026, 4, 1, 12), "260417", "2026-04-17"},
  };
  for (const auto& c : cases) {
    const std::string e = cmds::indicatorExpiration(c.word, c.now);
    EXPECT_EQ(e, c.expiration) << c.word;
    EXPECT_EQ(cmds::serviceExpiration(e), c.service) << c.word;
  }
  EXPECT_THROW(cmds::indicatorExpiration("2026-04-17"), velk::InputError);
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

TEST(MaxPain, CommandOverTheService) {
  CommandSession s(quotesScenario());
  FakeTradier tradier;
  tradier.answer = R"({"options": {"option": [
      {"strike": 95, "option_type": "call", "open_interest": 20},
      {"strike": 100, "option_type": "call", "open_interest": 30},
      {"strike": 105, "option_type": "call", "open_interest": 10},
      {"strike": 95, "option_type": "put", "open_interest": 15},
      {"strike": 100, "option_type": "put", "open_interest": 25},
      {"strike": 105, "option_type": "put", "open_interest": 5}]}})";
  velk::RunResult r = s.run("maxpain nvda");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), R"x({"error":"Usage: maxpain <SYMBOL> <EXPIRATION> (e.g., maxpain NVDA 04-17)"})x");
  EXPECT_TRUE(tradier.asked.empty());

  // Not a live quote: no price, a full result.
  r = s.run("maxpain nvda 261218");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_EQ(velk::toJson(r.value),
            R"({"symbol":"NVDA","expiration":"261218","tradier_expiration":"2026-12-18","underlying_price":null,)"
            R"("max_pain_strike":100.0,"min_buyer_loss":12500.0,"total_call_oi":60,"total_put_oi":45,"num_strikes":3,)"
            R"("top_strikes_by_loss":[{"strike":100.0,"call_loss":10000.0,"put_loss":2500.0,"total_loss":12500.0},)"
            R"({"strike":95.0,"call_loss":0.0,"put_loss":17500.0,"total_loss":17500.0},)"
            R"({"strike":105.0,"call_loss":35000.0,"put_loss":0.0,"total_loss":35000.0}]})");
  ASSERT_EQ(tradier.asked.size(), 1u);
  EXPECT_NE(tradier.asked[0].find("symbol=NVDA"), std::string::npos) << tradier.asked[0];
  EXPECT_NE(tradier.asked[0].find("expiration=2026-12-18"), std::string::npos) << tradier.asked[0];

  // Live: the price is reported.
  ASSERT_TRUE(s.run("add NVDA").ran());
  ASSERT_TRUE(korvane::testing::pumpUntil([&] {
    for (auto& [k, q] : s.session().quoteState)
      if (q->ticker->contract && q->ticker->contract->localSymbol == "NVDA" && q->ticker->last) return true;
    return false;
  }));
  velk::log::Capture cap;
  r = s.run("maxpain NVDA 261218");
  EXPECT_DOUBLE_EQ(r.value.asMap().at(Value("underlying_price")).asFloat(), 100.51);
  EXPECT_EQ(korvane::testing::countLines(cap, "[maxpain] Underlying price: $100.51"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[maxpain] Max pain strike: $100.00 with min loss: $12,500"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[maxpain] Strikes: 3 total, Call OI: 60, Put OI: 45"), 1u);

  // No open interest: the service's error.
  tradier.answer = R"({"options": {"option": []}})";
  r = s.run("maxpain NVDA 261224");
  EXPECT_EQ(velk::toJson(r.value), R"({"error":"Could not fetch OI data for NVDA 2026-12-24 from Tradier"})");
}

}  // namespace
