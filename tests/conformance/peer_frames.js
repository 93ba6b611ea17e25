// Prints, as JSON, the frames @stoqey/ib encodes for every request in a
// request table: the client runs against a local capturing server that
// answers the handshake with the table's server version and records each
// frame it receives.
//
// usage: node peer_frames.js <requests.json>
// output: {"handshake": [...], "frames": [{"name": ..., "fields": [...]}, ...]}
"use strict";

const fs = require("node:fs");
const net = require("node:net");
const { IBApi, EventName } = require("@stoqey/ib");

const table = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));

function resolveArg(arg) {
  if (typeof arg !== "string" || !arg.startsWith("@")) return arg;
  const key = arg.slice(1);
  if (table.contracts[key]) return structuredClone(table.contracts[key]);
  if (!table.orders[key]) throw new Error(`unknown reference ${arg}`);
  const { comment, ...defaults } = table.orderDefaults;
  return { ...defaults, ...structuredClone(table.orders[key]) };
}

function fieldsOf(payload) {
  const fields = payload.toString("utf8").split("\0");
  fields.pop();  // every field ends in a NUL
  return fields;
}

function frame(fields) {
  const payload = Buffer.from(fields.map((f) => `${f}\u0000`).join(""), "utf8");
  const len = Buffer.alloc(4);
  len.writeUInt32BE(payload.length);
  return Buffer.concat([len, payload]);
}

function capture() {
  return new Promise((resolve, reject) => {
    const frames = [];
    let handshake = null;
    let buffered = Buffer.alloc(0);
    let wanted = 0;
    let done = null;
    const server = net.createServer((sock) => {
      sock.on("data", (data) => {
        buffered = Buffer.concat([buffered, data]);
        if (handshake === null) {
          if (buffered.length < 8) return;
          const n = buffered.readUInt32BE(4);
          if (buffered.length < 8 + n) return;
          handshake = [buffered.subarray(0, 4).toString("latin1"), buffered.subarray(8, 8 + n).toString("utf8")];
          buffered = buffered.subarray(8 + n);
          sock.write(frame([table.serverVersion, "20240102 09:30:00 US/Eastern"]));
        }
        while (buffered.length >= 4) {
          const n = buffered.readUInt32BE(0);
          if (buffered.length < 4 + n) break;
          frames.push(fieldsOf(buffered.subarray(4, 4 + n)));
          buffered = buffered.subarray(4 + n);
          // The client waits for its first order id before it sends requests.
          if (frames.length === 1) sock.write(Buffer.concat([frame([15, 1, "DU1234567"]), frame([9, 1, 1])]));
        }
        if (done && frames.length >= wanted) done();
      });
    });
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => resolve({
      server, frames,
      port: server.address().port,
      handshake: () => handshake,
      waitFrames: (n) => new Promise((res) => {
        wanted = n;
        done = res;
        if (frames.length >= n) res();
      }),
    }));
  });
}

async function main() {
  const cap = await capture();
  const ib = new IBApi({ host: "127.0.0.1", port: cap.port, clientId: 0 });
  const errors = [];
  ib.on(EventName.error, (err, code, reqId) => errors.push(`${code} ${reqId}: ${err.message}`));
  const connected = new Promise((res) => ib.once(EventName.connected, res));
  ib.connect();
  await connected;
  await cap.waitFrames(1);  // startApi
  const out = [{ name: "start api", fields: cap.frames[0] }];
  for (const req of table.requests) {
    const before = cap.frames.length;
    ib[req.call](...req.args.map(resolveArg));
    const timeout = new Promise((_, rej) => setTimeout(() => rej(new Error(`no frame for ${req.name}: ${errors.join("; ")}`)), 5000));
    await Promise.race([cap.waitFrames(before + 1), timeout]);
    out.push({ name: req.name, fields: cap.frames[before] });
  }
  ib.disconnect();
  cap.server.close();
  process.stdout.write(JSON.stringify({ handshake: cap.handshake(), frames: out }, null, 1) + "\n");
  process.exit(0);
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
