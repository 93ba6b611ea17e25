// The depth command: the grouping of a book side, the side-by-side table,
// and runs against the fake gateway's books on the test clock.
#include "cmds/quotes/depth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/session_fixture.h"
#include "tws/wire.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

constexpr int kReqDepth = tws::out::REQ_MKT_DEPTH, kCancelDepth = tws::out::CANCEL_MKT_DEPTH;

// Keeps the given order, so a test can hand over unsorted levels and see the grouping sort them.
std::vector<tws::DOMLevel> levels(std::vector<std::tuple<double, double, std::string>> l) {
  std::vector<tws::DOMLevel> out;
  for (auto& [p, s, m] : l) out.push_back(tws::DOMLevel{p, s, m});
  return out;
}

TEST(DepthTexts, PricesAsExactDecimalsAndSizesRounded) {
  struct Price {
    double price;
    int decimals;
    const char* text;
  };
  // The rounding works on the exact binary value. 0.125 is a true tie and goes to the even digit,
  // 0.12; 0.135 is stored slightly above the tie and gives 0.14; 2.675 is stored slightly below
  // and gives 2.67. 5000.0625 at three decimals is again a true tie, so it ends in 062.
  const Price prices[] = {{1234.5, 2, "1,234.50"}, {0.125, 2, "0.12"},   {100, 2, "100.00"},
                          {0.135, 2, "0.14"},      {2.675, 2, "2.67"},   {1234567.25, 1, "1,234,567.2"},
                          {99.5, 0, "100"},        {0.1, 4, "0.1000"},   {5000.0625, 3, "5,000.062"}};
  for (const auto& p : prices) EXPECT_EQ(cmds::depthPriceText(p.price, p.decimals), p.text) << p.price;
  struct Size {
    double size;
    bool whole;
    const char* text;
  };
  // With whole set no decimals are shown. Without it a size keeps at least one decimal, so 1500
  // becomes 1,500.0, and the longest fraction here is rounded to eight places: 0.123456789 becomes
  // 0.12345679.
  const Size sizes[] = {{1500, true, "1,500"},      {12345, true, "12,345"},     {1500, false, "1,500.0"},
                        {3500.5, false, "3,500.5"},  {0.25, false, "0.25"},       {2000.5, false, "2,000.5"},
                        {0.123456789, false, "0.12345679"}, {1234567.5, false, "1,234,567.5"}, {0, true, "0"}};
  for (const auto& s : sizes) EXPECT_EQ(cmds::depthSizeText(s.size, s.whole), s.text) << s.size;
}

TEST(DepthTables, GroupsBySidePriceOrder) {
  // Two bid levels at one price from venues A and B; a lower and a higher one.
  const auto bids = cmds::becomeDepth(levels({{10.0, 100, "A"}, {9.5, 50, "C"}, {10.0, 200, "B"}, {10.25, 1, "D"}}),
                                      false, 2);
  // The two levels at 10.0 merge into one row of 100 + 200 = 300 with both makers in the order
  // they came. The last row is the sum, 1 + 300 + 50 = 351, and its other cells are null.
  EXPECT_EQ(velk::toJson(Value(cmds::depthRecords(bids))),
            "[{\"price\":\"10.25\",\"size\":\"1\",\"xchanges\":1,\"marketMaker\":[\"D\"]},"
            "{\"price\":\"10.00\",\"size\":\"300\",\"xchanges\":2,\"marketMaker\":[\"A\",\"B\"]},"
            "{\"price\":\"9.50\",\"size\":\"50\",\"xchanges\":1,\"marketMaker\":[\"C\"]},"
            "{\"price\":null,\"size\":\"351\",\"xchanges\":null,\"marketMaker\":null}]");
  // The flag true marks the ask side, which is sorted lowest price first. One fractional size,
  // 2000.5, gives the whole side decimals, so 1500 is written 1,500.0 and the sum 3,500.5.
  const auto asks = cmds::becomeDepth(levels({{10.5, 1500, "A"}, {10.75, 2000.5, "B"}}), true, 2);
  EXPECT_EQ(velk::toJson(Value(cmds::depthRecords(asks))),
            "[{\"price\":\"10.50\",\"size\":\"1,500.0\",\"xchanges\":1,\"marketMaker\":[\"A\"]},"
            "{\"price\":\"10.75\",\"size\":\"2,000.5\",\"xchanges\":1,\"marketMaker\":[\"B\"]},"
            "{\"price\":null,\"size\":\"3,500.5\",\"xchanges\":null,\"marketMaker\":null}]");
}

TEST(DepthTables, ThreeBidPricesBesideFiveAskPrices) {
  const auto bids = cmds::becomeDepth(levels({{1234.5, 300, "NSDQ"}, {1234.0, 1500, "ARCA"}, {12, 2, "BATS"}}), false, 2);
  const auto asks = cmds::becomeDepth(
      levels({{1235, 3, "A"}, {1236, 1, "C"}, {1237, 2, "D"}, {1238, 3, "E"}, {1239, 4, "F"}}), true, 2);
  // Each side has one row per price plus its sum row: 3 + 1 for the bids and 5 + 1 for the asks.
  EXPECT_EQ(cmds::depthRecords(bids).size(), 4u);
  EXPECT_EQ(cmds::depthRecords(asks).size(), 6u);
  // The sides are joined by row label, not by position. The labels of the bids come first, ending
  // in sum, and the ask rows 3 and 4 that have no bid partner follow it. That is why the sum row,
  // 1,802 beside 13, stands in the middle of the table.
  const velk::Frame display = cmds::depthDisplay(bids, asks);
  EXPECT_EQ(display.toString(),
            "         Bids                                  Asks                          \n"
            "        price   size xchanges marketMaker     price size xchanges marketMaker\n"
            "0    1,234.50    300        1      [NSDQ]  1,235.00    3        1         [A]\n"
            "1    1,234.00  1,500        1      [ARCA]  1,236.00    1        1         [C]\n"
            "2       12.00      2        1      [BATS]  1,237.00    2        1         [D]\n"
            "sum        -1  1,802       -1          -1        -1   13       -1          -1\n"
            "3          -1     -1       -1          -1  1,238.00    3        1         [E]\n"
            "4          -1     -1       -1          -1  1,239.00    4        1         [F]");
  // The side tables keep their missing cells; only the display shows -1.
  EXPECT_TRUE(velk::Frame::isMissing(bids.at(3, "price")));
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

// A session connected on the real clocks, then run on the test clock.
struct DepthSession {
  // Must stay ahead of the clock: members are built in order, and the connection has to be made
  // before the test clock takes over.
  CommandSession s{quotesScenario()};
  velk::TestClock clock;
};

TEST(Depth, SnapshotsOfAChangingBook) {
  DepthSession d;
  velk::log::Capture cap;
  // Frames counted from this mark belong to the command; what the session sent while connecting
  // stays out of the counts.
  const size_t from = d.s.live.mark();
  const velk::RunResult r = d.s.run("depth nvda 2");
  ASSERT_TRUE(r.ran()) << r.message;
  const velk::Map& m = r.value.asMap();
  EXPECT_EQ(m.at(Value("count")).asInt(), 2);
  const velk::List& its = m.at(Value("depth")).asList();
  ASSERT_EQ(its.size(), 2u);
  for (size_t i = 0; i < its.size(); ++i) {
    const velk::Map& it = its[i].asMap();
    EXPECT_EQ(it.at(Value("iteration")).asInt(), static_cast<int64_t>(i + 1));
    EXPECT_EQ(it.at(Value("total")).asInt(), 2);
    EXPECT_EQ(it.at(Value("symbol")).asText(), "NVDA");
    EXPECT_EQ(it.at(Value("localSymbol")).asText(), "NVDA");
    for (const char* side : {"bids", "asks"}) {
      const velk::List& rows = it.at(Value(side)).asList();
      // Two rows are the least a filled side can have, one price and the sum row, which is
      // recognised by its missing price.
      ASSERT_GE(rows.size(), 2u);
      EXPECT_TRUE(rows.back().asMap().at(Value("price")).isNone()) << side;
    }
    // Bids highest first, asks lowest first.
    const auto& bids = it.at(Value("bids")).asList();
    // Prices are texts here, so this is a character comparison. It agrees with the numeric order
    // as long as both prices have the same number of digits, which the scenario's NVDA book has to
    // keep.
    EXPECT_GT(bids[0].asMap().at(Value("price")).asText(), bids[1].asMap().at(Value("price")).asText());
  }
  EXPECT_EQ(korvane::testing::countLines(cap, "NVDA :: 1 of 2 :: NVDA Grouped by Price :: Row count: "), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "NVDA :: 2 of 2 :: NVDA Grouped by Price :: Row count: "), 1u);
  // One smart-depth request of 55 rows, cancelled at the end.
  const auto asked = d.s.live.frames(kReqDepth, from);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(d.s.live.frames(kCancelDepth, from).size(), 1u);
  // The gateway's own list of open books confirms that the cancel took effect, beyond the frame
  // having been sent.
  EXPECT_TRUE(d.s.gateway().report().depth.empty());
  EXPECT_TRUE(d.s.session().depthState.empty()) << "the session's own depth state is not used";
  EXPECT_TRUE(d.s.live.frames(tws::out::PLACE_ORDER, from).empty()) << "depth places no order";
}

TEST(Depth, ABookThatNeverFillsTimesOutAndIsCancelled) {
  // One side stays empty: the subscription is cancelled. No book at all: the
  // broker refuses it (error 10092), so no subscription is left to cancel.
  const std::pair<const char*, size_t> cases[] = {{"TSLA", 1}, {"AMZN", 0}};
  for (const auto& [sym, cancels] : cases) {
    // A new session for each symbol keeps the frames, the log and the open books of one case out
    // of the other.
    DepthSession d;
    velk::log::Capture cap;
    const size_t from = d.s.live.mark();
    const velk::RunResult r = d.s.run(std::string("depth ") + sym);
    ASSERT_TRUE(r.ran()) << sym;
    // The timeout is an answer of a command that ran, an error object in its value, and not a
    // failed run status.
    EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"Depth not populated in expected time\"}") << sym;
    // The wait gives up after 21 failed checks. The next line pins the last number, so a change to
    // the number of tries or to how they are numbered shows up here. The waiting passes on the
    // test clock.
    EXPECT_EQ(korvane::testing::countLines(cap, "] Depth not populated. Failing warm-up check "), 21u) << sym;
    EXPECT_EQ(korvane::testing::countLines(cap, "Failing warm-up check 21"), 1u) << sym;
    EXPECT_EQ(korvane::testing::countLines(cap, "Depth not populated in expected time?"), 1u) << sym;
    EXPECT_EQ(d.s.live.frames(kCancelDepth, from).size(), cancels) << sym;
    EXPECT_TRUE(d.s.gateway().report().depth.empty()) << sym;
  }
}

TEST(Depth, RefusalsBeforeAnyRequest) {
  DepthSession d;
  const size_t from = d.s.live.mark();
  // The inner quotes make the whole spread one argument; without them its words would be split
  // into separate arguments.
  velk::RunResult r = d.s.run("depth \"bto 1 NVDA261218C00100000 sto 1 NVDA261218C00105000\"");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"Market depth does not support spreads\"}");
  r = d.s.run("depth NOSUCHSYM");
  EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"No contract found for: NOSUCHSYM\",\"details\":\"\"}");
  r = d.s.run("depth :4");
  EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"No contract found for: :4\",\"details\":\"\"}");
  // Of the 10000 letters the message keeps the first 256 and counts the rest: 10000 - 256 = 9744.
  r = d.s.run("depth " + std::string(10000, 'Q'));
  // A long word is quoted by its start.
  EXPECT_EQ(r.value.asMap().at(Value("error")).asText(),
            "No contract found for: " + std::string(256, 'Q') + "... (9744 more bytes)");
  // Bad arguments end with the status Invalid, unlike the cases above, which ran and answered with
  // an error object. A missing symbol and the counts 0, 300, -2 and x are refused; 5 and 8 are
  // accepted elsewhere in these tests.
  for (const char* args : {"", "NVDA 0", "NVDA 300", "NVDA -2", "NVDA x"})
    EXPECT_EQ(d.s.run(std::string("depth ") + args).status, velk::RunResult::Status::Invalid) << args;
  // Has to stand before the next run, which is accepted and does send a depth request.
  EXPECT_TRUE(d.s.live.frames(kReqDepth, from).empty());

  // A surplus third word does not make the line invalid: the count is still taken from the second
  // word, 5.
  r = d.s.run("depth NVDA 5 7");
  EXPECT_EQ(r.value.asMap().at(Value("count")).asInt(), 5);
}

// Runs one command as a task of its own, keeping what it answered.
velk::Awaitable<void> runInto(CommandSession* s, std::string args, std::shared_ptr<velk::RunResult> out) {
  *out = co_await s->session().dispatch->runop("depth", std::move(args), &s->state);
}

// Goes through the whole line handling, so that parts separated by a semicolon are run too, which
// runInto skips. The line is taken by value because the coroutine must own it after it first
// suspends.
velk::Awaitable<void> runLine(app::DEREVerizadUvo* s, std::string line) { co_await s->buildAndRun(std::move(line)); }

TEST(Depth, CancelledBetweenSnapshotsReturnsThoseTaken) {
  DepthSession d;
  velk::log::Capture cap;
  const size_t from = d.s.live.mark();
  // Shared with the coroutine, so the place for the result exists for as long as either of them
  // needs it.
  auto result = std::make_shared<velk::RunResult>();
  velk::Task task = velk::spawn("depth", runInto(&d.s, "NVDA 5", result));
  // Waiting for the log line of the second snapshot puts the cancel into the pause before the
  // third, where the count of finished snapshots is known.
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return korvane::testing::countLines(cap, "NVDA :: 2 of 5 :: NVDA Grouped by Price") == 1; }));
  task.cancel();
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }));
  // The command takes the cancel during its pause as a request to stop early: it returns normally,
  // with the 2 snapshots of 5 it had taken, and still cancels its subscription once.
  ASSERT_TRUE(result->ran());
  EXPECT_EQ(result->value.asMap().at(Value("count")).asInt(), 2);
  EXPECT_EQ(korvane::testing::countLines(cap, "Stopped during sleep!"), 1u);
  EXPECT_EQ(d.s.live.frames(kCancelDepth, from).size(), 1u);
  EXPECT_TRUE(d.s.gateway().report().depth.empty());
}

TEST(Depth, ACancelledLineRunsNothingAfterDepth) {
  DepthSession d;
  velk::log::Capture cap;
  const size_t from = d.s.live.mark();
  // The part after depth would ask the broker for ids; a cancelled line must not.
  velk::Task task = velk::spawn("line", runLine(&d.s.session(), "depth NVDA 5; rid"));
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return korvane::testing::countLines(cap, "NVDA :: 1 of 5 :: NVDA Grouped by Price") == 1; }));
  task.cancel();
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }));
  // Depth by itself turns a cancel during its pause into a normal return. The line's task must
  // still end as cancelled, or the part after the semicolon would run.
  EXPECT_TRUE(task.cancelled());
  EXPECT_EQ(korvane::testing::countLines(cap, "Stopped during sleep!"), 1u);
  // The request for ids is what rid would have sent, so its absence shows that the second part did
  // not start.
  EXPECT_TRUE(d.s.live.frames(tws::out::REQ_IDS, from).empty());
  EXPECT_EQ(d.s.live.frames(kCancelDepth, from).size(), 1u);
  EXPECT_TRUE(d.s.live.frames(tws::out::PLACE_ORDER, from).empty()) << "depth places no order";
}

// Cancelling the run while the symbol is still being resolved ends it as
// cancelled, not as a symbol that resolved to nothing.
TEST(Depth, CancelledWhileResolvingIsNoMissingContract) {
  struct {
    CommandSession s{quotesScenario()};  // on the real clocks: the resolution waits for the withheld answer
  } d;
  // Set before the run starts, so that the run stays suspended in the contract lookup until it is
  // cancelled.
  d.s.gateway().withholdReplies(tws::out::REQ_CONTRACT_DATA);
  velk::log::Capture cap;
  const size_t from = d.s.live.mark();
  auto result = std::make_shared<velk::RunResult>();
  velk::Task task = velk::spawn("depth", runInto(&d.s, "NVDA 5", result));
  // Waits until the lookup has been sent; a cancel before that could end the task without testing
  // the lookup at all.
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return !d.s.live.frames(tws::out::REQ_CONTRACT_DATA, from).empty(); }));
  task.cancel();
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return task.done(); }));
  EXPECT_TRUE(task.cancelled());
  // The assignment in runInto comes after its co_await, so a run ended by cancellation leaves the
  // result as it was made.
  EXPECT_FALSE(result->ran());
  EXPECT_EQ(korvane::testing::countLines(cap, "No contract found for"), 0u) << cap.joined();
  EXPECT_TRUE(d.s.live.frames(kReqDepth, from).empty());
}

// The book request ids the gateway holds open.
std::vector<int> openBooks(CommandSession& s) {
  std::vector<int> ids;
  // Each call reads the gateway's report afresh, so the ids are those open at that moment.
  for (const auto& d : s.gateway().report().depth) ids.push_back(d.reqId);
  return ids;
}

// A run whose book died with its connection shows no levels from then on
// (they are the last the broker sent, not the book), and its end cancels
// nothing on the new connection: the book another run asked for there,
// on the same contract, stays subscribed until that run ends.
TEST(Depth, ABookLostWithItsConnectionEndsNoOtherRunsBook) {
  DepthSession d;
  velk::log::Capture cap;
  auto first = std::make_shared<velk::RunResult>();
  velk::Task a = velk::spawn("depth", runInto(&d.s, "NVDA 5", first));
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return korvane::testing::countLines(cap, "NVDA :: 1 of 5 :: NVDA Grouped by Price") == 1; }));
  ASSERT_EQ(openBooks(d.s).size(), 1u);
  // Kept to show below that the second run's book has another id; with equal ids, the later checks
  // could not tell the two books apart.
  const int lost = openBooks(d.s).front();

  d.s.gateway().dropConnections();
  // The session has to notice the loss before connect() is called, so that a new connection is
  // made while the first run is still counting its snapshots.
  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return !d.s.session().ib->isConnected(); }));
  d.s.live.connect();
  // A position in all that the gateway has received, taken after the reconnect. Cancels found from
  // here on were sent over the new connection.
  const size_t from = d.s.gateway().received().size();
  auto second = std::make_shared<velk::RunResult>();
  // Eight snapshots against five, on the same contract, so the second run is still holding its
  // book when the first one ends.
  velk::Task b = velk::spawn("depth", runInto(&d.s, "NVDA 8", second));
  ASSERT_TRUE(korvane::testing::pumpUntil(
      [&] { return korvane::testing::countLines(cap, "NVDA :: 1 of 8 :: NVDA Grouped by Price") == 1; }));
  ASSERT_FALSE(a.done()) << "the first run outlasts the second's start";
  ASSERT_EQ(openBooks(d.s).size(), 1u);
  const int next = openBooks(d.s).front();
  EXPECT_NE(next, lost);

  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return a.done(); }));
  ASSERT_TRUE(first->ran());
  // The one snapshot was taken before the connection dropped. The later rounds still pass, up to 5
  // of 5, but they log an empty result and add nothing to the answer.
  EXPECT_EQ(first->value.asMap().at(Value("count")).asInt(), 1) << "no snapshot of the lost book";
  EXPECT_EQ(korvane::testing::countLines(cap, "NVDA :: 5 of 5 :: Result Empty..."), 1u);
  // Looked at without moving the clock, which would let the second run end.
  korvane::testing::pumpFrozen([] { return false; }, 0.05);
  EXPECT_FALSE(b.done());
  EXPECT_EQ(openBooks(d.s), std::vector<int>{next}) << "the second run's book is still open";
  // Counted while the second run is still open, so any cancel found here would have to come from
  // the first one.
  size_t cancelled = 0;
  for (size_t i = from; i < d.s.gateway().received().size(); ++i)
    cancelled += d.s.gateway().received()[i].msgId == kCancelDepth;
  EXPECT_EQ(cancelled, 0u);

  ASSERT_TRUE(korvane::testing::pumpUntil([&] { return b.done(); }));
  ASSERT_TRUE(second->ran());
  EXPECT_EQ(second->value.asMap().at(Value("count")).asInt(), 8);
  // By now the second run has ended by itself and sent the single cancel. Its field 2 is compared
  // with the request id to show that it names the second book and not the lost one.
  const auto cancels = d.s.live.frames(kCancelDepth, from);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].at(2), std::to_string(next));
  EXPECT_TRUE(openBooks(d.s).empty());
}

}  // namespace
