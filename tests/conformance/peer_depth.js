// The independent client (@stoqey/ib) asks our fake gateway for a smart-depth
// book, historical bars and contract details with trading hours, and must
// decode the values the scenario file defines; the gateway's refusals (no
// book for an index, an invalid duration) must come back as those requests'
// errors.
//
// usage: node peer_depth.js <korvane-fake-gateway> <scenario.json>
"use strict";

const assert = require("node:assert/strict");
const { EventName, SecType } = require("@stoqey/ib");

const { scriptArgs, next, runChecks } = require("./peer_common.js");

const { gatewayExe, scenarioPath, scenario } = scriptArgs("peer_depth.js");
const AAPL = 265598;
const SPX = 416904;
const aaplSpec = scenario.contracts.find((c) => c.conId === AAPL);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const round = (x) => Math.round(x * 100) / 100;

async function checkDepth(ib) {
  const depth = aaplSpec.depth;
  const makers = depth.marketMakers;
  const book = { 0: [], 1: [] };  // side 0 asks, 1 bids
  const operations = new Set();
  const reqId = 301;
  ib.on(EventName.updateMktDepthL2, (id, position, marketMaker, operation, side, price, size, isSmart) => {
    if (id !== reqId) return;
    assert.equal(isSmart, true, "smart depth flag");
    operations.add(operation);
    const levels = book[side];
    if (operation === 0) levels.splice(position, 0, { price, size, marketMaker });
    else if (operation === 1) levels[position] = { price, size, marketMaker };
    else levels.splice(position, 1);
  });
  const stock = { conId: AAPL, symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" };
  ib.reqMktDepth(reqId, stock, 55, true, []);
  for (let i = 0; i < 100 && (book[0].length < depth.levels || book[1].length < depth.levels); ++i) await sleep(5);
  // The book as it opens: the quote's prices one tick apart, venues in turn.
  const bid = aaplSpec.quote.bid, ask = aaplSpec.quote.ask;
  assert.deepEqual(book[1].slice(0, depth.levels).map((l) => l.price), [...Array(depth.levels).keys()].map((i) => round(bid - i * 0.01)));
  assert.deepEqual(book[0].slice(0, depth.levels).map((l) => l.price), [...Array(depth.levels).keys()].map((i) => round(ask + i * 0.01)));
  assert.deepEqual(book[1].slice(0, 3).map((l) => l.marketMaker), [makers[0], makers[1], makers[2]]);
  assert.deepEqual(book[0].slice(0, 3).map((l) => l.marketMaker), [makers[1], makers[2], makers[0]]);
  // It changes over time with every kind of operation, and stays a book.
  for (let i = 0; i < 400 && operations.size < 3; ++i) await sleep(5);
  assert.equal(operations.size, 3, "insert, update and delete all seen");
  for (const [side, levels] of Object.entries(book)) {
    for (let i = 1; i < levels.length; ++i) {
      if (side === "1") assert.ok(levels[i - 1].price >= levels[i].price, "bids best first");
      else assert.ok(levels[i - 1].price <= levels[i].price, "asks best first");
    }
    for (const l of levels) {
      assert.ok(makers.includes(l.marketMaker), l.marketMaker);
      assert.equal(Number(l.size) % depth.sizeStep, 0);
    }
  }
  ib.cancelMktDepth(reqId, true);

  // An index has no book: the request's own error.
  const refused = next(ib, EventName.error, (err, code, r) => r === 302);
  ib.reqMktDepth(302, { conId: SPX, exchange: "CBOE" }, 55, true, []);
  const [, code] = await refused;
  assert.equal(code, 10092);
}

async function bars(ib, reqId, duration, barSize, rth, formatDate = 1) {
  const got = [];
  let marker = null;
  const on = (id, date, open, high, low, close, volume, count, wap) => {
    if (id !== reqId) return;
    if (String(date).startsWith("finished")) marker = date;
    else got.push({ date, open, high, low, close, volume, count, wap });
  };
  ib.on(EventName.historicalData, on);
  const stock = { conId: AAPL, symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" };
  ib.reqHistoricalData(reqId, stock, "", duration, barSize, "TRADES", rth, formatDate, false);
  for (let i = 0; i < 600 && marker === null; ++i) await sleep(5);
  ib.off(EventName.historicalData, on);
  assert.ok(marker, `bars ${duration} ${barSize} ended`);
  return { got, marker };
}

async function checkHistory(ib) {
  // The scenario's history clock: 2024-01-02 16:00 New York.
  const intraday = await bars(ib, 311, "1 D", "5 mins", 1);
  assert.equal(intraday.got.length, 78);
  assert.equal(intraday.got[0].date, "20240102 09:30:00 US/Eastern");
  assert.equal(intraday.got[77].date, "20240102 15:55:00 US/Eastern");
  assert.match(intraday.marker, /^finished-20240102 00:00:00 US\/Eastern-20240102 16:00:00 US\/Eastern$/);
  const extended = await bars(ib, 312, "1 D", "5 mins", 0);
  assert.equal(extended.got.length, 144);
  const daily = await bars(ib, 313, "5 D", "1 day", 0);
  assert.deepEqual(daily.got.map((b) => b.date), ["20231227", "20231228", "20231229", "20240101", "20240102"]);
  const epoch = await bars(ib, 314, "3600 S", "30 mins", 1, 2);
  assert.deepEqual(epoch.got.map((b) => b.date), ["1704225600", "1704227400"]);
  for (const b of [...intraday.got, ...daily.got]) {
    assert.ok(b.low <= Math.min(b.open, b.close) && b.high >= Math.max(b.open, b.close), JSON.stringify(b));
    assert.ok(Math.abs(b.close - aaplSpec.quote.last) < aaplSpec.quote.last * 0.03);
    assert.equal(Number(b.volume) % 100, 0);
    assert.ok(b.count > 0);
  }
  // A day's bar is the same path as its minutes.
  assert.equal(intraday.got[77].close, daily.got[4].close);

  const refused = next(ib, EventName.error, (err, code, r) => r === 315);
  const stock = { conId: AAPL, symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" };
  ib.reqHistoricalData(315, stock, "", "0 D", "1 day", "TRADES", 0, 1, false);
  const [, code] = await refused;
  assert.equal(code, 321);
}

async function checkTradingHours(ib) {
  const details = next(ib, EventName.contractDetails, (r) => r === 321);
  ib.reqContractDetails(321, { conId: AAPL, exchange: "SMART" });
  const [, cd] = await details;
  assert.equal(cd.tradingHours, aaplSpec.details.tradingHours);
  assert.equal(cd.liquidHours, aaplSpec.details.liquidHours);
  assert.equal(cd.timeZoneId, aaplSpec.details.timeZoneId);
}

runChecks({
  gatewayExe,
  scenarioPath,
  clientId: 3,
  expectedCodes: new Set([10092, 321]),
  checks: [checkDepth, checkHistory, checkTradingHours],
  done: "peer depth: every answer carried the scenario's values",
});
