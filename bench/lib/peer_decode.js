// Decode rate of a recorded stream by @stoqey/ib's decoder, read from stdin
// by node run in tests/conformance (where the peer is installed). The peer
// is handed whole frames from memory, sparing it the socket buffering it
// would do for real, which can only favour it.
// Arguments: the stream file, what to count ("frames" or "bars": historical
// bars, the end marks aside) and how many the stream must hold.
const fs = require("node:fs");
const { Decoder } = require("@stoqey/ib/dist/core/io/decoder");
const [file, unit, want] = process.argv.slice(2);
const data = fs.readFileSync(file);
let bars = 0;
let errors = 0;
const decoder = new Decoder({
  serverVersion: 178,
  emitEvent: unit === "bars"
    ? (name, reqId, date) => {
      if (name === "historicalData" && !String(date).startsWith("finished")) bars++;
    }
    : () => {},
  emitError: () => { errors++; },
  emitInfo: () => {},
});
const run = () => {
  bars = 0;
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
  return unit === "bars" ? bars : frames;
};
run();  // warm up the JIT
// CPU time of the process, as ours is timed (bench/lib/clock.sh).
const t0 = process.cpuUsage();
const got = run();
const used = process.cpuUsage(t0);
const secs = (used.user + used.system) / 1e6;
if (got !== Number(want)) { console.error(`peer: ${got} ${unit} in the stream`); process.exit(1); }
if (errors) { console.error(`peer: ${errors} decoding errors`); process.exit(1); }
console.log((got / secs).toFixed(0));
