// The cancel command on a real session and the in-process fake gateway:
// which orders of this client are cancelled by id, glob, quote row, safe
// mode and the checklist, and that another client's orders stay untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cmds/orders/cancel.h"
#include "support/pseudo_terminal.h"
#include "support/session_fixture.h"
#include "velk/log.h"

using korvane::testing::CommandSession;
using velk::Value;

namespace {

korvane::testing::LiveSessionOptions buyScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "buy.json";
  return o;
}

// A session with this client's orders: an AAPL buy ('A') and an MSFT buy
// ('M') with its take-profit ('P') and stop ('L') exits.
class CancelTest : public ::testing::Test {
 protected:
  CancelTest() : s(buyScenario()) {
    s.gateway().holdFills(true);
    place("buy AAPL 100 LMT @ 150.00");
    place("buy MSFT 10 LMT @ 300.00 \xC2\xB1 10");
    s.live.settle();
    const auto& orders = s.gateway().report().placements;
    if (orders.size() == 4) {
      const char* names = "AMPL";
      for (int i = 0; i < 4; ++i) ids[names[i]] = orders[i].orderId;
    }
  }

  void place(const std::string& line) { ASSERT_EQ(s.run(line).status, velk::RunResult::Status::Ran) << line; }

  // The orders named by this run's cancel requests, in order ('?' for an
  // order not placed here). The answer lists the ids the gateway was asked
  // to cancel, in the same order; nothing when nothing matched.
  std::string cancelled(const std::string& line) {
    const size_t before = s.gateway().report().cancels.size();
    velk::RunResult r = s.run(line);
    last = r;
    s.live.settle();
    std::string out;
    velk::List sentIds;
    const auto& all = s.gateway().report().cancels;
    for (size_t i = before; i < all.size(); ++i) {
      char name = '?';
      for (const auto& [n, id] : ids)
        if (id == all[i].orderId) name = n;
      out += name;
      sentIds.push_back(Value(static_cast<int64_t>(all[i].orderId)));
    }
    if (sentIds.empty()) {
      EXPECT_TRUE(r.value.isNone()) << line << ": " << r.value.repr();
    } else {
      velk::Map want;
      want.set(Value("cancelled"), Value(std::move(sentIds)));
      EXPECT_EQ(r.value, Value(std::move(want))) << line;
    }
    // A run that matched nothing could not do what it was asked.
    EXPECT_EQ(r.status, all.size() == before ? velk::RunResult::Status::Failed : velk::RunResult::Status::Ran) << line;
    return out;
  }

  // The line with "{X}" replaced by the id of order X.
  std::string withIds(std::string line) {
    for (const auto& [n, id] : ids)
      for (size_t p; (p = line.find(std::string("{") + n + "}")) != std::string::npos;)
        line.replace(p, 3, std::to_string(id));
    return line;
  }

  CommandSession s;
  std::map<char, int> ids;
  velk::RunResult last;  // of the last cancelled()
};

struct SelectCase {
  const char* line;
  const char* cancelled;
};

class CancelSelectTest : public CancelTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(CancelSelectTest, CancelsExactlyTheSelectedOrders) {
  ASSERT_EQ(ids.size(), 4u);
  const std::string line = withIds(GetParam().line);
  EXPECT_EQ(cancelled(line), GetParam().cancelled) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Selections, CancelSelectTest,
    ::testing::Values(SelectCase{"cancel {A}", "A"}, SelectCase{"cancel 00{A} {A}", "A"},  // one element
                      SelectCase{"cancel 77", ""},                                          // another client's order
                      SelectCase{"cancel 999", ""}, SelectCase{"cancel AAPL", "A"},
                      SelectCase{"cancel aapl*", ""},  // letter case counts
                      // The exits wait on their parent (PreSubmitted): no pattern takes them.
                      SelectCase{"cancel M?FT", "M"}, SelectCase{"cancel [!A]*", "M"},
                      SelectCase{"cancel *", "AM"}, SelectCase{"cancel {P} {L}", "PL"},
                      SelectCase{"cancel safe MSFT", "M"},
                      SelectCase{"cancel safe", "AM"},      // every parent order
                      SelectCase{"cancel {M} M*", "MM"}   // matched twice, cancelled twice
                      ));

TEST_F(CancelTest, NothingMatchedLogsAndSendsNothing) {
  velk::log::Capture cap;
  EXPECT_TRUE(cancelled("cancel ZZZ*").empty());
  EXPECT_EQ(korvane::testing::countLines(cap, "No match for orders cancel!"), 1u);
  EXPECT_EQ(last.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(last.message, "[{'ZZZ*'}] No match for orders cancel!");
}

TEST_F(CancelTest, QuoteRowStandsForItsSymbol) {
  tws::Contract msft = s.live.qualified(tws::Stock("MSFT", "SMART", "USD"));
  tws::Contract aapl = s.live.qualified(tws::Stock("AAPL", "SMART", "USD"));
  auto& quotes = s.session().quoteState;
  auto& rows = s.session().quotesPositional;
  rows.emplace_back("MSFT", quotes.at(s.session().addQuoteFromContract(msft)));
  rows.emplace_back("AAPL", quotes.at(s.session().addQuoteFromContract(aapl)));
  EXPECT_EQ(cancelled("cancel :1"), "A");
  EXPECT_EQ(cancelled("cancel :5"), "");
}

TEST(CancelArguments, DigitWordsBecomeIdsOnceAndHugeOnesAreRefused) {
  Value ids = cmds::orderIdsArg(Value(velk::List{Value("007"), Value("7"), Value("AAPL*"), Value(":2")}));
  EXPECT_EQ(ids, Value(velk::List{Value(int64_t{7}), Value("AAPL*"), Value(":2")}));
  EXPECT_THROW(cmds::orderIdsArg(Value(velk::List{Value("99999999999999999999")})), velk::ValueError);
}

TEST_F(CancelTest, ChecklistCancelsTheTickedRows) {
  PseudoTerminal pty;
  s.session().terminal = pty.terminal();
  // Tick the first and third rows, then submit.
  pty.type(" \x1b[B\x1b[B \r");
  EXPECT_EQ(cancelled("cancel").size(), 2u);
  const std::string screen = pty.screen();
  EXPECT_NE(screen.find("Orders to Cancel"), std::string::npos);
  // A stop exit has no limit price: shown as 0.00 with no amount.
  EXPECT_NE(screen.find("STP (10.0 * $0.00) == $0.00"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("[77]"), std::string::npos) << "another client's order is not listed";
}

}  // namespace
