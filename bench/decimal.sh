#!/usr/bin/env bash
# Runs the work of bench/decimal.cpp (roundnear of 1,000,000 prices at 0.01,
# 0.05 and 0.25, and fmtPrice of them) in Python's C-accelerated decimal module
# with the same algorithm and prints the ratios. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock decimal
build=${1:-build}
exe="$build/bench/bench_decimal"
[[ -x $exe ]] || { echo "decimal: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys
for b in json.load(sys.stdin)["benchmarks"]:
    print(b["name"].split("/")[0], b["cpu_time"])')
python=$(/usr/bin/python3 - <<'PY'
import decimal
import time
from decimal import Decimal

decimal.getcontext().prec = 10


def to_dec(v):
    return v if isinstance(v, Decimal) else Decimal(str(v))


def roundnear(increment, price, direction=3, decimals=2):
    price = to_dec(price)
    increment = to_dec(increment)
    rem = price.remainder_near(increment)
    if rem == 0:
        return price
    half = increment / 2
    if direction == 3:
        price = price + half if rem < 0 else price - half
    elif direction == 1:
        price = price + half
    elif direction == 2:
        price = price - half
    final = price.remainder_near(increment)
    return round(price - final, decimals)


def fmt_price(x, decimals=4):
    d = to_dec(x)
    _, digits, el = d.as_tuple()
    if el == "n":
        return x
    cap = max(2, min(decimals, abs(el)))
    final = max(1, cap + (len(digits) - abs(el)))
    if abs(el) < 3:
        return f"{x:,.2f}"
    return f"{x:,.{final}g}"


prices = [((i * 37) % 500000) / 100.0 + 0.013 * (i % 7) for i in range(1000000)]
for name, inc in (("BM_Roundnear001", 0.01), ("BM_Roundnear005", 0.05), ("BM_Roundnear025", 0.25)):
    t = time.process_time()
    for p in prices:
        roundnear(inc, p)
    print(name, (time.process_time() - t) * 1000)
t = time.process_time()
for p in prices:
    fmt_price(p)
print("BM_FmtPrice", (time.process_time() - t) * 1000)
PY
)
/usr/bin/python3 -c "
import sys
ours = dict(l.split() for l in '''$ours'''.strip().splitlines())
py = dict(l.split() for l in '''$python'''.strip().splitlines())
for name in py:
    o, p = float(ours[name]), float(py[name])
    print(f'decimal: {name} of 1,000,000 prices: ours {o:.0f} ms, Python decimal {p:.0f} ms, ratio {p / o:.1f}x (target >= 20x)')
"
