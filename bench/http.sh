#!/usr/bin/env bash
# Requests per second and p99 latency of the HTTP interface, measured with
# wrk on GET /health, GET /api/v1/search?query=r and POST /api/v1/execute
# {"cmd": "rid?"} (a help request: no broker traffic), first against the
# real service (the korvane program started against the fake gateway, with
# its run-log sinks), then against the minimal FastAPI + uvicorn peer in
# bench/peer/ answering the same routes with the same JSON, in the same run;
# then the ratios. Argument: the build dir. HTTP_BENCH_SECS sets the length
# of each wrk run (default 10), HTTP_BENCH_CONNS the connections (default 50).
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
bench_clock_wall http
source "$(dirname "$0")/lib/daemon.sh"
bench_daemon_programs http "${1:-build}"
secs=${HTTP_BENCH_SECS:-10}
conns=${HTTP_BENCH_CONNS:-50}

command -v wrk >/dev/null || { echo "http: wrk is not installed"; exit 1; }
$py -c 'import fastapi, uvicorn' 2>/dev/null || { echo "http: python3-fastapi / python3-uvicorn missing"; exit 1; }

work=$(mktemp -d /tmp/korvane-bench-http-XXXXXX)
gw_pid="" peer_pid=""
cleanup() {
  HOME="$work/home" "$korvane" stop >/dev/null 2>&1 || true
  [[ -n $peer_pid ]] && kill "$peer_pid" 2>/dev/null || true
  [[ -n $gw_pid ]] && kill "$gw_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The simulated broker.
mkdir -p "$work/home"
bench_fake_gateway http "$work" test

# The real service, as a user starts it.
ours_port=$(bench_free_port)
bench_korvane_start "$work" "$ours_port"
ours="http://127.0.0.1:$ours_port"
bench_connected "$ours_port" || { echo "http: the service did not connect"; exit 1; }
curl -s "$ours/api/v1/search" >"$work/catalogue.json"
# The help text the execute run asks for, which the peer answers as saved.
curl -s -X POST "$ours/api/v1/execute" -H 'content-type: application/json' -d '{"cmd": "rid?"}' |
  $py -c 'import json, sys; json.dump({"rid": json.load(sys.stdin)["result"]}, sys.stdout)' >"$work/help.json"

# The peer, with the same catalogue, served as the daemon serves (log level
# warning, no access log).
peer_port=$(bench_free_port)
KORVANE_PEER_CATALOGUE="$work/catalogue.json" KORVANE_PEER_HELP="$work/help.json" KORVANE_PEER_ACCOUNT=DU1234567 \
  $py -m uvicorn app:app --app-dir "$root/bench/peer" --host 127.0.0.1 --port "$peer_port" \
  --log-level warning --no-access-log >"$work/peer.out" 2>&1 &
peer_pid=$!
peer="http://127.0.0.1:$peer_port"
for _ in $(seq 200); do curl -s "$peer/health" >/dev/null 2>&1 && break; sleep 0.05; done
curl -s "$peer/health" >/dev/null || { echo "http: the peer did not start"; cat "$work/peer.out"; exit 1; }

# Both answer the same JSON (up to request ids and times, and the help's
# text: ours answers it, the peer, which has no help texts, answers null).
mask() {
  sed -E 's/"req-[0-9a-f]{8}"/"RID"/; s/"execution_time_ms":[0-9]+/"execution_time_ms":T/;
          s/"result":("([^"\\]|\\.)*"|null)/"result":HELP/'
}
post() { curl -s -X POST "$1/api/v1/execute" -H 'content-type: application/json' -d '{"cmd": "rid?"}'; }
for path in /health '/api/v1/search?query=r'; do
  a=$(curl -s "$ours$path"); b=$(curl -s "$peer$path")
  [[ $a == "$b" ]] || { echo "http: $path answers differ"; echo "ours: ${a:0:600}"; echo "peer: ${b:0:600}"; exit 1; }
done
[[ $(post "$ours" | mask) == "$(post "$peer" | mask)" ]] || { echo "http: execute answers differ"; exit 1; }

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"cmd": "rid?"}'
wrk.headers["Content-Type"] = "application/json"
LUA

# One wrk run: "<requests/s> <p99 ms> <errors>".
measure() {
  local url=$1; shift
  wrk -t2 -c"$conns" -d"${secs}s" --latency "$@" "$url" >"$work/wrk.out" 2>&1 || true
  $py - "$work/wrk.out" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = re.search(r"Requests/sec:\s*([0-9.]+)", text)
p99 = re.search(r"^\s*99%\s+([0-9.]+)(us|ms|s)\b", text, re.M)
errs = sum(int(n) for n in re.findall(r"(?:connect|read|write|timeout) (\d+)", text))
errs += int(m.group(1)) if (m := re.search(r"Non-2xx or 3xx responses: (\d+)", text)) else 0
if not rps or not p99:
    print("0 0 1"); sys.exit()
scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
print(f"{float(rps.group(1)):.0f} {float(p99.group(1)) * scale:.3f} {errs}")
PY
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
printf '%-34s %14s %10s %14s %10s %8s %8s\n' route "ours req/s" "ours p99" "peer req/s" "peer p99" "ratio" "p99"
for route in health search execute; do
  case $route in
    health) path=/health; label="GET /health"; extra=() ;;
    search) path='/api/v1/search?query=r'; label="GET /api/v1/search?query=r"; extra=() ;;
    execute) path=/api/v1/execute; label='POST /api/v1/execute {"cmd":"rid?"}'; extra=(-s "$work/post.lua") ;;
  esac
  read -r o_rps o_p99 o_err < <(measure "$ours$path" "${extra[@]}")
  read -r p_rps p_p99 p_err < <(measure "$peer$path" "${extra[@]}")
  line=$($py -c "
o, op, p, pp = $o_rps, $o_p99, $p_rps, $p_p99
ratio = o / p if p else 0
print(f'{o:14,.0f} {op:8.2f}ms {p:14,.0f} {pp:8.2f}ms {ratio:7.1f}x', 'lower' if op < pp else 'HIGHER')
")
  printf '%-34s %s\n' "$label" "$line"
  ((o_err == 0 && p_err == 0)) || echo "  (errors or non-2xx answers: ours $o_err, peer $p_err)"
  $py -c "import sys; sys.exit(0 if $o_rps >= 10 * $p_rps and $o_p99 < $p_p99 else 1)" || status=1
done
echo "http: $conns connections, ${secs}s per run, wrk -t2; load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "http: target: >= 10x the peer's requests/s and a lower p99"
((status == 0)) || echo "http: target missed"
exit 0
