#!/usr/bin/env bash
# Rate of bench_calc (one million worked-example evaluations) against a small
# Python evaluator of the same expressions with decimal and a dict of
# operators. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock calc
build=${1:-build}
exe="$build/bench/bench_calc"
[[ -x $exe ]] || { echo "calc: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])')
python_rate=$(/usr/bin/python3 - <<'PY'
import decimal, functools, re, time
decimal.getcontext().prec = 10
D = decimal.Decimal
EXPRESSIONS = ["(+ 1 2 3)", "(- 10 3 2)", "(* 2 3 4)", "(/ 100 3)", "(/ 1 3 3)", "(gains 3 6)",
               "(grow 20000 6 20)", "(ac 10 3.33 4 2.22)", "(o 3 4.2 50)", "(og 2 1.25 1.5)",
               "(r 2.675 2)", "(abs -3.5)", "(+(* 2 3)4)", "(- -5 3)", "(r 1234.5 -2)", "(grow 20000 6)"]
def div(a):
    return a[0] if len(a) == 1 else (D("NaN") if any(x == 0 for x in a[1:]) else functools.reduce(lambda x, y: x / y, a))
def ac(a):
    return sum(s * p for s, p in zip(a[0::2], a[1::2])) / sum(a[0::2])
OPS = {"+": sum, "-": lambda a: -a[0] if len(a) == 1 else a[0] - sum(a[1:]),
       "*": lambda a: functools.reduce(lambda x, y: x * y, a, 1), "/": div,
       "gains": lambda a: ((a[1] - a[0]) / a[0]) * 100,
       "o": lambda a: (a[0] * (a[2] if len(a) > 2 else 100)) * a[1],
       "og": lambda a: (a[0] * (a[3] if len(a) > 3 else 100)) * (a[2] - a[1]),
       "r": lambda a: round(a[0], int(a[1]) if len(a) > 1 else 0), "abs": lambda a: abs(a[0]),
       "grow": lambda a: a[0] * (1 + a[1] / 100) ** (a[2] if len(a) > 2 else 1), "ac": ac}
TOKEN = re.compile(r"\s*(\(|\)|gains|grow|abs|og|ac|[-+]?[\d_]*\.?[\d_]+(?:[eE][-+]?\d+)?|[-+*/or])")
def evaluate(text):
    tokens = TOKEN.findall(text)
    pos = 0
    def expr():
        nonlocal pos
        t = tokens[pos]; pos += 1
        if t != "(":
            return D(t.replace("_", ""))
        op = tokens[pos]; pos += 1
        args = []
        while tokens[pos] != ")":
            args.append(expr())
        pos += 1
        return OPS[op](args)
    return expr()
n = 200_000
start = time.process_time()
for i in range(n):
    evaluate(EXPRESSIONS[i % len(EXPRESSIONS)])
print(n / (time.process_time() - start))
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours'), float('$python_rate')
print(f'calc: {ours:,.0f} expressions/s; python decimal evaluator {py:,.0f}/s; ratio {ours / py:.1f}x (target >= 50x)')
"
