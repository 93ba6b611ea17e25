#!/usr/bin/env bash
# Times python-dateutil's parser.parse plus zoneinfo placement over the
# 100,000 texts of bench/sched_parse.cpp and prints the ratio to our reader.
# Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock sched_parse
build=${1:-build}
exe="$build/bench/bench_sched_parse"
[[ -x $exe ]] || { echo "sched_parse: $exe not built"; exit 1; }
ours_ms=$("$exe" --benchmark_filter=BM_SchedParse100k --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
peer_ms=$(/usr/bin/python3 - <<'PY'
import time
from datetime import datetime
from zoneinfo import ZoneInfo
from dateutil import parser
months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
texts = []
for i in range(100000):
    m, d, h, mi = i % 12 + 1, i % 28 + 1, i % 24, i % 60
    k = i % 5
    if k == 0: texts.append("2026-%02d-%02d %02d:%02d" % (m, d, h, mi))
    elif k == 1: texts.append("2026-%02d-%02dT%02d:%02d:%02d" % (m, d, h, mi, i % 60))
    elif k == 2: texts.append("%d:%02d%s" % (h % 12 + 1, mi, "pm" if i % 2 else "am"))
    elif k == 3: texts.append("%02d/%02d/2026 %02d:%02d" % (m, d, h, mi))
    else: texts.append("%s %d 2026 %d:%02dpm" % (months[m - 1], d, h % 12 + 1, mi))
eastern = ZoneInfo("US/Eastern")
default = datetime(2026, 3, 4)
t0 = time.process_time()
for t in texts:
    parser.parse(t, default=default).replace(tzinfo=eastern).timestamp()
print((time.process_time() - t0) * 1e3)
PY
)
/usr/bin/python3 -c "
ours, peer = float('$ours_ms'), float('$peer_ms')
print(f'sched_parse: 100,000 texts {ours:.1f} ms; dateutil + zoneinfo {peer:.1f} ms; ratio {peer / ours:.1f}x (target >= 50x)')
"
