#!/usr/bin/env bash
# Decode rate of 100,000 historical bars (100 answers of 1,000 five-minute
# bars, server version 178) by the independent client @stoqey/ib in node
# first, then by our decoder (bench_tws_bars), and the ratio. Argument: the
# build dir.
#
# The bytes are the ones bench_tws_bars records (its generator, fixed seed;
# layout in the header of bench/tws_bars.cpp): a short first run writes them
# to the file named by TWS_BARS_STREAM; then the peer is measured on them, then
# ours. The peer is handed whole frames from memory, sparing it the socket
# buffering it would do for real, which can only favour it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
peer_dir="$root/tests/conformance"
stream="$build/bench/tws_bars_stream.bin"
exe="$build/bench/bench_tws_bars"

[[ -d $peer_dir/node_modules/@stoqey/ib ]] || { echo "tws_bars: the peer is not installed (run scripts/peers)"; exit 1; }
[[ -x $exe ]] || { echo "tws_bars: $exe not built"; exit 1; }
# Recording only: this run's timing is thrown away.
TWS_BARS_STREAM="$stream" "$exe" --benchmark_min_time=0.01 > /dev/null
[[ -s $stream ]] || { echo "tws_bars: $exe wrote no stream to $stream"; exit 1; }

peer_bps=$(cd "$peer_dir" && node - "$stream" <<'JS'
const fs = require("node:fs");
const { Decoder } = require("@stoqey/ib/dist/core/io/decoder");
const data = fs.readFileSync(process.argv[2]);
let bars = 0;
let errors = 0;
const decoder = new Decoder({
  serverVersion: 178,
  emitEvent: (name, reqId, date) => {
    if (name === "historicalData" && !String(date).startsWith("finished")) bars++;
  },
  emitError: () => { errors++; },
  emitInfo: () => {},
});
const run = () => {
  bars = 0;
  for (let off = 0; off + 4 <= data.length;) {
    const n = data.readUInt32BE(off);
    const tokens = data.toString("utf8", off + 4, off + 4 + n).split("\u0000");
    tokens.pop();
    decoder.enqueueMessage(tokens);
    decoder.process();
    off += 4 + n;
  }
  return bars;
};
run();  // warm up the JIT
const t0 = process.hrtime.bigint();
const got = run();
const secs = Number(process.hrtime.bigint() - t0) / 1e9;
if (got !== 100000) { console.error(`peer: ${got} bars in the stream`); process.exit(1); }
if (errors) { console.error(`peer: ${errors} decoding errors`); process.exit(1); }
console.log((got / secs).toFixed(0));
JS
)

ours_bps=$("$exe" --benchmark_format=json 2>/dev/null |
  /usr/bin/python3 -c '
import json, sys
rates = [b.get("items_per_second", 0) for b in json.load(sys.stdin)["benchmarks"]]
print(f"{max(rates):.0f}" if rates and max(rates) > 0 else "0")')
[[ $ours_bps != 0 ]] || { echo "tws_bars: bench_tws_bars reported no items_per_second"; exit 1; }

/usr/bin/python3 -c "
peer, ours = float('$peer_bps'), float('$ours_bps')
print(f'tws_bars: 100,000 bars; peer @stoqey/ib {peer:,.0f} bars/s; ours {ours:,.0f} bars/s; ratio {ours / peer:.1f}x')
"
