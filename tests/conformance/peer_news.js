// The independent client (@stoqey/ib) asks our fake gateway for fundamental
// reports, news providers, historical headlines, an article and news ticks,
// and must decode exactly the values the scenario file defines; a report the
// scenario lacks must come back as that request's error.
//
// usage: node peer_news.js <korvane-fake-gateway> <scenario.json>
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { EventName, SecType } = require("@stoqey/ib");

const { scriptArgs, next, runChecks } = require("./peer_common.js");

const { gatewayExe, scenarioPath, scenario } = scriptArgs("peer_news.js");
const AAPL = 265598;

// Every event of `name` until `endName` arrives for the request.
async function collect(ib, name, endName, reqId, send) {
  const got = [];
  const on = (...args) => {
    if (args[0] === reqId) got.push(args);
  };
  ib.on(name, on);
  const end = next(ib, endName, (id) => id === reqId);
  send();
  const endArgs = await end;
  ib.off(name, on);
  return { got, endArgs };
}

function fundamentalDocument(f) {
  if (f.file !== undefined) return fs.readFileSync(path.join(path.dirname(scenarioPath), f.file), "utf8");
  return f.xml;
}

async function checkFundamentals(ib) {
  const stock = { conId: AAPL, symbol: "AAPL", secType: SecType.STK, exchange: "SMART", currency: "USD" };
  let reqId = 100;
  for (const f of scenario.fundamentals.filter((x) => x.conId === AAPL)) {
    const id = ++reqId;
    const answer = next(ib, EventName.fundamentalData, (r) => r === id);
    ib.reqFundamentalData(id, stock, f.reportType);
    const [, data] = await answer;
    assert.equal(data, fundamentalDocument(f), `fundamental ${f.reportType}`);
  }
  // A report the scenario does not hold is that request's error.
  const id = ++reqId;
  const failure = next(ib, EventName.error, (err, code, r) => r === id);
  ib.reqFundamentalData(id, stock, "RESC");
  const [, code] = await failure;
  assert.equal(code, 430);
}

async function checkNews(ib) {
  const providersAnswer = next(ib, EventName.newsProviders);
  ib.reqNewsProviders();
  const [providers] = await providersAnswer;
  assert.deepEqual(providers.map((p) => [p.providerCode, p.providerName]),
                   scenario.newsProviders.map((p) => [p.code, p.name]));

  const codes = scenario.newsProviders.map((p) => p.code).join("+");
  const { got, endArgs } = await collect(ib, EventName.historicalNews, EventName.historicalNewsEnd, 200,
                                         () => ib.reqHistoricalNews(200, AAPL, codes, "", "", 50));
  const expected = scenario.headlines.filter((h) => h.conId === AAPL)
                                     .sort((a, b) => (a.time < b.time ? 1 : a.time > b.time ? -1 : 0));
  assert.deepEqual(got.map(([, time, provider, articleId, headline]) => ({ time, provider, articleId, headline })),
                   expected.map((h) => ({ time: h.time, provider: h.providerCode, articleId: h.articleId,
                                          headline: h.headline })));
  assert.equal(endArgs[1], false, "hasMore");

  for (const [i, a] of scenario.articles.entries()) {
    const id = 300 + i;
    const answer = next(ib, EventName.newsArticle, (r) => r === id);
    ib.reqNewsArticle(id, a.providerCode, a.articleId);
    const [, articleType, articleText] = await answer;
    assert.equal(articleType, a.articleType);
    assert.equal(articleText, a.text);
  }
}

async function checkNewsTicks(ib) {
  const expected = scenario.newsTicks.filter((n) => n.conId === AAPL).sort((a, b) => a.afterMs - b.afterMs);
  const got = [];
  const on = (tickerId, timeStamp, providerCode, articleId, headline, extraData) => {
    if (tickerId === 400) got.push({ timeStamp, providerCode, articleId, headline, extraData });
  };
  ib.on(EventName.tickNews, on);
  ib.reqMktData(400, { conId: AAPL, exchange: "SMART" }, "292", false, false);
  const deadline = Date.now() + 3000;
  while (got.length < expected.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
  ib.cancelMktData(400);
  ib.off(EventName.tickNews, on);
  assert.deepEqual(got, expected.map((n) => ({ timeStamp: n.timeStamp, providerCode: n.providerCode,
                                               articleId: n.articleId, headline: n.headline,
                                               extraData: n.extraData })));
}

runChecks({
  gatewayExe,
  scenarioPath,
  clientId: 2,
  expectedCodes: new Set([430]),
  checks: [checkFundamentals, checkNews, checkNewsTicks],
  done: "peer news: every answer carried the scenario's values",
});
