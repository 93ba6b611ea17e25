#!/usr/bin/env bash
# Rate of bench_ladder (100,000 intents, each with a 20-step scale: the steps,
# the average record and the order ladder) against Python building the same
# ladders with dataclasses.replace per step and decimal at precision 10.
# Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock ladder
build=${1:-build}
exe="$build/bench/bench_ladder"
[[ -x $exe ]] || { echo "ladder: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])')
python_rate=$(/usr/bin/python3 - <<'PY'
import dataclasses, decimal, time
from decimal import Decimal as D
decimal.getcontext().prec = 10

@dataclasses.dataclass
class Intent:
    symbol: str = "XYZ"
    algo: str = "LMT"
    qty: D = D(100)
    limit: D = D(50)
    bracketProfit: D = D(10)
    bracketLoss: D = D(5)
    config: dict = dataclasses.field(default_factory=dict)
    scaleDesc: dict = None

    def ladder(self, steps=0, growth=0, points=None, percent=None):
        if not steps or steps <= 0:
            return []
        if bool(points) == bool(percent):
            raise ValueError("one of points or percent")
        growth, points = D(growth), D(points)
        start, out, grown, prev = self.limit, [], D(0), self
        for i in range(int(steps)):
            price = start + points * i
            q = self.qty + grown
            if price <= 0 or q <= 0:
                break
            prev = dataclasses.replace(prev, limit=price, qty=q, scaleDesc=None)
            out.append(prev)
            grown += growth
        return out

    @property
    def scale(self):
        return self.ladder(**self.scaleDesc) if self.scaleDesc else []

    @property
    def scaleAvgRecord(self):
        steps = self.scale
        if not steps:
            return dataclasses.replace(self)
        pq = tq = D(0)
        for s in steps:
            pq += s.limit * s.qty
            tq += s.qty
        with decimal.localcontext() as c:
            c.prec = 60
            avg = (pq / tq).quantize(D("1E-8"))
        return dataclasses.replace(self, limit=avg, qty=tq, scaleDesc=None)

def fromOrderIntent(oi):
    steps = [(s.qty, s.limit) for s in oi.scale]
    qty = sum(q for q, _ in steps)
    avg = sum(q * p for q, p in steps) / qty
    return steps, avg * (1 + oi.bracketProfit / 100), avg * (1 - oi.bracketLoss / 100)

intents = [Intent(limit=D(f"{50 + i // 10}.{i % 10}0"),
                  scaleDesc=dict(steps=D(20), growth=D(10), points=D("-0.25"))) for i in range(100)]
n = 3000
start = time.process_time()
for i in range(n):
    oi = intents[i % len(intents)]
    oi.scale
    oi.scaleAvgRecord
    fromOrderIntent(oi)
print(n / (time.process_time() - start))
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours'), float('$python_rate')
print(f'ladder: {ours:,.0f} intents/s; python dataclasses + decimal {py:,.0f}/s; ratio {ours / py:.1f}x (target >= 10x)')
"
