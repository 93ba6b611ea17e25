// An independent client of the broker protocol (@stoqey/ib) talks to our fake
// gateway: contract details, market data, an order placed, modified and
// cancelled, a fill, executions, positions, account summary and P&L. Every
// event it decodes must carry the values the scenario file defines.
//
// usage: node peer_session.js <korvane-fake-gateway> <scenario.json>
"use strict";

const assert = require("node:assert/strict");
const { EventName, OrderAction, OrderType, SecType } = require("@stoqey/ib");

const { scriptArgs, runChecks } = require("./peer_common.js");

const { gatewayExe, scenarioPath, scenario } = scriptArgs("peer_session.js");
const account = scenario.accounts[0];
const byConId = new Map(scenario.contracts.map((c) => [c.conId, c]));
const AAPL = byConId.get(265598);
const MSFT = byConId.get(272093);
const OPTION = byConId.get(676393112);

// ---- waiting for events --------------------------------------------------------

// Collects the arguments of every event the client emits, by event name.
class Recorder {
  constructor(ib) {
    this.events = new Map();
    this.waiters = [];
    for (const name of Object.values(EventName)) {
      ib.on(name, (...args) => this.record(name, args));
    }
  }
  record(name, args) {
    if (!this.events.has(name)) this.events.set(name, []);
    this.events.get(name).push(args);
    this.waiters = this.waiters.filter((w) => !w());
  }
  all(name) {
    return this.events.get(name) || [];
  }
  clear() {
    this.events.clear();
  }
  // Resolves with the first recorded event of that name whose arguments pass the test.
  waitFor(name, test = () => true, timeoutMs = 3000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = this.all(name).find((args) => test(...args));
        if (hit) resolve(hit);
        return !!hit;
      };
      if (check()) return;
      const timer = setTimeout(() => reject(new Error(`no ${name} event within ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push(() => {
        const done = check();
        if (done) clearTimeout(timer);
        return done;
      });
    });
  }
}

// ---- the session ------------------------------------------------------------------

const TICK = { BID: 1, ASK: 2, LAST: 4, CLOSE: 9, BID_SIZE: 0, ASK_SIZE: 3, LAST_SIZE: 5, VOLUME: 8 };

async function checkConnection(rec) {
  const [accounts] = await rec.waitFor(EventName.managedAccounts);
  assert.equal(accounts, scenario.accounts.join(","));
  const [nextId] = await rec.waitFor(EventName.nextValidId);
  assert.equal(nextId, scenario.nextOrderId);
  const [version, time] = await rec.waitFor(EventName.server);
  assert.equal(version, scenario.serverVersion);
  assert.equal(time, scenario.connectionTime);
}

async function checkContractDetails(ib, rec) {
  ib.reqContractDetails(1, { symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" });
  await rec.waitFor(EventName.contractDetailsEnd, (id) => id === 1);
  const got = rec.all(EventName.contractDetails).filter(([id]) => id === 1);
  assert.equal(got.length, 1);
  const cd = got[0][1];
  const d = AAPL.details;
  assert.equal(cd.contract.conId, AAPL.conId);
  assert.equal(cd.contract.symbol, AAPL.symbol);
  assert.equal(cd.contract.secType, AAPL.secType);
  assert.equal(cd.contract.exchange, AAPL.exchange);
  assert.equal(cd.contract.primaryExch, AAPL.primaryExchange);
  assert.equal(cd.contract.currency, AAPL.currency);
  assert.equal(cd.contract.localSymbol, AAPL.localSymbol);
  assert.equal(cd.contract.tradingClass, AAPL.tradingClass);
  assert.equal(cd.marketName, d.marketName);
  assert.equal(cd.minTick, d.minTick);
  assert.equal(cd.validExchanges, d.validExchanges);
  assert.equal(cd.longName, d.longName);
  assert.equal(cd.industry, d.industry);
  assert.equal(cd.category, d.category);
  assert.equal(cd.subcategory, d.subcategory);
  assert.equal(cd.timeZoneId, d.timeZoneId);
  assert.equal(cd.tradingHours, d.tradingHours);
  assert.equal(cd.liquidHours, d.liquidHours);
  assert.equal(cd.marketRuleIds, d.marketRuleIds);
  assert.equal(cd.stockType, d.stockType);
  assert.deepEqual(cd.secIdList, d.secIdList);
  assert.equal(cd.minSize, d.minSize);
  assert.equal(cd.sizeIncrement, d.sizeIncrement);
  assert.equal(cd.suggestedSizeIncrement, d.suggestedSizeIncrement);

  // An option chain request without a strike answers every listed strike.
  ib.reqContractDetails(2, { symbol: "AAPL", secType: SecType.OPT, lastTradeDateOrContractMonth: "202401",
                             right: "C", exchange: "SMART", currency: "USD" });
  await rec.waitFor(EventName.contractDetailsEnd, (id) => id === 2);
  const chain = rec.all(EventName.contractDetails).filter(([id]) => id === 2).map(([, x]) => x);
  const expected = scenario.contracts.filter((c) => c.secType === "OPT" && c.symbol === "AAPL");
  assert.deepEqual(chain.map((x) => x.contract.conId), expected.map((c) => c.conId));
  const opt = chain[0];
  assert.equal(opt.contract.lastTradeDateOrContractMonth, OPTION.lastTradeDateOrContractMonth);
  assert.equal(opt.contract.strike, OPTION.strike);
  assert.equal(opt.contract.right, OPTION.right);
  assert.equal(opt.contract.multiplier, Number(OPTION.multiplier));
  assert.equal(opt.underConId, OPTION.details.underConId);
  assert.equal(opt.realExpirationDate, OPTION.details.realExpirationDate);

  // Market rules of the stock.
  ib.reqMarketRule(26);
  const [ruleId, increments] = await rec.waitFor(EventName.marketRule);
  const rule = scenario.marketRules.find((r) => r.id === 26);
  assert.equal(ruleId, 26);
  assert.deepEqual(increments, rule.increments);

  // An unknown contract is the broker's "no security definition" error.
  ib.reqContractDetails(3, { symbol: "NOPE", secType: SecType.STK, exchange: "SMART", currency: "USD" });
  const [, code] = await rec.waitFor(EventName.error, (err, c, id) => id === 3);
  assert.equal(code, 200);
}

async function checkMarketData(ib, rec) {
  ib.reqMktData(11, { conId: AAPL.conId, exchange: "SMART" }, "", false, false);
  await rec.waitFor(EventName.tickSize, (id, type) => id === 11 && type === TICK.VOLUME);
  const prices = new Map(rec.all(EventName.tickPrice).filter(([id]) => id === 11).map(([, t, v]) => [t, v]));
  const sizes = new Map(rec.all(EventName.tickSize).filter(([id]) => id === 11).map(([, t, v]) => [t, v]));
  const q = AAPL.quote;
  assert.equal(prices.get(TICK.BID), q.bid);
  assert.equal(prices.get(TICK.ASK), q.ask);
  assert.equal(prices.get(TICK.LAST), q.last);
  assert.equal(prices.get(TICK.CLOSE), q.close);
  // Known peer quirk: it derives a size event from a price tick only when the
  // size tick type is truthy, and the bid size's type is 0, so the bid size
  // carried in the bid tick never shows. Ask and last sizes prove the field.
  assert.equal(sizes.get(TICK.BID_SIZE), undefined);
  assert.equal(sizes.get(TICK.ASK_SIZE), q.askSize);
  assert.equal(sizes.get(TICK.LAST_SIZE), q.lastSize);
  assert.equal(sizes.get(TICK.VOLUME), q.volume);
  const [, mdType] = await rec.waitFor(EventName.marketDataType, (id) => id === 11);
  assert.equal(mdType, 1);

  // Scripted ticks of the index, strings included.
  const spx = byConId.get(416904);
  ib.reqMktData(12, { symbol: "SPX", secType: SecType.IND, exchange: "CBOE", currency: "USD" }, "", false, false);
  const lastScripted = spx.ticks.filter((t) => t.type === TICK.LAST).pop();
  await rec.waitFor(EventName.tickPrice, (id, type, v) => id === 12 && v === lastScripted.price);
  const text = spx.ticks.find((t) => t.text);
  const [, , value] = await rec.waitFor(EventName.tickString, (id, type) => id === 12 && type === text.type);
  assert.equal(value, text.text);
  ib.cancelMktData(12);
}

async function checkOrders(ib, rec, gateway) {
  // A limit order below the ask rests.
  const id = scenario.nextOrderId;
  const contract = { conId: AAPL.conId, symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" };
  const restingPrice = AAPL.quote.bid - 1;
  ib.placeOrder(id, contract, { action: OrderAction.BUY, orderType: OrderType.LMT, totalQuantity: 10,
                                lmtPrice: restingPrice, tif: "DAY", transmit: true, account });
  const [, openContract, openOrder, openState] = await rec.waitFor(EventName.openOrder, (oid) => oid === id);
  assert.equal(openContract.conId, AAPL.conId);
  assert.equal(openContract.localSymbol, AAPL.localSymbol);
  assert.equal(openOrder.action, "BUY");
  assert.equal(openOrder.totalQuantity, 10);
  assert.equal(openOrder.orderType, "LMT");
  assert.equal(openOrder.lmtPrice, restingPrice);
  assert.equal(openOrder.tif, "DAY");
  assert.equal(openOrder.account, account);
  assert.equal(openOrder.whatIf, false);
  assert.equal(openState.status, "Submitted");
  const [, status, filled, remaining] = await rec.waitFor(EventName.orderStatus, (oid) => oid === id);
  assert.deepEqual([status, filled, remaining], ["Submitted", 0, 10]);

  // Modified: more shares at a new, still resting, price.
  rec.clear();
  ib.placeOrder(id, contract, { action: OrderAction.BUY, orderType: OrderType.LMT, totalQuantity: 15,
                                lmtPrice: restingPrice + 0.5, tif: "DAY", transmit: true, account });
  const [, , modified] = await rec.waitFor(EventName.openOrder, (oid) => oid === id);
  assert.equal(modified.totalQuantity, 15);
  assert.equal(modified.lmtPrice, restingPrice + 0.5);
  const [, , , left] = await rec.waitFor(EventName.orderStatus, (oid) => oid === id);
  assert.equal(left, 15);

  // Cancelled.
  rec.clear();
  ib.cancelOrder(id);
  await rec.waitFor(EventName.orderStatus, (oid, st) => oid === id && st === "Cancelled");
  const [, code] = await rec.waitFor(EventName.error, (err, c, rid) => rid === id);
  assert.equal(code, 202);

  // A market order fills at the ask, in the parts the scenario gives MSFT.
  rec.clear();
  const fillId = id + 1;
  const msft = { conId: MSFT.conId, exchange: "SMART" };
  ib.placeOrder(fillId, msft, { action: OrderAction.BUY, orderType: OrderType.MKT, totalQuantity: 100,
                                tif: "DAY", transmit: true, account });
  await rec.waitFor(EventName.orderStatus, (oid, st) => oid === fillId && st === "Filled");
  const execs = rec.all(EventName.execDetails).filter(([, , e]) => e.orderId === fillId);
  assert.deepEqual(execs.map(([, , e]) => e.shares), MSFT.fillParts.map((p) => p * 100));
  for (const [reqId, c, e] of execs) {
    assert.equal(reqId, -1);
    assert.equal(c.conId, MSFT.conId);
    assert.equal(c.symbol, MSFT.symbol);
    assert.equal(e.price, MSFT.quote.ask);
    assert.equal(e.side, "BOT");
    assert.equal(e.acctNumber, account);
  }
  assert.equal(execs[execs.length - 1][2].cumQty, 100);
  const reports = rec.all(EventName.commissionReport).map(([r]) => r);
  assert.deepEqual(reports.map((r) => r.execId), execs.map(([, , e]) => e.execId));
  for (const r of reports) {
    assert.equal(r.currency, scenario.commission.currency);
    assert.equal(r.commission, Math.max(scenario.commission.minimum, 0));
    assert.equal(r.realizedPNL, undefined);
  }
  const statuses = rec.all(EventName.orderStatus).filter(([oid]) => oid === fillId);
  const final = statuses[statuses.length - 1];
  assert.deepEqual(final.slice(1, 5), ["Filled", 100, 0, MSFT.quote.ask]);

  // A what-if order answers the scenario's margins and places nothing.
  rec.clear();
  const whatIfId = id + 2;
  ib.placeOrder(whatIfId, contract, { action: OrderAction.BUY, orderType: OrderType.MKT, totalQuantity: 25,
                                      tif: "DAY", transmit: true, whatIf: true, account });
  const [, , wOrder, wState] = await rec.waitFor(EventName.openOrder, (oid) => oid === whatIfId);
  assert.equal(wOrder.whatIf, true);
  assert.equal(wState.initMarginChange, Number(scenario.whatIf.initMarginChange));
  assert.equal(wState.equityWithLoanAfter, Number(scenario.whatIf.equityWithLoanAfter));
  assert.equal(wState.commissionCurrency, scenario.commission.currency);
  assert.equal(rec.all(EventName.orderStatus).length, 0);

  // A tick injected through the control interface reaches the subscriber.
  rec.clear();
  gateway.stdin.write(`tick ${AAPL.conId} 2 ${AAPL.quote.ask + 0.25} 900\n`);
  const [, , ask] = await rec.waitFor(EventName.tickPrice, (rid, type) => rid === 11 && type === TICK.ASK);
  assert.equal(ask, AAPL.quote.ask + 0.25);
  const [, , askSize] = await rec.waitFor(EventName.tickSize, (rid, type) => rid === 11 && type === TICK.ASK_SIZE);
  assert.equal(askSize, 900);
}

async function checkHistoryAndAccount(ib, rec) {
  rec.clear();
  ib.reqExecutions(21, {});
  await rec.waitFor(EventName.execDetailsEnd, (id) => id === 21);
  const history = rec.all(EventName.execDetails).filter(([id]) => id === 21);
  const seed = scenario.executions[0];
  const [, c0, e0] = history[0];
  assert.equal(c0.conId, seed.conId);
  assert.equal(e0.execId, seed.execId);
  assert.equal(e0.time, seed.time);
  assert.equal(e0.exchange, seed.exchange);
  assert.equal(e0.side, seed.side);
  assert.equal(e0.shares, seed.shares);
  assert.equal(e0.price, seed.price);
  assert.equal(e0.permId, seed.permId);
  assert.equal(e0.clientId, seed.clientId);
  assert.equal(e0.orderRef, seed.orderRef);
  assert.equal(history.length, 1 + MSFT.fillParts.length, "the history holds the session's fills too");

  ib.reqPositions();
  await rec.waitFor(EventName.positionEnd);
  const positions = rec.all(EventName.position);
  const aapl = positions.find(([, c]) => c.conId === AAPL.conId);
  const p = scenario.positions.find((x) => x.conId === AAPL.conId);
  assert.equal(aapl[0], account);
  assert.equal(aapl[2], p.position);
  assert.equal(aapl[3], p.avgCost);
  const msft = positions.find(([, c]) => c.conId === MSFT.conId);
  assert.equal(msft[2], 100, "the fill opened a position");

  ib.reqAccountSummary(31, "All", "NetLiquidation,TotalCashValue,BuyingPower");
  await rec.waitFor(EventName.accountSummaryEnd, (id) => id === 31);
  const summary = rec.all(EventName.accountSummary).filter(([id]) => id === 31);
  const wanted = scenario.accountValues.filter((v) =>
    ["NetLiquidation", "TotalCashValue", "BuyingPower"].includes(v.key));
  assert.deepEqual(summary.map(([, a, tag, value, cur]) => [a, tag, value, cur]),
                   wanted.map((v) => [account, v.key, v.value, v.currency]));

  ib.reqPnL(41, account, "");
  const [, daily, unrealized, realized] = await rec.waitFor(EventName.pnl, (id) => id === 41);
  const pnl = scenario.pnl[0];
  assert.deepEqual([daily, unrealized, realized], [pnl.dailyPnL, pnl.unrealizedPnL, pnl.realizedPnL]);
  ib.reqPnLSingle(42, account, "", AAPL.conId);
  const [, pos, sDaily, sUnreal, sReal, value] = await rec.waitFor(EventName.pnlSingle, (id) => id === 42);
  assert.deepEqual([pos, sDaily, sUnreal, sReal, value],
                   [p.position, p.dailyPnL, p.unrealizedPnL, p.realizedPnL, p.marketValue]);

  ib.reqAccountUpdates(true, account);
  await rec.waitFor(EventName.accountDownloadEnd);
  const values = rec.all(EventName.updateAccountValue);
  assert.deepEqual(values.map(([k, v, cur, a]) => [k, v, cur, a]),
                   scenario.accountValues.map((v) => [v.key, v.value, v.currency, account]));
  const [time] = await rec.waitFor(EventName.updateAccountTime);
  assert.equal(time, scenario.accountTime);
  const portfolio = rec.all(EventName.updatePortfolio).find(([c]) => c.conId === AAPL.conId);
  assert.equal(portfolio[1], p.position);
  assert.equal(portfolio[2], p.marketPrice);
  assert.equal(portfolio[3], p.marketValue);
  assert.equal(portfolio[4], p.avgCost);
  assert.equal(portfolio[5], p.unrealizedPnL);
  assert.equal(portfolio[7], account);

  ib.reqNewsBulletins(true);
  const [msgId, msgType, text, exchange] = await rec.waitFor(EventName.updateNewsBulletin);
  const n = scenario.news[0];
  assert.deepEqual([msgId, msgType, text, exchange], [n.msgId, n.msgType, n.message, n.exchange]);
}

// Any decoding trouble on the peer's side shows as an error the test did not ask for.
const expectedErrorIds = new Set([3, scenario.nextOrderId]);

runChecks({
  gatewayExe,
  scenarioPath,
  clientId: 1,
  expectedError: (code, reqId) => expectedErrorIds.has(reqId),
  setup: (ib) => new Recorder(ib),
  checks: [
    (ib, rec) => checkConnection(rec),
    checkContractDetails,
    checkMarketData,
    (ib, rec, gateway) => checkOrders(ib, rec, gateway.child),
    checkHistoryAndAccount,
  ],
  done: "peer session: every event carried the scenario's values",
});
