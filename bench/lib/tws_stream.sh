# What the decoder comparisons against the independent client @stoqey/ib
# (tws_bars.sh, tws_decode.sh) share. Source it from a script that runs with
# set -euo pipefail; NAME is the benchmark's name (tws_bars: bench_tws_bars,
# its stream variable TWS_BARS_STREAM).

tws_stream_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$tws_stream_lib/clock.sh"

# tws_stream_record NAME BUILD_DIR: sets build, root, peer_dir, stream and
# exe, checks that the peer and the program are there, and has a short first
# run of the program record its stream (that run's timing is thrown away).
tws_stream_record() {
  name=$1
  bench_clock "$name"
  build=$(cd "${2:-build}" && pwd)
  root=$(cd "$tws_stream_lib/../.." && pwd)
  peer_dir="$root/tests/conformance"
  stream="$build/bench/${name}_stream.bin"
  exe="$build/bench/bench_$name"
  [[ -d $peer_dir/node_modules/@stoqey/ib ]] || { echo "$name: the peer is not installed (run scripts/peers)"; exit 1; }
  [[ -x $exe ]] || { echo "$name: $exe not built"; exit 1; }
  env "${name^^}_STREAM=$stream" "$exe" --benchmark_min_time=0.01 > /dev/null
  [[ -s $stream ]] || { echo "$name: $exe wrote no stream to $stream"; exit 1; }
}

# tws_stream_peer_rate UNIT COUNT: the peer's decode rate of the stream, in
# UNIT (frames or bars) per second; the stream must hold COUNT of them.
tws_stream_peer_rate() {
  (cd "$peer_dir" && node - "$stream" "$1" "$2" < "$tws_stream_lib/peer_decode.js")
}

# tws_stream_our_rate [VAR=VALUE...]: sets ours to the best items_per_second
# of the program, run with those variables in its environment.
tws_stream_our_rate() {
  ours=$(env "$@" "$exe" --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c '
import json, sys
rates = [b.get("items_per_second", 0) for b in json.load(sys.stdin)["benchmarks"]]
print(f"{max(rates):.0f}" if rates and max(rates) > 0 else "0")')
  [[ $ours != 0 ]] || { echo "$name: bench_$name reported no items_per_second"; exit 1; }
}
