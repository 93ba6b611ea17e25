#!/usr/bin/env bash
# Times pandas grouping and formatting the 55-level book of bench/depth_group.cpp
# into the side-by-side depth table's text, and prints the ratio to ours.
# Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock depth_group
build=${1:-build}
exe="$build/bench/bench_depth_group"
[[ -x $exe ]] || { echo "depth_group: $exe not built"; exit 1; }
ours_us=$("$exe" --benchmark_filter=BM_DepthGroupAndFormat --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
pandas_us=$(/usr/bin/python3 - <<'PY'
import time, timeit
from decimal import Decimal
import pandas as pd
venues = ["NSDQ", "ARCA", "BATS", "IEX", "EDGX"]
def side(bid):
    out = []
    for i in range(55):
        price = 100.0 - (i // 2) * 0.01 if bid else 100.01 + (i // 2) * 0.01
        out.append((price, 100.0 * (1 + i % 7) + (0.5 if i % 3 == 0 else 0.0), venues[i % 5]))
    return out
def become(levels, ascending, decimals):
    df = pd.DataFrame(levels, columns=["price", "size", "marketMaker"])
    df["xchanges"] = df.groupby("price", sort=False)["price"].transform("size")
    df = df.groupby("price", sort=False).agg({"price": "last", "size": "sum", "xchanges": "last", "marketMaker": list})
    df = df.reset_index(drop=True).convert_dtypes()
    df = df.sort_values(by=["price"], ascending=ascending).reset_index(drop=True)
    q = Decimal(1).scaleb(-decimals)
    df["price"] = df["price"].apply(lambda x: f"{(+Decimal(float(x))).quantize(q):,}")
    df.loc["sum"] = df[["size"]].sum()
    df["size"] = df["size"].apply(lambda x: f"{round(x, 8):,}")
    return df
bids, asks = side(True), side(False)
def run():
    b = become(bids, False, 2)
    a = become(asks, True, 2)
    return pd.concat([b, a], axis=1, keys=["Bids", "Asks"]).fillna(-1).to_string()
n, t = timeit.Timer(run, timer=time.process_time).autorange()
best = min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n
print(best * 1e6)
PY
)
/usr/bin/python3 -c "
ours, pandas = float('$ours_us'), float('$pandas_us')
print(f'depth_group: 55-level book {ours:.1f} us; pandas {pandas:.1f} us; ratio {pandas / ours:.0f}x (target >= 200x)')
"
