// Contract kinds, printed forms, equality and hashing; order-state numbers.
#include "tws/contract.h"
#include "tws/objects.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace tws;

namespace {

TEST(ContractRepr, OnlyNonDefaultFieldsInKindForm) {
  Contract plain;
  plain.secType = "STK";
  plain.conId = 5;
  Contract opt = Option("SPY", "20250117", 500, "C", "SMART", "100", "USD");
  struct Case {
    Contract c;
    const char* text;
  } cases[] = {
      {Stock("AAPL", "SMART", "USD"), "Stock(symbol='AAPL', exchange='SMART', currency='USD')"},
      {plain, "Contract(secType='STK', conId=5)"},
      {opt, "Option(symbol='SPY', lastTradeDateOrContractMonth='20250117', strike=500.0, right='C', "
            "multiplier='100', exchange='SMART', currency='USD')"},
      {Forex("EURUSD"), "Forex('EURUSD', exchange='IDEALPRO')"},
      {Future("ES", "202503", "CME"), "Future(symbol='ES', lastTradeDateOrContractMonth='202503', exchange='CME')"},
      {Bag({ComboLeg{1, 1, "BUY", "SMART"}, ComboLeg{2, 2, "SELL", "SMART"}}),
       "Bag(comboLegs=[ComboLeg(conId=1, ratio=1, action='BUY', exchange='SMART'), "
       "ComboLeg(conId=2, ratio=2, action='SELL', exchange='SMART')])"},
      {Stock("O'NEIL"), "Stock(symbol=\"O'NEIL\")"},
      {Crypto("BTC", "PAXOS", "USD"), "Crypto(symbol='BTC', exchange='PAXOS', currency='USD')"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.c.repr(), c.text);
}

TEST(ContractKinds, SecTypesAndRecreate) {
  struct Case {
    Contract c;
    const char* secType;
    ContractKind kind;
  } cases[] = {
      {Stock(), "STK", ContractKind::Stock},       {Option(), "OPT", ContractKind::Option},
      {Future(), "FUT", ContractKind::Future},     {FuturesOption(), "FOP", ContractKind::FuturesOption},
      {ContFuture(), "CONTFUT", ContractKind::ContFuture}, {Index(), "IND", ContractKind::Index},
      {Forex(), "CASH", ContractKind::Forex},      {Crypto(), "CRYPTO", ContractKind::Crypto},
      {CFD(), "CFD", ContractKind::CFD},           {Bond(), "BOND", ContractKind::Bond},
      {Warrant(), "WAR", ContractKind::Warrant},   {Commodity(), "CMDTY", ContractKind::Commodity},
      {MutualFund(), "FUND", ContractKind::MutualFund}, {Bag(), "BAG", ContractKind::Bag},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.secType, c.secType);
    EXPECT_EQ(c.c.kind, c.kind);
    Contract generic = c.c;
    generic.kind = ContractKind::Contract;
    EXPECT_EQ(Contract::recreate(generic).kind, c.kind) << c.secType;
  }
  EXPECT_THROW(Forex("EURUS"), ContractError);
}

TEST(ContractEquality, ConIdAndSecTypeForQualifiedBagsByAllFields) {
  Contract a = Stock("AAPL", "SMART", "USD");
  a.conId = 265598;
  Contract b = Stock("AAPL", "NASDAQ", "USD");
  b.conId = 265598;
  b.localSymbol = "AAPL";
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  Contract c = b;
  c.secType = "OPT";
  EXPECT_NE(a, c);

  // A plain record whose secType says BAG is not a bag: it needs a conId.
  Contract fakeBag;
  fakeBag.secType = "BAG";
  fakeBag.symbol = "SPY";
  EXPECT_FALSE(fakeBag.isBag());
  EXPECT_THROW(fakeBag.hash(), ContractError);
  EXPECT_THROW(Stock("AAPL").hash(), ContractError);

  Contract bag1 = Bag({ComboLeg{1, 1, "BUY", "SMART"}});
  Contract bag2 = Bag({ComboLeg{1, 1, "BUY", "SMART"}});
  bag1.conId = bag2.conId = 28812380;  // bags share one conId
  EXPECT_EQ(bag1, bag2);
  EXPECT_EQ(bag1.hash(), bag2.hash());
  bag2.symbol = "SPY";
  EXPECT_NE(bag1, bag2);
  std::unordered_set<Contract> set{bag1, bag2, a, b};
  EXPECT_EQ(set.size(), 3u);
}

TEST(OrderStateNumbers, NumericAndFormatted) {
  OrderState st;
  st.initMarginChange = "300000.2149";
  st.maintMarginChange = "1.7976931348623157E308";
  st.equityWithLoanAfter = "";
  st.commission = 1.005;
  auto n = st.numeric(2);
  EXPECT_EQ(n.initMarginChange, 300000.21);
  EXPECT_EQ(n.maintMarginChange, std::nullopt);
  EXPECT_EQ(n.equityWithLoanAfter, std::nullopt);
  EXPECT_EQ(n.minCommission, std::nullopt);
  auto f = st.formatted();
  EXPECT_EQ(f.initMarginChange, "300,000.21");
  EXPECT_EQ(f.maintMarginChange, std::nullopt);
}

TEST(RecordRepr, TradeAndItsParts) {
  Trade t;
  t.contract = Stock("AAPL", "SMART", "USD");
  t.order = LimitOrder("BUY", 10, 150.5);
  t.order.orderId = 7;
  t.orderStatus.orderId = 7;
  t.orderStatus.status = "Submitted";
  t.orderStatus.remaining = 10;
  t.log.push_back({Time(std::chrono::seconds(1734622200)), "Submitted", "", 0});
  EXPECT_EQ(t.repr(),
            "Trade(contract=Stock(symbol='AAPL', exchange='SMART', currency='USD'), "
            "order=Order(orderId=7, action='BUY', totalQuantity=10.0, orderType='LMT', lmtPrice=150.5), "
            "orderStatus=OrderStatus(orderId=7, status='Submitted', remaining=10.0), fills=[], "
            "log=[TradeLogEntry(time=datetime.datetime(2024, 12, 19, 15, 30, tzinfo=datetime.timezone.utc), "
            "status='Submitted')], advancedError='')");
  EXPECT_EQ(timeRepr(Time(std::chrono::microseconds(1734622205000042))),
            "datetime.datetime(2024, 12, 19, 15, 30, 5, 42, tzinfo=datetime.timezone.utc)");

  // The form log lines print: the last fill and the last entry, with the
  // counts of those before them; a notice repeated, with its run's count.
  const std::string head =
      "Trade(contract=Stock(symbol='AAPL', exchange='SMART', currency='USD'), "
      "order=Order(orderId=7, action='BUY', totalQuantity=10.0, orderType='LMT', lmtPrice=150.5), "
      "orderStatus=OrderStatus(orderId=7, status='Submitted', remaining=10.0), ";
  EXPECT_EQ(t.logForm(), head + "fills=[], log=[TradeLogEntry(time=datetime.datetime(2024, 12, 19, 15, 30, "
                                "tzinfo=datetime.timezone.utc), status='Submitted')], advancedError='')");
  for (int k = 0; k < 3; ++k) {
    auto f = std::make_shared<Fill>();
    f->execution.execId = "e." + std::to_string(k);
    t.fills.push_back(f);
  }
  // A notice identical to the last entry adds to its count and last time;
  // the entry prints them.
  TradeLogEntry notice{Time(std::chrono::seconds(1734622201)), "ValidationError", "Warning 2109", 2109};
  t.addEntry(notice);
  notice.time = Time(std::chrono::seconds(1734622203));
  t.addEntry(notice);
  ASSERT_EQ(t.log.size(), 2u);
  const std::string fills = "fills=[Fill(contract=Contract(), execution=Execution(execId='e.2'), "
                            "commissionReport=CommissionReport(), time=datetime.datetime(1970, 1, 1, 0, 0, "
                            "tzinfo=datetime.timezone.utc))] (2 earlier fills), ";
  const std::string entry = "TradeLogEntry(time=datetime.datetime(2024, 12, 19, 15, 30, 1, "
                            "tzinfo=datetime.timezone.utc), status='ValidationError', message='Warning 2109', "
                            "errorCode=2109, count=2, lastTime=datetime.datetime(2024, 12, 19, 15, 30, 3, "
                            "tzinfo=datetime.timezone.utc))";
  EXPECT_EQ(t.logForm(), head + fills + "log=[" + entry + "] (1 earlier entry), advancedError='')");
  t.log.push_back({Time(std::chrono::seconds(1734622202)), "Submitted", "", 0});
  EXPECT_EQ(t.logForm(), head + fills +
                             "log=[TradeLogEntry(time=datetime.datetime(2024, 12, 19, 15, 30, 2, "
                             "tzinfo=datetime.timezone.utc), status='Submitted')] (2 earlier entries), "
                             "advancedError='')");
  // Another notice, or the same with another code or status, is an entry of its own.
  t.addEntry(notice);
  t.addEntry({notice.time, "ValidationError", "Warning 2109", 10349});
  t.addEntry({notice.time, "Submitted", "Warning 2109", 10349});
  EXPECT_EQ(t.log.size(), 6u);
}

TEST(BrokerTimes, Forms) {
  auto secs = [](std::string_view text) {
    auto t = parseBrokerTime(text);
    return t ? std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count() : -1;
  };
  EXPECT_EQ(secs("20241219 10:30:00 US/Eastern"), 1734622200);
  EXPECT_EQ(secs("20241219  15:30:00"), 1734622200);
  EXPECT_EQ(secs("20241219-15:30:00"), 1734622200);
  EXPECT_EQ(secs("1734622200"), 1734622200);
  EXPECT_EQ(secs("20241219"), 1734566400);
  EXPECT_EQ(secs("2024121x"), -1);
  EXPECT_EQ(secs("20241319 10:00:00"), -1);
  EXPECT_EQ(secs(""), -1);
}

}  // namespace
