// The purchase-intent and spread readers against the grammars run by
// python3-lark (Earley with the dynamic lexer; LALR with the contextual
// lexer), over a case table and generated texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "orderlang_canon.h"
#include "orvalis/buylang.h"
#include "orvalis/orderlang.h"
#include "orvalis/parse_error.h"
#include "support/python_oracle.h"

using korvane::testing::runPython;

namespace {

std::string readIntent(const orvalis::OrderLang& lang, const std::string& text) {
  try {
    return orvalis::testing::canon(lang.parse(text));
  } catch (const orvalis::ParseError&) {
    return "ERR:syntax";
  } catch (const orvalis::RuleError&) {
    return "ERR:rule";
  }
}

std::string readSpread(const orvalis::OLang& ol, const std::string& text) {
  try {
    std::string s;
    for (const auto& o : ol.parse(text).orders)
      s += std::string(orvalis::sideName(o.side)) + " " + std::to_string(o.multiplier) + " " + o.symbol + ";";
    return s;
  } catch (const orvalis::ParseError&) {
    return "ERR:syntax";
  } catch (const orvalis::OrderSymbolError&) {
    return "ERR:symbol";
  }
}

std::vector<std::string> intentTexts() {
  std::vector<std::string> texts = {
      "XYZ 100 LMT @ 10.50", "XYZ -100 AF @ live", "xyz $5,000 MIDPRICE on arca @ 42 +10% -5% preview",
      "XYZ all LMT @ credit -1.25", "XYZ 10 LMT @ 1.00 \xC2\xB1 0.25 LMT STP_LMT",
      "XYZ 10 LMT @ 1.00 +0.5 -0.25 stp_lmt", "XYZ 100 LMT @ 10 scale steps 5 grow 20 pts 0.10",
      "XYZ 100 LMT @ 10 scale steps 4 -2%", "XYZ 100 LMT c ticklow=0.5 TickHigh=0.75 fast=Yes",
      "XYZ 100 LMT @ (+ live 0.05)", "'buy 1 XYZ240119C00150000 sell 1 XYZ240119C00160000' 1 LMT @ 0.50",
      "XYZ -5 LMT", "XYZ 100 LMT @ 10 +5 p", "XYZ 100 LMT config a=1", "XYZ 100 LMT c k=(+ 1 2)", "XYZ 100 p",
      "XYZ 100 LMT pp", "XYZ 1,5 LMT", "XYZ 100 LMT @ 10 @ 11", "XYZ 100 LMT @ 10 @ live",
      "XYZ 100 LMT @ 10 \xC2\xB1 1 +2", "'BRK B' 1 LMT", "BRK_B 1 LMT", "XYZ 100 LMT c k=none",
      "XYZ 100 LMT c k='yes'", "XYZ 100 LMT scale steps 3 0.5", "XYZ 100 LMT @ credit -(+ 1 2)",
      "XYZ 100 LMT @ 10 +(* 2 3)", "XYZ 1 LMT @ -1.25", "XYZ 100 LMT # note", "XYZ 100", "XYZ 100 LMT @ 10 on arca",
      "XYZ 100 LMT SCALE steps 3 1%", "XYZ 100LMT onARCA", "XYZ 100 LMT conf a", "XYZ 100 LMT cfast",
      "XYZ 100 LMT configx=1", "XYZ 100 LMT @ 10 +5 pr", "XYZ 100 LMT @ 10 +5% prev c a", "XYZ 1 LMT p @ 1 p",
  };
  const char* symbols[] = {"XYZ", "xyz", "BRK_B", "'BRK B'", "/MES", "AAPL240119C00150000", "\"a b\"",
                           "'buy 1 X240119C00100000 sell 1 X240119C00110000'", "SPY-2", "I:TICK"};
  const char* qtys[] = {"100", "-5", "$5,000", "-$500", "all", "1_000", "1.5", "(+ 1 2)", "0", "ALL", "$1"};
  const char* algos[] = {"LMT", "MID", "p", "AF", "STP_LMT", "pr", "c", "scale", "ON"};
  const char* exchanges[] = {"", " on arca", " ONSMART", " on"};
  const char* tails[] = {"@ 10", "@ live", "@ credit -1.25", "@ (+ live 0.05)", "@ 10 +5", "@ 10 -3", "@ 1 +10%",
                         "@ 2 -5%", "@ 3 \xC2\xB1 0.25 LMT STP", "@ 10 +5 p", "p", "preview", "pp", "prev",
                         "scale steps 5 grow 20 pts 0.10", "scale steps 4 -2%", "scale steps 3 0.5",
                         "scale steps 2 points 1", "c a=1", "config x=yes y", "conf k=none", "c k=(+ 1 2)",
                         "# comment", "@ 10 +1 -2 stp_lmt", "@ 1 \xC2\xB1 1", "c t=\"x y\"", "@ live +1% mid",
                         "@ 5 +1 pts", "c k=-1", "@ -1", "+5", "c", "@ 4 +2 -1 p c z"};
  std::mt19937 rng(20261219);
  auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  for (int i = 0; i < 3000; ++i) {
    std::string t = pick(symbols) + " " + pick(qtys) + " " + pick(algos) + pick(exchanges);
    int n = static_cast<int>(rng() % 4);
    for (int k = 0; k < n; ++k) t += (rng() % 5 ? " " : "") + pick(tails);
    texts.push_back(t);
  }
  return texts;
}

}  // namespace

// Our reader must accept exactly the texts the reference grammar accepts, and
// the reading it chooses must be one of the grammar's readings of the text.
// Which reading wins is pinned by the unit tests; lark 1.1.5 breaks ties
// between readings that group repetitions differently arbitrarily, so its
// own choice is only counted here.
TEST(OrderLangOracle, MatchesTheReferenceGrammar) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  velk::DecimalContext saved = velk::decimalContext();
  velk::decimalContext().prec = 10;
  auto texts = intentTexts();
  auto lines = runPython("orvalis/oracle/orderlang_oracle.py", texts);
  ASSERT_EQ(lines.size(), texts.size());
  orvalis::OrderLang lang;
  int compared = 0, sameChoice = 0, accepted = 0, mismatches = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    // "$-500" is settled as the short money amount, where the reference
    // grammar's own tie-break reads "$" with -500; the unit tests pin it.
    if (texts[i].find("$-") != std::string::npos) continue;
    ++compared;
    std::vector<std::string> fields;
    for (size_t a = 0, b; a <= lines[i].size(); a = b + 1) {
      b = lines[i].find('\t', a);
      if (b == std::string::npos) b = lines[i].size();
      fields.push_back(lines[i].substr(a, b - a));
    }
    std::string got = readIntent(lang, texts[i]);
    bool ok;
    if (fields[0] == "ERR:syntax") {
      ok = got == "ERR:syntax";
    } else {
      ++accepted;
      ok = got != "ERR:syntax" &&
           (got == fields[0] || fields.back() == "MANY" ||
            std::find(fields.begin() + 1, fields.end(), got) != fields.end());
    }
    sameChoice += got == fields[0];
    if (!ok) {
      ++mismatches;
      ADD_FAILURE() << "text: " << texts[i] << "\n ours:   " << got << "\n python: " << lines[i];
      if (mismatches > 20) break;
    }
  }
  velk::decimalContext() = saved;
  EXPECT_GT(compared, 2000);
  std::printf("compared %d texts, %d accepted; same reading as lark's own tie-break for %d\n", compared, accepted,
              sameChoice);
}

TEST(OLangOracle, MatchesTheReferenceGrammar) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::vector<std::string> texts = {
      "AAPL", " AAPL ", "AAPL # c", "aapl", "brk_b", "'brk_b'", "/MES210604C04200000", "AAPL240119C00150000-EW3",
      "buy 1 X sell 1 Y", "sell 2 X buy 1 Y buy 1 Z", "BUY AAPL", "buy to open 3 X sell to close 1 Y",
      "Buy To Open 3 X", "buy  to open 3 X", "buy 2AAPL", "buy 2330", "buy 1 2330", "BTC", "CRYPTO:BTC",
      "buy 1 BTC", "buyer", "sell 1 X buy100 Y", "buy 0 X", "AAPL MSFT", "buy", "buy 5", "", "   ",
      "aapl240119c00150000", "ABCDEFGHIJKLMNOP", "/ABCDEFGHIJKLMNO", "buy 1 X\nsell 1 Y", "\"buy 1 AAPL\"",
      "buy_1_aapl", "'open", "sto 1 A btc 2 B stc 3 C", "sell to open 1 X", "buy to close 1 X",
  };
  const char* sides[] = {"buy", "sell", "BTO", "sto", "Buy to open", "sell to close", "btc", "stc", "BUY", "buy to"};
  const char* qtys[] = {"", "1", "2", "10", "007", " "};
  const char* syms[] = {"X", "aapl", "AAPL240119C00150000", "/MES", "'q s'", "\"d\"", "2330", "BTC", "brk_b",
                        "X240119P00100000-W", "A.B", "sell", "to"};
  std::mt19937 rng(7);
  auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
  for (int i = 0; i < 1500; ++i) {
    std::string t;
    int legs = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < legs; ++k) t += (k ? " " : "") + pick(sides) + " " + pick(qtys) + " " + pick(syms);
    if (rng() % 7 == 0) t = pick(syms);
    texts.push_back(t);
  }
  auto expected = runPython("orvalis/oracle/buylang_oracle.py", texts);
  ASSERT_EQ(expected.size(), texts.size());
  orvalis::OLang ol;
  int mismatches = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The side phrases ("buy to open" ...) are side words at the start of a
    // leg; lark's contextual lexer, given the grammar file as written, takes
    // their first word as a symbol instead, so they are checked by the unit
    // tests only.
    std::string low;
    for (char c : texts[i]) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low.find(" to open") != std::string::npos || low.find(" to close") != std::string::npos) continue;
    std::string got = readSpread(ol, texts[i]);
    if (got != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "text: " << texts[i] << "\n ours:   " << got << "\n python: " << expected[i];
      if (mismatches > 200) break;
    }
  }
}
