#!/usr/bin/env bash
# How a flood of idle connections weighs on everyone else: a `rid` on a new
# connection every 50 ms and a `quote AAPL`, first on a quiet service (the
# korvane daemon against the fake gateway), then while two client processes
# open 11,000 connections each that never send a byte and hold them (more
# than the daemon's descriptors when its limit is the usual 20,000). Figures:
# the rid times (median, worst) while the flood opens and once it is open,
# the quote's time beside the quiet one, and the daemon's descriptors.
# Argument: the build dir. FLOOD_CONNS sets the connections per process.
set -euo pipefail
echo "connection_flood: clock: wall time (ours only: the probing client's view)"
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
per=${FLOOD_CONNS:-11000}
korvane="$build/src/entry/korvane"
fakegw="$build/tools/fake-gateway/korvane-fake-gateway"
py=/usr/bin/python3
for exe in "$korvane" "$fakegw"; do
  [[ -x $exe ]] || { echo "connection_flood: $exe not built"; exit 1; }
done
(ulimit -n $((per + 100))) 2>/dev/null || { echo "connection_flood: cannot open $per descriptors per process"; exit 1; }

work=$(mktemp -d /tmp/korvane-bench-flood-XXXXXX)
gw_pid="" daemon_pid=""
cleanup() {
  [[ -n $daemon_pid ]] && kill "$daemon_pid" 2>/dev/null || true
  [[ -n $gw_pid ]] && kill "$gw_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p "$work/home" "$work/data"
"$fakegw" --port 0 --scenario "$root/tools/fake-gateway/scenarios/demo.json" --quiet >"$work/gateway.out" 2>&1 &
gw_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/gateway.out" 2>/dev/null && break; sleep 0.05; done
ibkr_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/gateway.out" | head -n 1)
[[ -n $ibkr_port ]] || { echo "connection_flood: the fake gateway did not start"; exit 1; }

port=$(free_port)
(cd "$work" && ulimit -n 20000 2>/dev/null; HOME="$work/home" KORVANE_IBKR_ACCOUNT_ID=DU1234567 \
  KORVANE_DATA_DIR="$work/data" _KORVANE_GATEWAY_HOST=127.0.0.1 _KORVANE_GATEWAY_PORT="$port" \
  _KORVANE_IBKR_HOST=127.0.0.1 _KORVANE_IBKR_PORT="$ibkr_port" _KORVANE_REFRESH=3 _KORVANE_CLIENT_ID=0 \
  exec "$korvane" _daemon >"$work/daemon.out" 2>&1) &
daemon_pid=$!
for _ in $(seq 300); do
  curl -s "http://127.0.0.1:$port/health" 2>/dev/null | grep -q '"ib_connected":true' && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$port/health" | grep -q '"ib_connected":true' || { echo "connection_flood: no service"; exit 1; }

$py - "$port" "$per" "$daemon_pid" <<'PY'
import os, resource, socket, statistics, subprocess, sys, time
port, per, daemon = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def execute(cmd, limit=30):
    body = ('{"cmd": "%s"}' % cmd).encode()
    t = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=limit)
        s.sendall(b"POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        got = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            got += b
        ok = got.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return (time.monotonic() - t) * 1000, ok

flood = r"""
import socket, sys, time
socks = []
for _ in range(int(sys.argv[2])):
    s = socket.socket(); s.setblocking(False)
    try: s.connect(("127.0.0.1", int(sys.argv[1])))
    except BlockingIOError: pass
    socks.append(s)
print("opened", flush=True)
time.sleep(float(sys.argv[3]))
"""

def probes(seconds):
    times, failed, end = [], 0, time.monotonic() + seconds
    while time.monotonic() < end:
        ms, ok = execute("rid", 10)
        times.append(ms)
        failed += not ok
        time.sleep(0.05)
    return times, failed

def line(name, times, failed):
    print(f"{name:<34} {statistics.median(times):8.1f} ms median {max(times):8.1f} ms worst  "
          f"{len(times)} probes, {failed} unanswered")

quiet_quote = execute("quote AAPL")[0]
times, failed = probes(3)
line("rid, quiet", times, failed)
room = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (per + 100, per + 100))
procs = [subprocess.Popen([sys.executable, "-c", flood, str(port), str(per), "15"], stdout=subprocess.PIPE, text=True,
                          preexec_fn=room) for _ in range(2)]
times, failed = probes(4)
line(f"rid, while {2 * per} connections open", times, failed)
for p in procs:
    p.stdout.readline()
times, failed = probes(3)
line(f"rid, {2 * per} connections attempted", times, failed)
flood_quote = execute("quote AAPL")[0]
fds = len(os.listdir(f"/proc/{daemon}/fd"))
print(f"quote AAPL: {quiet_quote:.0f} ms quiet, {flood_quote:.0f} ms under the flood; daemon descriptors {fds}")
for p in procs:
    p.kill()
    p.wait()
PY
sed 's/\x1b\[[0-9;]*m//g' "$work/daemon.out" | grep -o 'HTTP connections at their bound.*' | head -n 1 || true
