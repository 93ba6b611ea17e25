"""Reads trigger texts (one JSON string per input line) with the reference
grammar in python3-lark and prints one line per text: "ERR:syntax" when
lark refuses it, "ERR:chain" when every reading holds a chained comparison
(a comparison operand holding a comparison outside parentheses), else the
tab-separated text forms of every other reading (all parse trees, each
transformed into records), or "MANY" when there are too many to list. A
reading whose construction fails is "ERR:rule". Debian's lark (1.1.5) lacks
the ordered-sets option, so which of several readings its own tie-break
takes is not fixed; the C++ reader must give one of the listed readings."""
import enum
import json
import os
import sys
from dataclasses import dataclass, field
from typing import Any

import lark

from lark_forest import readings

HERE = os.path.dirname(os.path.abspath(__file__))


class Operator(enum.Enum):
    GT = 1
    GTE = 2
    LT = 3
    LTE = 4
    EQ = 5
    NE = 6
    BY = 7
    TRUE = 8
    FALSE = 9
    EXISTS = 10
    NONE = 11


class Trigger(enum.Enum):
    IF = 1
    WHILE = 2


@dataclass(eq=False)
class Condition:
    before: Any = None
    after: Any = None
    notbefore: Any = None
    notafter: Any = None
    op: Operator = Operator.NONE
    checked: int = 0


@dataclass(eq=False)
class DataString:
    content: str


@dataclass(eq=False)
class DataExtractor:
    symbol: Any = None
    actual: Any = None
    alias: Any = None
    datafield: Any = None
    timeframe: Any = None
    value: Any = None
    datafetcher: Any = field(default=None, repr=False)
    current: Any = None


@dataclass(eq=False)
class DataFunction:
    datafield: str
    args: Any
    alias: Any = None
    datafetcher: Any = field(default=None, repr=False)
    mailbox: dict = field(default_factory=dict)
    scheduler: Any = field(default=None, repr=False)
    scheduled: Any = None
    current: Any = None


@dataclass(eq=False)
class DataCondition:
    condition: Condition
    lval: Any
    rval: Any = None
    passing: Any = None


@dataclass(eq=False)
class DurationTrigger:
    lval: Any
    rval: Any = None
    duration: float = 0.0
    activated: float = 0.0
    continuing: float = 0.0
    remaining: Any = None


def _op(name):
    @dataclass(eq=False)
    class Op:
        lval: Any
        rval: Any
        current: Any = None
    Op.__name__ = Op.__qualname__ = name
    return Op


OperationAdd, OperationSub, OperationMul, OperationDiv = (_op(n) for n in (
    "OperationAdd", "OperationSub", "OperationMul", "OperationDiv"))
OperationAddPercent, OperationSubtractPercent = _op("OperationAddPercent"), _op("OperationSubtractPercent")
ARITH = (OperationAdd, OperationSub, OperationMul, OperationDiv, OperationAddPercent, OperationSubtractPercent)


@dataclass(eq=False)
class LogicBindingAND:
    conds: Any


@dataclass(eq=False)
class LogicBindingOR:
    conds: Any


def op_to_op(op):
    o = str(op).lower()
    table = {">": Operator.GT, "over": Operator.GT, ">=": Operator.GTE, "<=": Operator.LTE, "<": Operator.LT,
             "under": Operator.LT, "is": Operator.EQ, "==": Operator.EQ, "=": Operator.EQ, "not": Operator.NE,
             "is not": Operator.NE, "!=": Operator.NE, "exists": Operator.EXISTS}
    return Condition(op=table[o])


def extractors(n):
    if isinstance(n, DataExtractor):
        yield n
    elif isinstance(n, DataFunction):
        for a in n.args:
            yield from extractors(a)
    elif isinstance(n, (DataCondition, DurationTrigger) + ARITH):
        yield from extractors(n.lval)
        yield from extractors(n.rval)
    elif isinstance(n, (LogicBindingAND, LogicBindingOR)):
        for c in n.conds:
            yield from extractors(c)


def is_percent(r):
    return isinstance(r, DataExtractor) and isinstance(r.value, dict) and "percent" in r.value


class Intent:
    def __init__(self):
        self.symbols = set()
        self.trigger = None
        self.conditions = None
        self.cmd = None


@lark.v_args(inline=True)
class TreeToIfThen(lark.Transformer):
    def __init__(self):
        super().__init__()
        self.dst = Intent()
        self.presymbols = set()

    def cmd(self, _):
        self.dst.symbols = frozenset(self.presymbols)
        return self.dst

    def iif(self, _, c):
        self.dst.trigger, self.dst.cmd = Trigger.IF, c

    def wwhile(self, _, c):
        self.dst.trigger, self.dst.cmd = Trigger.WHILE, c

    def runcmd(self, *tok):
        # No command part: the empty text (nothing to run).
        return str(tok[0]).strip() if tok else ""

    def overspec(self, c):
        self.dst.conditions = c

    def junction_or(self, l, r): return LogicBindingOR((l, r))
    def junction_and(self, l, r): return LogicBindingAND((l, r))

    def opspec_lvalrval(self, l, op, r):
        c = DataCondition(op_to_op(op), l, r)
        c._cmp = True
        return c

    def opspec_exists(self, v): return DataCondition(op_to_op("exists"), v)
    def opspec_duration(self, v, d): return DurationTrigger(v, duration=d)

    def paren(self, v):
        v._paren = True
        return v

    def paren_alias(self, v, name):
        v._paren = True
        v.alias = str(name)
        return v

    def resolvable_alias(self, v, name):
        v.alias = str(name)
        return v

    def resolvable_distribute_symbol(self, sym, block):
        # Only field references take the block's symbol: a literal "none"
        # stays a value of its own, as a number does.
        for e in extractors(block):
            if e.datafield is not None and e.symbol is None:
                e.symbol = sym
        block._paren = True
        return block

    def resolvable_string(self, s): return DataString(s)

    def add(self, l, r):
        if is_percent(r):
            r.value = r.value["percent"] / 100
            return OperationAddPercent(l, r)
        return OperationAdd(l, r)

    def sub(self, l, r):
        if is_percent(r):
            r.value = r.value["percent"] / 100
            return OperationSubtractPercent(l, r)
        return OperationSub(l, r)

    def mul(self, l, r):
        if is_percent(r):
            raise AssertionError("We can't multiply percents, only add and subtract")
        return OperationMul(l, r)

    def div(self, l, r):
        if is_percent(r):
            raise AssertionError("We can't divide percents, only add and subtract")
        return OperationDiv(l, r)

    def symbol(self, got):
        s = str(got).upper()
        self.presymbols.add(s)
        return s

    def string(self, tok): return str(tok)[1:-1]

    def function(self, name, *args): return DataFunction(str(name), tuple(args))

    def valspec(self, m): return DataExtractor(**m)
    valspec_nosymbol = valspec

    def valspec_single(self, sym, f): return {"symbol": sym, "datafield": str(f)}
    def valspec_single_nosymbol(self, f): return {"datafield": str(f)}
    def valspec_full(self, sym, f, i): return {"symbol": sym, "datafield": str(f), "timeframe": int(i)}
    def valspec_full_nosymbol(self, f, i): return {"datafield": str(f), "timeframe": int(i)}

    def valspec_direct(self, v):
        return {"value": float(v) if isinstance(v, str) else v}

    def valspec_direct_percent(self, n): return {"percent": float(n)}

    def BOOLS(self, tok):
        return {"true": True, "false": False, "none": None}[str(tok).lower()]

    def time_duration(self, num, unit):
        u, n = str(unit).lower(), float(num)
        if u[0] == "s":
            return n
        if u[0] == "m":
            return n * 60
        if u[0] == "h":
            return n * 60 * 60
        raise ValueError("Unsupported duration requested? Got: " + u)


def bare(n):
    """An unparenthesised comparison, or arithmetic holding one."""
    if getattr(n, "_paren", False):
        return False
    if isinstance(n, DataCondition) and getattr(n, "_cmp", False):
        return True
    if isinstance(n, ARITH):
        return bare(n.lval) or bare(n.rval)
    return False


def chained(n):
    if isinstance(n, DataCondition) and getattr(n, "_cmp", False) and (bare(n.lval) or bare(n.rval)):
        return True
    kids = []
    if isinstance(n, DataFunction):
        kids = list(n.args)
    elif isinstance(n, (DataCondition, DurationTrigger) + ARITH):
        kids = [n.lval, n.rval]
    elif isinstance(n, (LogicBindingAND, LogicBindingOR)):
        kids = list(n.conds)
    return any(chained(k) for k in kids if k is not None)


def text_form(intent):
    syms = ",".join(sorted(intent.symbols))
    trig = intent.trigger.name if intent.trigger else "None"
    return f"{trig}|{intent.cmd!r}|{syms}|{intent.conditions!r}"


LIMIT = 300


def main():
    grammar = open(os.path.join(HERE, "ifthen_grammar.lark")).read()
    explicit = lark.Lark(grammar, start="cmd", parser="earley", ambiguity="explicit", lexer="dynamic")
    for line in sys.stdin:
        text = json.loads(line).strip()
        try:
            forest = explicit.parse(text)
        except lark.exceptions.UnexpectedInput:
            print("ERR:syntax")
            sys.stdout.flush()
            continue
        try:
            seen = []
            for t in readings(forest, LIMIT):
                try:
                    intent = TreeToIfThen().transform(t)
                    if chained(intent.conditions):
                        continue
                    c = text_form(intent)
                except lark.exceptions.VisitError:
                    c = "ERR:rule"
                if c not in seen:
                    seen.append(c)
            print("\t".join(seen) if seen else "ERR:chain")
        except OverflowError:
            print("MANY")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
