#!/usr/bin/env bash
# Time of bench_flow_parse (parse and conversion of the 20-symbol
# multi_symbol_flipper program) against python3-lark with the grammar in
# tests/orvalis/oracle/ (Earley, dynamic lexer), same run.
# Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock flow_parse
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/bench/bench_flow_parse"
[[ -x $exe ]] || { echo "flow_parse: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])')
text=$(mktemp); trap 'rm -f "$text"' EXIT
"$exe" --dump >"$text"
python_rate=$(/usr/bin/python3 - "$text" "$root/tests/orvalis/oracle/flow_grammar.lark" <<'PY'
import sys, time
import lark
text = open(sys.argv[1]).read()
parser = lark.Lark(open(sys.argv[2]).read(), parser="earley", ambiguity="resolve", lexer="dynamic")
parser.parse(text)
n = 5
start = time.process_time()
for _ in range(n):
    parser.parse(text)
print(n / (time.process_time() - start))
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours'), float('$python_rate')
print(f'flow_parse: {1e6 / ours:,.1f} us a parse; python3-lark {1e3 / py:,.1f} ms a parse; ratio {ours / py:,.0f}x (target >= 1000x)')
"
