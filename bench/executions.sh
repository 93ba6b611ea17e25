#!/usr/bin/env bash
# Times pandas building the executions tables (per-fill figures, summary rows,
# day and half-hour groups, the order groups) of the 10,000 fills of
# bench/executions.cpp and prints the ratio to ours. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock executions
build=${1:-build}
exe="$build/bench/bench_executions"
[[ -x $exe ]] || { echo "executions: $exe not built"; exit 1; }
ours_ms=$("$exe" --benchmark_filter=BM_ExecutionTables10000Fills --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
pandas_ms=$(/usr/bin/python3 - <<'PY'
import time, timeit
import pandas as pd
base = 1704193200
rows = []
for i in range(10000):
    rows.append(dict(time=pd.Timestamp(base + i * 43, unit="s", tz="UTC"), side="SLD" if i % 2 else "BOT",
                     shares=float(1 + i % 50), price=10 + (i * 37 % 9000) / 100.0, orderId=str(i // 3),
                     localSymbol="SYM%d" % (i % 20), commission=1 + (i % 7) / 10.0,
                     realizedPNL=(i % 41 - 20) * 1.5 if i % 2 else 0.0, multiplier=1.0))
fills = pd.DataFrame(rows)
agg = dict(realizedPNL=("realizedPNL", "sum"), orders=("orderId", "nunique"), executions=("orderId", "count"),
           profit=("profit", "count"), loss=("loss", "count"), opening=("opening", "nunique"),
           closing=("closing", "nunique"))
def run():
    df = fills.sort_values("time", kind="stable").copy()
    df["time"] = df.time.dt.tz_convert("US/Eastern")
    df["date"] = df.time.dt.strftime("%Y-%m-%d")
    df["clock"] = df.time.dt.strftime("%H:%M:%S")
    df["c_each"] = df.commission / df.shares
    df["total"] = (df.shares * df.price).round(2) * df.multiplier
    df["dayProfit"] = df.realizedPNL.cumsum()
    df["RPNL_each"] = df.realizedPNL / df.shares
    df["c_pct"] = df.commission / (df.total + df.commission)
    df["c_pct_RPNL"] = (df.commission * 2) / (df.realizedPNL + df.commission * 2)
    df.groupby(["orderId", "side", "localSymbol"]).agg(date=("date", "min"), start=("clock", "min"),
                                                      finish=("clock", "max"), price=("price", "mean"),
                                                      shares=("shares", "sum"), total=("total", "sum"))
    df.loc["sum"] = df[["shares", "price", "commission", "total"]].sum()
    df.loc["med"] = df[["c_each", "shares", "price"]].median()
    d = df.iloc[:-2].copy()
    d["profit"] = d.realizedPNL.where(d.realizedPNL > 0)
    d["loss"] = d.realizedPNL.where(d.realizedPNL < 0)
    d["opening"] = d.orderId.where(d.realizedPNL == 0)
    d["closing"] = d.orderId.where(d.realizedPNL != 0)
    d["day"] = d.time.dt.tz_localize(None).dt.normalize() + pd.to_timedelta((d.time.dt.hour >= 18).astype(int), unit="D")
    d.groupby("day").agg(**agg)
    for day, part in d.groupby("day"):
        part.set_index("time").resample("30min").agg(dict(realizedPNL="sum", orderId="nunique"))
    for c in ["c_each", "shares", "price", "commission", "realizedPNL", "RPNL_each", "total", "dayProfit", "c_pct"]:
        df[c] = df[c].map(lambda x: f"{x:,.2f}")
    return df
n, t = timeit.Timer(run, timer=time.process_time).autorange()
best = min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n
print(best * 1e3)
PY
)
/usr/bin/python3 -c "
ours, pandas = float('$ours_ms'), float('$pandas_ms')
print(f'executions: 10,000 fills {ours:.2f} ms; pandas {pandas:.2f} ms; ratio {pandas / ours:.1f}x (target >= 10x)')
"
