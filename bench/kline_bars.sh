#!/usr/bin/env bash
# Times pandas' DataFrame of 100,000 bars with convert_dtypes().to_dict("records")
# and json.dumps (the bars of bench/kline_bars.cpp) and prints the ratio to
# our table and records. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock kline_bars
build=${1:-build}
exe="$build/bench/bench_kline_bars"
[[ -x $exe ]] || { echo "kline_bars: $exe not built"; exit 1; }
ours_ms=$("$exe" --benchmark_filter=BM_KlineBars100k --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
peer_ms=$(/usr/bin/python3 - <<'PY'
import json, time
from datetime import datetime, timedelta
import pandas as pd
start = datetime(2024, 1, 2, 9, 30)
rows = []
for i in range(100000):
    o = 100 + (i % 1000) / 100.0
    rows.append({"date": start + timedelta(minutes=i), "open": o, "high": o + 0.25, "low": o - 0.25,
                 "close": o + 0.05, "volume": float(1000 + i % 500), "average": o + 0.01, "barCount": 10 + i % 90})
t0 = time.process_time()
df = pd.DataFrame(rows).convert_dtypes()
records = df.to_dict("records")
json.dumps(records, default=str)
print((time.process_time() - t0) * 1e3)
PY
)
/usr/bin/python3 -c "
ours, peer = float('$ours_ms'), float('$peer_ms')
print(f'kline_bars: 100,000 bars {ours:.1f} ms; pandas + json {peer:.1f} ms; ratio {peer / ours:.1f}x (target >= 20x)')
"
