#!/usr/bin/env bash
# Times python3-pandas on the answer of bench/financial_statements.cpp: the
# JSON text read, the six statement DataFrames built (measures by report day,
# latest first), then each turned into {day: {measure: value}} with to_dict;
# prints the ratio to ours. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock financial_statements
build=${1:-build}
exe="$build/bench/bench_financial_statements"
[[ -x $exe ]] || { echo "financial_statements: $exe not built"; exit 1; }
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
"$exe" --write "$dir/answer.json"
ours_us=$("$exe" --benchmark_filter=BM_FinancialStatements --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
pandas_us=$(/usr/bin/python3 - "$dir/answer.json" <<'PY'
import json, sys, time, timeit
import pandas as pd
text = open(sys.argv[1]).read()
def run():
    doc = json.loads(text)
    groups = {}
    for item in doc["timeseries"]["result"]:
        t = item["meta"]["type"][0]
        word = "annual" if t.startswith("annual") else "quarterly"
        col = {pd.Timestamp(p["asOfDate"]): p["reportedValue"]["raw"] for p in item.get(t, []) if p is not None}
        groups.setdefault(item["meta"]["group"], {})[t[len(word):]] = col
    out = []
    for rows in groups.values():
        df = pd.DataFrame(rows).T
        df = df[sorted(df.columns, reverse=True)]
        d = {}
        for c, inner in df.to_dict().items():
            d[c.strftime("%Y-%m-%d")] = {str(k): (None if pd.isna(v) else v) for k, v in inner.items()}
        out.append(d)
    assert len(out) == 6
    return out
n, t = timeit.Timer(run, timer=time.process_time).autorange()
print(min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n * 1e6)
PY
)
/usr/bin/python3 -c "
ours, pandas = float('$ours_us'), float('$pandas_us')
print(f'financial_statements: six statement tables {ours:.1f} us; python3-pandas {pandas:.1f} us; ratio {pandas / ours:.1f}x (target >= 20x)')
"
