/*
 * Turns the JSON text of a scenario into a checked Scenario, or throws a ScenarioError that names
 * the field and its line. loadScenario reads the file and hands its text and directory to
 * parseScenario, which parses the JSON, runs readScenario and adds the line number to an error on
 * its way out. readScenario goes through the sections in a set order: accounts and contracts come
 * first, because positions, executions, open orders and news are checked against them. The small
 * readers each fill one struct from one JSON object. The start day is passed down to turn relative
 * expiries and execution days into dates.
 */
#include "fake-gateway/scenario.h"

#include <boost/json.hpp>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "fake-gateway/expiry.h"
#include "fake-gateway/fields.h"
#include "orvalis/cal_sessions.h"

namespace json = boost::json;

namespace fakegw {
namespace {

// Reads from the same object as readInstrument, which has already refused unknown keys. A missing
// local symbol or trading class takes the symbol, so the symbol check has to come before those two
// fallbacks.
ContractSpec readContract(const Fields& f) {
  ContractSpec c;
  f.integer("conId", c.conId);
  f.str("symbol", c.symbol);
  f.str("secType", c.secType);
  f.str("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
  f.num("strike", c.strike);
  f.str("right", c.right);
  f.str("multiplier", c.multiplier);
  f.str("exchange", c.exchange);
  f.str("primaryExchange", c.primaryExchange);
  f.str("currency", c.currency);
  f.str("localSymbol", c.localSymbol);
  f.str("tradingClass", c.tradingClass);
  if (c.conId <= 0) f.fail("conId", "a positive contract id is required");
  if (c.symbol.empty()) f.fail("symbol", "required");
  if (c.localSymbol.empty()) c.localSymbol = c.symbol;
  if (c.tradingClass.empty()) c.tradingClass = c.symbol;
  return c;
}

ContractDetailsSpec readDetails(const Fields& f) {
  ContractDetailsSpec d;
  f.str("marketName", d.marketName);
  f.num("minTick", d.minTick);
  f.str("orderTypes", d.orderTypes);
  f.str("validExchanges", d.validExchanges);
  f.integer("priceMagnifier", d.priceMagnifier);
  f.integer("underConId", d.underConId);
  f.str("longName", d.longName);
  f.str("contractMonth", d.contractMonth);
  f.str("industry", d.industry);
  f.str("category", d.category);
  f.str("subcategory", d.subcategory);
  f.str("timeZoneId", d.timeZoneId);
  f.str("tradingHours", d.tradingHours);
  f.str("liquidHours", d.liquidHours);
  f.str("evRule", d.evRule);
  f.num("evMultiplier", d.evMultiplier);
  d.secIdList = readList<TagValue>(f, "secIdList", [](const Fields& t) {
    TagValue tv;
    t.str("tag", tv.tag);
    t.str("value", tv.value);
    return tv;
  });
  f.integer("aggGroup", d.aggGroup);
  f.str("underSymbol", d.underSymbol);
  f.str("underSecType", d.underSecType);
  f.str("marketRuleIds", d.marketRuleIds);
  f.str("realExpirationDate", d.realExpirationDate);
  f.str("stockType", d.stockType);
  f.num("minSize", d.minSize);
  f.num("sizeIncrement", d.sizeIncrement);
  f.num("suggestedSizeIncrement", d.suggestedSizeIncrement);
  // Written as a negated comparison so that zero is refused along with negative values. It runs
  // only for a contract that has a "details" object.
  if (!(d.minTick > 0)) f.fail("minTick", "must be positive");
  return d;
}

// A price the scenario leaves out stays unset, which differs from zero: the walk check in
// readInstrument depends on telling a missing bid or ask from a given one.
QuoteSpec readQuote(const Fields& f) {
  f.rejectUnknown({"bid", "ask", "last", "bidSize", "askSize", "lastSize", "high", "low", "close",
                   "open", "volume", "vwap"});
  QuoteSpec q;
  f.num("bid", q.bid);
  f.num("ask", q.ask);
  f.num("last", q.last);
  f.num("bidSize", q.bidSize);
  f.num("askSize", q.askSize);
  f.num("lastSize", q.lastSize);
  f.num("high", q.high);
  f.num("low", q.low);
  f.num("close", q.close);
  f.num("open", q.open);
  f.num("volume", q.volume);
  f.num("vwap", q.vwap);
  return q;
}

TickSpec readTick(const Fields& f) {
  f.rejectUnknown({"afterMs", "type", "price", "size", "value", "text"});
  TickSpec t;
  // Zero passes as a tick type, so -1 marks "not given" and is caught by the check below.
  t.type = -1;
  f.integer("afterMs", t.afterMs);
  f.integer("type", t.type);
  f.num("price", t.price);
  f.num("size", t.size);
  f.num("value", t.value);
  // The text is read through a plain string and assigned only when the key is there. An empty text
  // therefore still counts as given in the last check, while a missing one doesn't.
  if (f.get("text")) {
    std::string s;
    f.str("text", s);
    t.text = s;
  }
  if (t.type < 0) f.fail("type", "a tick type is required");
  if (t.afterMs < 0) f.fail("afterMs", "must not be negative");
  // One of the four is enough. A price of 0 counts as given, because the test asks whether a value
  // is set and not whether it differs from zero.
  if (!t.price && !t.size && !t.value && !t.text) f.fail("", "a tick needs price, size, value or text");
  return t;
}

// "expires" dates the instrument from the start day; it takes the place of
// a fixed date and local symbol.
void readExpiry(const Fields& f, InstrumentSpec& in, date::local_days startDay) {
  // Without "expires" the instrument keeps whatever fixed date and symbol readContract found.
  const auto* e = f.get("expires");
  if (!e) return;
  Fields ef(*e, f.path("expires"));
  ef.rejectUnknown({"afterDays", "cycle"});
  ExpirySpec spec;
  ef.integer("afterDays", spec.afterDays);
  const std::string cycle = ef.text("cycle");
  // An empty cycle and "weekly" end in the same spec, with quarterly false; only "quarterly" sets
  // it.
  if (cycle != "" && cycle != "weekly" && cycle != "quarterly") ef.fail("cycle", "must be weekly or quarterly");
  spec.quarterly = cycle == "quarterly";
  if (spec.afterDays < 0) ef.fail("afterDays", "must not be negative");
  // These keys stand on the instrument and not inside "expires", so they are looked up and
  // reported through f and not ef.
  for (const char* fixed : {"lastTradeDateOrContractMonth", "localSymbol"})
    if (f.get(fixed)) f.fail(fixed, "an instrument that expires relative to the start day takes no fixed date or local symbol");
  // dateInstrument reports trouble as text and doesn't throw. The text is turned into an error
  // here so that it carries the field's path like the others.
  const std::string wrong = dateInstrument(in, expiryDay(spec, startDay));
  if (!wrong.empty()) f.fail("expires", wrong);
}

// "HH:MM:SS", alone or followed by a blank and a zone.
bool timeOfDay(std::string_view t) {
  // Index 8 is the first character after the seconds and must be a blank if there is one.
  // "10:15:00" and "10:15:00 US/Eastern" pass, "10:15:00Z" doesn't.
  if (t.size() < 8 || (t.size() > 8 && t[8] != ' ')) return false;
  // The condition groups as (i == 2 || i == 5): those two places need a colon, the other six a
  // digit. A stamp that starts with an eight-digit date fails at index 2, so a full date can't get
  // a second one put before it.
  for (size_t i = 0; i < 8; ++i)
    if (i == 2 || i == 5 ? t[i] != ':' : (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

// "sessionsBefore": N dates an execution on the Nth NYSE session before the
// start day (weekends and the exchange's holidays skipped); its "time" then
// holds the time of day and zone only ("10:15:00 US/Eastern").
void readExecutionDay(const Fields& f, ExecutionSpec& x, date::local_days startDay) {
  // Without the key the time stays exactly as the scenario wrote it, date included.
  if (!f.get("sessionsBefore")) return;
  const long long n = f.wholeNumber("sessionsBefore");
  // The upper bound also limits the loop below, which walks back one calendar day at a time.
  if (n < 1 || n > 10000) f.fail("sessionsBefore", "must be a whole number from 1 to 10000");
  if (!timeOfDay(x.time)) f.fail("time", "with sessionsBefore, the time of day and zone only (\"10:15:00 US/Eastern\")");
  const auto& nyse = orvalis::cal::ExchangeCalendar::byName("NYSE");
  date::local_days day = startDay;
  // Steps back before testing, so the start day itself is never counted. From a Monday with n = 1
  // it passes Sunday and Saturday, which have no hours, and stops on Friday if the exchange was
  // open; n = 2 goes on to Thursday in an ordinary week.
  for (long long left = n; left > 0;) {
    day -= date::days{1};
    if (nyse.hours(date::year_month_day{day})) --left;
  }
  // The format ends in a blank, so the date joins the checked time of day as "YYYYMMDD 10:15:00
  // US/Eastern".
  x.time = date::format("%Y%m%d ", day) + x.time;
}

// The steps depend on each other: the contract comes before greeks, which look at its security
// type, and the quote before the walk, which needs its bid and ask. Keep that order when adding a
// field, and add its key to the list below, or scenarios that use it are refused.
InstrumentSpec readInstrument(const Fields& f, date::local_days startDay) {
  f.rejectUnknown({"conId", "symbol", "secType", "lastTradeDateOrContractMonth", "strike", "right",
                   "multiplier", "exchange", "primaryExchange", "currency", "localSymbol",
                   "tradingClass", "details", "quote", "ticks", "walk", "fillParts", "depth", "history",
                   "greeks", "volatility", "shortable", "openInterest", "expires"});
  InstrumentSpec in;
  in.contract = readContract(f);
  if (auto* d = f.get("details")) in.details = readDetails(Fields(*d, f.path("details")));
  // Stays below the details: those are assigned as a whole, so reading them later would overwrite
  // anything dateInstrument had set there.
  readExpiry(f, in, startDay);
  // readContract has filled an empty trading class from the symbol, so with neither name given the
  // market name falls back to the symbol too.
  if (in.details.marketName.empty()) in.details.marketName = in.contract.tradingClass;
  if (in.details.longName.empty()) in.details.longName = in.contract.symbol;
  if (auto* q = f.get("quote")) in.quote = readQuote(Fields(*q, f.path("quote")));
  in.ticks = readList<TickSpec>(f, "ticks", readTick);
  if (auto* w = f.get("walk")) {
    Fields wf(*w, f.path("walk"));
    wf.rejectUnknown({"seed", "intervalMs", "step"});
    WalkSpec walk;
    // The seed is read as a signed int and then cast. A negative one is accepted and wraps, so -1
    // becomes 4294967295, the same on every run.
    int seed = 1;
    wf.integer("seed", seed);
    walk.seed = static_cast<std::uint32_t>(seed);
    wf.integer("intervalMs", walk.intervalMs);
    wf.num("step", walk.step);
    if (walk.intervalMs <= 0) wf.fail("intervalMs", "must be positive");
    if (!(walk.step > 0)) wf.fail("step", "must be positive");
    if (!in.quote.bid || !in.quote.ask) wf.fail("", "a walk needs a quote with bid and ask");
    in.walk = walk;
  }
  // tryFill works through these shares of the order one by one. With parts {0.5} and a size
  // increment of 1, an order for 100 fills 50 and then rests with 50 remaining; with no parts at
  // all it fills in one go.
  if (auto* parts = f.array("fillParts")) {
    double total = 0;
    for (auto& p : *parts) {
      // to_number accepts whole and fractional JSON numbers alike, so a part may be written 1 or
      // 1.0. The is_number test comes first because other kinds can't be converted.
      if (!p.is_number() || !(p.to_number<double>() > 0)) f.fail("fillParts", "parts must be positive numbers");
      total += p.to_number<double>();
      in.fillParts.push_back(p.to_number<double>());
    }
    // The small allowance is for binary rounding, so that parts meant to add up to exactly 1
    // aren't refused. A total below 1 is allowed and leaves part of the order open.
    if (total > 1.0 + 1e-9) f.fail("fillParts", "parts add up to more than the whole order");
  }
  if (auto* d = f.get("depth")) in.depth = readDepthSpec(*d, f.path("depth"));
  if (auto* h = f.get("history")) in.history = readHistorySpec(*h, f.path("history"));
  if (auto* g = f.get("greeks")) {
    Fields gf(*g, f.path("greeks"));
    gf.rejectUnknown({"impliedVol", "delta", "optPrice", "pvDividend", "gamma", "vega", "theta", "undPrice"});
    GreeksSpec greeks;
    gf.num("impliedVol", greeks.impliedVol);
    gf.num("delta", greeks.delta);
    gf.num("optPrice", greeks.optPrice);
    gf.num("pvDividend", greeks.pvDividend);
    gf.num("gamma", greeks.gamma);
    gf.num("vega", greeks.vega);
    gf.num("theta", greeks.theta);
    gf.num("undPrice", greeks.undPrice);
    if (in.contract.secType != "OPT" && in.contract.secType != "FOP")
      f.fail("greeks", "only an option (OPT or FOP) has greeks");
    // The range checks apply only to figures that were given; an unset delta or volatility passes
    // and stays unset.
    if (greeks.delta && std::fabs(*greeks.delta) > 1) gf.fail("delta", "must be between -1 and 1");
    if (greeks.impliedVol && *greeks.impliedVol < 0) gf.fail("impliedVol", "must not be negative");
    in.greeks = greeks;
  }
  if (auto* v = f.get("volatility")) {
    Fields vf(*v, f.path("volatility"));
    vf.rejectUnknown({"implied", "historical"});
    vf.num("implied", in.impliedVolatility);
    vf.num("historical", in.historicalVolatility);
  }
  if (auto* sh = f.get("shortable")) {
    Fields sf(*sh, f.path("shortable"));
    sf.rejectUnknown({"value", "shares"});
    sf.num("value", in.shortable);
    sf.num("shares", in.shortableShares);
    if (in.shortable && (*in.shortable < 0 || *in.shortable > 3)) sf.fail("value", "must be 0 to 3");
  }
  f.num("openInterest", in.openInterest);
  if (in.openInterest && *in.openInterest < 0) f.fail("openInterest", "must not be negative");
  // Called last, when the contract, the details and any relative expiry are settled.
  completeTradingHours(in);
  return in;
}

}  // namespace

// Gives null for an unknown id, which onPlaceOrder uses to refuse a combination with an unknown
// leg. The pointer leads into the instruments vector and is invalid once that vector grows or is
// replaced. readScenario refuses duplicate ids, so the first match is the only one.
const InstrumentSpec* Scenario::instrument(int conId) const {
  for (auto& in : instruments)
    if (in.contract.conId == conId) return &in;
  return nullptr;
}

namespace {

// Declared ahead so that parseScenario can call it; the definition follows in the same unnamed
// namespace.
Scenario readScenario(const json::value& root, const std::string& baseDir, date::local_days startDay);

}  // namespace

// Every error names the field and the line it stands on.
Scenario parseScenario(std::string_view text, const std::string& baseDir, date::local_days startDay) {
  json::parser p;
  boost::system::error_code ec;
  // The error-code form reports a syntax error without throwing, and the count of characters
  // consumed tells which line parsing stopped on.
  std::size_t used = p.write(text.data(), text.size(), ec);
  if (ec)
    throw ScenarioError("scenario: not valid JSON: " + ec.message() + " (line " + std::to_string(lineAt(text, used)) + ")");
  json::value root = p.release();
  try {
    return readScenario(root, baseDir, startDay);
  } catch (const ScenarioError& e) {
    std::string what = e.what();
    // Relies on messages having the form "path: reason". For "contracts[2].conId: duplicate
    // contract id 5" the path is "contracts[2].conId", which lineOf looks up in the text. The
    // first ": " is taken because the reason may hold another one. A message without one gives an
    // empty path.
    auto colon = what.find(": ");
    std::string path = colon == std::string::npos ? std::string() : what.substr(0, colon);
    throw ScenarioError(what + " (line " + std::to_string(lineOf(text, path)) + ")");
  }
}

namespace {

Scenario readScenario(const json::value& root, const std::string& baseDir, date::local_days startDay) {
  Fields f(root, "");
  // "comment" is accepted but not read, so a scenario can carry a note. The fundamentals and the
  // other news keys aren't read here either, but they must be listed because parseNewsFeed gets
  // the same object.
  f.rejectUnknown({"serverVersion", "nextOrderId", "connectionTime", "accounts", "accountValues",
                   "accountTime", "contracts", "marketRules", "positions", "pnl", "executions",
                   "news", "commission", "whatIf", "comment", "openOrders",
                   "fundamentals", "newsProviders", "headlines", "articles", "newsTicks"});
  Scenario s;
  f.integer("serverVersion", s.serverVersion);
  f.integer("nextOrderId", s.nextOrderId);
  f.str("connectionTime", s.connectionTime);
  f.str("accountTime", s.accountTime);
  if (auto* accts = f.array("accounts")) {
    for (auto& a : *accts) {
      if (!a.is_string() || a.get_string().empty()) f.fail("accounts", "account ids must be non-empty text");
      s.accounts.emplace_back(a.get_string());
    }
  }
  if (s.accounts.empty()) f.fail("accounts", "at least one account is required");
  // Fills in as well as checks: an empty account becomes the first one listed, which is why it
  // takes a reference. The list can't be empty here, as that fails just above. Call it after the
  // account field has been read.
  auto knownAccount = [&](const Fields& at, std::string& account) {
    if (account.empty()) account = s.accounts.front();
    for (auto& a : s.accounts)
      if (a == account) return;
    at.fail("account", "not one of the scenario's accounts: " + account);
  };

  s.accountValues = readList<AccountValueSpec>(f, "accountValues", [&](const Fields& v) {
    AccountValueSpec av;
    v.str("account", av.account);
    v.str("key", av.key);
    v.str("value", av.value);
    v.str("currency", av.currency);
    if (av.key.empty()) v.fail("key", "required");
    knownAccount(v, av.account);
    return av;
  });

  s.instruments = readList<InstrumentSpec>(f, "contracts", [&](const Fields& c) { return readInstrument(c, startDay); });
  std::set<int> conIds;
  // Runs over the finished list because it needs each index for the message. If entries 0 and 3
  // share an id, the error names contracts[3], the later one. The path is put together by hand in
  // the form parseScenario cuts apart.
  for (std::size_t i = 0; i < s.instruments.size(); ++i)
    if (!conIds.insert(s.instruments[i].contract.conId).second)
      throw ScenarioError("contracts[" + std::to_string(i) + "].conId: duplicate contract id " +
                          std::to_string(s.instruments[i].contract.conId));
  // Needs conIds complete, so the sections that use it must stay below the loop above.
  auto knownConId = [&](const Fields& at, int conId) {
    if (!conIds.count(conId)) at.fail("conId", "no contract with id " + std::to_string(conId));
  };

  s.marketRules = readList<MarketRuleSpec>(f, "marketRules", [](const Fields& r) {
    MarketRuleSpec rule;
    r.integer("id", rule.id);
    rule.increments = readList<PriceIncrementSpec>(r, "increments", [](const Fields& p) {
      PriceIncrementSpec inc;
      p.num("lowEdge", inc.lowEdge);
      p.num("increment", inc.increment);
      if (!(inc.increment > 0)) p.fail("increment", "must be positive");
      return inc;
    });
    // Each increment is checked on its own; their order and low edges are taken as written.
    if (rule.increments.empty()) r.fail("increments", "at least one increment is required");
    return rule;
  });

  s.positions = readList<PositionSpec>(f, "positions", [&](const Fields& p) {
    PositionSpec pos;
    p.str("account", pos.account);
    p.integer("conId", pos.conId);
    p.num("position", pos.position);
    p.num("avgCost", pos.avgCost);
    p.num("marketPrice", pos.marketPrice);
    p.num("marketValue", pos.marketValue);
    p.num("unrealizedPnL", pos.unrealizedPnL);
    p.num("realizedPnL", pos.realizedPnL);
    p.num("dailyPnL", pos.dailyPnL);
    knownAccount(p, pos.account);
    knownConId(p, pos.conId);
    return pos;
  });

  s.pnl = readList<PnLSpec>(f, "pnl", [&](const Fields& p) {
    PnLSpec pnl;
    p.str("account", pnl.account);
    p.num("dailyPnL", pnl.dailyPnL);
    p.num("unrealizedPnL", pnl.unrealizedPnL);
    p.num("realizedPnL", pnl.realizedPnL);
    knownAccount(p, pnl.account);
    return pnl;
  });

  s.executions = readList<ExecutionSpec>(f, "executions", [&](const Fields& e) {
    ExecutionSpec x;
    e.str("execId", x.execId);
    e.integer("orderId", x.orderId);
    e.integer("conId", x.conId);
    e.str("time", x.time);
    // Must follow the reading of "time", which it checks and then puts the date in front of.
    readExecutionDay(e, x, startDay);
    e.str("account", x.account);
    e.str("exchange", x.exchange);
    e.str("side", x.side);
    e.num("shares", x.shares);
    e.num("price", x.price);
    e.integer("permId", x.permId);
    e.integer("clientId", x.clientId);
    e.num("cumQty", x.cumQty);
    e.num("avgPrice", x.avgPrice);
    e.str("orderRef", x.orderRef);
    e.num("commission", x.commission);
    e.str("commissionCurrency", x.commissionCurrency);
    e.num("realizedPNL", x.realizedPNL);
    if (x.execId.empty()) e.fail("execId", "required");
    if (x.side != "BOT" && x.side != "SLD") e.fail("side", "must be BOT or SLD");
    // Zero stands for "not given". An execution of 100 shares at 5 with neither figure set gets a
    // cumulative quantity of 100 and an average price of 5, as if it were the order's only fill.
    if (x.cumQty == 0) x.cumQty = x.shares;
    if (x.avgPrice == 0) x.avgPrice = x.price;
    knownAccount(e, x.account);
    knownConId(e, x.conId);
    return x;
  });

  // Open orders are told apart by client id and order id together, as in OrderBook. Clients 1 and
  // 2 may both have an order 5, but one client can't have it twice.
  std::set<std::pair<int, int>> orderKeys;
  s.openOrders = readList<OpenOrderSpec>(f, "openOrders", [&](const Fields& o) {
    o.rejectUnknown({"clientId", "orderId", "permId", "conId", "legs", "action", "totalQuantity", "orderType",
                     "lmtPrice", "auxPrice", "tif", "account", "orderRef", "ocaGroup", "parentId", "outsideRth",
                     "status", "filled", "avgFillPrice"});
    OpenOrderSpec spec;
    o.integer("clientId", spec.clientId);
    o.integer("orderId", spec.orderId);
    o.integer("permId", spec.permId);
    o.integer("conId", spec.conId);
    spec.legs = readList<tws::ComboLeg>(o, "legs", [&](const Fields& l) {
      l.rejectUnknown({"conId", "ratio", "action", "exchange"});
      tws::ComboLeg leg;
      l.integer("conId", leg.conId);
      l.integer("ratio", leg.ratio);
      l.str("action", leg.action);
      // Set before the read, so it stays when the leg names no exchange.
      leg.exchange = "SMART";
      l.str("exchange", leg.exchange);
      knownConId(l, leg.conId);
      if (leg.ratio <= 0) l.fail("ratio", "must be positive");
      if (leg.action != "BUY" && leg.action != "SELL") l.fail("action", "must be BUY or SELL");
      return leg;
    });
    o.str("action", spec.action);
    o.num("totalQuantity", spec.totalQuantity);
    o.str("orderType", spec.orderType);
    o.num("lmtPrice", spec.lmtPrice);
    o.num("auxPrice", spec.auxPrice);
    o.str("tif", spec.tif);
    o.str("account", spec.account);
    o.str("orderRef", spec.orderRef);
    o.str("ocaGroup", spec.ocaGroup);
    o.integer("parentId", spec.parentId);
    // Only a JSON true or false will do; 1 or "true" is refused.
    if (auto* rth = o.get("outsideRth")) {
      if (!rth->is_bool()) o.fail("outsideRth", "expected true or false");
      spec.outsideRth = rth->get_bool();
    }
    o.str("status", spec.status);
    o.num("filled", spec.filled);
    o.num("avgFillPrice", spec.avgFillPrice);
    // An order names either one contract or its legs. Without legs the id must be known, and since
    // contract ids are positive a missing one (0) fails too. With legs it has to stay 0.
    if (spec.legs.empty()) knownConId(o, spec.conId);
    else if (spec.conId != 0) o.fail("conId", "a combination names its legs, not a contract id");
    if (spec.action != "BUY" && spec.action != "SELL") o.fail("action", "must be BUY or SELL");
    if (!(spec.totalQuantity > 0)) o.fail("totalQuantity", "must be positive");
    if (spec.orderType.empty()) o.fail("orderType", "required");
    // A stop-limit order falls under both this test and the next, so it needs a limit price and a
    // stop price.
    if ((spec.orderType == "LMT" || spec.orderType == "STP LMT") && !spec.lmtPrice) o.fail("lmtPrice", "required for a limit order");
    if ((spec.orderType == "STP" || spec.orderType == "STP LMT") && !spec.auxPrice) o.fail("auxPrice", "required for a stop order");
    // Filled and Cancelled, the statuses that done() treats as final, are refused here, so a
    // listed order starts as one that is still open.
    if (spec.status != "Submitted" && spec.status != "PreSubmitted") o.fail("status", "an open order is Submitted or PreSubmitted");
    // Strictly below the quantity: 99 of 100 is fine, while 100 of 100 would leave nothing open.
    if (spec.filled < 0 || spec.filled >= spec.totalQuantity) o.fail("filled", "must be below the order's quantity");
    if (spec.clientId < 0) o.fail("clientId", "must not be negative");
    knownAccount(o, spec.account);
    if (!orderKeys.insert({spec.clientId, spec.orderId}).second)
      o.fail("orderId", "another open order has this client id and order id");
    return spec;
  });

  s.news = readList<NewsSpec>(f, "news", [](const Fields& n) {
    NewsSpec news;
    n.integer("msgId", news.msgId);
    n.integer("msgType", news.msgType);
    n.str("message", news.message);
    n.str("exchange", news.exchange);
    return news;
  });
  // Comes after the contracts because it needs their ids; taken from a set, they arrive sorted and
  // without repeats. baseDir goes along from loadScenario.
  s.newsFeed = parseNewsFeed(f, std::vector<int>(conIds.begin(), conIds.end()), baseDir);

  if (auto* c = f.get("commission")) {
    Fields cf(*c, "commission");
    cf.rejectUnknown({"perShare", "minimum", "currency"});
    cf.num("perShare", s.commission.perShare);
    cf.num("minimum", s.commission.minimum);
    cf.str("currency", s.commission.currency);
  }
  if (auto* w = f.get("whatIf")) {
    Fields wf(*w, "whatIf");
    wf.rejectUnknown({"initMarginBefore", "maintMarginBefore", "equityWithLoanBefore", "initMarginChange",
                      "maintMarginChange", "equityWithLoanChange", "initMarginAfter", "maintMarginAfter",
                      "equityWithLoanAfter", "warningText", "refusal"});
    // A reference into the scenario, so the reads below fill it directly. The margin figures are
    // kept as text, and orderState passes them on without calculating.
    auto& m = s.whatIf;
    wf.str("initMarginBefore", m.initMarginBefore);
    wf.str("maintMarginBefore", m.maintMarginBefore);
    wf.str("equityWithLoanBefore", m.equityWithLoanBefore);
    wf.str("initMarginChange", m.initMarginChange);
    wf.str("maintMarginChange", m.maintMarginChange);
    wf.str("equityWithLoanChange", m.equityWithLoanChange);
    wf.str("initMarginAfter", m.initMarginAfter);
    wf.str("maintMarginAfter", m.maintMarginAfter);
    wf.str("equityWithLoanAfter", m.equityWithLoanAfter);
    wf.str("warningText", m.warningText);
    // Without a refusal onPlaceOrder answers a what-if order with the figures above. With one, an
    // empty conIds list refuses what-ifs for every contract, a filled one only those it names.
    if (auto* r = wf.get("refusal")) {
      Fields rf(*r, "whatIf.refusal");
      rf.rejectUnknown({"code", "text", "conIds"});
      WhatIfSpec::Refusal refusal;
      rf.integer("code", refusal.code);
      rf.str("text", refusal.text);
      if (auto* ids = rf.array("conIds"))
        for (auto& id : *ids) {
          // The kind is tested first because get_int64 is meant for a value that holds one. 7.0 is
          // parsed as a double and so is refused, even if contract 7 exists.
          if (!id.is_int64() || !conIds.count(static_cast<int>(id.get_int64())))
            rf.fail("conIds", "not a contract id of the scenario: " + json::serialize(id));
          refusal.conIds.push_back(static_cast<int>(id.get_int64()));
        }
      if (refusal.code <= 0) rf.fail("code", "must be a positive error code");
      m.refusal = refusal;
    }
  }
  if (s.nextOrderId <= 0) f.fail("nextOrderId", "must be positive");
  // Every message is laid out as server version 178 lays it out.
  if (s.serverVersion != 178) f.fail("serverVersion", "the gateway speaks server version 178 only");
  return s;
}

}  // namespace

Scenario loadScenario(const std::string& path, date::local_days startDay) {
  // Binary mode keeps the bytes as they are in the file, with no line-end translation on platforms
  // that do it.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("cannot read scenario file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  auto slash = path.find_last_of('/');
  // The directory is what stands before the last slash: "a/b.json" gives "a", a bare "b.json"
  // gives ".", and "/b.json" gives "/", where cutting at the slash would leave an empty string.
  return parseScenario(text.str(), slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
                       startDay);
}

}  // namespace fakegw
