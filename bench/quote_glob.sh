#!/usr/bin/env bash
# Times Python's fnmatch.fnmatchcase over the pairs of bench/quote_glob.cpp
# (both sides lower-cased) and prints the ratio to our matcher. Argument: the
# build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock quote_glob
build=${1:-build}
exe="$build/bench/bench_quote_glob"
[[ -x $exe ]] || { echo "quote_glob: $exe not built"; exit 1; }
read -r ours_ms ours_matches < <("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"], int(b["matches"]))')
read -r py_ms py_matches < <(/usr/bin/python3 - <<'PY'
import time
from fnmatch import fnmatchcase
roots = ["AAPL", "MSFT", "SPY", "QQQ", "NVDA", "TSLA", "AMZN", "META", "IWM", "SPXW"]
keys = []
for i in range(5000):
    root = roots[i % 10]
    if i % 5 == 0:
        keys.append("%s%d" % (root, i % 7))
    else:
        keys.append("%s25%02d%02d%s%08d" % (root, 1 + i % 12, 1 + i % 28, "C" if i % 2 else "P", (100 + i % 400) * 1000))
pats = []
for i in range(1000):
    root = roots[i % 10].lower()
    k = i % 4
    pats.append(root + "*" if k == 0 else "*c0%d*" % (i % 10) if k == 1 else
                "%s25?%d*" % (root, i % 10) if k == 2 else "%s25*[cp]00%d*" % (root, i % 10))
low = [k.lower() for k in keys]
start = time.process_time()
n = 0
for p in pats:
    for k in low:
        n += fnmatchcase(k, p)
print((time.process_time() - start) * 1000, n)
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours_ms'), float('$py_ms')
same = '$ours_matches' == '$py_matches'
print(f'quote_glob: 1,000 x 5,000 pairs: ours {ours:.1f} ms, fnmatchcase {py:.1f} ms, ratio {py / ours:.1f}x (target >= 10x); matches {\"agree\" if same else \"DIFFER: $ours_matches vs $py_matches\"}')
"
