#include "cmds/utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <date/tz.h>

#include "velk/dispatch.h"
#include "velk/expand.h"

namespace {

using velk::Frame;
using velk::Value;
using Words = std::vector<std::string>;
using Symbols = std::set<std::string>;

TEST(ExpandSymbols, WordsToDistinctSymbols) {
  struct Case {
    Words in;
    Symbols out;
  };
  const Case cases[] = {
      {{"AAPL", "AAPL"}, {"AAPL"}},
      {{"{AAPL,MSFT}", "MSFT"}, {"AAPL", "MSFT"}},
      {{}, {}},
      {{"aapl"}, {"aapl"}},                          // no upper-casing
      {{"X{1..3}"}, {"X1", "X2", "X3"}},
      {{"X{3..1}"}, {"X1", "X2", "X3"}},
      {{"X{3..1}", "X{1..3}", "X2"}, {"X1", "X2", "X3"}},
      {{"/ES{H,M}{24,25}"}, {"/ESH24", "/ESH25", "/ESM24", "/ESM25"}},
      {{"A B,C"}, {"A B,C"}},                        // blanks and commas outside braces stay
      {{" SPY "}, {" SPY "}},                        // nothing trimmed
      {{"BRK B", "{ BRK B}"}, {"BRK B", " BRK B"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.in) shown += "[" + w + "]";
    EXPECT_EQ(cmds::expand_symbols(c.in), c.out) << shown;
  }
}

TEST(ExpandSymbols, BadRangesAndTooManySymbolsAreErrors) {
  const Words bad[] = {{"X{1..a}"}, {"X{1.5..3}"}, {"AAPL", "{1..2..3}"}};
  for (const Words& w : bad) EXPECT_THROW(cmds::expand_symbols(w), velk::ExpandError) << w.back();

  // Each word stays within the expansion's own cap; together they may not pass it.
  const Words atCap = {"S{1..10000}", "S{1..10000}", "S{10000..1}"};
  EXPECT_EQ(cmds::expand_symbols(atCap).size(), velk::kExpandLimit);
  const Words overCap = {"S{1..10000}", "T{1..2}"};
  try {
    cmds::expand_symbols(overCap);
    ADD_FAILURE() << "no error past the limit";
  } catch (const velk::ExpandError& e) {
    EXPECT_NE(std::string(e.what()).find("10000"), std::string::npos) << e.what();
  }
  // Thousands of different words for the same few symbols are refused by
  // what they give together, though the set stays small.
  Words same;
  for (int i = 0; i < 20; ++i) {
    std::string w = "S{1..9990";
    for (int k = 0; k < i; ++k) w += ",1";
    same.push_back(w + "}");
  }
  EXPECT_THROW(cmds::expand_symbols(same), velk::ExpandError);
  same.resize(9);
  EXPECT_EQ(cmds::expand_symbols(same).size(), 9'990u);
}

TEST(ExpandSymbols, ArgumentConversions) {
  Value words = velk::List{"{MSFT,AAPL}", "AAPL", "spy"};
  Value set = cmds::expandSymbolsArg(words);
  ASSERT_EQ(set.kind(), Value::Kind::Set);
  EXPECT_EQ(set.asSet(), (velk::Set{"AAPL", "MSFT", "spy"}));
  // Sorted by character code: upper case before lower case.
  EXPECT_EQ(cmds::sortedSymbolsArg(words), Value(velk::List{"AAPL", "MSFT", "spy"}));
  EXPECT_EQ(cmds::sortedSymbolsArg(Value("X{2..1}")), Value(velk::List{"X1", "X2"}));
  EXPECT_EQ(cmds::sortedSymbolsArg(Value(velk::List{})), Value(velk::List{}));

  EXPECT_THROW(cmds::expandSymbolsArg(Value(velk::List{"AAPL", 3})), velk::ValueTypeError);
  EXPECT_THROW(cmds::sortedSymbolsArg(Value(int64_t{3})), velk::ValueTypeError);
  EXPECT_THROW(cmds::sortedSymbolsArg(Value(velk::List{"X{a..b}"})), velk::ExpandError);

  // As a declaration's conversion, a bad range makes the argument invalid.
  velk::DArg arg("*symbols", {.convert = cmds::sortedSymbolsArg});
  ASSERT_TRUE(arg.validate(Value(velk::List{"X{2..1}", "X1"})));
  EXPECT_EQ(arg.val, Value(velk::List{"X1", "X2"}));
  EXPECT_FALSE(arg.validate(Value(velk::List{"X{1..z}"})));
}

// Cells equal, with missing cells equal to each other.
void expectColumn(const Frame& f, const std::string& col, const std::vector<Value>& want) {
  ASSERT_TRUE(f.hasColumn(col)) << col;
  ASSERT_EQ(f.rows(), want.size()) << col;
  for (size_t i = 0; i < want.size(); ++i) {
    if (Frame::isMissing(want[i]))
      EXPECT_TRUE(Frame::isMissing(f.at(i, col))) << col << " row " << i << ": " << f.at(i, col).repr();
    else
      EXPECT_EQ(f.at(i, col), want[i]) << col << " row " << i << ": " << f.at(i, col).repr();
  }
}

TEST(AddRowSafe, AppendsALabelledRowMatchingColumnsByName) {
  Frame df;
  df.addColumn("a", {5, 6}).addColumn("b", {7, 8});
  df.setIndex("b");
  df.addColumn("b", {7, 8});
  const Frame before = df;

  const Value na = Frame::missing();
  for (const Frame& out : {cmds::addRowSafe(df, "Total", Frame::Record{{"a", 1}, {"c", 2}}),
                           cmds::addRowSafe(df, "Total", velk::Map{{"a", 1}, {"c", 2}})}) {
    EXPECT_EQ(out.columnNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(out.index(), (std::vector<Value>{7, 8, "Total"}));  // labels kept, not renumbered
    EXPECT_EQ(out.indexName(), "");
    expectColumn(out, "a", {5, 6, 1});
    expectColumn(out, "b", {7, 8, na});
    expectColumn(out, "c", {na, na, 2});
  }
  // The input is not changed.
  EXPECT_EQ(df.columnNames(), before.columnNames());
  EXPECT_EQ(df.rows(), 2u);
  EXPECT_EQ(df.indexName(), "b");
}

TEST(AddRowSafe, EdgeRows) {
  Frame df;
  df.addColumn("qty", {10, 20});
  const Value na = Frame::missing();

  // No values: a row of missing cells.
  Frame blank = cmds::addRowSafe(df, "sum", Frame::Record{});
  EXPECT_EQ(blank.index(), (std::vector<Value>{0, 1, "sum"}));
  expectColumn(blank, "qty", {10, 20, na});

  // Onto an empty table: the row alone.
  Frame first = cmds::addRowSafe(Frame{}, "Total", Frame::Record{{"x", 1.5}, {"y", "t"}});
  EXPECT_EQ(first.index(), (std::vector<Value>{"Total"}));
  expectColumn(first, "x", {1.5});
  expectColumn(first, "y", {"t"});

  // Two summary rows in turn, as the views put sums and totals under a table.
  Frame two = cmds::addRowSafe(cmds::addRowSafe(df, "sum", velk::Map{{"qty", 30}}), "mean", velk::Map{{"qty", 15}});
  EXPECT_EQ(two.index(), (std::vector<Value>{0, 1, "sum", "mean"}));
  expectColumn(two, "qty", {10, 20, 30, 15});

  EXPECT_THROW(cmds::addRowSafe(df, "Total", Frame::Record{{"qty", 1}, {"qty", 2}}), velk::FrameError);
}

TEST(AutomaticLimitBuffer, WorkedExamples) {
  const tws::Contract stock = tws::Stock("AAPL", "SMART", "USD");
  const tws::Contract option = tws::Option("AAPL", "20250117", 200, "C", "SMART");
  const tws::Contract fop = tws::FuturesOption("ES", "20250321", 5000, "P", "CME");
  const tws::Contract future = tws::Future("ES", "20250321", "CME");
  struct Case {
    const char* what;
    const tws::Contract& contract;
    bool buy;
    double price;
    double limit;
  };
  const Case cases[] = {
      {"stock buy", stock, true, 100, 100.25},
      {"stock sell divides", stock, false, 100, 99.75062344139651},
      {"future buy", future, true, 1, 1.0025},
      {"option buy boosted", option, true, 1.00, 1.5329499999999998},
      {"option buy", option, true, 3.00, 3.4499999999999997},
      {"option sell boosted", option, false, 1.00, 0.6523369972928016},
      {"option sell at 2", option, false, 2.30, 2.0},
      {"fop buy just below 2", fop, true, 1.7391, 1.7391 * 1.15 * 1.333},
      {"fop buy not boosted", fop, true, 1.75, 2.0124999999999997},
      {"fop sell", fop, false, 3.45, 3.0000000000000004},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(cmds::automaticLimitBuffer(c.contract, c.buy, c.price), c.limit) << c.what;
  EXPECT_EQ(cmds::automaticLimitBuffer(option, false, 2.30), 2.0) << "exactly 2: no boost";
}

TEST(AutomaticLimitBuffer, PriceMustBeFinite) {
  const tws::Contract stock = tws::Stock("AAPL");
  for (double p : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_THROW(cmds::automaticLimitBuffer(stock, true, p), std::invalid_argument) << p;
}

TEST(OrderTypeQuestion, SeventeenChoicesInOrder) {
  const std::pair<const char*, const char*> want[] = {
      {"Limit", "LMT"},
      {"Adaptive Fast", "LMT + ADAPTIVE + FAST"},
      {"Adaptive Slow", "LMT + ADAPTIVE + SLOW"},
      {"Peg Primary (RELATIVE)", "REL"},
      {"MidPrice", "MIDPRICE"},
      {"Market", "MKT"},
      {"Stop", "STP"},
      {"Limit If Touched", "LIT"},
      {"Market If Touched", "MIT"},
      {"Adaptive Fast Market", "MKT + ADAPTIVE + FAST"},
      {"Adaptive Slow Market", "MKT + ADAPTIVE + SLOW"},
      {"Market on Open (MOO)", "MOO"},
      {"Market on Close (MOC)", "MOC"},
      {"Market to Limit", "MTL"},
      {"Market with Protection (Futures)", "MKT PRT"},
      {"Stop with Protection (Futures)", "STP PRT"},
      {"Peg to Midpoint (IBKR Dark Pool Routing)", "PEG MID"},
  };
  const app::Q& q = cmds::ORDER_TYPE_Q;
  EXPECT_EQ(q.name, "Order Type");
  EXPECT_EQ(q.msg, "Order Type");
  ASSERT_TRUE(q.choices.has_value());
  ASSERT_EQ(q.choices->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ((*q.choices)[i].title, want[i].first) << i;
    EXPECT_EQ((*q.choices)[i].value, Value(want[i].second)) << i;
  }
}

// The question asked on a pseudo-terminal, keys typed on its master side.
std::optional<Value> askOrderType(const std::string& keys) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) throw std::runtime_error("write");

  boost::asio::io_context io;
  app::Answer answer;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, cmds::ORDER_TYPE_Q.ask({}, app::Terminal{slave, slave}),
                        [&](std::exception_ptr e, app::Answer a) {
                          failure = e;
                          answer = std::move(a);
                        });
  io.run();
  close(master);
  close(slave);
  if (failure) std::rethrow_exception(failure);
  return answer;
}

TEST(OrderTypeQuestion, AnswersTheChosenValue) {
  struct Case {
    const char* keys;
    app::Answer answer;
  };
  const Case cases[] = {
      {"\r", Value("LMT")},
      {"f\r", Value("STP PRT")},                  // the 16th entry's shortcut
      {"\x1b[A\r", Value("PEG MID")},             // up from the top wraps to the last
      {"6\r", Value("MKT")},
      {"\x04", std::nullopt},                     // end of input: no answer
  };
  for (const Case& c : cases) EXPECT_EQ(askOrderType(c.keys), c.answer) << c.keys;
  // Asking changes nothing in the shared question.
  EXPECT_EQ(cmds::ORDER_TYPE_Q.choices->size(), 17u);
}

}  // namespace

namespace {

// A wall time given as a US/Eastern clock reading.
velk::WallTime eastern(int y, unsigned m, unsigned d, int hh, int mm = 0) {
  const auto local = date::local_days{date::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm);
  return date::make_zoned("US/Eastern", local).get_sys_time();
}

}  // namespace

TEST(YearForMonthDay, PastMonthDaysBelongToNextYear) {
  struct Case {
    const char* text;
    velk::WallTime now;
    int year;
  };
  const velk::WallTime dec18 = eastern(2026, 12, 18, 10);
  const Case cases[] = {
      {"0116", dec18, 2027}, {"1218", dec18, 2026}, {"1217", dec18, 2027}, {"1231", dec18, 2026},
      {"0101", dec18, 2027}, {"abcd", dec18, 2026}, {"121", dec18, 2026},  {"12180", dec18, 2026},
      {"", dec18, 2026},     {"0230", dec18, 2027}, {"1301", dec18, 2026}, {"12-1", dec18, 2026},
      {"0417", eastern(2027, 1, 5, 9), 2027}, {"0104", eastern(2027, 1, 5, 9), 2028},
      // US/Eastern decides the day: 03:00 UTC on January 1st is still December 31st there.
      {"1231", date::sys_days{date::year{2027} / 1 / 1} + std::chrono::hours(3), 2026},
      {"1230", date::sys_days{date::year{2027} / 1 / 1} + std::chrono::hours(3), 2027},
      {"1231", date::sys_days{date::year{2027} / 1 / 1} + std::chrono::hours(6), 2027},
      {"0101", date::sys_days{date::year{2027} / 1 / 1} + std::chrono::hours(6), 2027},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::yearForMonthDay(c.text, c.now), c.year) << c.text;
}
