// The session's toolbar style, its trading-day members and the quote-row
// tables it exposes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "orvalis/tradingdays.h"
#include "session_fixture.h"
#include "velk/clock.h"

namespace {

class NoCommands : public velk::CommandRunner {
 public:
  velk::Awaitable<velk::RunResult> runop(std::string, std::optional<std::string>, velk::OpState*) override {
    co_return velk::RunResult{};
  }
};

using ToolbarTest = SessionFixture<NoCommands>;

TEST_F(ToolbarTest, StyleSchemesAndDefinitions) {
  using Style = std::map<std::string, std::string>;
  EXPECT_EQ(session->toolbarStyle, (Style{{"bottom-toolbar", "fg:default bg:default"}}));

  session->updateToolbarStyle(velk::Value(std::string("solar1")));
  EXPECT_EQ(session->toolbarStyle, (Style{{"bottom-toolbar", "fg:#002B36 bg:#839496"}}));
  EXPECT_EQ(lines("Setting toolbar style"),
            std::vector<std::string>{"INFO|Setting toolbar style (solar1): fg:#002B36 bg:#839496"});

  for (const char* text : {"fg:ansiyellow bg:ansiblue", "bg:#abc bold", "fg:DarkSlateGray", "default"}) {
    session->updateToolbarStyle(velk::Value(std::string(text)));
    std::string want = std::string(text) == "default" ? "fg:default bg:default" : text;
    EXPECT_EQ(session->toolbarStyle, (Style{{"bottom-toolbar", want}})) << text;
  }
  EXPECT_TRUE(logged("Setting toolbar style: bg:#abc bold"));
  EXPECT_TRUE(logged("Setting toolbar style (default): fg:default bg:default"));
  EXPECT_EQ(session->promptOptions().style, "bottom-toolbar:fg:default bg:default");
}

TEST_F(ToolbarTest, AStyleThatCannotBeReadKeepsTheOldOne) {
  session->updateToolbarStyle(velk::Value(std::string("solar1")));
  const auto before = session->toolbarStyle;
  try {
    session->updateToolbarStyle(velk::Value(std::string("fg:dark")));
    FAIL() << "a style with an unknown colour was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Wrong color format 'dark'");
  }
  EXPECT_EQ(session->toolbarStyle, before);
  EXPECT_TRUE(logged("Setting toolbar style: fg:dark"));  // logged before it was read

  cap->clear();
  EXPECT_THROW(session->updateToolbarStyle(velk::Value(int64_t{3})), velk::ValueTypeError);
  EXPECT_THROW(session->updateToolbarStyle(velk::Value()), velk::ValueTypeError);
  EXPECT_EQ(session->toolbarStyle, before);
  EXPECT_FALSE(logged("Setting toolbar style"));
}

// The calculator's DIM and DIY and the chain's trading days read the
// calendar helpers, on the loop's clock.
TEST_F(ToolbarTest, TradingDayMembersReadTheCalendarHelpers) {
  orvalis::cal::resetTradingDayCaches();
  {
    // 2026-12-01 10:00 US/Eastern.
    auto utc = date::sys_days{date::year{2026} / 12 / 1} + std::chrono::hours{15};
    velk::TestClock clock{velk::WallTime{std::chrono::duration_cast<velk::WallTime::duration>(utc.time_since_epoch())}};
    EXPECT_EQ(session->dim(), 20);
    EXPECT_EQ(session->diy(), 21);
    EXPECT_EQ(session->calc->calc(":DIM")->toString(), "20");
    EXPECT_EQ(session->calc->calc(":diy")->toString(), "21");
    auto days = session->tradingDays(7);
    ASSERT_EQ(days.size(), 5u);
    EXPECT_EQ(date::format("%F %H:%M", days.front().get_local_time()), "2026-12-01 09:30");
  }
  orvalis::cal::resetTradingDayCaches();
}

// Quotes straight into the quote state, under their lookup keys.
std::shared_ptr<app::ITicker> addQuote(app::DEREVerizadUvo& s, const char* secType, const char* symbol) {
  tws::Contract c;
  c.kind = tws::kindForSecType(secType);
  c.secType = secType;
  c.symbol = symbol;
  c.localSymbol = symbol;
  auto t = std::make_shared<tws::Ticker>();
  t->contract = c;
  auto q = std::make_shared<app::ITicker>(t, s);
  s.quoteState.insert_or_assign(app::LookupKey{std::string(symbol)}, q);
  return q;
}

std::vector<std::string> keys(const std::vector<std::pair<std::string, std::shared_ptr<app::ITicker>>>& list) {
  std::vector<std::string> out;
  for (const auto& [k, q] : list) out.push_back(k);
  return out;
}

TEST_F(ToolbarTest, SortingRewritesThePositionalListUnlessPinned) {
  EXPECT_TRUE(session->quoteStateSorted().empty());
  EXPECT_TRUE(session->quotesPositional.empty());
  addQuote(*session, "STK", "AAPL");
  addQuote(*session, "STK", "MSFT");
  addQuote(*session, "FUT", "ES");
  auto first = session->quoteStateSorted();
  EXPECT_EQ(keys(first), (std::vector<std::string>{"ES", "MSFT", "AAPL"}));
  EXPECT_EQ(keys(session->quotesPositional), keys(first));
  EXPECT_EQ(session->quotesPositional[0].second, first[0].second);

  // Held by a command walking the rows: sorting leaves the list alone.
  ++session->quotesPositionalPins;
  addQuote(*session, "IND", "SPX");
  EXPECT_EQ(keys(session->quoteStateSorted()), (std::vector<std::string>{"ES", "SPX", "MSFT", "AAPL"}));
  EXPECT_EQ(keys(session->quotesPositional), keys(first));
  --session->quotesPositionalPins;
  session->quoteStateSorted();
  EXPECT_EQ(keys(session->quotesPositional), (std::vector<std::string>{"ES", "SPX", "MSFT", "AAPL"}));
}

TEST(ToolbarFormats, AccountValuesAndLevels) {
  struct Case {
    std::optional<double> n;
    const char* want;
  } cases[] = {{1234567.89, " 1,234,568"}, {-1234567.89, "-1,234,567.89"}, {std::nullopt, "      0.00"},
               {0.0, "      0.00"},        {999999.99, "999,999.99"},      {std::nan(""), "       nan"},
               {12.5, "     12.50"}};
  for (const auto& c : cases) EXPECT_EQ(app::fmtPrice2(c.n), c.want) << (c.n ? *c.n : -1);
  EXPECT_DOUBLE_EQ(app::undX(50, 200), 25.0);
}

// Renders on the test clock at 10:00 US/Eastern on a Tuesday, at a fixed
// terminal width.
class ToolbarRender : public ToolbarTest {
 protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    orvalis::cal::resetTradingDayCaches();
    auto utc = date::sys_days{date::year{2026} / 3 / 10} + std::chrono::hours{14};
    clock = std::make_unique<velk::TestClock>(
        velk::WallTime{std::chrono::duration_cast<velk::WallTime::duration>(utc.time_since_epoch())});
    columns(80);
  }
  void TearDown() override {
    clock.reset();
    ::unsetenv("COLUMNS");
    orvalis::cal::resetTradingDayCaches();
    ToolbarTest::TearDown();
  }
  static void columns(int n) { ::setenv("COLUMNS", std::to_string(n).c_str(), 1); }
  void set(const std::string& tag, double v) {
    for (auto& [k, x] : session->accountStatus)
      if (k == tag) {
        x = v;
        return;
      }
    session->accountStatus.emplace_back(tag, v);
  }
  std::vector<std::string> renderLines() {
    std::vector<std::string> out;
    std::string text = session->bottomToolbar(), line;
    for (char c : text) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    out.push_back(line);
    return out;
  }
  // The entries of each account row (separated by four blanks).
  static std::vector<size_t> entriesPerRow(const std::vector<std::string>& l, size_t from) {
    std::vector<size_t> out;
    for (size_t i = from; i < l.size(); ++i) out.push_back(l[i].empty() ? 0 : (l[i].size() + 4) / 39);
    return out;
  }
  std::unique_ptr<velk::TestClock> clock;
};

TEST_F(ToolbarRender, HeaderWithoutQuotes) {
  auto l = renderLines();
  ASSERT_GE(l.size(), 3u);
  const std::string diy = std::to_string(orvalis::cal::tradingDaysRemainingInYear());
  EXPECT_EQ(l[0], "[0] " + std::string("2026-03-10T10:00:00-04:00[US/Eastern]") + std::string(7, ' ') + " [1]" +
                      std::string(20, ' ') + "open orders: 0    positions: 0    executions: 0      mktclose: 6 hours" +
                      "   (dim: 15 :: diy: " + diy + ")");
  EXPECT_EQ(l[1], "") << "no quote rows";
  EXPECT_EQ(l[2].substr(0, 35), "AvailableFunds                 0.00");
  EXPECT_EQ(session->updates, 1);
}

TEST_F(ToolbarRender, AccountRowsPackToTheWidth) {
  struct Case {
    int columns;
    std::vector<size_t> perRow;
  } cases[] = {
      {80, {2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {200, {5, 5, 5, 3}},
      {271, {6, 7, 5}},
      {39, {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    columns(c.columns);
    EXPECT_EQ(entriesPerRow(renderLines(), 2), c.perRow) << c.columns;
  }
}

TEST_F(ToolbarRender, DayTradesAndMarginWarnings) {
  for (const char* tag : {"DayTradesRemaining", "DayTradesRemainingT+3", "DayTradesRemainingT+4"}) set(tag, 3);
  for (const char* tag : {"DayTradesRemainingT+1", "DayTradesRemainingT+2"}) set(tag, 2);
  std::string text = session->bottomToolbar();
  EXPECT_NE(text.find("DayTradesRemaining   ( 3, 2, 2, 3, 3)"), std::string::npos) << text;
  for (const char* tag : {"DayTradesRemainingT+1", "DayTradesRemainingT+2"}) set(tag, 3);
  text = session->bottomToolbar();
  EXPECT_NE(text.find("DayTradesRemaining                3"), std::string::npos) << text;
  set("DayTradesRemainingT+2", -1);
  text = session->bottomToolbar();
  EXPECT_EQ(text.find("DayTradesRemaining"), std::string::npos) << text;

  set("SMA", -1234.5);
  set("MaintMarginReq", 4000);
  set("FullMaintMarginReq", 5000);
  text = session->bottomToolbar();
  EXPECT_NE(text.find("[US/Eastern]        (OVERNIGHT REG-T MARGIN CALL: $1,234.50) (OVERNIGHT MARGIN LARGER THAN "
                      "DAY: $5,000.00 (+$1,000.00)) ["),
            std::string::npos)
      << text;
}

TEST_F(ToolbarRender, CountersAndSpxLevels) {
  session->updates = 1233;
  session->updatesReconnect = 1233;
  EXPECT_NE(session->bottomToolbar().find(" [1,234]" + std::string(20, ' ') + "open orders"), std::string::npos);
  session->updatesReconnect = 5;
  EXPECT_NE(session->bottomToolbar().find(" [1,235; 6]"), std::string::npos);

  auto spx = addQuote(*session, "IND", "SPX");
  std::string text = session->bottomToolbar();
  EXPECT_NE(text.find("]" + std::string(20, ' ') + "open orders"), std::string::npos) << "no last or close yet";
  spx->ticker->last = 5000;
  spx->ticker->close = 5100;
  text = session->bottomToolbar();
  EXPECT_NE(text.find("          7%: 4,766.36 (233.64; 4.90%)   13%: 4,513.27 (486.73; 10.78%)   20%: 4,250.00 "
                      "(750.00; 17.65%)          open orders"),
            std::string::npos)
      << text;
  spx->ticker->close = 0;
  EXPECT_NE(session->bottomToolbar().find("]" + std::string(20, ' ') + "open orders"), std::string::npos);
}

TEST_F(ToolbarRender, QuoteRowsAreNumberedInToolbarOrderAndFailuresFallBack) {
  addQuote(*session, "STK", "AAPL");
  auto ok = addQuote(*session, "STK", "A&B<C");
  ok->ticker->bid = 10;
  ok->ticker->ask = 10.5;
  session->localvars["hidemissing"] = "1";
  auto l = renderLines();
  ASSERT_GE(l.size(), 2u);
  // "A&B<C" sorts first; AAPL waits for data and is hidden: its number 1 is used up.
  EXPECT_EQ(l[1].rfind(" 0) A&amp;B&lt;C    ", 0), 0u) << l[1];
  EXPECT_EQ(l[2].rfind("AvailableFunds", 0), 0u) << l[2];
  EXPECT_EQ(app::keyText(app::LookupKey{std::string("A&B<C")}), session->quotesPositional[0].first);

  // A quote whose row fails turns the whole toolbar into the fallback.
  tws::Contract bad = tws::Option("SPY", "202603", 500, "C", "SMART");
  bad.localSymbol = "SPY   260320C00500000";
  auto t = std::make_shared<tws::Ticker>();
  t->contract = bad;
  t->bid = 1;
  t->ask = 2;
  session->quoteState.insert_or_assign(app::LookupKey{std::string("SPY260320C00500000")},
                                       std::make_shared<app::ITicker>(t, *session));
  EXPECT_EQ(session->bottomToolbar(), "No data yet...");
  EXPECT_TRUE(logged("qua?"));
  EXPECT_EQ(session->quotesPositional.size(), 3u) << "the order was stored before the rows failed";
}

TEST(SessionTables, SortWeightsMirrorAndRamp) {
  const auto& w = app::FUT_ORD();
  EXPECT_EQ(w.size(), 18u);
  struct Weight {
    const char* sym;
    int weight;
  } weights[] = {{"RTY", -10}, {"M2K", -10}, {"ES", -9}, {"NANOS", -9}, {"SPX", -9}, {"COMP", -8},
                 {"MNQ", -8},  {"DJI", -7},  {"MYM", -7}, {"SPY", -6},  {"DIA", -6}};
  for (const auto& c : weights) EXPECT_EQ(w.at(c.sym), c.weight) << c.sym;
  EXPECT_EQ(w.count("AAPL"), 0u);

  std::string text = "abc-xyz ABC 09";
  for (auto& ch : text) ch = app::ATOZTOA_TABLE()[static_cast<unsigned char>(ch)];
  EXPECT_EQ(text, "zyx-cba ABC 09");

  const auto& c = app::MONEY_COLORS();
  ASSERT_EQ(c.size(), app::COLOR_COUNT);
  EXPECT_EQ(c[0], "#8B0000");
  EXPECT_EQ(c[24], "#4DFF00");
  EXPECT_EQ(c[25], "#00FF99");
  EXPECT_EQ(c[38], "#000000");
  EXPECT_EQ(c[49], "#00FF00");
}

}  // namespace
