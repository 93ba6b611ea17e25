#!/usr/bin/env bash
# Rate of bench_template_render (renders of algo_flipper.dsl) against
# python3-jinja2 rendering the same text with the same values, same run; both
# rates are per second of CPU time, so a loaded machine skews neither side.
# Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock template_render
build=${1:-build}
exe="$build/bench/bench_template_render"
[[ -x $exe ]] || { echo "template_render: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])')
tmpl=$(mktemp); trap 'rm -f "$tmpl"' EXIT
"$exe" --dump >"$tmpl"
python_rate=$(/usr/bin/python3 - "$tmpl" <<'PY'
import sys, time
import jinja2
t = jinja2.Environment().from_string(open(sys.argv[1]).read())
args = dict(algo_symbol="MNQ", watch_symbol="/NQM5", trade_symbol="/MNQ", evict_symbol="MNQ", timeframe=35,
            algo="temathma-5x-12x-vwap", qty=2, offset=0.5, profit_pts=10, loss_pts=20, flip_sides="both")
n = 20000
start = time.process_time()
for _ in range(n):
    t.render(**args)
print(n / (time.process_time() - start))
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours'), float('$python_rate')
print(f'template_render: {ours:,.0f} renders/s ({1e6 / ours:.2f} us); python3-jinja2 {py:,.0f}/s ({1e6 / py:.2f} us); ratio {ours / py:.1f}x (target >= 10x)')
"
