// What the peer scripts share: their arguments, starting our fake gateway on
// a free port, and waiting for one event of the independent client.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const readline = require("node:readline");

// The gateway program and the parsed scenario from the command line.
function scriptArgs(scriptName) {
  const [gatewayExe, scenarioPath] = process.argv.slice(2);
  if (!gatewayExe || !scenarioPath) {
    console.error(`usage: node ${scriptName} <korvane-fake-gateway> <scenario.json>`);
    process.exit(2);
  }
  return { gatewayExe, scenarioPath, scenario: JSON.parse(fs.readFileSync(scenarioPath, "utf8")) };
}

// Starts the gateway; resolves with the child process and its port.
function launch(gatewayExe, scenarioPath) {
  const child = spawn(gatewayExe, ["--port", "0", "--scenario", scenarioPath, "--quiet"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      const port = /127\.0\.0\.1:(\d+)/.exec(line);
      if (port) resolve({ child, port: Number(port[1]) });
      else reject(new Error(`gateway said: ${line}`));
    });
    child.once("exit", (code) => reject(new Error(`gateway ended with ${code}`)));
  });
}

// Resolves with the arguments of the next `name` event that `accept` takes.
function next(ib, name, accept = () => true, ms = 3000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      ib.off(name, on);
      reject(new Error(`no ${name} within ${ms} ms`));
    }, ms);
    function on(...args) {
      if (!accept(...args)) return;
      clearTimeout(timer);
      ib.off(name, on);
      resolve(args);
    }
    ib.on(name, on);
  });
}

// Starts the gateway, connects the client as `clientId`, runs each check in
// turn and exits non-zero on the first failure or on any error the broker
// side reported that is not expected: one whose code is in `expectedCodes`,
// or one `expectedError(code, reqId)` accepts. `setup(ib)`, when given, runs
// before the client connects; each check is called as check(ib, what setup
// returned, the gateway).
async function runChecks({ gatewayExe, scenarioPath, clientId, expectedCodes, expectedError, setup, checks, done }) {
  const { IBApi, EventName } = require("@stoqey/ib");
  const expected = expectedError || ((code) => expectedCodes.has(code));
  const gateway = await launch(gatewayExe, scenarioPath);
  const ib = new IBApi({ host: "127.0.0.1", port: gateway.port, clientId });
  const context = setup ? setup(ib) : undefined;
  const stray = [];
  ib.on(EventName.error, (err, code, reqId) => {
    if (!expected(code, reqId)) stray.push(`${code} ${reqId}: ${err.message}`);
  });
  let failed = false;
  try {
    const ready = next(ib, EventName.nextValidId);
    ib.connect();
    await ready;
    for (const check of checks) await check(ib, context, gateway);
    assert.deepEqual(stray, [], "the peer reported errors");
    console.log(done);
  } catch (e) {
    failed = true;
    console.error(e);
    if (stray.length) console.error("peer errors:", stray);
  } finally {
    ib.disconnect();
    gateway.child.kill("SIGTERM");
  }
  process.exit(failed ? 1 : 0);
}

module.exports = { scriptArgs, launch, next, runChecks };
