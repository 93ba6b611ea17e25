#!/usr/bin/env bash
# How long the service's loop keeps a client waiting while many requests run
# at once, timed over HTTP as a client sees it: the worst gap between two
# answers to /health asked every 10 ms on one keep-alive connection, beside
# the same figure of an idle control daemon on the same machine (what the
# machine's own load costs). The korvane program is started twice against
# the fake gateway program, as a user starts it. Cases:
#   - 16 requests of `expand meta all {1..3100}` (62 MB answers) at once,
#     three runs (most of them end refused by the memory bound, all together);
#   - 50 small `expand meta all {1..30}` at once, with a side `rid`'s wait;
#   - one request of 19,999 words of 40 characters for each many-word command
#     (cancel's distinct words included), its answer's size;
#   - the resident memory 30 s after each of three runs of 10,000 quote lines.
# Targets: a worst gap under 100 ms at 16 at once, a side rid within a few
# lines, under 50 ms for each many-word request, the memory back within 50 MB
# of its level before. Argument: the build dir. LOOP_GAPS_QUICK=1 leaves the
# memory case (two minutes) out.
set -euo pipefail
source "$(dirname "$0")/lib/clock.sh"
source "$(dirname "$0")/lib/daemon.sh"
bench_clock_wall loop_gaps
bench_daemon_programs loop_gaps "${1:-build}"

work=$(mktemp -d /tmp/korvane-bench-gaps-XXXXXX)
# The fake gateways and the holders of their control lines, one a line:
# start_side runs in a command substitution, whose variables do not come back.
gw_pids="$work/gateway.pids"
cleanup() {
  for side in ours control; do HOME="$work/$side/home" "$korvane" stop >/dev/null 2>&1 || true; done
  [[ -f $gw_pids ]] && while read -r p; do kill "$p" 2>/dev/null || true; done <"$gw_pids"
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One daemon against a fake gateway of its own; prints its HTTP port.
start_side() {
  local side=$1 dir="$work/$1" gw_pid ibkr_port http_port
  mkdir -p "$dir/home"
  mkfifo "$dir/control"
  sleep 100000 >"$dir/control" 2>/dev/null &
  echo $! >>"$gw_pids"
  bench_fake_gateway loop_gaps "$dir" demo "$dir/control"
  echo "$gw_pid" >>"$gw_pids"
  http_port=$(bench_free_port)
  bench_korvane_start "$dir" "$http_port"
  bench_connected "$http_port" || true
  echo "$http_port"
}

ours=$(start_side ours)
control=$(start_side control)
pid=$(cat "$work/ours/home/.korvane/korvane.pid")

$py - "$ours" "$control" "$pid" "${LOOP_GAPS_QUICK:-0}" <<'PY'
import http.client, json, sys, threading, time
from collections import Counter

ours, control, pid, quick = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"

def post(port, cmd, timeout=600):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    t = time.monotonic()
    c.request("POST", "/api/v1/execute", json.dumps({"cmd": cmd}), {"content-type": "application/json"})
    r = c.getresponse()
    body = r.read()
    return r.status, len(body), time.monotonic() - t

class Watch:
    """The worst gap between two /health answers while it is open."""
    def __init__(self, port):
        self.port, self.worst, self.stop = port, 0.0, False
        self.thread = threading.Thread(target=self.run)
        self.thread.start()
        time.sleep(0.2)
    def run(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        last = time.monotonic()
        while not self.stop:
            c.request("GET", "/health")
            c.getresponse().read()
            now = time.monotonic()
            self.worst = max(self.worst, now - last)
            last = now
            time.sleep(0.01)
    def close(self):
        time.sleep(0.3)
        self.stop = True
        self.thread.join()
        return self.worst * 1000

def at_once(cmd, n, side=None):
    out = [None] * n
    threads = [threading.Thread(target=lambda i=i: out.__setitem__(i, post(ours, cmd))) for i in range(n)]
    for t in threads: t.start()
    side_wait = None
    if side:
        time.sleep(side)
        side_wait = post(ours, "rid")[2] * 1000
    for t in threads: t.join()
    return out, side_wait

def case(name, cmd, n, runs=1, side=None):
    for run in range(runs):
        w, wc = Watch(ours), Watch(control)
        out, side_wait = at_once(cmd, n, side)
        gap, cgap = w.close(), wc.close()
        codes = dict(Counter(o[0] for o in out))
        extra = "" if side_wait is None else f", side rid {side_wait:.0f} ms"
        print(f"loop_gaps: {name} run {run + 1}: worst gap {gap:.0f} ms (control {cgap:.0f} ms){extra}, "
              f"answers {codes}, largest {max(o[1] for o in out)} bytes", flush=True)

case("16 x expand meta all {1..3100}", "expand meta all {1..3100}", 16, runs=3)
case("50 x expand meta all {1..30}", "expand meta all {1..30}", 50, side=0.3)

# Distinct words of 40 characters each, a few under the bound of 20,000.
words = " ".join(f"{i:05d}{'W' * 35}" for i in range(19_999))
for cmd in ["cancel", "remove", "rm", "add", "info", "qlist", "qdelete"]:
    case(f"{cmd} of 19,999 words", f"{cmd} {words}", 1)

if not quick:
    def rss():
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    symbols = ",".join(["MSFT", "NVDA", "SPY", "QQQ"] * 2500)
    levels = [rss()]
    for run in range(3):
        post(ours, f"expand quote AAPL {{{symbols}}}")
        time.sleep(30)
        levels.append(rss())
    print("loop_gaps: RSS 30 s after each of three runs of 10,000 quote lines: " +
          " -> ".join(f"{m} MB" for m in levels) + f" (target: within 50 MB of {levels[0]} MB)")
PY
