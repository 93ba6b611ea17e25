#!/usr/bin/env bash
# Times python3's xml.dom.minidom.parseString (how the prompt library reads
# its markup) of the 200-row toolbar of bench/toolbar_markup.cpp and prints
# the ratio to our read-and-draw of it. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock toolbar_markup
build=${1:-build}
exe="$build/bench/bench_toolbar_markup"
[[ -x $exe ]] || { echo "toolbar_markup: $exe not built"; exit 1; }
text=$(mktemp)
trap 'rm -f "$text"' EXIT
ours_us=$(KORVANE_TOOLBAR_MARKUP="$text" "$exe" --benchmark_filter=BM_ToolbarMarkupParseAndDraw --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
minidom_us=$(/usr/bin/python3 - "$text" <<'PY'
import sys, time, timeit
from xml.dom import minidom
value = open(sys.argv[1], encoding="utf-8").read()
def run():
    return minidom.parseString("<html-root>" + value + "</html-root>")
n, t = timeit.Timer(run, timer=time.process_time).autorange()
best = min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n
print(best * 1e6)
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours_us'), float('$minidom_us')
print(f'toolbar_markup: read and draw 200 rows {ours:.1f} us; minidom.parseString {py:.1f} us; ratio {py / ours:.1f}x (target >= 40x)')
"
