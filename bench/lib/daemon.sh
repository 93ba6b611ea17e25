# What the scripts in bench/ that measure the korvane daemon over HTTP share:
# finding the built programs, a free port, the fake gateway, the daemon
# started either way a user or the tests start it, and the wait until it is
# connected to the broker. Source it from a script that runs with
# set -euo pipefail.

daemon_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# bench_daemon_programs NAME BUILD_DIR: sets build, root, korvane, fakegw and
# py, and stops the script when the daemon or the fake gateway is not built.
bench_daemon_programs() {
  build=$(cd "$2" && pwd)
  root=$(cd "$daemon_lib/../.." && pwd)
  korvane="$build/src/entry/korvane"
  fakegw="$build/tools/fake-gateway/korvane-fake-gateway"
  py=/usr/bin/python3
  for exe in "$korvane" "$fakegw"; do
    [[ -x $exe ]] || { echo "$1: $exe not built"; exit 1; }
  done
}

bench_free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# bench_fake_gateway NAME DIR SCENARIO [INPUT]: starts the fake gateway on a
# port it picks, playing tools/fake-gateway/scenarios/SCENARIO.json, its
# output in DIR/gateway.out and its control lines read from INPUT (none when
# not given); sets gw_pid and ibkr_port, and stops the script when the
# gateway is not listening within 5 s.
bench_fake_gateway() {
  "$fakegw" --port 0 --scenario "$root/tools/fake-gateway/scenarios/$3.json" --quiet \
    <"${4:-/dev/null}" >"$2/gateway.out" 2>&1 &
  gw_pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$2/gateway.out" 2>/dev/null && break; sleep 0.05; done
  ibkr_port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$2/gateway.out" | head -n 1)
  [[ -n $ibkr_port ]] || { echo "$1: the fake gateway did not start"; exit 1; }
}

# bench_daemon DIR PORT [FILES]: runs `korvane _daemon` in the background,
# its home DIR/home, its data DIR/data, HTTP on PORT, against the fake
# gateway at ibkr_port, its output in DIR/daemon.out and, with FILES, that
# many descriptors allowed; sets daemon_pid.
bench_daemon() {
  local dir=$1 port=$2 files=${3:-}
  (
    cd "$dir"
    [[ -z $files ]] || ulimit -n "$files" 2>/dev/null
    HOME="$dir/home" KORVANE_IBKR_ACCOUNT_ID=DU1234567 \
      KORVANE_DATA_DIR="$dir/data" _KORVANE_GATEWAY_HOST=127.0.0.1 _KORVANE_GATEWAY_PORT="$port" \
      _KORVANE_IBKR_HOST=127.0.0.1 _KORVANE_IBKR_PORT="$ibkr_port" _KORVANE_REFRESH=3 _KORVANE_CLIENT_ID=0 \
      exec "$korvane" _daemon >"$dir/daemon.out" 2>&1
  ) &
  daemon_pid=$!
}

# bench_korvane_start DIR PORT: starts the daemon as a user does
# (`korvane start`), its home DIR/home, its data DIR/data, HTTP on PORT,
# against the fake gateway at ibkr_port; `korvane stop` with that home ends it.
bench_korvane_start() {
  (cd "$1" && HOME="$1/home" KORVANE_IBKR_ACCOUNT_ID=DU1234567 KORVANE_DATA_DIR="$1/data" \
    "$korvane" start --port "$2" --ibkr-port "$ibkr_port" >/dev/null)
}

# bench_connected PORT: waits up to 30 s for the daemon on PORT to answer
# /health connected to the broker; fails when it did not.
bench_connected() {
  for _ in $(seq 300); do
    curl -s "http://127.0.0.1:$1/health" 2>/dev/null | grep -q '"ib_connected":true' && return 0
    sleep 0.1
  done
  return 1
}

# bench_daemon_work NAME: sets work to a new directory under /tmp, removed
# when the script exits, after the daemon and the fake gateway started in it
# (daemon_pid, gw_pid) are stopped.
bench_daemon_work() {
  work=$(mktemp -d "/tmp/korvane-bench-$1-XXXXXX")
  gw_pid="" daemon_pid=""
  trap bench_daemon_cleanup EXIT
}

bench_daemon_cleanup() {
  [[ -n $daemon_pid ]] && kill "$daemon_pid" 2>/dev/null || true
  [[ -n $gw_pid ]] && kill "$gw_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
