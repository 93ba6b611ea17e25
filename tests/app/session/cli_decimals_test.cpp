// The session's price places: what the instrument database knows, else 2.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/contracts/instrumentdb.h"
#include "app/session/cli.h"
#include "session_fixture.h"
#include "velk/dispatch.h"

namespace {

// Completes every command at once with a default result, as these tests need no command's effect.
struct NoCommands : velk::CommandRunner {
  velk::Awaitable<velk::RunResult> runop(std::string, std::optional<std::string>, velk::OpState*) override {
    co_return velk::RunResult{};
  }
};

using DecimalsTest = SessionFixture<NoCommands>;

// An instrument record of one exchange whose rule has the given increment.
app::IInstrument instrument(const std::string& exchange, const char* increment) {
  // The rule's lists run in parallel with one entry each, and its places are computed from the
  // increment, so a case has to state only the increment.
  app::IInstrument rec;
  rec.secType = "STK";
  rec.minTick = velk::Decimal::fromString(increment);
  app::MarketRuleId rule;
  rule.ruleId = 1;
  rule.minTick = {0.0};
  rule.increment = {velk::Decimal::fromString(increment)};
  rule.decimals = app::MarketRuleId::decimalsOf(rule.increment);
  rec.exchanges[exchange] = rule;
  return rec;
}

TEST_F(DecimalsTest, KnownPlacesElseTwo) {
  struct Case {
    const char* symbol;
    const char* increment;  // nullptr: the database has no record
    int want;
  } cases[] = {
      {"UNKN", nullptr, 2},  {"FOUR", "0.0001", 4}, {"THREE", "0.001", 3},
      {"ONE", "0.1", 2},     {"WHOLE", "1", 0},     {"CENT", "0.01", 2},
  };
  for (const auto& c : cases) {
    tws::Contract k = tws::Stock(c.symbol, "SMART");
    // Writing the record straight into the cache avoids a broker request; its exchange matches the
    // contract's "SMART".
    if (c.increment) session->idb->iiCache.set(app::instrumentKey(k), instrument("SMART", c.increment).toValue());
    EXPECT_EQ(session->decimals(k), c.want) << c.symbol;
    EXPECT_EQ(session->decimals(k), app::complyDecimals(*session->idb, k)) << c.symbol;
  }
  // A bag with no cached record falls back to two places as well.
  EXPECT_EQ(session->decimals(tws::Bag({{1, 1, "BUY", "SMART"}})), 2);
}

}  // namespace
