#!/usr/bin/env bash
# Ticker dispatch against its target: updates per second and the per-update
# median of bench_tick_dispatch (100 quotes from the fake gateway, a million
# updates through tickersUpdate with the hooks stubbed; target 1,000,000/s),
# the same through the socket, and the tick-rounding rates. Argument: the
# build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock_ours tick_dispatch
build=${1:-build}
exe="$build/bench/bench_tick_dispatch"
[[ -x $exe ]] || { echo "tick_dispatch: $exe not built"; exit 1; }
"$exe" --benchmark_format=json | /usr/bin/python3 -c '
import json, sys
runs = {b["name"]: b for b in json.load(sys.stdin)["benchmarks"]}
def median(name):
    return runs.get(name + "_median")
ok = True
for name, label in (("BM_TickDispatch/iterations:10000/repeats:5", "dispatch"),
                    ("BM_TickDispatchWire/iterations:2000/repeats:3", "dispatch through the socket")):
    b = median(name)
    if not b:
        print("tick_dispatch: no result for", label); ok = False; continue
    rate, per = b["items_per_second"], b["sec_per_update"] * 1e9
    print(f"tick_dispatch: {label}: {rate:,.0f} updates/s, median {per:,.1f} ns per update")
    if label == "dispatch" and rate < 1_000_000:
        print("tick_dispatch: below the target of 1,000,000 updates/s"); ok = False
for name, label in (("BM_TickRoundRule/iterations:1/repeats:3", "market rule"),
                    ("BM_TickRoundInstrument/iterations:1/repeats:3", "instrument database")):
    b = median(name)
    if b:
        rate = b["items_per_second"]
        print(f"tick_dispatch: rounding by {label}: {rate:,.0f} prices/s")
sys.exit(0 if ok else 1)
'
