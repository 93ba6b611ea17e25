#!/usr/bin/env bash
# Times the same grouping in Python (the pairwise order-id comparison, then a
# summary with the replayed group average per group) over the positions of
# bench/ordermgr_groups.cpp, and prints the ratio. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock ordermgr_groups
build=${1:-build}
exe="$build/bench/bench_ordermgr_groups"
[[ -x $exe ]] || { echo "ordermgr_groups: $exe not built"; exit 1; }
ours_us=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"] * 1000)')
python_us=$(/usr/bin/python3 - <<'PY'
import time, timeit

POSITIONS, TRADES = 1000, 5

class Trade:
    __slots__ = ("orderid", "price", "qty", "commission", "timestamp")
    def __init__(self, orderid, price, qty, commission, timestamp):
        self.orderid, self.price, self.qty, self.commission, self.timestamp = orderid, price, qty, commission, timestamp

class Position:
    def __init__(self, key):
        self.key, self.trades = key, {}
    def __hash__(self):
        return hash(self.key)
    @property
    def qty(self):
        return sum(t.qty for t in self.trades.values())
    @property
    def is_long(self):
        return self.qty > 0
    @property
    def total_commission(self):
        return sum(t.commission for t in self.trades.values())
    @property
    def started(self):
        return min(t.timestamp for t in self.trades.values())

class Group:
    def __init__(self):
        self.positions = set()
    def add(self, p):
        self.positions.add(p)
    @property
    def qty(self):
        return min(abs(p.qty) for p in self.positions)
    @property
    def average_price(self):
        total_qty, total_value = self.qty, 0.0
        for p in self.positions:
            considered = 0.0
            for t in sorted(p.trades.values(), key=lambda t: t.timestamp):
                if considered >= total_qty:
                    break
                a = abs(t.qty)
                take = min(a, total_qty - considered)
                if take > 0:
                    r = take / a
                    v, c = t.price * t.qty * r, t.commission * r
                    total_value += v + c if t.qty > 0 else v - c
                    considered += take
        return total_value / total_qty
    @property
    def total_commission(self):
        return sum(p.total_commission for p in self.positions)
    def summary(self, stopPct=0.1):
        avg = self.average_price
        stop = avg * (1 - stopPct) if avg > 0 else abs(avg) * (1 + stopPct)
        a = abs(avg)
        pct = round(((a - stop) / a if avg > 0 else (stop - a) / a), 2) if a else 0.0
        return (self.qty, round(avg, 8), round(stop, 8), self.total_commission, pct,
                min(p.started for p in self.positions), round(stop - a, 8))

positions = {}
for k in range(POSITIONS):
    p = Position(100000 + k)
    for j in range(TRADES):
        qty = (1.0 if k % 2 == 0 else -1.0) * (j + 1)
        oid = (7, (k // 2) * TRADES + j)
        p.trades[oid] = Trade(oid, 1.0 + (k % 7) + j * 0.25, qty, 0.65, 1700000000 + j * 60)
    positions[p.key] = p

def position_groups():
    ids = [(k, set(p.trades)) for k, p in positions.items()]
    mapping = {}
    for k, kids in ids:
        g = mapping.get(k)
        if g is None:
            g = Group()
            g.add(positions[k])
            mapping[k] = g
        for nk, nids in ids:
            if nk != k and kids & nids:
                g.add(positions[nk])
                mapping[nk] = g
    return mapping

def run():
    seen, total = set(), 0.0
    for g in position_groups().values():
        if id(g) in seen:
            continue
        seen.add(id(g))
        total += g.summary()[2]
    return total

n, _ = timeit.Timer(run, timer=time.process_time).autorange()
print(min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n * 1e6)
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours_us'), float('$python_us')
print(f'ordermgr_groups: groups and summaries of 1,000 positions {ours:.0f} us; Python {py:.0f} us; ratio {py / ours:.1f}x (target >= 30x)')
"
