// The independent client (@stoqey/ib) against the future scenario: the
// working orders sent at connect, option computations, a combination priced
// from its legs and filled leg by leg with its legs in the open order,
// realized P&L on a closing fill and unset figures, fills held and released,
// and the gateway's report of what it received (the `report` control line).
//
// usage: node peer_broker.js <korvane-fake-gateway> <futures scenario.json>
"use strict";

const assert = require("node:assert/strict");
const readline = require("node:readline");
const { EventName, OrderAction, OrderType, SecType } = require("@stoqey/ib");

const { scriptArgs, next, runChecks } = require("./peer_common.js");

const { gatewayExe, scenarioPath, scenario } = scriptArgs("peer_broker.js");
const byConId = new Map(scenario.contracts.map((c) => [c.conId, c]));
const ES = 495512563, CALL = 682004041, PUT = 682004055;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const near = (a, b) => Math.abs(a - b) < 1e-9;

function spread() {
  return {
    symbol: "ES", secType: SecType.BAG, exchange: "CME", currency: "USD",
    comboLegs: [
      { conId: CALL, ratio: 1, action: "BUY", exchange: "CME" },
      { conId: PUT, ratio: 1, action: "SELL", exchange: "CME" },
    ],
  };
}

// Everything the client emits from before it connects.
function record(ib) {
  const seen = { openOrders: [], executions: [], commissions: [] };
  ib.on(EventName.openOrder, (orderId, contract, order, state) => seen.openOrders.push({ orderId, contract, order, state }));
  ib.on(EventName.execDetails, (reqId, contract, execution) => seen.executions.push({ reqId, contract, execution }));
  ib.on(EventName.commissionReport, (report) => seen.commissions.push(report));
  return seen;
}

async function until(test, what) {
  for (let i = 0; i < 600 && !test(); ++i) await sleep(5);
  assert.ok(test(), what);
}

async function checkWorkingOrders(ib, seen) {
  await until(() => seen.openOrders.length >= 2, "the working orders at connect");
  const ids = seen.openOrders.map((o) => o.orderId).sort();
  assert.deepEqual(ids, [41, 42]);
  const profit = seen.openOrders.find((o) => o.orderId === 41);
  assert.equal(profit.order.lmtPrice, 4825);
  assert.equal(profit.order.orderRef, "es-take-profit");
  assert.equal(profit.order.ocaGroup, "es-exit");
  assert.equal(profit.order.permId, 1934560011);
  assert.equal(profit.contract.localSymbol, "ESH4");
  assert.equal(profit.state.status, "Submitted");
}

async function checkGreeks(ib) {
  const call = byConId.get(CALL);
  const model = next(ib, EventName.tickOptionComputation, (reqId, field) => reqId === 401 && field === 13);
  ib.reqMktData(401, { conId: CALL, exchange: "CME" }, "", false, false);
  const [, , , iv, delta, optPrice, , gamma, vega, theta, undPrice] = await model;
  assert.equal(iv, call.greeks.impliedVol);
  assert.equal(delta, call.greeks.delta);
  assert.equal(gamma, call.greeks.gamma);
  assert.equal(vega, call.greeks.vega);
  assert.equal(theta, call.greeks.theta);
  assert.equal(undPrice, call.greeks.undPrice);
  assert.equal(optPrice, call.quote.last);
  ib.cancelMktData(401);
}

async function checkCombination(ib, seen) {
  const call = byConId.get(CALL).quote, put = byConId.get(PUT).quote;
  const prices = {};
  const on = (reqId, field, value) => { if (reqId === 402) prices[field] = value; };
  ib.on(EventName.tickPrice, on);
  ib.reqMktData(402, spread(), "", false, false);
  await until(() => prices[1] !== undefined && prices[2] !== undefined, "the combination's bid and ask");
  ib.off(EventName.tickPrice, on);
  assert.ok(near(prices[1], call.bid - put.ask), `bid ${prices[1]}`);
  assert.ok(near(prices[2], call.ask - put.bid), `ask ${prices[2]}`);
  ib.cancelMktData(402);

  const id = 500;
  ib.placeOrder(id, spread(), { action: OrderAction.BUY, orderType: OrderType.LMT, totalQuantity: 1, lmtPrice: 22,
                                tif: "DAY", transmit: true });
  await until(() => seen.executions.filter((e) => e.execution.orderId === id).length === 3, "three executions");
  const mine = seen.executions.filter((e) => e.execution.orderId === id);
  assert.deepEqual(mine.map((e) => e.contract.secType), ["FOP", "FOP", "BAG"]);
  assert.equal(mine[0].contract.conId, CALL);
  assert.equal(mine[0].execution.side, "BOT");
  assert.equal(mine[1].contract.conId, PUT);
  assert.equal(mine[1].execution.side, "SLD");
  assert.ok(near(mine[2].execution.price, call.ask - put.bid));
  const open = seen.openOrders.find((o) => o.orderId === id);
  assert.ok(open, "an open order for the combination");
  assert.deepEqual(open.contract.comboLegs.map((l) => [l.conId, l.ratio, l.action]), [[CALL, 1, "BUY"], [PUT, 1, "SELL"]]);
  // The legs carry the commissions; the opening fills leave realized P&L unset.
  await until(() => mine.slice(0, 2).every((e) => seen.commissions.some((c) => c.execId === e.execution.execId)),
              "the legs' commission reports");
  for (const e of mine.slice(0, 2)) {
    const c = seen.commissions.find((r) => r.execId === e.execution.execId);
    assert.equal(c.realizedPNL, undefined);
  }
}

async function checkRealizedPnL(ib, seen) {
  // The scenario holds 2 ES at 4770.25 (238512.5 a contract): selling one at the bid closes it.
  const es = byConId.get(ES).quote;
  const id = 501;
  ib.placeOrder(id, { conId: ES, exchange: "CME" }, { action: OrderAction.SELL, orderType: OrderType.MKT, totalQuantity: 1,
                                                      tif: "DAY", transmit: true });
  await until(() => seen.executions.some((e) => e.execution.orderId === id), "the execution");
  const exec = seen.executions.find((e) => e.execution.orderId === id).execution;
  await until(() => seen.commissions.some((c) => c.execId === exec.execId), "its commission report");
  const report = seen.commissions.find((c) => c.execId === exec.execId);
  assert.ok(near(report.realizedPNL, es.bid * 50 - 238512.5 - 2.25), `realized ${report.realizedPNL}`);

  const pnl = next(ib, EventName.pnl, (reqId) => reqId === 403);
  ib.reqPnL(403, scenario.accounts[0], "");
  const [, daily, unrealized] = await pnl;
  assert.equal(daily, undefined, "the daily figure the scenario leaves out");
  assert.equal(unrealized, -1975);
}

// The `fills hold` and `fills release` control lines.
async function checkHeldFills(ib, seen, gateway) {
  const lines = readline.createInterface({ input: gateway.child.stdout });
  const answers = [];
  lines.on("line", (l) => answers.push(l));
  gateway.child.stdin.write("fills hold\n");
  await until(() => answers.length === 1, "an answer to fills hold");
  assert.equal(answers[0], "ok");
  const id = 502;
  ib.placeOrder(id, { conId: CALL, exchange: "CME" }, { action: OrderAction.BUY, orderType: OrderType.MKT, totalQuantity: 1,
                                                       tif: "DAY", transmit: true });
  await until(() => seen.openOrders.some((o) => o.orderId === id), "the held order's open order");
  await sleep(20);
  assert.equal(seen.executions.filter((e) => e.execution.orderId === id).length, 0, "no fill while held");
  gateway.child.stdin.write("fills release\n");
  await until(() => seen.executions.some((e) => e.execution.orderId === id), "the fill once released");
  assert.equal(seen.executions.find((e) => e.execution.orderId === id).execution.price, byConId.get(CALL).quote.ask);
  lines.close();
}

async function checkReport(ib, seen, gateway) {
  const lines = readline.createInterface({ input: gateway.child.stdout });
  const answer = new Promise((resolve) => lines.on("line", (l) => { if (l.startsWith("{")) resolve(l); }));
  gateway.child.stdin.write("report\n");
  const report = JSON.parse(await answer);
  lines.close();
  assert.equal(report.connections, 1);
  const bag = report.orders.find((o) => o.orderId === 500);
  assert.ok(bag, "the combination order");
  assert.equal(bag.secType, "BAG");
  assert.equal(bag.status, "Filled");
  assert.deepEqual(bag.legs.map((l) => [l.conId, l.ratio, l.action]), [[CALL, 1, "BUY"], [PUT, 1, "SELL"]]);
  assert.equal(bag.lmtPrice, 22);
  assert.ok(report.orders.some((o) => o.orderId === 41 && o.clientId === 1));
  assert.equal(report.cancels.length, 0);
}

runChecks({
  gatewayExe,
  scenarioPath,
  clientId: 1,
  expectedCodes: new Set([2104, 2106, 2158]),
  setup: record,
  checks: [checkWorkingOrders, checkGreeks, checkCombination, checkRealizedPnL, checkHeldFills, checkReport],
  done: "peer broker features: ok",
});
