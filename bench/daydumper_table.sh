#!/usr/bin/env bash
# Times the daydumper table of bench/daydumper_table.cpp (10,000 daily bars to
# the indicator table, the level list and the table file's text) against the
# same steps in pandas, and prints the ratio. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock daydumper_table
build=${1:-build}
exe="$build/bench/bench_daydumper_table"
[[ -x $exe ]] || { echo "daydumper_table: $exe not built"; exit 1; }
ours_ms=$("$exe" --benchmark_filter=BM_DayDumperTable10000Bars --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
pandas_ms=$(/usr/bin/python3 - <<'PY'
import datetime as dt
import time, timeit
import numpy as np
import pandas as pd

rows = []
price = 1275.0
for i in range(10000):
    o = price
    price = max(1.0, price + ((i * 7919) % 301 - 150) / 100.0)
    rows.append(dict(date=dt.date(1990, 1, 1) + dt.timedelta(days=i), open=o,
                     high=max(o, price) + (i * 31 % 121) / 100.0,
                     low=min(o, price) - (i * 17 % 121) / 100.0, close=price,
                     volume=float(1000 + (i * 7 % 5000)), average=round((o + price) * 50) / 100.0,
                     barCount=i % 97))

def run():
    digits = 2
    df = pd.DataFrame(rows).convert_dtypes()
    df["diff"] = df.close.diff()
    for w in (5, 10, 20, 30, 60, 220, 325):
        sma = df.close.rolling(w).mean().round(digits)
        df[f"sma_{w}"] = sma
        df[f"{w}\u00b1"] = np.where(df.close > sma, "+", np.where(df.close < sma, "-", "="))
    m = df.close.rolling(20).mean()
    s = df.close.rolling(20).std(ddof=0)
    df = pd.concat([df, pd.concat({f"bb_{k}": m + k * s for k in (2, 0, -2)}, axis=1)], axis=1)
    df["bb_zscore"] = (df.close - m) / s
    df["range"] = df.high - df.low
    tr = pd.concat([(df.high - df.low).abs(), (df.high - df.close.shift()).abs(),
                    (df.low - df.close.shift()).abs()], axis=1).max(axis=1)
    df["atr"] = tr.ewm(alpha=1 / 6, min_periods=6, ignore_na=True, adjust=False).mean()
    df = df.round(digits)
    try:
        df["date"] = df["date"].dt.tz_localize(None)
    except Exception:
        pass
    levels = []
    for desc, row in (("previous", df.iloc[-2]), ("today", df.iloc[-1])):
        for col, val in row.items():
            if pd.isna(val):
                continue
            for p in ("open", "high", "low", "close", "average", "sma", "bb_2", "bb_0", "bb_-2"):
                if col.startswith(p):
                    levels.append((p, desc, float(val)))
    return df.to_json(orient="table"), levels

n, t = timeit.Timer(run, timer=time.process_time).autorange()
best = min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n
print(best * 1e3)
PY
)
/usr/bin/python3 -c "
ours, pandas = float('$ours_ms'), float('$pandas_ms')
print(f'daydumper_table: 10,000 bars to table, levels and file text {ours:.2f} ms; pandas {pandas:.2f} ms; ratio {pandas / ours:.1f}x (target >= 20x)')
"
