// The server's side of the broker protocol at server version 178: payloads of
// the messages the fake gateway sends, and the requests it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-gateway/scenario.h"
#include "tws/objects.h"
#include "tws/wire.h"

namespace fakegw {

// An order as the gateway keeps it: what the client placed plus its progress.
// `order` holds every field of the request; the head fields below are the
// ones the gateway acts on (copied from it, the account filled in).
struct OrderRecord {
  int orderId = 0;
  int clientId = 0;
  int permId = 0;
  ContractSpec contract;  // as the order names it; a bag with its legs
  tws::Order order;
  std::string action;  // BUY / SELL
  double totalQuantity = 0;
  std::string orderType;
  std::optional<double> lmtPrice;
  std::optional<double> auxPrice;
  std::string tif;
  std::string ocaGroup;
  std::string account;
  std::string openClose;
  int origin = 0;
  std::string orderRef;
  bool transmit = true;
  int parentId = 0;
  bool outsideRth = false;
  bool hidden = false;
  bool whatIf = false;
  // Progress.
  std::string status = "Submitted";
  std::string whyHeld;   // "child" while a bracket child waits for its parent's fill
  bool held = false;     // placed with transmit off, waiting for its last child
  double filled = 0;
  double avgFillPrice = 0;
  double lastFillPrice = 0;
  std::size_t partsFilled = 0;  // how many of the instrument's fill parts are done

  double remaining() const { return totalQuantity - filled; }
  // Sets the head fields from `order`.
  void takeHeadFromOrder();
};

// The margin and commission figures of an order's state (what-if answers).
struct OrderStateFigures {
  std::string initMarginBefore, maintMarginBefore, equityWithLoanBefore;
  std::string initMarginChange, maintMarginChange, equityWithLoanChange;
  std::string initMarginAfter, maintMarginAfter, equityWithLoanAfter;
  std::optional<double> commission, minCommission, maxCommission;
  std::string commissionCurrency;
  std::string warningText;
};

// What an executions request asks for; empty fields match everything.
struct ExecutionFilter {
  int clientId = 0;
  std::string account;
  std::string symbol;
  std::string secType;
  std::string exchange;
  std::string side;
};

struct ExecutionRecord {
  ExecutionSpec exec;
  ContractSpec contract;
};

// ---- messages the gateway sends (payloads, without the length prefix) -----

std::string handshakeReply(int serverVersion, std::string_view connectionTime);
std::string nextValidIdMsg(int orderId);
std::string managedAccountsMsg(const std::vector<std::string>& accounts);
std::string currentTimeMsg(long long epochSeconds);
std::string errorMsg(int reqId, int code, std::string_view text);
std::string marketDataTypeMsg(int reqId, int type);
std::string tickPriceMsg(int reqId, int tickType, double price, std::optional<double> size, int attrMask = 0);
std::string tickSizeMsg(int reqId, int tickType, double size);
std::string tickStringMsg(int reqId, int tickType, std::string_view text);
std::string tickGenericMsg(int reqId, int tickType, double value);
std::string tickSnapshotEndMsg(int reqId);
// An option computation tick; figures left out go as "not computed" (-1, or
// -2 for the signed greeks).
std::string tickOptionComputationMsg(int reqId, int tickType, const GreeksSpec& g);
std::string tickReqParamsMsg(int reqId, double minTick, std::string_view bboExchange, int snapshotPermissions);
std::string contractDataMsg(int reqId, const InstrumentSpec& in);
std::string contractDataEndMsg(int reqId);
std::string marketRuleMsg(const MarketRuleSpec& rule);
std::string orderStatusMsg(const OrderRecord& o);
std::string openOrderMsg(const OrderRecord& o, const OrderStateFigures& state);
// A done order as the completed-orders answer lists it.
std::string completedOrderMsg(const OrderRecord& o, const std::string& completedTime);
std::string openOrderEndMsg();
std::string executionMsg(int reqId, const ExecutionRecord& x);
std::string executionEndMsg(int reqId);
std::string commissionReportMsg(const ExecutionSpec& x);
std::string positionMsg(const PositionSpec& p, const ContractSpec& c);
std::string positionEndMsg();
std::string accountValueMsg(const AccountValueSpec& v);
std::string portfolioValueMsg(const PositionSpec& p, const ContractSpec& c);
std::string accountUpdateTimeMsg(std::string_view time);
std::string accountDownloadEndMsg(std::string_view account);
std::string accountSummaryMsg(int reqId, const AccountValueSpec& v);
std::string accountSummaryEndMsg(int reqId);
std::string pnlMsg(int reqId, const PnLSpec& p);
std::string pnlSingleMsg(int reqId, double position, double daily, double unrealized, double realized, double value);
std::string newsBulletinMsg(const NewsSpec& n);
std::string completedOrdersEndMsg();

// ---- requests the gateway reads -------------------------------------------

// The contract fields most requests carry, in the client's order:
// conId symbol secType lastTradeDateOrContractMonth strike right multiplier
// exchange primaryExchange currency localSymbol tradingClass.
ContractSpec readRequestContract(tws::FieldReader& r);

// A placeOrder request (message id already read), every field of it; a
// client of an older version may end it after the what-if flag.
OrderRecord readPlaceOrder(tws::FieldReader& r);

}  // namespace fakegw
