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
source "$(dirname "$0")/lib/daemon.sh"
bench_daemon_programs connection_flood "${1:-build}"
per=${FLOOD_CONNS:-11000}
(ulimit -n $((per + 100))) 2>/dev/null || { echo "connection_flood: cannot open $per descriptors per process"; exit 1; }

bench_daemon_work flood
mkdir -p "$work/home" "$work/data"
bench_fake_gateway connection_flood "$work" demo
port=$(bench_free_port)
bench_daemon "$work" "$port" 20000
bench_connected "$port" || { echo "connection_flood: no service"; exit 1; }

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
