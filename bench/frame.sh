#!/usr/bin/env bash
# Times pandas' to_string of the 1,000-row table of bench/frame.cpp and prints
# the ratio to our printFrame of it into a file sink. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock frame
build=${1:-build}
exe="$build/bench/bench_frame"
[[ -x $exe ]] || { echo "frame: $exe not built"; exit 1; }
ours_us=$("$exe" --benchmark_filter=BM_PrintFrame1000Rows --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
pandas_us=$(/usr/bin/python3 - <<'PY'
import time, timeit
import pandas as pd
rows = []
for i in range(1000):
    rows.append({"sym": "SYM%d" % (i % 50), "qty": i * 7 % 1000 - 300,
                 "price": 100 + (i * 37 % 10000) / 100.0,
                 "pnl": float("nan") if i % 13 == 0 else (i % 17 - 8) * 12.345,
                 "note": "n" * (i % 5)})
df = pd.DataFrame(rows)
def run():
    with pd.option_context("display.max_rows", None, "display.max_columns", None,
                           "display.width", 80, "display.max_colwidth", None):
        return df.to_string(line_width=80)
n, t = timeit.Timer(run, timer=time.process_time).autorange()
best = min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n
print(best * 1e6)
PY
)
/usr/bin/python3 -c "
ours, pandas = float('$ours_us'), float('$pandas_us')
print(f'frame: printFrame 1,000 rows {ours:.1f} us; pandas to_string {pandas:.1f} us; ratio {pandas / ours:.1f}x (target >= 10x)')
"
