"""The symbol and spread language run by python3-lark (LALR, contextual
lexer). As a program: one JSON text per input line in, one canonical line
out ("SIDE QTY SYMBOL;" per leg, or "ERR:syntax" / "ERR:symbol")."""
import json
import os
import sys

import lark

HERE = os.path.dirname(os.path.abspath(__file__))
SIDES = {"bto": "BTO", "sto": "STO", "btc": "BTC", "stc": "STC", "buy": "BUY", "sell": "SELL"}


class SymbolRefused(Exception):
    pass


def leg(side, qty, symbol):
    symbol = symbol.upper().strip()
    if symbol.count(" ") >= 2 and any(w in ("BUY", "SELL") for w in symbol.split()):
        raise SymbolRefused(symbol)
    return (side, qty, symbol)


@lark.v_args(inline=True)
class TreeToOrder(lark.Transformer):
    def side(self, s): return s
    def qty(self, *d): return int(d[0]) if d else 1
    def stock(self, w): return str(w).replace("_", " ")
    def option(self, w): return str(w)
    def string(self, s): return str(s)[1:-1]
    def spread_symbol(self, s): return s.upper()
    def spread_leg(self, side, qty, sym): return leg(side, qty, sym)
    def spread(self, *legs): return list(legs)
    def single_order(self, s): return [leg("UNSET", 1, s.upper())]
    def cmd(self, orders): return orders


for name, value in SIDES.items():
    setattr(TreeToOrder, name, (lambda v: lambda self, *a: v)(value))

_parser = lark.Lark(open(os.path.join(HERE, "buylang_grammar.lark")).read(), start="cmd", parser="lalr",
                    lexer="contextual", transformer=TreeToOrder())


def spread_legs(text):
    return _parser.parse(text.strip())


def main():
    for line in sys.stdin:
        text = json.loads(line)
        try:
            legs = spread_legs(text)
            print("".join(f"{s} {q} {y};" for s, q, y in legs))
        except lark.exceptions.UnexpectedInput:
            print("ERR:syntax")
        except (SymbolRefused, lark.exceptions.VisitError):
            print("ERR:symbol")
        except Exception as e:  # a refusal raised inside a rule action during the parse
            if isinstance(getattr(e, "orig_exc", e), SymbolRefused) or isinstance(e, SymbolRefused):
                print("ERR:symbol")
            else:
                raise
        sys.stdout.flush()


if __name__ == "__main__":
    main()
