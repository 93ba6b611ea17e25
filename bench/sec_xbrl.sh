#!/usr/bin/env bash
# Times python3's xml.etree.ElementTree.parse of the 5 MB instance and its two
# linkbases from bench/sec_xbrl.cpp and prints the ratio to our statement
# table, metrics and segments of them. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock sec_xbrl
build=${1:-build}
exe="$build/bench/bench_sec_xbrl"
[[ -x $exe ]] || { echo "sec_xbrl: $exe not built"; exit 1; }
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
"$exe" --write "$dir"
ours_ms=$("$exe" --benchmark_filter=BM_SecXbrl --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
python_ms=$(/usr/bin/python3 - "$dir" <<'PY'
import sys, time, timeit
import xml.etree.ElementTree as ET
d = sys.argv[1]
def run():
    return [ET.parse(d + "/" + n) for n in ("instance.xml", "pre.xml", "lab.xml")]
n, t = timeit.Timer(run, timer=time.process_time).autorange()
print(min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n * 1e3)
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours_ms'), float('$python_ms')
print(f'sec_xbrl: statement table + metrics + segments {ours:.2f} ms; python ElementTree.parse {py:.2f} ms; ratio {py / ours:.1f}x (target >= 5x)')
"
