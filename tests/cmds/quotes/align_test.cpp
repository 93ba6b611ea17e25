// align against a session on the fake gateway's NVDA chain (strikes 95, 100
// and 105 on 2026-12-18, a test clock at noon that day): the four straddle
// runs' quotes, the log line, and a failing vertical ending the run.
#include "cmds/quotes/align.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <date/tz.h>

#include "app/contracts/helpers.h"
#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;
using velk::Value;

velk::WallTime eastern(int y, unsigned m, unsigned d, int hh) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

struct AlignSession {
  CommandSession s{[] {
    auto o = CommandSession::commandOptions();
    o.scenario = "quotes.json";
    return o;
  }()};

  AlignSession() {
    velk::RunResult r = s.run("add NVDA");
    EXPECT_TRUE(r.ran()) << r.message;
    EXPECT_TRUE(korvane::testing::pumpUntil(
        [&] {
          auto q = s.session().quoteState.find(app::LookupKey("NVDA"));
          return q != s.session().quoteState.end() && q->second->ticker->last;
        },
        5));
  }

  // The contract ids of the live option quotes, and the number of bags.
  std::set<int> optionIds() {
    std::set<int> ids;
    for (const auto& [key, q] : s.session().quoteState)
      if (q->ticker->contract && q->ticker->contract->kind == tws::ContractKind::Option)
        ids.insert(q->ticker->contract->conId);
    return ids;
  }
  size_t bags() {
    size_t n = 0;
    for (const auto& [key, q] : s.session().quoteState) n += q->ticker->contract && q->ticker->contract->isBag();
    return n;
  }
};

TEST(Align, StraddleStrangleAndBothVerticalsAdded) {
  AlignSession t;
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  velk::log::Capture cap;
  // At the money 100: the straddle at 100 (also the strangle at 0 points),
  // the put vertical 100/95 and the call vertical 100/105.
  velk::RunResult r = t.s.run("align nvda 0 5");
  ASSERT_TRUE(r.ran()) << r.message;
  EXPECT_TRUE(r.value.isNone()) << velk::toJson(r.value);
  EXPECT_EQ(countLines(cap, "[NVDA] Using ATM width: 0.0 and strike width: 5.0"), 1u);
  EXPECT_EQ(countLines(cap, "[NVDA] Using ATM price: "), 4u) << "four straddle runs";
  EXPECT_EQ(t.optionIds(), (std::set<int>{700000002, 700000003, 700000004, 700000005}));
  EXPECT_EQ(t.bags(), 2u);
  const Value snapshotKey(velk::Tuple{{Value("quotes"), Value("client-3")}});
  const auto saved = t.s.session().cache->get(snapshotKey);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->asMap().at(Value("contracts")).asList().size(), t.s.session().quoteState.size());
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER).empty()) << "align places no order";
}

TEST(Align, AFailingVerticalFailsTheRunAfterTheOthersFinish) {
  AlignSession t;
  velk::TestClock clock(eastern(2026, 12, 18, 12));
  // Defaults: 10 and 30 points out both land on the chain's last strike.
  EXPECT_THROW(t.s.run("align NVDA"), velk::ValueError);
  // The straddle (100) and the strangle (105 call, 95 put) still finished.
  t.s.live.settle(0.3);
  const std::set<int> ids = t.optionIds();
  for (int id : {700000002, 700000003, 700000004, 700000005})
    EXPECT_TRUE(ids.count(id)) << id;
  EXPECT_EQ(t.bags(), 0u);
  EXPECT_TRUE(t.s.live.frames(tws::out::PLACE_ORDER).empty());
}

}  // namespace
