"""Reference evaluator for the calculator tests: the grammar run by lark's
LALR parser with an inline transformer computing on Python's decimal module.

Reads one JSON-encoded expression per line on stdin and writes one JSON
object per line: {"value": text}, {"none": true} or {"error": kind}, where
kind is "syntax" for parse errors and "other" for everything else. The quote,
row and account data match the fixture of calc_test.cpp.
"""
import decimal
import json
import sys

from lark import Lark, Transformer
from lark.exceptions import UnexpectedInput, VisitError

decimal.getcontext().prec = 10
decimal.getcontext().traps[decimal.InvalidOperation] = True
decimal.getcontext().traps[decimal.DivisionByZero] = True
decimal.getcontext().traps[decimal.Overflow] = True
D = decimal.Decimal

GRAMMAR = r"""
start: expr
?expr: operation
     | SIGNED_NUMBER -> number
     | ":" INT -> positionlookup
     | ":" CNAME -> portfoliovaluelookup
     | CNAME -> stringlookup
operation: "(" FUNC expr+ ")"
FUNC: "+" | "-" | "*" | "/" | "gains"i | "grow"i | "o"i | "og"i | "r"i | "ac"i | "abs"i
DIGIT: "0".."9" | "_"
INT: DIGIT+
SIGNED_INT: ["+"|"-"] INT
DECIMAL: INT "." INT? | "." INT
_EXP: ("e"|"E") SIGNED_INT
FLOAT: INT _EXP | DECIMAL _EXP?
NUMBER: FLOAT | INT
SIGNED_NUMBER: ["+"|"-"] NUMBER
%import common.CNAME
%import common.WS
%ignore WS
"""

QUOTES = {
    "AAPL": dict(bid=100.25, ask=100.75, bidSize=1.0, askSize=2.0, last=100.5, close=99.0, local="AAPL"),
    "MSFT": dict(bid=300.0, ask=301.0, bidSize=0.0, askSize=5.0, last=300.1, close=299.0, local="MSFT"),
    "SPY": dict(bid=None, ask=None, bidSize=None, askSize=None, last=float("nan"), close=450.5, local="SPY"),
}
ROWS = ["AAPL", "MSFT", "SPY"]
ACCOUNT = {"NetLiquidation": 12345.67, "AvailableFunds": 5000.1, "BuyingPower4": 0.1}
ALIASES = {"AF": "AvailableFunds", "BP": "BuyingPower4", "BP4": "BuyingPower4", "NL": "NetLiquidation"}
DIM, DIY = 12, 180


class Calc(Transformer):
    def number(self, a):
        return D(a[0].replace("_", ""))

    def stringlookup(self, a):
        name = a[0].upper()
        try:
            q = QUOTES[name]
            if q["bidSize"] and q["askSize"]:
                price = (q["bid"] + q["ask"]) / 2
            else:
                last = q["last"]
                price = last if last is not None and last == last else q["close"]
        except Exception:
            return None
        return D(price)

    def positionlookup(self, a):
        q = QUOTES[ROWS[int(a[0])]]
        if q["bid"] is not None and q["ask"] is not None:
            price = (q["bid"] + q["ask"]) / 2
        else:
            price = q["last"] if q["last"] is not None else q["close"]
        return D(price)

    def portfoliovaluelookup(self, a):
        name = a[0].upper()
        if name == "DIM":
            return D(DIM)
        if name == "DIY":
            return D(DIY)
        if name not in ALIASES:
            return None
        return D(ACCOUNT.get(ALIASES[name], 0.0))

    def operation(self, a):
        func, args = a[0].lower(), a[1:]
        return OPS[func](args)


def op_div(args):
    if len(args) == 1:
        return args[0]
    if any(x == 0 for x in args[1:]):
        return D("NaN")
    out = args[0]
    for x in args[1:]:
        out = out / x
    return out


def op_gains(args):
    a, b = args
    return ((b - a) / a) * 100


def op_o(args):
    qty, price, *rest = args
    mult = rest[0] if rest else 100
    return (qty * mult) * price


def op_og(args):
    qty, entry, exit_, *rest = args
    mult = rest[0] if rest else 100
    return (qty * mult) * (exit_ - entry)


def op_r(args):
    value, *rest = args
    places = int(rest[0]) if rest else 0
    return round(value, places)


def op_abs(args):
    if len(args) != 1:
        raise ValueError("abs")
    return abs(args[0])


def op_grow(args):
    base, pct, *rest = args
    duration = rest[0] if rest else 1
    return base * (1 + pct / 100) ** duration


def op_ac(args):
    sizes, prices = args[0::2], args[1::2]
    cost = sum(s * p for s, p in zip(sizes, prices))
    return cost / sum(sizes)


OPS = {
    "+": lambda a: sum(a),
    "-": lambda a: -a[0] if len(a) == 1 else a[0] - sum(a[1:]),
    "*": lambda a: __import__("functools").reduce(lambda x, y: x * y, a, 1),
    "/": op_div, "gains": op_gains, "o": op_o, "og": op_og, "r": op_r,
    "abs": op_abs, "grow": op_grow, "ac": op_ac,
}

parser = Lark(GRAMMAR, parser="lalr", transformer=Calc())

for line in sys.stdin:
    text = json.loads(line)
    try:
        v = parser.parse(text).children[0]
        out = {"none": True} if v is None else {"value": str(v)}
    except UnexpectedInput:
        out = {"error": "syntax"}
    except VisitError:
        out = {"error": "other"}
    except Exception:
        out = {"error": "other"}
    print(json.dumps(out), flush=True)
