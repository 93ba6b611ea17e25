"""Reads purchase-intent texts (one JSON string per input line) with the
reference grammar in python3-lark and prints, per text, one line of
tab-separated fields in the form of the C++ tests' canon(): first the reading
lark's own tie-break gives ("ERR:syntax" / "ERR:rule"), then every distinct
reading of the text (all its parse trees, each walked into a record), or
"MANY" when there are too many to list. Debian's lark (1.1.5) has no
ordered-sets option, so its own tie-break between readings that differ only
in how repetitions group is arbitrary; the full list of readings is what the
C++ reader is checked against."""
import json
import os
import sys
from decimal import Decimal, getcontext

import lark

from lark_forest import readings

getcontext().prec = 10
HERE = os.path.dirname(os.path.abspath(__file__))


class Calc(str):
    pass


KINDS = {"Price", "Percent", "LongShares", "ShortShares", "LongCash", "ShortCash"}


class ND:
    def __init__(self, kind, value):
        self.kind, self.value = kind, value

    def canon(self):
        return ("Decimal" + self.kind if self.kind in KINDS else "Decimal") + ":" + str(self.value)


def cv(v):
    if v is None:
        return "None"
    if v is True:
        return "True"
    if v is False:
        return "False"
    if isinstance(v, ND):
        return v.canon()
    if isinstance(v, Calc):
        return "Calc:" + v
    return "Text:" + v


class Rec:
    def __init__(self):
        self.symbol = self.algo = self.exchange = self.spread = self.qty = None
        self.pa, self.la = "LMT", "STP"
        self.limit = self.bp = self.bl = None
        self.preview = False
        self.config = {}
        self.scale = None

    def canon(self):
        o = lambda v: "-" if v is None else (v if isinstance(v, str) and not isinstance(v, Calc) else cv(v))
        sp = "-" if self.spread is None else "".join(f"{s} {m} {y};" for s, m, y in self.spread)
        cfg = "".join(f"{k}:{cv(v)}," for k, v in self.config.items())
        sc = "-" if self.scale is None else "[" + "".join(f"{k}:{cv(v)}," for k, v in self.scale.items()) + "]"
        return (f"sym={o(self.symbol)}|algo={o(self.algo)}|exch={o(self.exchange)}|spread={sp}|qty={o(self.qty)}"
                f"|pa={self.pa}|la={self.la}|lim={o(self.limit)}|bp={o(self.bp)}|bl={o(self.bl)}"
                f"|pv={1 if self.preview else 0}|cfg=[{cfg}]|sc={sc}")


def looks_like_order(text):
    return any(w in ("BUY", "SELL") for w in text.split())


class Fail(Exception):
    pass


@lark.v_args(inline=True)
class TreeToBuy(lark.Transformer):
    def __init__(self, ol):
        super().__init__()
        self.ol = ol
        self.b = None

    def symbol(self, got):
        self.b = Rec()
        s = str(got).replace("_", " ").replace("  ", " ").upper().strip()
        self.b.symbol = s
        if s.count(" ") >= 2 and looks_like_order(s):
            self.b.spread = self.ol(s)

    def string(self, got):
        return str(got)[1:-1]

    def price(self, got):
        if isinstance(got, Calc):
            return got
        return ND("Price", Decimal(str(got).replace("_", "").replace(",", "")))

    def calculation(self, func, *args):
        return Calc("(" + str(func) + " " + " ".join(str(a) for a in args) + ")")

    def _num(self, got):
        if not isinstance(got, ND):
            raise Fail("calculation")
        return got.value

    def shares_long(self, got): return ND("LongShares", self._num(got))
    def shares_short(self, got): return ND("ShortShares", self._num(got))
    def cash_amount_long(self, got): return ND("LongCash", self._num(got))
    def cash_amount_short(self, got): return ND("ShortCash", self._num(got))
    def qty_all(self): return None

    def quantity(self, got):
        self.b.qty = got

    def orderalgo(self, got): self.b.algo = str(got).upper()
    def algo(self, got): return str(got).upper()
    def exchange(self, got): self.b.exchange = str(got).upper()

    def credit(self, got):
        v = self._num(got)
        if v.is_signed() and not v.is_zero():
            raise Fail("negative credit")
        self.b.limit = ND("Plain", -v)

    def limit(self, *parts):
        if parts and parts[0] is not None:
            self.b.limit = parts[0]

    def _exit(self, got, extra, which):
        setattr(self.b, which, got)
        extra = list(extra)
        if extra and extra[0] is True:
            setattr(self.b, which, ND("Percent", self._num(got)))
            extra.pop(0)
        if extra:
            setattr(self.b, "pa" if which == "bp" else "la", extra[0].replace("_", " "))

    def profit(self, got, *extra): self._exit(got, extra, "bp")
    def loss(self, got, *extra): self._exit(got, extra, "bl")

    def bracket(self, got, *algos):
        self.b.bp = self.b.bl = got
        if len(algos) == 2:
            self.b.pa, self.b.la = algos

    def is_percentage(self): return True

    @lark.v_args(inline=False)
    def preview(self, children):
        self.b.preview = True

    def scale_steps(self, p): return {"steps": p}
    def scale_grow(self, p): return {"growth": p}
    def scale_pts(self, p): return {"points": p}
    def scale_pct(self, p): return {"percent": ND("Plain", self._num(p) / Decimal(100))}

    def scale_same(self, *maps):
        d = {}
        for m in maps:
            d.update(m)
        self.b.scale = d

    scale_growth = scale_same

    def config_truth(self, got): return {str(got).lower(): True}

    def kvpair(self, k, v):
        if isinstance(v, lark.Token):
            v = str(v).strip()
        if isinstance(v, str) and not isinstance(v, Calc):
            low = v.lower()
            if low in ("yes", "true", "t", "on"):
                v = True
            elif low in ("false", "f", "off", "no"):
                v = False
            elif low == "none":
                v = None
        return {str(k).lower(): v}

    def config_item(self, got): return got

    def config(self, *items):
        for it in items:
            self.b.config.update(it)

    def tail(self, *a): return None

    def cmd(self, *parts): return self.b


LIMIT = 400


def walk(tree, spread_legs):
    try:
        return TreeToBuy(spread_legs).transform(tree).canon()
    except lark.exceptions.VisitError:
        return "ERR:rule"


def main():
    grammar = open(os.path.join(HERE, "orderlang_grammar.lark")).read()
    resolve = lark.Lark(grammar, start="cmd", parser="earley", ambiguity="resolve", lexer="dynamic")
    explicit = lark.Lark(grammar, start="cmd", parser="earley", ambiguity="explicit", lexer="dynamic")
    sys.path.insert(0, HERE)
    from buylang_oracle import spread_legs
    for line in sys.stdin:
        text = json.loads(line).strip()
        try:
            tree = resolve.parse(text)
        except lark.exceptions.UnexpectedInput:
            print("ERR:syntax")
            continue
        fields = [walk(tree, spread_legs)]
        try:
            seen = []
            for t in readings(explicit.parse(text), LIMIT):
                c = walk(t, spread_legs)
                if c not in seen:
                    seen.append(c)
            fields.extend(seen)
        except OverflowError:
            fields.append("MANY")
        print("\t".join(fields))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
