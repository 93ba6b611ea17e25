#!/usr/bin/env bash
# Times python3 doing the steps of bench/earnings_statement.cpp on the same
# 5,000-row answer (json.loads, the report-kind filter, then per statement the
# date choice, the item keys and the derived figures, in dicts) and prints the
# ratio to ours. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock earnings_statement
build=${1:-build}
exe="$build/bench/bench_earnings_statement"
[[ -x $exe ]] || { echo "earnings_statement: $exe not built"; exit 1; }
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
"$exe" --write "$dir/answer.json"
ours_ms=$("$exe" --benchmark_filter=BM_EarningsStatements --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["cpu_time"])')
python_ms=$(/usr/bin/python3 - "$dir/answer.json" "$(dirname "$0")/../src/cmds/quotes/earnings.cpp" <<'PY'
import json, re, sys, time, timeit
text = open(sys.argv[1], encoding="utf-8").read()
# The item table, read from the command's own source so both sides map the same names.
ITEMS = dict(re.findall(r'\{"([^"]+)", "([a-z_]+)"\}', open(sys.argv[2], encoding="utf-8").read()))
QUARTER = {"Q1": "-03-31", "Q2": "-06-30", "Q3": "-09-30", "Q4": "-12-31"}
def statement(rows, kind, period):
    if not rows:
        return {"error": "No data available"}
    dates = sorted({r["REPORT_DATE"] for r in rows}, reverse=True)
    chosen = dates[0]
    if kind == "income" and period in QUARTER:
        for d in dates:
            if QUARTER[period] in d:
                chosen = d
                break
    out = {"report_date": chosen[:10], "currency": "USD"}
    for r in rows:
        if r["REPORT_DATE"] != chosen or r["AMOUNT"] is None:
            continue
        key = ITEMS.get(r["ITEM_NAME"])
        if key:
            out[key] = float(r["AMOUNT"])
    if kind == "income" and out.get("revenue"):
        for a, b in (("gross_profit", "gross_margin"), ("operating_income", "operating_margin"), ("net_income", "net_margin")):
            if out.get(a):
                out[b] = round(out[a] / out["revenue"] * 100, 1)
    if kind == "cashflow" and "operating_cash_flow" in out and "capital_expenditures" in out:
        out["free_cash_flow"] = out["operating_cash_flow"] + out["capital_expenditures"]
    return out
def run():
    rows = [r for r in json.loads(text)["result"]["data"] if re.search(r"/Q[1-4]$", r["REPORT"])]
    return [statement(rows, k, "Q3") for k in ("income", "balance", "cashflow")]
n, t = timeit.Timer(run, timer=time.process_time).autorange()
print(min(timeit.Timer(run, timer=time.process_time).repeat(repeat=3, number=n)) / n * 1e3)
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours_ms'), float('$python_ms')
print(f'earnings_statement: 5,000 rows to three statements {ours:.2f} ms; python3 {py:.2f} ms; ratio {py / ours:.1f}x (target >= 10x)')
"
