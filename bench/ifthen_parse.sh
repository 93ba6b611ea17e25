#!/usr/bin/env bash
# Rate of bench_ifthen_parse against python3-lark (Earley, resolve, dynamic
# lexer) with the tests' grammar file, over the case table's accepted texts,
# in the same run. Argument: the build dir.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock ifthen_parse
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/bench/bench_ifthen_parse"
[[ -x $exe ]] || { echo "ifthen_parse: $exe not built"; exit 1; }
ours=$("$exe" --benchmark_format=json |
  /usr/bin/python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["items_per_second"])')
texts=$(mktemp); trap 'rm -f "$texts"' EXIT
"$exe" --print-texts > "$texts"
lark_rate=$(GRAMMAR="$root/tests/orvalis/oracle/ifthen_grammar.lark" /usr/bin/python3 - "$texts" <<'PY'
import json, os, sys, time
import lark
parser = lark.Lark(open(os.environ["GRAMMAR"]).read(), start="cmd", parser="earley", ambiguity="resolve",
                   lexer="dynamic")
texts = [json.loads(l).strip() for l in open(sys.argv[1])]
n, start = 0, time.process_time()
while time.process_time() - start < 3.0:
    for t in texts:
        parser.parse(t)
        n += 1
print(n / (time.process_time() - start))
PY
)
/usr/bin/python3 -c "
ours, py = float('$ours'), float('$lark_rate')
print(f'ifthen_parse: {ours:,.0f} parses/s; python3-lark {py:,.0f}/s; ratio {ours / py:.0f}x (target >= 200x and >= 40,000/s)')
"
