#!/usr/bin/env bash
# Times pandas doing the positions totals steps (sums, the Total row, the
# weighted percent, the text forms cell by cell) on the 1,000-row table of
# bench/positions_total.cpp and prints the ratio to ours. Argument: the build dir.
# Each side is the best of three runs (timeit's repeat for pandas, benchmark
# repetitions for ours), each run the mean over many calls.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock positions_total
build=${1:-build}
exe="$build/bench/bench_positions_total"
[[ -x $exe ]] || { echo "positions_total: $exe not built"; exit 1; }
ours_us=$("$exe" --benchmark_filter=BM_TotalFrame1000Rows --benchmark_repetitions=3 --benchmark_format=json |
  /usr/bin/python3 -c '
import json, sys
runs = [b["cpu_time"] for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
print(min(runs))')
pandas_us=$(/usr/bin/python3 - <<'PY'
import time, timeit
import numpy as np
import pandas as pd
cols = ["type", "sym", "conId", "PC", "date", "strike", "exch", "position", "averageCost", "marketPrice",
        "closeOrder", "closeOrderValue", "closeOrderProfit", "marketValue", "totalCost", "unrealizedPNLPer",
        "unrealizedPNL", "dailyPNL", "%", "delta", "gamma", "theta", "vega", "dollarValue"]
rows = []
for i in range(1000):
    pos = 5 if (i % 7) - 3 == 0 else (i % 7) - 3
    cost = 100 + (i * 37 % 10000) / 100.0
    rows.append(dict(type="STK", sym="SYM%d" % (i % 50), conId=100000 + i, position=pos * 100.0,
                     averageCost=cost, marketPrice=cost * 1.01, marketValue=cost * 1.01 * pos * 100,
                     totalCost=cost * pos * 100, unrealizedPNLPer=cost * 0.01, unrealizedPNL=cost * 0.01 * pos * 100,
                     dailyPNL=-1 if i % 11 == 0 else (i % 17 - 8) * 12.345, **{"%": 1.0}, delta=pos * 100.0,
                     gamma=0.0, theta=0.0, vega=0.0, dollarValue=cost * 1.01 * pos * 100))
table = pd.DataFrame(rows, columns=cols)
totalCols = ["marketValue", "totalCost", "unrealizedPNL", "dailyPNL", "%", "delta", "gamma", "theta", "vega",
             "dollarValue"]
def run():
    df = table.copy()
    df.loc["Total"] = df[totalCols].sum()
    mv, tc = df.at["Total", "marketValue"], df.at["Total", "totalCost"]
    if mv + tc != 0:
        df.at["Total", "%"] = (mv - tc) / ((mv + tc) / 2) * 100
    if abs(tc) > 0:
        df["w%"] = df["%"] * (df.totalCost.abs() / tc)
        df.at["Total", "w%"] = df["w%"].iloc[:-1].sum()
    else:
        df["w%"] = 0
    df["conId"] = df.conId.apply(lambda x: str(int(x)) if pd.notna(x) and x else "")
    for c in ["%", "w%", "unrealizedPNLPer", "unrealizedPNL", "dailyPNL", "totalCost", "marketValue"]:
        df[c] = df[c].apply(lambda x: f"{x:,.2f}" if pd.notna(x) else "")
    df["position"] = df.position.apply(lambda x: f"{x:,.10g}" if pd.notna(x) else "")
    return df
n, t = timeit.Timer(run, timer=time.process_time).autorange()
best = min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n
print(best * 1e6)
PY
)
/usr/bin/python3 -c "
ours, pandas = float('$ours_us'), float('$pandas_us')
print(f'positions_total: totalFrame 1,000 rows {ours:.1f} us ({ours * 1000 / (1001 * 25):.0f} ns a cell); pandas {pandas:.1f} us; ratio {pandas / ours:.1f}x (target >= 10x)')
"
