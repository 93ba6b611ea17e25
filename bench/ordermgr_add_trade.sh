#!/usr/bin/env bash
# Prints the order manager's accepted fills per second on disk beside the
# memory-and-disk cache's write rate of the same run. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock_ours ordermgr_add_trade
build=${1:-build}
ours="$build/bench/bench_ordermgr_add_trade"
cache="$build/bench/bench_cache"
[[ -x $ours && -x $cache ]] || { echo "ordermgr_add_trade: $ours or $cache not built"; exit 1; }
rate() {
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])'
}
fills=$("$ours" --benchmark_format=json | rate)
writes=$("$cache" --benchmark_filter=BM_DualCacheWrite100k --benchmark_format=json | rate)
/usr/bin/python3 -c "
f, w = float('$fills'), float('$writes')
print(f'ordermgr_add_trade: {f:,.0f} accepted fills/s on disk (target >= 10,000/s); DualCache writes {w:,.0f}/s')
"
