"""Runs decimal cases from stdin through Python's decimal module, one result line per case.

Input line: context TAB operation TAB arguments (TAB separated). The context is
"prec,emax,emin,clamp,rounding,capitals"; an argument is "d:<text>" (a decimal
from text), "f:<hex>" (a float from float.hex text), "i:<int>" or "s:<text>".
Output line: sorted set flags, TAB, then R:<str> for a decimal result, E:<message>
for a decimal exception, V for a ValueError, S:<text>, B:<bool> or I:<int>; power
cases add TAB and the result at 40 more digits.
"""
import decimal
import struct
import sys
from decimal import Decimal

ROUNDINGS = {
    "HalfEven": decimal.ROUND_HALF_EVEN, "HalfUp": decimal.ROUND_HALF_UP,
    "HalfDown": decimal.ROUND_HALF_DOWN, "Up": decimal.ROUND_UP, "Down": decimal.ROUND_DOWN,
    "Ceiling": decimal.ROUND_CEILING, "Floor": decimal.ROUND_FLOOR, "ZeroFiveUp": decimal.ROUND_05UP,
}
TRAPS = [decimal.InvalidOperation, decimal.DivisionByZero, decimal.Overflow]


def arg(text):
    kind, _, body = text.partition(":")
    if kind == "d":
        return Decimal(body)
    if kind == "f":
        return float.fromhex(body)
    if kind == "i":
        return int(body)
    return body


def run(op, a):
    if op == "parse":
        return Decimal(a[0])
    if op == "fromfloat":
        return Decimal(a[0])
    if op == "fromrepr":
        return Decimal(repr(a[0]))
    if op == "str":
        return "S:" + str(a[0])
    if op == "eng":
        return "S:" + a[0].to_eng_string()
    if op == "repr":
        return "S:" + repr(a[0])
    if op == "format":
        return "S:" + format(a[0], a[1])
    if op == "float":
        return "I:%d" % struct.unpack("<Q", struct.pack("<d", float(a[0])))[0]
    if op == "int":
        v = int(a[0])
        return "I:%d" % v if -2**63 <= v < 2**63 else "S:none"
    if op == "hash":
        return "I:%d" % hash(a[0])
    if op == "add":
        return a[0] + a[1]
    if op == "sub":
        return a[0] - a[1]
    if op == "mul":
        return a[0] * a[1]
    if op == "div":
        return a[0] / a[1]
    if op == "floordiv":
        return a[0] // a[1]
    if op == "mod":
        return a[0] % a[1]
    if op == "remnear":
        return a[0].remainder_near(a[1])
    if op == "pow":
        return a[0] ** a[1]
    if op == "quantize":
        return a[0].quantize(a[1], rounding=ROUNDINGS[a[2]] if len(a) > 2 else None)
    if op == "sqrt":
        return a[0].sqrt()
    if op == "tointegral":
        return a[0].to_integral_value(rounding=ROUNDINGS[a[1]])
    if op == "normalize":
        return a[0].normalize()
    if op == "scaleb":
        return a[0].scaleb(a[1])
    if op == "plus":
        return +a[0]
    if op == "minus":
        return -a[0]
    if op == "abs":
        return abs(a[0])
    if op == "lt":
        return "B:%s" % (a[0] < a[1])
    if op == "eq":
        return "B:%s" % (a[0] == a[1])
    if op == "cmptotal":
        return "I:%d" % int(a[0].compare_total(a[1]))
    raise SystemExit("unknown operation " + op)


def main():
    out = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line:
            continue
        fields = line.split("\t")
        prec, emax, emin, clamp, rounding, capitals = fields[0].split(",")
        ctx = decimal.Context(prec=int(prec), Emax=int(emax), Emin=int(emin), clamp=int(clamp),
                              rounding=ROUNDINGS[rounding], capitals=int(capitals), traps=TRAPS, flags=[])
        decimal.setcontext(ctx)
        op = fields[1]
        extra = ""
        try:
            args = [arg(f) for f in fields[2:]]
            ctx.clear_flags()
            res = run(op, args)
            text = "R:" + str(res) if isinstance(res, Decimal) else res
        except decimal.DecimalException as e:
            text = "E:" + str(e)
        except ValueError:
            text = "V"
        flags = ",".join(sorted(k.__name__ for k, v in ctx.flags.items() if v))
        if op == "pow" and text.startswith("R:"):
            wide = ctx.copy()
            wide.prec += 40
            wide.rounding = decimal.ROUND_HALF_EVEN
            wide.clear_traps()
            extra = "\t" + str(wide.power(args[0], args[1]))
        out.append(flags + "\t" + text + extra)
    sys.stdout.write("\n".join(out) + "\n")


main()
