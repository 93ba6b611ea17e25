"""Price rounding and price texts in Python's decimal module, for comparison.

Input lines (TAB separated, floats as float.hex text):
  roundnear <increment text> <price> <NEAR|UP|DOWN|NONE> <decimals>
  fmtPrice <x> <decimals>
  fmtPricePad <n> <padding> <decimals>
Output: R:<decimal>, S:<text> or E:<decimal error text>, one line per case.
The context is the service's: precision 10, half-even.
"""
import decimal
import sys
from decimal import Decimal

decimal.getcontext().prec = 10


def to_dec(v):
    return v if isinstance(v, Decimal) else Decimal(str(v))


def roundnear(increment, price, direction, decimals):
    price = to_dec(price)
    increment = to_dec(increment)
    rem = price.remainder_near(increment)
    if rem == 0:
        return price
    half = increment / 2
    if direction == "NEAR":
        price = price + half if rem < 0 else price - half
    elif direction == "UP":
        price = price + half
    elif direction == "DOWN":
        price = price - half
    final = price.remainder_near(increment)
    return round(price - final, decimals)


def fmt_price(x, decimals):
    d = to_dec(x)
    _, digits, el = d.as_tuple()
    if el == "n":
        return x
    cap = max(2, min(decimals, abs(el)))
    final = max(1, cap + (len(digits) - abs(el)))
    if abs(el) < 3:
        return f"{x:,.2f}"
    return f"{x:,.{final}g}"


def fmt_price_pad(n, padding, decimals):
    padding = max(padding, 1)
    if not n or abs(n) < 0.005:
        if n:
            return f"{n:>{padding},.2f}"
        return " " * padding
    dn = Decimal(str(round(n, decimals)))
    el = dn.as_tuple().exponent
    if el == "n":
        return f"{str(dn):>{padding}}"
    if abs(el) < 3:
        return f"{dn:>{padding},.2f}"
    return f"{dn:>{padding},.20g}"


out = []
for line in sys.stdin:
    f = line.rstrip("\n").split("\t")
    try:
        if f[0] == "roundnear":
            res = "R:" + str(roundnear(Decimal(f[1]), float.fromhex(f[2]), f[3], int(f[4])))
        elif f[0] == "fmtPrice":
            res = "S:" + str(fmt_price(float.fromhex(f[1]), int(f[2])))
        else:
            res = "S:" + fmt_price_pad(float.fromhex(f[1]), int(f[2]), int(f[3]))
    except decimal.DecimalException as e:
        res = "E:" + str(e)
    out.append(res)
sys.stdout.write("\n".join(out) + "\n")
