// Results holding records, decimals, dates, tuples and sets reach HTTP
// clients as plain JSON: checked by reading the answers back with python3's
// json module, plus the answers for values that have no JSON form.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>

#include "app/contracts/futsexchanges.h"
#include "app/orders/orderrecords.h"
#include "gateway/fake_session.h"
#include "gateway/jsonable.h"
#include "support/python_oracle.h"
#include "tws/bars.h"
#include "tws/news.h"
#include "tws/objects.h"
#include "velk/log.h"
#include "velk/record.h"

using velk::Value;

namespace {

using namespace std::chrono;

tws::Time at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

// `v` written by the answers' writer in stretches of `most` values, off the
// loop but for the records it stops at, after a head.
std::string writtenInStretches(const Value& v, size_t most) {
  using Stop = gateway::JsonableWriter::Stop;
  gateway::JsonableWriter writer(v, "<head>");
  Stop stop = writer.write(most, SIZE_MAX, false);
  while (stop != Stop::Done) {
    if (stop != Stop::Spent && stop != Stop::AtRecord) return "stopped";
    stop = writer.write(most, SIZE_MAX, stop == Stop::AtRecord);
  }
  return writer.text();
}

// The conversion's text; the writer, which makes no converted copy, writes
// the same in any stretches.
std::string encoded(const Value& v) {
  std::string json = velk::toJson(gateway::jsonable(v));
  for (size_t most : {size_t{1}, size_t{3}, SIZE_MAX}) EXPECT_EQ(writtenInStretches(v, most), "<head>" + json) << most;
  return json;
}

struct Check {
  std::string expr;
  std::string expected;  // Python's repr of the expression's value
};

// Reads `json` in python3 and evaluates every check on it.
void expectPython(const std::string& json, const std::vector<Check>& checks) {
  if (!korvane::testing::havePython()) GTEST_SKIP() << "python3 is not available";
  std::vector<std::string> lines;
  for (const auto& c : checks)
    lines.push_back("{\"json\":" + korvane::testing::jsonString(json) + ",\"expr\":" +
                    korvane::testing::jsonString(c.expr) + "}");
  std::vector<std::string> got = korvane::testing::runPythonLines("gateway/jsonable_oracle.py", lines);
  ASSERT_EQ(got.size(), checks.size());
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(got[i], checks[i].expected) << checks[i].expr << "\n" << json;
}

const char* kContractKeys =
    "['secType', 'conId', 'symbol', 'lastTradeDateOrContractMonth', 'strike', 'right', 'multiplier', "
    "'exchange', 'primaryExchange', 'currency', 'localSymbol', 'tradingClass', 'includeExpired', 'secIdType', "
    "'secId', 'description', 'issuerId', 'comboLegsDescrip', 'comboLegs', 'deltaNeutralContract']";

tws::Contract aapl() {
  tws::Contract c = tws::Stock("AAPL", "SMART", "USD");
  c.conId = 265598;
  c.primaryExchange = "NASDAQ";
  c.localSymbol = "AAPL";
  return c;
}

std::shared_ptr<tws::Fill> fill(std::string execId, double shares, double price, tws::Time when) {
  auto f = std::make_shared<tws::Fill>();
  f->contract = aapl();
  f->execution.execId = execId;
  f->execution.time = when;
  f->execution.side = "BOT";
  f->execution.shares = shares;
  f->execution.price = price;
  f->commissionReport.execId = execId;
  f->commissionReport.commission = 0.35;
  f->commissionReport.currency = "USD";
  f->time = when;
  f->live = true;
  return f;
}

}  // namespace

TEST(GatewayJsonable, ContractBecomesObjectOfItsFields) {
  std::string json = encoded(velk::record(aapl()));
  expectPython(json, {
                         {"list(d)", kContractKeys},
                         {"(d['secType'], d['conId'], d['symbol'], d['strike'])", "('STK', 265598, 'AAPL', 0.0)"},
                         {"(d['comboLegs'], d['deltaNeutralContract'], d['includeExpired'])", "([], None, False)"},
                     });
}

TEST(GatewayJsonable, TradeWithFillsAndLog) {
  auto trade = std::make_shared<tws::Trade>();
  trade->contract = aapl();
  trade->order = tws::LimitOrder("BUY", 100, 150.25);
  trade->order.orderId = 7;
  trade->order.algoParams = {{"adaptivePriority", "Normal"}};
  trade->orderStatus.orderId = 7;
  trade->orderStatus.status = "Filled";
  trade->orderStatus.filled = 100;
  trade->orderStatus.avgFillPrice = 150.2;
  trade->fills = {fill("0001", 60, 150.2, at(2024, 3, 8, 14, 30, 0, 250)), fill("0002", 40, 150.2, at(2024, 3, 8, 14, 30, 1))};
  trade->log = {{at(2024, 3, 8, 14, 29, 59), "PendingSubmit", "", 0}, {at(2024, 3, 8, 14, 30, 1), "Filled", "Fill 40@150.2", 0}};
  std::string json = encoded(velk::record(trade));
  expectPython(json, {
                         {"list(d)", "['contract', 'order', 'orderStatus', 'fills', 'log', 'advancedError']"},
                         {"d['contract']['localSymbol']", "'AAPL'"},
                         {"(d['order']['orderId'], d['order']['action'], d['order']['totalQuantity'], "
                          "d['order']['lmtPrice'], d['order']['orderType'])",
                          "(7, 'BUY', 100.0, 150.25, 'LMT')"},
                         // unset numbers travel as the broker's sentinels, as the client library holds them
                         {"(d['order']['auxPrice'], d['order']['minQty'])", "(1.7976931348623157e+308, 2147483647)"},
                         {"d['order']['algoParams']", "[{'tag': 'adaptivePriority', 'value': 'Normal'}]"},
                         {"list(d['order'])[:4]", "['orderId', 'clientId', 'permId', 'action']"},
                         {"(d['orderStatus']['status'], d['orderStatus']['filled'])", "('Filled', 100.0)"},
                         {"[f['execution']['execId'] for f in d['fills']]", "['0001', '0002']"},
                         {"list(d['fills'][0])", "['contract', 'execution', 'commissionReport', 'time']"},
                         {"d['fills'][0]['time']", "'2024-03-08T14:30:00.250000+00:00'"},
                         {"d['fills'][1]['execution']['time']", "'2024-03-08T14:30:01+00:00'"},
                         {"d['fills'][1]['commissionReport']",
                          "{'execId': '0002', 'commission': 0.35, 'currency': 'USD', 'realizedPNL': 0.0, "
                          "'yield_': 0.0, 'yieldRedemptionDate': 0}"},
                         {"d['log'][1]",
                          "{'time': '2024-03-08T14:30:01+00:00', 'status': 'Filled', 'message': 'Fill 40@150.2', "
                          "'errorCode': 0}"},
                     });
}

TEST(GatewayJsonable, BagWithLegs) {
  tws::ComboLeg buy{.conId = 111, .ratio = 1, .action = "BUY", .exchange = "SMART"};
  tws::ComboLeg sell{.conId = 222, .ratio = 2, .action = "SELL", .exchange = "SMART", .openClose = 1};
  tws::Contract bag = tws::Bag({buy, sell});
  bag.symbol = "AAPL";
  bag.currency = "USD";
  bag.exchange = "SMART";
  bag.deltaNeutralContract = tws::DeltaNeutralContract{265598, 0.5, 150.0};
  std::string json = encoded(velk::record(bag));
  expectPython(json, {
                         {"list(d)", kContractKeys},
                         {"(d['secType'], d['symbol'])", "('BAG', 'AAPL')"},
                         {"[(l['conId'], l['ratio'], l['action']) for l in d['comboLegs']]",
                          "[(111, 1, 'BUY'), (222, 2, 'SELL')]"},
                         {"d['comboLegs'][1]",
                          "{'conId': 222, 'ratio': 2, 'action': 'SELL', 'exchange': 'SMART', 'openClose': 1, "
                          "'shortSaleSlot': 0, 'designatedLocation': '', 'exemptCode': -1}"},
                         {"d['deltaNeutralContract']", "{'conId': 265598, 'delta': 0.5, 'price': 150.0}"},
                     });
}

TEST(GatewayJsonable, NestedMapOfRecordsAndPlainValues) {
  tws::Position pos{"DU123", aapl(), 100, 150.5};
  tws::PnL pnl{"DU123", "", 12.5};  // unrealized and realized figures unset (NaN)
  tws::Ticker ticker;
  ticker.contract = aapl();
  ticker.bid = 150.1;
  ticker.domBids = {{150.1, 300, "NSDQ"}};
  app::FutureDetail es = app::makeFutureDetail("ES", "CME", "E-Mini S&P 500", "50 X Index Value", "HMUZ", "0.25",
                                               "$12.5");
  velk::Map byKey;
  byKey.set("AAPL", velk::record(ticker));
  byKey.set(Value(5), velk::record(es));
  byKey.set(Value(velk::Decimal::fromString("2.50")), "decimal key");
  velk::Map result{
      {"positions", velk::List{velk::record(pos)}},
      {"byKey", Value(std::move(byKey))},
      {"pnl", velk::record(pnl)},
      {"prices", velk::Tuple{{velk::Decimal::fromString("1.50"), velk::Decimal::fromString("1E+3"),
                              velk::Decimal::fromString("-0"), velk::Decimal::fromString("NaN")}}},
      {"tags", velk::Set{"a", "b"}},
      {"when", velk::DateTime{floor<microseconds>(at(2024, 3, 8, 14, 30, 0)), "US/Eastern"}},
  };
  std::string json = encoded(Value(std::move(result)));
  expectPython(json, {
                         {"list(d)", "['positions', 'byKey', 'pnl', 'prices', 'tags', 'when']"},
                         {"list(d['positions'][0])", "['account', 'contract', 'position', 'avgCost']"},
                         {"d['positions'][0]['contract']['conId']", "265598"},
                         {"list(d['byKey'])", "['AAPL', '5', '2.5']"},
                         {"(d['byKey']['AAPL']['bid'], d['byKey']['AAPL']['ask'], d['byKey']['AAPL']['domBids'])",
                          "(150.1, None, [{'price': 150.1, 'size': 300.0, 'marketMaker': 'NSDQ'}])"},
                         {"'updateEvent' in d['byKey']['AAPL'] or 'pending' in d['byKey']['AAPL']", "False"},
                         {"(d['byKey']['5']['tick'], d['byKey']['5']['decimals'], d['byKey']['5']['symbol'])",
                          "(0.25, 2, 'ES')"},
                         {"d['pnl']",
                          "{'account': 'DU123', 'modelCode': '', 'dailyPnL': 12.5, 'unrealizedPnL': None, "
                          "'realizedPnL': None}"},
                         {"d['prices']", "[1.5, 1000, 0, None]"},
                         {"d['tags']", "['a', 'b']"},
                         {"d['when']", "'2024-03-08T09:30:00-05:00'"},
                     });
}

TEST(GatewayJsonable, OwnResultRecordsAndBars) {
  app::PriceOrQuantity money("$300");
  tws::BarData daily;
  daily.date = at(2024, 1, 2, 0, 0, 0);
  daily.dateOnly = true;
  daily.close = 185.5;
  tws::BarData minute;
  minute.date = at(2024, 1, 2, 14, 30, 0);
  minute.timeZone = "US/Eastern";
  tws::BarDataList bars;
  bars.bars = {daily, minute};
  bars.reqId = 9;
  velk::Map result{{"size", velk::record(money)}, {"bars", velk::record(bars)}};
  std::string json = encoded(Value(std::move(result)));
  expectPython(json, {
                         {"list(d['size'])", "['value', 'qty', 'is_quantity', 'is_money', 'is_long', 'exchange']"},
                         {"(d['size']['value'], d['size']['qty'], d['size']['is_money'])", "('$300', 300, True)"},
                         // a list of bars converts as its bars
                         {"[b['date'] for b in d['bars']]", "['2024-01-02', '2024-01-02T09:30:00-05:00']"},
                         {"list(d['bars'][0])",
                          "['date', 'open', 'high', 'low', 'close', 'volume', 'average', 'barCount']"},
                     });
}

namespace {

struct Holder {
  std::string name;
  Value items;
};
void recordFields(const Holder& h, velk::Fields& f) { f("name", h.name)("items", h.items); }

}  // namespace

// The same values built in Python and converted by the web framework itself.
TEST(GatewayJsonable, AgreesWithTheFrameworksConversion) {
  if (std::system("/usr/bin/python3 -c 'import fastapi' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "fastapi cannot be imported by /usr/bin/python3";
  auto dec = [](const char* t) { return Value(velk::Decimal::fromString(t)); };
  tws::Contract bag = tws::Bag({{.conId = 111, .ratio = 1, .action = "BUY", .exchange = "SMART"},
                                {.conId = 222, .ratio = 2, .action = "SELL", .exchange = "SMART", .exemptCode = 3}});
  bag.deltaNeutralContract = tws::DeltaNeutralContract{265598, 0.5, 150.0};
  velk::Map keys;
  keys.set(Value(5), "int");
  keys.set(dec("2.50"), "decimal");
  keys.set(Value(true), "bool");
  keys.set(Value(), "none");
  keys.set(Value(1.25), "float");
  struct Case {
    Value ours;
    const char* python;
  } cases[] = {
      {velk::record(aapl()),
       "Contract(secType='STK', conId=265598, symbol='AAPL', exchange='SMART', primaryExchange='NASDAQ', "
       "currency='USD', localSymbol='AAPL')"},
      {velk::record(bag),
       "Contract(secType='BAG', comboLegs=[ComboLeg(111, 1, 'BUY', 'SMART'), ComboLeg(222, 2, 'SELL', 'SMART', "
       "exemptCode=3)], deltaNeutralContract=DeltaNeutralContract(265598, 0.5, 150.0))"},
      {velk::Map{{"legs", velk::List{velk::record(tws::ComboLeg{.conId = 1}), velk::record(aapl())}},
                 {"inner", velk::Map{{"holder", velk::record(Holder{"h", velk::Tuple{{1, "a", Value()}}})}}}},
       "{'legs': [ComboLeg(1), Contract(secType='STK', conId=265598, symbol='AAPL', exchange='SMART', "
       "primaryExchange='NASDAQ', currency='USD', localSymbol='AAPL')], 'inner': {'holder': Holder('h', (1, 'a', "
       "None))}}"},
      {velk::List{dec("1.50"), dec("1E+3"), dec("-0"), dec("0.1"), dec("-12.5E-1"), dec("123456789012345678")},
       "[D('1.50'), D('1E+3'), D('-0'), D('0.1'), D('-12.5E-1'), D('123456789012345678')]"},
      {velk::List{Value(std::nan("")), Value(1e16), Value(-0.0), Value(int64_t{-7})},
       "[float('nan'), 1e16, -0.0, -7]"},
      {velk::Tuple{{velk::Set{1, 2, 3}, velk::Tuple{}}}, "({1, 2, 3}, ())"},
      {Value(std::move(keys)), "{5: 'int', D('2.50'): 'decimal', True: 'bool', None: 'none', 1.25: 'float'}"},
      {velk::List{velk::DateTime{floor<microseconds>(at(2024, 3, 8, 14, 30, 0, 250)), "UTC"},
                  velk::DateTime{floor<microseconds>(at(2024, 7, 1, 13, 30, 0)), "US/Eastern"}},
       "[datetime.datetime(2024, 3, 8, 14, 30, 0, 250000, tzinfo=UTC), "
       "datetime.datetime(2024, 7, 1, 9, 30, tzinfo=zoneinfo.ZoneInfo('US/Eastern'))]"},
      {velk::Map{{"age", Value(std::chrono::seconds(5400))},
                 {"ages", velk::List{Value(microseconds(-1)), Value(microseconds(90061500000)), Value(microseconds(0))}},
                 {Value(std::chrono::seconds(90)), "a duration key"}},
       "{'age': datetime.timedelta(seconds=5400), 'ages': [datetime.timedelta(microseconds=-1), "
       "datetime.timedelta(days=1, seconds=3661, microseconds=500000), datetime.timedelta(0)], "
       "datetime.timedelta(seconds=90): 'a duration key'}"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases)
    lines.push_back("{\"ours\":" + korvane::testing::jsonString(encoded(c.ours)) +
                    ",\"value\":" + korvane::testing::jsonString(c.python) + "}");
  std::vector<std::string> got = korvane::testing::runPythonLines("gateway/jsonable_framework_oracle.py", lines);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], "ok") << cases[i].python;
}

namespace {

// A result record that can end up holding itself.
struct Node {
  std::string name;
  Value next;
};
void recordFields(const Node& n, velk::Fields& f) { f("name", n.name)("next", n.next); }

Value deepList(int levels) {
  Value v = velk::List{};
  for (int i = 1; i < levels; ++i) v = velk::List{std::move(v)};
  return v;
}

}  // namespace

TEST(GatewayJsonable, ValuesWithoutJsonForm) {
  auto node = std::make_shared<Node>(Node{"loop", Value()});
  node->next = velk::record(node);  // holds itself
  velk::Object bare{std::make_shared<int>(1), &typeid(int), nullptr};
  velk::Map tupleKey;
  tupleKey.set(velk::Tuple{{1, 2}}, "x");
  struct Case {
    const char* what;
    Value value;
    const char* message;  // a part of the error's text
  } cases[] = {
      {"a record that holds itself", velk::record(node), "nested deeper than 254 levels"},
      {"nesting beyond the limit", deepList(300), "nested deeper than 254 levels"},
      {"a handle without a field list", Value(bare), "type int as JSON: it has no field list"},
      {"a whole decimal beyond 64 bits", velk::Decimal::fromString("1E+30"), "Integer exceeds 64-bit range"},
      {"a tuple as a key", Value(std::move(tupleKey)), "dict key of type tuple"},
  };
  for (const auto& c : cases) {
    try {
      gateway::jsonable(c.value);
      ADD_FAILURE() << c.what << ": converted";
    } catch (const gateway::EncodeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_NO_THROW(gateway::jsonable(deepList(250)));
  node->next = Value();  // let the record go
}

// The writer stops where the conversion refuses, with the same words.
TEST(GatewayJsonable, TheWriterRefusesWhatTheConversionRefuses) {
  auto node = std::make_shared<Node>(Node{"loop", Value()});
  node->next = velk::record(node);
  velk::Object bare{std::make_shared<int>(1), &typeid(int), nullptr};
  velk::Map tupleKey;
  tupleKey.set(velk::Tuple{{1, 2}}, "x");
  const Value cases[] = {velk::record(node), deepList(300), Value(bare),
                         velk::Decimal::fromString("1E+30"), Value(std::move(tupleKey))};
  for (const Value& v : cases) {
    std::string expected, got;
    try {
      gateway::jsonable(v);
    } catch (const gateway::EncodeError& e) {
      expected = e.what();
    }
    try {
      writtenInStretches(v, 2);
    } catch (const gateway::EncodeError& e) {
      got = e.what();
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
  }
  node->next = Value();
}

// Keys that are one key once converted (1 and 1.0, a decimal and its float)
// are one key of the answer, in the first one's place with the last value,
// as the conversion makes them; a kept line's text is written as it stands.
TEST(GatewayJsonable, TheWriterWritesKeysAndKeptAnswersAsTheConversionDoes) {
  velk::Map keys;
  keys.set(Value(1), "int");
  keys.set("text", "a text key");
  keys.set(Value(velk::Decimal::fromString("1.0")), "decimal");
  keys.set(Value(velk::Decimal::fromString("2.50")), "two and a half");
  keys.set(Value(2.5), "float");
  EXPECT_EQ(encoded(Value(keys)), R"({"1":"decimal","text":"a text key","2.5":"float"})");
  const Value kept = velk::List{gateway::keptAnswer(R"({"a":[1,2.5,"x"]})"), Value(3)};
  EXPECT_EQ(writtenInStretches(kept, 1), R"(<head>[{"a":[1,2.5,"x"]},3])");
  EXPECT_EQ(velk::toJson(gateway::jsonable(kept)), R"([{"a":[1,2.5,"x"]},3])");
  EXPECT_EQ(gateway::keptAnswer(R"({"a":[1,null]})").repr(), "{'a': [1, None]}");
}

// Past its bound the writer stops, and it takes its share of the answers in
// flight as its text grows past the free bytes, up to the whole bound.
TEST(GatewayJsonable, TheWriterStopsAtItsBoundAndAtTheAnswersInFlight) {
  using Stop = gateway::JsonableWriter::Stop;
  velk::List texts;
  for (int i = 0; i < 100; ++i) texts.emplace_back(std::string(10'000, 'x'));
  {
    gateway::JsonableWriter writer(Value(texts), "", 500'000);
    EXPECT_EQ(writer.write(SIZE_MAX, SIZE_MAX, true), Stop::PastBound);
    EXPECT_LE(writer.resultBytes(), 512'000u);
  }
  const size_t before = velk::answersInFlight();
  {
    gateway::JsonableWriter writer(Value(texts), "");
    EXPECT_EQ(writer.write(SIZE_MAX, SIZE_MAX, true), Stop::Done);
    EXPECT_GT(velk::answersInFlight(), before);
    EXPECT_GE(writer.hold().bytes(), writer.text().size() - velk::kInFlightFreeBytes);
  }
  EXPECT_EQ(velk::answersInFlight(), before);
  velk::InFlightHold most;
  ASSERT_TRUE(most.grow(velk::kAnswersInFlightBytes - before));
  {
    gateway::JsonableWriter writer(Value(texts), "");
    EXPECT_EQ(writer.write(SIZE_MAX, SIZE_MAX, true), Stop::Refused);
  }
  {
    gateway::JsonableWriter writer(Value(texts), "");
    writer.mayPassTheBound();  // lines that ran: their answer leaves
    EXPECT_EQ(writer.write(SIZE_MAX, SIZE_MAX, true), Stop::Done);
  }
  most.release();
  EXPECT_EQ(velk::answersInFlight(), before);
}

TEST(GatewayJsonable, RecordPrintsAsItsRepr) {
  EXPECT_EQ(velk::record(aapl()).repr(), aapl().repr());
  tws::Position pos{"DU1", tws::Stock("AAPL"), 100, 12.5};
  EXPECT_EQ(velk::record(pos).repr(), "Position(account='DU1', contract=Stock(symbol='AAPL'), position=100.0, avgCost=12.5)");
  auto t = std::make_shared<tws::Trade>();
  Value handle = velk::record(t);
  EXPECT_EQ(handle.objectAs<tws::Trade>(), t.get());  // shared, not copied
}

// ---- through the execute route ----

namespace {

gateway::Reply exec(gwtest::FakeSession& s, const std::string& cmd) {
  return velk::runUntilComplete(
      gateway::route(s, gateway::Incoming{"POST", "/api/v1/execute", "application/json", "{\"cmd\":\"" + cmd + "\"}"}));
}

velk::RunResult ran(Value v) { return velk::RunResult{velk::RunResult::Status::Ran, std::move(v), ""}; }

std::string masked(const std::string& body) {
  std::string out = std::regex_replace(body, std::regex("\"req-[0-9a-f]{8}\""), "\"RID\"");
  return std::regex_replace(out, std::regex("\"execution_time_ms\":[0-9]+"), "\"execution_time_ms\":T");
}

}  // namespace

TEST(GatewayJsonable, ExecuteAnswersRecordsAsObjects) {
  gwtest::FakeSession s;
  tws::OrderStatus st;
  st.orderId = 3;
  st.status = "Submitted";
  s.runner.answers["balance"] = [&] { return ran(velk::Map{{"result", velk::List{velk::record(st)}}}); };
  gateway::Reply r = exec(s, "balance");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(masked(r.body),
            R"({"success":true,"request_id":"RID","result":[{"orderId":3,"status":"Submitted","filled":0.0,)"
            R"("remaining":0.0,"avgFillPrice":0.0,"permId":0,"parentId":0,"lastFillPrice":0.0,"clientId":0,)"
            R"("whyHeld":"","mktCapPrice":0.0}],"execution_time_ms":T})");
  // An expected failure whose message is a record carries it as an object too.
  s.runner.answers["positions"] = [] {
    return ran(velk::Map{{"error", velk::record(tws::NewsProvider{"BRFG", "Briefing"})}});
  };
  r = exec(s, "positions");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(masked(r.body), R"({"success":false,"request_id":"RID","error":{"code":"COMMAND_ERROR",)"
                            R"("message":{"code":"BRFG","name":"Briefing"}},"execution_time_ms":T})");
}

TEST(GatewayJsonable, UnencodableResultIsThePlainServerError) {
  gwtest::FakeSession s;
  velk::log::Capture cap(velk::log::INFO);
  auto node = std::make_shared<Node>(Node{"loop", Value()});
  node->next = velk::record(node);
  s.runner.answers["balance"] = [&] { return ran(velk::Map{{"node", velk::record(node)}}); };
  s.runner.answers["positions"] = [] {
    velk::Object bare{std::make_shared<int>(1), &typeid(int), nullptr};
    return ran(velk::Map{{"x", Value(bare)}});
  };
  for (const char* cmd : {"balance", "positions"}) {
    cap.clear();
    gateway::Reply r = exec(s, cmd);
    EXPECT_EQ(r.status, 500) << cmd;
    EXPECT_EQ(r.body, "Internal Server Error") << cmd;
    EXPECT_EQ(r.contentType, "text/plain; charset=utf-8") << cmd;
    bool completed = false, failed = false;
    for (const auto& m : cap.texts()) {
      completed |= m.find("Command completed: " + std::string(cmd)) != std::string::npos;
      failed |= m.starts_with("ERROR|") &&
                m.find("Result could not be encoded: " + std::string(cmd) + ", error: cannot encode") != std::string::npos;
    }
    EXPECT_TRUE(completed && failed) << cmd;
  }
  node->next = Value();
}
