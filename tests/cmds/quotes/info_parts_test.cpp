// The info command's symbol argument, tick lines and quote dump filter.
#include "cmds/quotes/info_parts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "velk/log.h"

namespace {

using velk::Value;

// Unpacks a list value into plain strings, keeping order and duplicates, so a comparison with the
// expected vector catches a wrong order or a repeated symbol as well as a missing one.
std::vector<std::string> texts(const Value& v) {
  std::vector<std::string> out;
  for (const Value& w : v.asList()) out.push_back(w.asText());
  return out;
}

// Builds the list value that validate takes here: one text element for each typed word, still
// unexpanded. An empty vector gives an empty list, which the argument must accept too.
Value words(std::vector<std::string> ws) {
  velk::List out;
  for (auto& w : ws) out.emplace_back(w);
  return out;
}

// Expansion has to come before duplicates are removed: {AAPL,MSFT} next to AAPL yields three
// symbols, of which two remain. The same holds for /ES{H,M}25 next to /ESH25.
TEST(InfoSymbols, ExpandedDistinctAndSorted) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const Case cases[] = {
      {{"{AAPL,MSFT}", "AAPL"}, {"AAPL", "MSFT"}},
      {{"MSFT", "AAPL"}, {"AAPL", "MSFT"}},
      {{}, {}},
      {{"spy", "SPY", "Qqq"}, {"Qqq", "SPY", "spy"}},  // byte order, no case folding
      {{"X{3..1}"}, {"X1", "X2", "X3"}},
      {{"/ES{H,M}25", "/ESH25"}, {"/ESH25", "/ESM25"}},
  };
  for (const auto& c : cases) {
    // A fresh argument for each case, because validate leaves its result in arg.val, which is read
    // just below.
    velk::DArg arg = cmds::infoSymbolsArg();
    ASSERT_TRUE(arg.isRest());
    ASSERT_TRUE(arg.validate(words(c.in))) << testing::PrintToString(c.in);
    EXPECT_EQ(texts(arg.val), c.out) << testing::PrintToString(c.in);
  }
}

// One word that cannot be expanded refuses the whole list, even though AAPL beside it is good.
TEST(InfoSymbols, ABadRangeRefusesTheArgument) {
  velk::DArg arg = cmds::infoSymbolsArg();
  EXPECT_FALSE(arg.validate(words({"AAPL", "X{1..b}"})));
}

// One call of tickTickBoom and the log texts it must produce. An empty want means that the call
// logs nothing.
struct TickCase {
  const char* what;
  std::optional<double> current, prev;
  const char* name;
  std::optional<std::string> xchanges;
  std::optional<double> xsize;
  int digits;
  std::vector<std::string> want;
};

class TickTickBoom : public ::testing::Test {
 protected:
  TickTickBoom() {
    tws::Contract c;
    c.localSymbol = "AAPL";
    ticker.contract = c;
  }
  // The capture lives for a single call, so the returned texts belong to that call alone and can
  // be compared as a whole.
  std::vector<std::string> lines(const TickCase& c) {
    velk::log::Capture cap;
    cmds::tickTickBoom(c.digits, ticker, c.current, c.prev, c.name, c.xchanges, c.xsize);
    return cap.texts();
  }
  tws::Ticker ticker;
};

TEST_F(TickTickBoom, Lines) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A zero or absent price on either side suppresses the line, but NaN does not: it compares
  // neither above nor below, so the tick reads FLAT. The exchange count is the length of the
  // exchange string, so PNQ gives 3. The digits apply to the change and the price, while the size
  // has its own format.
  const TickCase cases[] = {
      {"flat", 101.25, 101.25, "BID", std::nullopt, std::nullopt, 2, {"INFO|[AAPL] BID tick FLAT ($0.00)\n"}},
      {"up with details", 101.25, 101.2, "BID", "PNQ", 300.0, 2,
       {"INFO|[AAPL] BID tick UP ($0.05) @ $101.25 x 300 on 3 exchanges\n"}},
      {"down, minus after the dollar", 1234.5, 1236, "ASK", "Z", 1500.0, 2,
       {"INFO|[AAPL] ASK tick DOWN ($-1.50) @ $1,234.50 x 1,500 on 1 exchanges\n"}},
      {"fractional size", 2.5, 2.0, "ASK", "ABCD", 12.5, 3,
       {"INFO|[AAPL] ASK tick UP ($0.500) @ $2.500 x 12.5 on 4 exchanges\n"}},
      {"empty exchanges: no details", 2.5, 2.0, "BID", "", 100.0, 2, {"INFO|[AAPL] BID tick UP ($0.50)\n"}},
      {"zero current", 0.0, 2.0, "BID", "A", 1.0, 2, {}},
      {"zero previous", 2.0, 0.0, "BID", "A", 1.0, 2, {}},
      {"absent current", std::nullopt, 2.0, "LAST", std::nullopt, std::nullopt, 2, {}},
      {"absent previous", 2.0, std::nullopt, "LAST", std::nullopt, std::nullopt, 2, {}},
      {"unset previous held as NaN", 2.0, nan, "LAST", std::nullopt, std::nullopt, 2,
       {"INFO|[AAPL] LAST tick FLAT ($nan)\n"}},
      {"NaN size", 2.0, 1.0, "BID", "AB", nan, 2, {"INFO|[AAPL] BID tick UP ($1.00) @ $2.00 x nan on 2 exchanges\n"}},
      {"infinite size", 2.0, 1.0, "BID", "AB", inf, 2,
       {"INFO|[AAPL] BID tick UP ($1.00) @ $2.00 x inf on 2 exchanges\n"}},
      {"no size", 2.0, 1.0, "BID", "AB", std::nullopt, 2,
       {"INFO|[AAPL] BID tick UP ($1.00) @ $2.00 x None on 2 exchanges\n"}},
      {"large size", 2.0, 1.0, "BID", "AB", 1e20, 0, {"INFO|[AAPL] BID tick UP ($1) @ $2 x 1e+20 on 2 exchanges\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(c), c.want) << c.what;
}

// The line's prefix comes from the contract's local symbol, so a missing contract is an exception
// even with two usable prices.
TEST_F(TickTickBoom, ATickerWithoutAContractIsRefused) {
  ticker.contract.reset();
  EXPECT_THROW(cmds::tickTickBoom(2, ticker, 2.0, 1.0, "BID"), std::invalid_argument);
}

TEST(QuoteDump, DropsEveryPieceNamingNone) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The text is cut at each comma, without regard to quotes or brackets. In the first case the
  // last piece is " ask=None)", so the closing bracket is lost with it. In the second, the quoted
  // note splits into " note='k=None" and " y'", and the first half alone is dropped.
  const Case cases[] = {
      {"Ticker(contract=Stock(conId=1, symbol='AAPL'), time=None, bid=1.0, ask=None)",
       "Ticker(contract=Stock(conId=1, symbol='AAPL'), bid=1.0"},
      // A value that itself holds "=None" goes with it; the rest keep their order.
      {"A(x=1, note='k=None, y', z=2)", "A(x=1, y', z=2)"},
      {"A(x=1,\n    y=None,\n    z=2)", "A(x=1,\n    z=2)"},
      {"", ""},
      {"nothing to drop", "nothing to drop"},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::withoutNoneFields(c.in), c.out) << c.in;
  // The filter judges a single piece, leading space included, and true means that the piece is
  // kept.
  EXPECT_TRUE(cmds::noneFieldFilter(" bid=1.0"));
  EXPECT_FALSE(cmds::noneFieldFilter(" ask=None"));
}

}  // namespace
