#!/usr/bin/env bash
# Decode rate of 100,000 historical bars (100 answers of 1,000 five-minute
# bars, server version 178) by the independent client @stoqey/ib in node
# first, then by our decoder (bench_tws_bars), and the ratio. Argument: the
# build dir.
#
# The bytes are the ones bench_tws_bars records (its generator, fixed seed;
# layout in the header of bench/tws_bars.cpp): a short first run writes them
# to the file named by TWS_BARS_STREAM; then the peer is measured on them
# (bench/lib/peer_decode.js), then ours.
set -euo pipefail
source "$(dirname "$0")/lib/tws_stream.sh"
tws_stream_record tws_bars "${1:-build}"

peer_bps=$(tws_stream_peer_rate bars 100000)
tws_stream_our_rate
ours_bps=$ours

/usr/bin/python3 -c "
peer, ours = float('$peer_bps'), float('$ours_bps')
print(f'tws_bars: 100,000 bars; peer @stoqey/ib {peer:,.0f} bars/s; ours {ours:,.0f} bars/s; ratio {ours / peer:.1f}x')
"
