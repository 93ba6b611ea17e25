#!/usr/bin/env bash
# Decode rate of one recorded stream of 1,000,000 market-data frames (tick
# price / size / string / generic and order status, server version 178), by
# the independent client @stoqey/ib in node first, then by our decoder
# (bench_tws_decode), and the ratio. Argument: the build dir.
#
# The stream is the one bench_tws_decode records (its generator, fixed seed;
# layout in src/tws/README.md): the frames exactly as they arrive after the
# handshake. A short first run of bench_tws_decode writes it to the file named
# by TWS_DECODE_STREAM; then the peer is measured on it, then ours. The peer
# is handed whole frames from memory, sparing it the socket buffering it
# would do for real, which can only favour it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
peer_dir="$root/tests/conformance"
stream="$build/bench/tws_decode_stream.bin"
exe="$build/bench/bench_tws_decode"

[[ -d $peer_dir/node_modules/@stoqey/ib ]] || { echo "tws_decode: the peer is not installed (run scripts/peers)"; exit 1; }
[[ -x $exe ]] || { echo "tws_decode: $exe not built"; exit 1; }
# Recording only: this run's timing is thrown away.
TWS_DECODE_STREAM="$stream" "$exe" --benchmark_min_time=0.01 > /dev/null
[[ -s $stream ]] || { echo "tws_decode: $exe wrote no stream to $stream"; exit 1; }

# The peer first: frames split the way its socket splits them, fed to its decoder.
peer_fps=$(cd "$peer_dir" && node - "$stream" <<'JS'
const fs = require("node:fs");
const { Decoder } = require("@stoqey/ib/dist/core/io/decoder");
const data = fs.readFileSync(process.argv[2]);
let events = 0;
let errors = 0;
const decoder = new Decoder({
  serverVersion: 178,
  emitEvent: () => { events++; },
  emitError: () => { errors++; },
  emitInfo: () => {},
});
const run = () => {
  let frames = 0;
  for (let off = 0; off + 4 <= data.length;) {
    const n = data.readUInt32BE(off);
    const tokens = data.toString("utf8", off + 4, off + 4 + n).split("\u0000");
    tokens.pop();
    decoder.enqueueMessage(tokens);
    decoder.process();
    off += 4 + n;
    frames++;
  }
  return frames;
};
run();  // warm up the JIT
const t0 = process.hrtime.bigint();
const frames = run();
if (frames !== 1000000) { console.error(`peer: ${frames} frames in the stream`); process.exit(1); }
const secs = Number(process.hrtime.bigint() - t0) / 1e9;
if (errors) { console.error(`peer: ${errors} decoding errors`); process.exit(1); }
console.log((frames / secs).toFixed(0));
JS
)

ours_fps=$(TWS_DECODE_STREAM="$stream" "$exe" --benchmark_format=json 2>/dev/null |
  /usr/bin/python3 -c '
import json, sys
rates = [b.get("items_per_second", 0) for b in json.load(sys.stdin)["benchmarks"]]
print(f"{max(rates):.0f}" if rates and max(rates) > 0 else "0")')
[[ $ours_fps != 0 ]] || { echo "tws_decode: bench_tws_decode reported no items_per_second"; exit 1; }

/usr/bin/python3 -c "
peer, ours = float('$peer_fps'), float('$ours_fps')
print(f'tws_decode: 1,000,000 frames; peer @stoqey/ib {peer:,.0f} frames/s; ours {ours:,.0f} frames/s; '
      f'ratio {ours / peer:.1f}x (target >= 20x)')
"
