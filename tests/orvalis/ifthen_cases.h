// The trigger language's case table: texts and the short forms they read as
// (see ifthen_canon.h), shared by the tests and the parse benchmark.
#pragma once

namespace orvalis::testing {

struct Case {
  const char* text;
  const char* want;
};

const Case kCases[] = {
    {"if AAPL bid > 3: say hi", "IF|say hi|AAPL|(AAPL.bid GT 3.0)"},
    {"while AAPL bid > 3", "WHILE||AAPL|(AAPL.bid GT 3.0)"},
    {"  if AAPL bid > 3: say hi  \n", "IF|say hi|AAPL|(AAPL.bid GT 3.0)"},
    {"if aapl Bid > 3", "IF||AAPL|(AAPL.Bid GT 3.0)"},
    {"if AAPL mid > 0: say hello", "IF|say hello|AAPL|(AAPL.mid GT 0.0)"},
    // The constant alternative comes first: a number, not a symbol and a field.
    {"if 0.33", "IF|||0.33"},
    // A contract id is a symbol when a field follows.
    {"if 265598 mid > 1", "IF||265598|(265598.mid GT 1.0)"},
    // The timeframe belongs to the field.
    {"if AAPL mid > AAPL ema 20: say GOING UP", "IF|say GOING UP|AAPL|(AAPL.mid GT AAPL.ema.20)"},
    {"if AAPL twema 60", "IF||AAPL|AAPL.twema.60"},
    {"if AAPL ema:prev:log 180 > 1", "IF||AAPL|(AAPL.ema:prev:log.180 GT 1.0)"},
    // A function, not a symbol "abs(" and a field.
    {"if abs(AAPL bid) > 3", "IF||AAPL|(abs(AAPL.bid) GT 3.0)"},
    {"if pos() > 0", "IF|||(pos() GT 0.0)"},
    {"if f(AAPL bid, g(MSFT ask 5), 2) > 0", "IF||AAPL,MSFT|(f(AAPL.bid,g(MSFT.ask.5),2.0) GT 0.0)"},
    // A comparison takes whole sums.
    {"if AAPL bid > AAPL low + 3", "IF||AAPL|(AAPL.bid GT (AAPL.low + 3.0))"},
    {"if AAPL bid + 1 > AAPL low * 2 - 3", "IF||AAPL|((AAPL.bid + 1.0) GT ((AAPL.low * 2.0) - 3.0))"},
    {"if AAPL a - 1 - 2 > 0", "IF||AAPL|(((AAPL.a - 1.0) - 2.0) GT 0.0)"},
    {"if AAPL bid-1 > 0", "IF||AAPL|(AAPL.bid-1 GT 0.0)"},  // a "-" after a field joins it
    // Chained comparisons are refused, with or without arithmetic between.
    {"if AAPL bid < AAPL ask < AAPL mid", "ERR:syntax"},
    {"if AAPL bid < AAPL ask + 1 < AAPL mid", "IF||AAPL|((AAPL.bid LT AAPL.ask) + (1.0 LT AAPL.mid))"},
    {"if (AAPL bid < AAPL ask) < 3", "IF||AAPL|((AAPL.bid LT AAPL.ask) LT 3.0)"},
    // Blocks: the symbol needs a blank before its brace.
    {"if AAPL { mid > p:ema 60 }: say GOING UP", "IF|say GOING UP|AAPL|(AAPL.mid GT AAPL.p:ema.60)"},
    {"if AAPL{ mid > 1 }", "ERR:syntax"},
    // A literal "none" in a block is no value of the block's symbol.
    {"if AAPL { mid > 1 and abs(MSFT bid) > none }", "IF||AAPL,MSFT|[(AAPL.mid GT 1.0) and (abs(MSFT.bid) GT None)]"},
    {"if AAPL { bid is none or bid > 0 }", "IF||AAPL|[(AAPL.bid EQ None) or (AAPL.bid GT 0.0)]"},
    {"if AAPL { 3 > 1 }", "IF||AAPL|(3.0 GT 1.0)"},
    {"if AAPL { { mid > 1 } }", "ERR:syntax"},
    // "0:" is no symbol; a one-letter symbol must be quoted.
    {"if A bid > 1", "ERR:syntax"},
    {"if 'a b' bid > 1", "IF||A B|(A B.bid GT 1.0)"},
    {"if \"x\" bid > 1", "IF||X|(X.bid GT 1.0)"},
    {"if :3 bid > 1", "IF||:3|(:3.bid GT 1.0)"},
    {"if /ES bid > 1", "IF||/ES|(/ES.bid GT 1.0)"},
    // Operators and keyword case.
    {"if AAPL bid is not 3", "IF||AAPL|(AAPL.bid NE 3.0)"},
    {"if AAPL bid IS NOT 3", "IF||AAPL|(AAPL.bid NE 3.0)"},
    {"if AAPL bid Over 3", "IF||AAPL|(AAPL.bid GT 3.0)"},
    {"if AAPL bid under 3", "IF||AAPL|(AAPL.bid LT 3.0)"},
    {"if AAPL bid == 3", "IF||AAPL|(AAPL.bid EQ 3.0)"},
    {"if AAPL bid >= 3", "IF||AAPL|(AAPL.bid GTE 3.0)"},
    {"if AAPL bid != 3", "IF||AAPL|(AAPL.bid NE 3.0)"},
    {"if AAPL bid is TRUE", "IF||AAPL|(AAPL.bid EQ True)"},
    {"if AAPL bid is none", "IF||AAPL|(AAPL.bid EQ None)"},
    {"if AAPL bid is not none and AAPL bid > 0", "IF||AAPL|[(AAPL.bid NE None) and (AAPL.bid GT 0.0)]"},
    {"if (AAPL bid) exists or false", "IF||AAPL|[(AAPL.bid EXISTS) or False]"},
    {"IF AAPL bid > 3", "ERR:syntax"},
    {"if (AAPL bid > 3) EXISTS", "ERR:syntax"},
    {"if AAPL bid > 3 AND MSFT ask < 2 Or 1", "IF||AAPL,MSFT|[[(AAPL.bid GT 3.0) and (MSFT.ask LT 2.0)] or 1.0]"},
    {"if AAPL a > 1 or AAPL b > 2 and AAPL c > 3", "IF||AAPL|[[(AAPL.a GT 1.0) or (AAPL.b GT 2.0)] and (AAPL.c GT 3.0)]"},
    {"if (AAPL a > 1 or AAPL b > 2) and 1", "IF||AAPL|[[(AAPL.a GT 1.0) or (AAPL.b GT 2.0)] and 1.0]"},
    {"if (AAPL a > 1 or AAPL b > 2) > 1", "ERR:syntax"},
    // Percents.
    {"if AAPL bid > AAPL low + 5%", "IF||AAPL|(AAPL.bid GT (AAPL.low +% 0.05))"},
    {"if AAPL bid > AAPL low - 2.5%", "IF||AAPL|(AAPL.bid GT (AAPL.low -% 0.025))"},
    {"if AAPL bid * 5% > 1", "ERR:rule:We can't multiply percents, only add and subtract"},
    {"if AAPL bid / 5% > 1", "ERR:rule:We can't divide percents, only add and subtract"},
    {"if 5% + AAPL bid > 1", "IF||AAPL|(({'percent': 5.0} + AAPL.bid) GT 1.0)"},
    {"if AAPL bid > 5%", "IF||AAPL|(AAPL.bid GT {'percent': 5.0})"},
    {"if AAPL bid + abs(AAPL low) > 1", "IF||AAPL|((AAPL.bid + abs(AAPL.low)) GT 1.0)"},
    {"if AAPL bid + 'x' > 1", "IF||AAPL|((AAPL.bid + 'x') GT 1.0)"},
    // Durations, exists, aliases, strings.
    {"if (AAPL bid > 3) for 5 minutes", "IF||AAPL|for300.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 2h", "IF||AAPL|for7200.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 1.5 hours", "IF||AAPL|for5400.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 10 s", "IF||AAPL|for10.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 5 months", "IF||AAPL|for300.0((AAPL.bid GT 3.0))"},
    {"if (AAPL bid > 3) for 3 days", "ERR:rule:Unsupported duration requested? Got: days"},
    {"if AAPL bid > 3 for 5 minutes", "ERR:syntax"},
    {"if AAPL bid > AAPL ask exists", "ERR:syntax"},
    {"if AAPL bid > 20 exists", "IF||20,AAPL|(AAPL.bid GT 20.exists)"},  // the symbol 20 and the field "exists"
    {"if (AAPL bid > 20) exists", "IF||AAPL|((AAPL.bid GT 20.0) EXISTS)"},
    {"if AAPL bid as b > 180: say b.bid", "IF|say b.bid|AAPL|(AAPL.bid@b GT 180.0)"},
    {"if (AAPL bid > 1) as up", "IF||AAPL|(AAPL.bid GT 1.0)@up"},
    {"if abs(AAPL bid) AS x", "IF||AAPL|abs(AAPL.bid)@x"},
    {"if AAPL side is 'long'", "IF||AAPL|(AAPL.side EQ 'long')"},
    // A quoted text is a value wherever it cannot be a symbol: before the
    // command's colon, right of any operator and at the start.
    {"if AAPL bid is 'long': say x", "IF|say x|AAPL|(AAPL.bid EQ 'long')"},
    {"if AAPL bid > 'long': say x", "IF|say x|AAPL|(AAPL.bid GT 'long')"},
    {"if 'x' == 'x': say y", "IF|say y||('x' EQ 'x')"},
    {"if \"long\" is AAPL side", "IF||AAPL|('long' EQ AAPL.side)"},
    {"if AAPL { ask is 'long' }: say x", "IF|say x|AAPL|(AAPL.ask EQ 'long')"},
    // "is not" after a quoted text: the text and "is not", not the symbol
    // with the field "is" and "not", as the grammar's parser resolves it.
    {"if 'long' is not 'short'", "IF|||('long' NE 'short')"},
    {"if AAPL bid > 0 and 'long' is not 'short': say x", "IF|say x|AAPL|[(AAPL.bid GT 0.0) and ('long' NE 'short')]"},
    {"if 1 + \"x\" IS NOT 1", "IF|||((1.0 + 'x') NE 1.0)"},
    {"if 'x' is > 1", "IF||X|(X.is GT 1.0)"},
    {"if AAPL bid > -2.5", "IF||AAPL|(AAPL.bid GT -2.5)"},
    {"if AAPL bid > 1e3", "IF||AAPL|(AAPL.bid GT 1000.0)"},
    // Commands.
    {"if AAPL bid > 3: +x", "ERR:syntax"},
    {"if AAPL bid > 3: x", "ERR:syntax"},
    {"if AAPL bid > 3: say # not a comment", "IF|say # not a comment|AAPL|(AAPL.bid GT 3.0)"},
    {"if AAPL bid > 3 # a comment", "IF||AAPL|(AAPL.bid GT 3.0)"},
    {"if AAPL bid > 3: say hi\nsay again", "ERR:syntax"},
    {"if AAPL bid > 3: buy AAPL 100 LMT @ 10; say done", "IF|buy AAPL 100 LMT @ 10; say done|AAPL|(AAPL.bid GT 3.0)"},
    {"", "ERR:syntax"},
    {"   ", "ERR:syntax"},
    {"if", "ERR:syntax"},
    // The lines the scale-in automation writes.
    {"if AAPL mid <= 178.25: buy AAPL 10 LMT @ live", "IF|buy AAPL 10 LMT @ live|AAPL|(AAPL.mid LTE 178.25)"},
    {"if :4 mid >= 181.5 or :4 mid <= 170.0: buy :4 -30 LMT @ live",
     "IF|buy :4 -30 LMT @ live|:4|[(:4.mid GTE 181.5) or (:4.mid LTE 170.0)]"},
    {"if /MES mid > 5000: say up", "IF|say up|/MES|(/MES.mid GT 5000.0)"},
};

}  // namespace orvalis::testing
