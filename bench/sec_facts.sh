#!/usr/bin/env bash
# Times python3's json.load of the 5 MB company-facts document of
# bench/sec_facts.cpp and prints the ratio to our facts table, metrics and
# comparisons of it. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock sec_facts
build=${1:-build}
exe="$build/bench/bench_sec_facts"
[[ -x $exe ]] || { echo "sec_facts: $exe not built"; exit 1; }
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
"$exe" --write "$dir/facts.json"
ours_ms=$("$exe" --benchmark_filter=BM_SecFacts --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
python_ms=$(/usr/bin/python3 - "$dir/facts.json" <<'PY'
import json, sys, time, timeit
path = sys.argv[1]
def run():
    with open(path, "rb") as f:
        return json.load(f)
n, t = timeit.Timer(run, timer=time.process_time).autorange()
print(min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n * 1e3)
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours_ms'), float('$python_ms')
print(f'sec_facts: facts table + metrics {ours:.2f} ms; python json.load {py:.2f} ms; ratio {py / ours:.1f}x (target >= 2x)')
"
