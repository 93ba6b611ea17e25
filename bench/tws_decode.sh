#!/usr/bin/env bash
# Decode rate of one recorded stream of 1,000,000 market-data frames (tick
# price / size / string / generic and order status, server version 178), by
# the independent client @stoqey/ib in node first, then by our decoder
# (bench_tws_decode), and the ratio. Argument: the build dir.
#
# The stream is the one bench_tws_decode records (its generator, fixed seed;
# layout in src/tws/README.md): the frames exactly as they arrive after the
# handshake. A short first run of bench_tws_decode writes it to the file named
# by TWS_DECODE_STREAM; then the peer is measured on it
# (bench/lib/peer_decode.js), then ours.
set -euo pipefail
source "$(dirname "$0")/lib/tws_stream.sh"
tws_stream_record tws_decode "${1:-build}"

peer_fps=$(tws_stream_peer_rate frames 1000000)
tws_stream_our_rate "TWS_DECODE_STREAM=$stream"
ours_fps=$ours

/usr/bin/python3 -c "
peer, ours = float('$peer_fps'), float('$ours_fps')
print(f'tws_decode: 1,000,000 frames; peer @stoqey/ib {peer:,.0f} frames/s; ours {ours:,.0f} frames/s; '
      f'ratio {ours / peer:.1f}x (target >= 20x)')
"
