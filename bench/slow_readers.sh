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
source "$(dirname "$0")/lib/daemon.sh"
bench_daemon_programs slow_readers "${1:-build}"
limit=${SLOW_READERS_SECONDS:-150}

bench_daemon_work slow
mkdir -p "$work/home" "$work/data"
bench_fake_gateway slow_readers "$work" demo
port=$(bench_free_port)
bench_daemon "$work" "$port"
bench_connected "$port" || { echo "slow_readers: no service"; exit 1; }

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
