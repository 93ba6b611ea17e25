#!/usr/bin/env bash
# What four slow readers of large answers keep from everyone else: four
# clients each ask for a 62 MB answer (`expand meta all {1..3100}`) and read
# it at 16 KB a second on a 4 KB receive buffer, holding most of the memory
# bound for answers in flight; a fifth client asks for the same answer every
# 10 s, once the four answers began, and reads it at once. Figures: the
# fifth alone on a quiet service, then each try's status beside the four
# until one is answered 200 or SLOW_READERS_SECONDS (150) pass, and the
# slow answers dropped.
# Argument: the build dir.
set -euo pipefail
echo "slow_readers: clock: wall time (the clients' view)"
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${SLOW_READERS_SECONDS:-150}
korvane="$build/src/entry/korvane"
fakegw="$build/tools/fake-gateway/korvane-fake-gateway"
py=/usr/bin/python3
for exe in "$korvane" "$fakegw"; do
  [[ -x $exe ]] || { echo "slow_readers: $exe not built"; exit 1; }
done

work=$(mktemp -d /tmp/korvane-bench-slow-XXXXXX)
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
[[ -n $ibkr_port ]] || { echo "slow_readers: the fake gateway did not start"; exit 1; }

port=$(free_port)
(cd "$work" && HOME="$work/home" KORVANE_IBKR_ACCOUNT_ID=DU1234567 \
  KORVANE_DATA_DIR="$work/data" _KORVANE_GATEWAY_HOST=127.0.0.1 _KORVANE_GATEWAY_PORT="$port" \
  _KORVANE_IBKR_HOST=127.0.0.1 _KORVANE_IBKR_PORT="$ibkr_port" _KORVANE_REFRESH=3 _KORVANE_CLIENT_ID=0 \
  exec "$korvane" _daemon >"$work/daemon.out" 2>&1) &
daemon_pid=$!
for _ in $(seq 300); do
  curl -s "http://127.0.0.1:$port/health" 2>/dev/null | grep -q '"ib_connected":true' && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$port/health" | grep -q '"ib_connected":true' || { echo "slow_readers: no service"; exit 1; }

$py - "$port" "$limit" "$work/daemon.out" <<'PY'
import re, socket, sys, threading, time
port, limit, log = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
body = b'{"cmd": "expand meta all {1..3100}"}'
request = (b"POST /api/v1/execute HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
start = time.monotonic()
stop = threading.Event()

def fast():
    t = time.monotonic()
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.sendall(request)
    got = bytearray()
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        got += b
    status = bytes(got[:got.find(b"\r\n")]).decode()
    return status, len(got), time.monotonic() - t

statuses = []

def slow():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    s.settimeout(1)
    first = True
    while not stop.is_set():
        try:
            b = s.recv(1600)
            if first and b:
                statuses.append(b[:b.find(b"\r\n")].decode())
                first = False
            if not b:
                return
        except socket.timeout:
            pass
        time.sleep(0.1)

status, size, took = fast()
print(f"the fifth alone: {status}, {size} bytes in {took:.1f} s")
readers = [threading.Thread(target=slow) for _ in range(4)]
begun = time.monotonic()
for r in readers:
    r.start()
while len(statuses) < 4:
    time.sleep(0.1)
start = time.monotonic()
print(f"the four slow readers' answers began ({time.monotonic() - begun:.1f} s after asking): {', '.join(statuses)}")
admitted = None
while time.monotonic() - start < limit:
    at = time.monotonic() - start
    status, size, took = fast()
    print(f"  at {at:5.0f} s the fifth: {status}, {size} bytes in {took:.1f} s")
    if status.endswith("200 OK"):
        admitted = at
        break
    time.sleep(max(0, 10 - took))
stop.set()
for r in readers:
    r.join()
text = re.sub(r"\x1b\[[0-9;]*m", "", open(log).read())
drops = re.findall(r"An answer of \d+ bytes was dropped: [^\n]*", text)
print(f"the fifth answered 200 {'after %.0f s' % admitted if admitted is not None else 'never in %.0f s' % limit}; "
      f"{len(drops)} slow answers dropped")
for d in sorted(set(drops)):
    print(f"  {d}")
PY
