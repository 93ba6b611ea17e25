// Broker records other than contracts: orders and their state, trades with
// their log, executions, fills, positions, account values, P&L, news and the
// live market-data Ticker.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tws/contract.h"
#include "tws/depth.h"
#include "tws/event.h"
#include "tws/wire.h"

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace tws {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

struct SoftDollarTier {
  std::string name;
  std::string val;
  std::string displayName;
};
void recordFields(const SoftDollarTier& r, velk::Fields& f);

struct OrderComboLeg {
  double price = UNSET_DOUBLE;
};
void recordFields(const OrderComboLeg& r, velk::Fields& f);

// An order condition as its type and its fields in wire order (conjunction
// first), so that every condition type round-trips unchanged.
struct OrderCondition {
  int condType = 0;
  std::vector<std::string> fields;
};
void recordFields(const OrderCondition& r, velk::Fields& f);

// Every field of the protocol's order message; unset numbers hold the
// protocol's sentinels (UNSET_DOUBLE / UNSET_INTEGER) as the broker does.
struct Order {
  int orderId = 0;
  int clientId = 0;
  int permId = 0;
  std::string action;
  double totalQuantity = 0.0;
  std::string orderType;
  double lmtPrice = UNSET_DOUBLE;
  double auxPrice = UNSET_DOUBLE;
  std::string tif;
  std::string activeStartTime;
  std::string activeStopTime;
  std::string ocaGroup;
  int ocaType = 0;
  std::string orderRef;
  bool transmit = true;
  int parentId = 0;
  bool blockOrder = false;
  bool sweepToFill = false;
  int displaySize = 0;
  int triggerMethod = 0;
  bool outsideRth = false;
  bool hidden = false;
  std::string goodAfterTime;
  std::string goodTillDate;
  std::string rule80A;
  bool allOrNone = false;
  int minQty = UNSET_INTEGER;
  double percentOffset = UNSET_DOUBLE;
  bool overridePercentageConstraints = false;
  double trailStopPrice = UNSET_DOUBLE;
  double trailingPercent = UNSET_DOUBLE;
  std::string faGroup;
  std::string faProfile;
  std::string faMethod;
  std::string faPercentage;
  std::string designatedLocation;
  std::string openClose = "O";
  int origin = 0;
  int shortSaleSlot = 0;
  int exemptCode = -1;
  double discretionaryAmt = 0.0;
  bool eTradeOnly = false;
  bool firmQuoteOnly = false;
  double nbboPriceCap = UNSET_DOUBLE;
  bool optOutSmartRouting = false;
  int auctionStrategy = 0;
  double startingPrice = UNSET_DOUBLE;
  double stockRefPrice = UNSET_DOUBLE;
  double delta = UNSET_DOUBLE;
  double stockRangeLower = UNSET_DOUBLE;
  double stockRangeUpper = UNSET_DOUBLE;
  bool randomizePrice = false;
  bool randomizeSize = false;
  double volatility = UNSET_DOUBLE;
  int volatilityType = UNSET_INTEGER;
  std::string deltaNeutralOrderType;
  double deltaNeutralAuxPrice = UNSET_DOUBLE;
  int deltaNeutralConId = 0;
  std::string deltaNeutralSettlingFirm;
  std::string deltaNeutralClearingAccount;
  std::string deltaNeutralClearingIntent;
  std::string deltaNeutralOpenClose;
  bool deltaNeutralShortSale = false;
  int deltaNeutralShortSaleSlot = 0;
  std::string deltaNeutralDesignatedLocation;
  bool continuousUpdate = false;
  int referencePriceType = UNSET_INTEGER;
  double basisPoints = UNSET_DOUBLE;
  int basisPointsType = UNSET_INTEGER;
  int scaleInitLevelSize = UNSET_INTEGER;
  int scaleSubsLevelSize = UNSET_INTEGER;
  double scalePriceIncrement = UNSET_DOUBLE;
  double scalePriceAdjustValue = UNSET_DOUBLE;
  int scalePriceAdjustInterval = UNSET_INTEGER;
  double scaleProfitOffset = UNSET_DOUBLE;
  bool scaleAutoReset = false;
  int scaleInitPosition = UNSET_INTEGER;
  int scaleInitFillQty = UNSET_INTEGER;
  bool scaleRandomPercent = false;
  std::string scaleTable;
  std::string hedgeType;
  std::string hedgeParam;
  std::string account;
  std::string settlingFirm;
  std::string clearingAccount;
  std::string clearingIntent;
  std::string algoStrategy;
  std::vector<TagValue> algoParams;
  std::vector<TagValue> smartComboRoutingParams;
  std::string algoId;
  bool whatIf = false;
  bool notHeld = false;
  bool solicited = false;
  std::string modelCode;
  std::vector<OrderComboLeg> orderComboLegs;
  std::vector<TagValue> orderMiscOptions;
  int referenceContractId = 0;
  double peggedChangeAmount = 0.0;
  bool isPeggedChangeAmountDecrease = false;
  double referenceChangeAmount = 0.0;
  std::string referenceExchangeId;
  std::string adjustedOrderType;
  double triggerPrice = UNSET_DOUBLE;
  double adjustedStopPrice = UNSET_DOUBLE;
  double adjustedStopLimitPrice = UNSET_DOUBLE;
  double adjustedTrailingAmount = UNSET_DOUBLE;
  int adjustableTrailingUnit = 0;
  double lmtPriceOffset = UNSET_DOUBLE;
  std::vector<OrderCondition> conditions;
  bool conditionsCancelOrder = false;
  bool conditionsIgnoreRth = false;
  std::string extOperator;
  SoftDollarTier softDollarTier;
  double cashQty = UNSET_DOUBLE;
  std::string mifid2DecisionMaker;
  std::string mifid2DecisionAlgo;
  std::string mifid2ExecutionTrader;
  std::string mifid2ExecutionAlgo;
  bool dontUseAutoPriceForHedge = false;
  bool isOmsContainer = false;
  bool discretionaryUpToLimitPrice = false;
  std::string autoCancelDate;
  double filledQuantity = UNSET_DOUBLE;
  int refFuturesConId = 0;
  bool autoCancelParent = false;
  std::string shareholder;
  bool imbalanceOnly = false;
  bool routeMarketableToBbo = false;
  int parentPermId = 0;
  bool usePriceMgmtAlgo = false;
  int duration = UNSET_INTEGER;
  int postToAts = UNSET_INTEGER;
  std::string advancedErrorOverride;
  std::string manualOrderTime;
  int minTradeQty = UNSET_INTEGER;
  int minCompeteSize = UNSET_INTEGER;
  double competeAgainstBestOffset = UNSET_DOUBLE;
  double midOffsetAtWhole = UNSET_DOUBLE;
  double midOffsetAtHalf = UNSET_DOUBLE;

  // ib_async's printed form: kind "Order" and the fields that differ from defaults.
  std::string repr() const;
};
void recordFields(const Order& r, velk::Fields& f);

Order LimitOrder(std::string action, double totalQuantity, double lmtPrice);
Order MarketOrder(std::string action, double totalQuantity);
Order StopOrder(std::string action, double totalQuantity, double stopPrice);
Order StopLimitOrder(std::string action, double totalQuantity, double lmtPrice, double stopPrice);

// True when x holds a value (not absent, not the unset-double sentinel).
inline bool isset(std::optional<double> x) { return x && *x != UNSET_DOUBLE; }

struct OrderStateNumeric;
struct OrderStateFormatted;

struct OrderState {
  std::string status;
  std::string initMarginBefore;
  std::string maintMarginBefore;
  std::string equityWithLoanBefore;
  std::string initMarginChange;
  std::string maintMarginChange;
  std::string equityWithLoanChange;
  std::string initMarginAfter;
  std::string maintMarginAfter;
  std::string equityWithLoanAfter;
  double commission = UNSET_DOUBLE;
  double minCommission = UNSET_DOUBLE;
  double maxCommission = UNSET_DOUBLE;
  std::string commissionCurrency;
  std::string warningText;
  std::string completedTime;
  std::string completedStatus;

  // The amounts as numbers rounded to `digits` places; absent where the
  // broker left them empty or unset.
  OrderStateNumeric numeric(int digits = 2) const;
  // The amounts as texts with thousands separators ("300,000.21").
  OrderStateFormatted formatted(int digits = 2) const;
};
void recordFields(const OrderState& r, velk::Fields& f);

struct OrderStateNumeric {
  using N = std::optional<double>;
  std::string status;
  N initMarginBefore, maintMarginBefore, equityWithLoanBefore;
  N initMarginChange, maintMarginChange, equityWithLoanChange;
  N initMarginAfter, maintMarginAfter, equityWithLoanAfter;
  N commission, minCommission, maxCommission;
  std::string commissionCurrency;
  std::string warningText;
  std::string completedTime;
  std::string completedStatus;
};
void recordFields(const OrderStateNumeric& r, velk::Fields& f);

struct OrderStateFormatted {
  using T = std::optional<std::string>;
  std::string status;
  T initMarginBefore, maintMarginBefore, equityWithLoanBefore;
  T initMarginChange, maintMarginChange, equityWithLoanChange;
  T initMarginAfter, maintMarginAfter, equityWithLoanAfter;
  T commission, minCommission, maxCommission;
  std::string commissionCurrency;
  std::string warningText;
  std::string completedTime;
  std::string completedStatus;
};
void recordFields(const OrderStateFormatted& r, velk::Fields& f);

struct OrderStatus {
  int orderId = 0;
  std::string status;
  double filled = 0.0;
  double remaining = 0.0;
  double avgFillPrice = 0.0;
  int permId = 0;
  int parentId = 0;
  double lastFillPrice = 0.0;
  int clientId = 0;
  std::string whyHeld;
  double mktCapPrice = 0.0;

  static constexpr const char* PendingSubmit = "PendingSubmit";
  static constexpr const char* PendingCancel = "PendingCancel";
  static constexpr const char* PreSubmitted = "PreSubmitted";
  static constexpr const char* Submitted = "Submitted";
  static constexpr const char* ApiPending = "ApiPending";
  static constexpr const char* ApiCancelled = "ApiCancelled";
  static constexpr const char* Cancelled = "Cancelled";
  static constexpr const char* Filled = "Filled";
  static constexpr const char* Inactive = "Inactive";
  static constexpr const char* ValidationError = "ValidationError";

  std::string repr() const;
  static bool isDoneState(const std::string& s);    // Filled, Cancelled, ApiCancelled, Inactive
  static bool isActiveState(const std::string& s);  // the pending, submitted and working states
};
void recordFields(const OrderStatus& r, velk::Fields& f);

struct Execution {
  std::string execId;
  Time time{};
  std::string acctNumber;
  std::string exchange;
  std::string side;
  double shares = 0.0;
  double price = 0.0;
  int permId = 0;
  int clientId = 0;
  int orderId = 0;
  int liquidation = 0;
  double cumQty = 0.0;
  double avgPrice = 0.0;
  std::string orderRef;
  std::string evRule;
  double evMultiplier = 0.0;
  std::string modelCode;
  int lastLiquidity = 0;
  bool pendingPriceRevision = false;
  std::string repr() const;
};
void recordFields(const Execution& r, velk::Fields& f);

struct ExecutionFilter {
  int clientId = 0;
  std::string acctCode;
  std::string time;
  std::string symbol;
  std::string secType;
  std::string exchange;
  std::string side;
};
void recordFields(const ExecutionFilter& r, velk::Fields& f);

struct CommissionReport {
  std::string execId;
  double commission = 0.0;
  std::string currency;
  double realizedPNL = 0.0;
  double yield_ = 0.0;
  int yieldRedemptionDate = 0;
  std::string repr() const;
};
void recordFields(const CommissionReport& r, velk::Fields& f);

struct Fill {
  Contract contract;
  Execution execution;
  CommissionReport commissionReport;
  Time time{};
  // True when the execution arrived on its own (request id -1); false when it
  // came only in the answer to an executions request.
  bool live = false;
  // Passed on to the execution event: live, or first learned from a reload
  // after it was made while the connection was down. Once only.
  bool passedOn = false;
  std::string repr() const;
};
void recordFields(const Fill& r, velk::Fields& f);

struct TradeLogEntry {
  Time time{};
  std::string status;
  std::string message;
  int errorCode = 0;
  // A broker message identical to the one before it (same code, text and
  // status) is no entry of its own: it counts here, and `lastTime` is when
  // the last of them came.
  long long count = 1;
  Time lastTime{};
  std::string repr() const;
};
void recordFields(const TradeLogEntry& r, velk::Fields& f);

struct Trade {
  Contract contract;
  Order order;
  OrderStatus orderStatus;
  std::vector<std::shared_ptr<Fill>> fills;
  std::vector<TradeLogEntry> log;
  std::string advancedError;
  // The order as the broker last reported or accepted it: its price and
  // quantity at placement, then those of each open order the broker sends.
  // A refused change puts the record back to them.
  double brokerQuantity = 0.0;
  double brokerLmtPrice = UNSET_DOUBLE;
  double brokerAuxPrice = UNSET_DOUBLE;
  // Set by the broker's first status or open order for it.
  bool brokerAnswered = false;
  // The record's Cancelled was the session's reading of a broker error, not
  // a status the broker sent: the broker's next status is taken.
  bool cancelInferred = false;
  // When (velk::monoSeconds) the session read that Cancelled from an error;
  // 0 when it came from no error.
  double cancelInferredAt = 0;

  Event<Trade&> statusEvent{"statusEvent"};
  Event<Trade&> modifyEvent{"modifyEvent"};
  Event<Trade&, Fill&> fillEvent{"fillEvent"};
  Event<Trade&, Fill&, CommissionReport&> commissionReportEvent{"commissionReportEvent"};
  Event<Trade&> filledEvent{"filledEvent"};
  Event<Trade&> cancelEvent{"cancelEvent"};
  Event<Trade&> cancelledEvent{"cancelledEvent"};

  bool isActive() const { return OrderStatus::isActiveState(orderStatus.status); }
  bool isDone() const { return OrderStatus::isDoneState(orderStatus.status); }
  // Whether the broker has acknowledged the order (a status from it, or a
  // permanent id): an error on an order never acknowledged is its rejection.
  bool acknowledged() const { return brokerAnswered || order.permId != 0 || orderStatus.permId != 0; }
  // Ended by the session's own reading, which the broker has not confirmed:
  // whoever reads the order waits a moment for the broker's word.
  bool cancelProvisional() const { return cancelInferred && isDone(); }
  // Whether the record's status stays as it is, whatever later message
  // says otherwise: filled and cancelled orders do not work again. Only a
  // status the broker itself sent is final.
  bool isFinal() const {
    return orderStatus.status == OrderStatus::Filled ||
           (orderStatus.status == OrderStatus::Cancelled && !cancelInferred);
  }
  // Not at the exchange yet, or working there (a refused modification included).
  bool isWaiting() const;
  bool isWorking() const;
  double filled() const;     // sum of fill shares (combo fills counted once)
  double remaining() const { return order.totalQuantity - filled(); }
  // The whole record: every fill and every log entry.
  std::string repr() const;

  // Lines on the broker's messages about the order (notices, codes the
  // session has no word for, refusals) tell of each (code, text) once, then
  // count it, at most one line per kRepeatLineSeconds, however other
  // messages come between. A new status from the broker starts afresh.
  struct NoticeCount {
    long long count = 0;  // since the broker's last new status
    double toldAt = 0;    // when (velk::monoSeconds) a line last told of it
  };
  static constexpr double kRepeatLineSeconds = 10.0;
  std::map<std::pair<int, std::string>, NoticeCount> noticeCounts;
  std::string countedStatus;  // the broker's status the counts began under
  // Set while the events of a message that lines only count run.
  bool quietNotice = false;
  // Counts one message of the order; true when a line tells of it (the
  // first, or its count is due); `count` is then how many came.
  bool countNotice(int code, const std::string& text, double now, long long& count);
  // The broker's status: a status other than its last starts the counts afresh.
  void brokerStatus(const std::string& status);
  // Adds an entry to `log`; a message identical to the last entry (the same
  // code, text and status) adds to that entry's count instead.
  void addEntry(TradeLogEntry entry);
  // Whether the message whose events now run is one log lines only count.
  bool quietRepeat() const { return quietNotice; }
  // The trade as log lines print it, the same size however long the order
  // has lived: the last fill and the last log entry (with its count), each
  // with the count of the earlier ones.
  std::string logForm() const;
};
void recordFields(const Trade& r, velk::Fields& f);

struct Position {
  std::string account;
  Contract contract;
  double position = 0.0;
  double avgCost = 0.0;
};
void recordFields(const Position& r, velk::Fields& f);

struct PortfolioItem {
  Contract contract;
  double position = 0.0;
  double marketPrice = 0.0;
  double marketValue = 0.0;
  double averageCost = 0.0;
  double unrealizedPNL = 0.0;
  double realizedPNL = 0.0;
  std::string account;
};
void recordFields(const PortfolioItem& r, velk::Fields& f);

struct AccountValue {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  std::string modelCode;
};
void recordFields(const AccountValue& r, velk::Fields& f);

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PnL {
  std::string account;
  std::string modelCode;
  double dailyPnL = kNaN;
  double unrealizedPnL = kNaN;
  double realizedPnL = kNaN;
};
void recordFields(const PnL& r, velk::Fields& f);

struct PnLSingle {
  std::string account;
  std::string modelCode;
  int conId = 0;
  double dailyPnL = kNaN;
  double unrealizedPnL = kNaN;
  double realizedPnL = kNaN;
  double position = 0;
  double value = kNaN;
};
void recordFields(const PnLSingle& r, velk::Fields& f);

struct NewsBulletin {
  int msgId = 0;
  int msgType = 0;
  std::string message;
  std::string origExchange;
  std::string repr() const;  // defined with the other news records (news.cpp)
};
void recordFields(const NewsBulletin& r, velk::Fields& f);

struct NewsTick {
  std::int64_t timeStamp = 0;
  std::string providerCode;
  std::string articleId;
  std::string headline;
  std::string extraData;
  std::string repr() const;  // defined with the other news records (news.cpp)
};
void recordFields(const NewsTick& r, velk::Fields& f);

// Greeks of one tick; values the broker leaves unset are absent.
struct OptionComputation {
  int tickAttrib = 0;
  std::optional<double> impliedVol;
  std::optional<double> delta;
  std::optional<double> optPrice;
  std::optional<double> pvDividend;
  std::optional<double> gamma;
  std::optional<double> vega;
  std::optional<double> theta;
  std::optional<double> undPrice;
};
void recordFields(const OptionComputation& r, velk::Fields& f);

struct TickData {
  Time time{};
  int tickType = 0;
  std::optional<double> price;
  std::optional<double> size;
};
void recordFields(const TickData& r, velk::Fields& f);

struct Dividends {
  std::optional<double> past12Months;
  std::optional<double> next12Months;
  std::string nextDate;
  std::optional<double> nextAmount;
};
void recordFields(const Dividends& r, velk::Fields& f);

// Live market data of one subscription, updated in place as ticks arrive.
// Prices and sizes the broker has not sent, or sent as its "no value" marker,
// are absent.
struct Ticker {
  using P = std::optional<double>;
  std::optional<Contract> contract;
  std::optional<Time> time;
  std::optional<double> timestamp;  // seconds since the epoch of the last update batch
  int marketDataType = 1;
  P minTick;
  P bid, bidSize;
  std::string bidExchange;
  P ask, askSize;
  std::string askExchange;
  P last, lastSize;
  std::string lastExchange;
  std::optional<Time> lastTimestamp;
  P prevBid, prevBidSize, prevAsk, prevAskSize, prevLast, prevLastSize;
  P volume, open, high, low, close, vwap;
  P low13week, high13week, low26week, high26week, low52week, high52week;
  P bidYield, askYield, lastYield;
  P markPrice, halted, rtHistVolatility, rtVolume, rtTradeVolume;
  std::optional<Time> rtTime;
  P avVolume, tradeCount, tradeRate, volumeRate, volumeRate3Min, volumeRate5Min, volumeRate10Min;
  P shortable, shortableShares, indexFuturePremium, futuresOpenInterest;
  P putOpenInterest, callOpenInterest, putVolume, callVolume, avOptionVolume;
  P histVolatility, impliedVolatility;
  std::optional<Dividends> dividends;
  std::string fundamentalRatios;
  std::vector<TickData> ticks;  // ticks of the current batch
  // Market depth: both sides best level first, and this batch's updates.
  std::vector<DOMLevel> domBids, domAsks;
  std::vector<MktDepthData> domTicks;
  std::optional<OptionComputation> bidGreeks, askGreeks, lastGreeks, modelGreeks;
  P auctionVolume, auctionPrice, auctionImbalance, regulatoryImbalance;
  std::string bboExchange;
  int snapshotPermissions = 0;

  Event<Ticker&> updateEvent{"updateEvent"};

  bool hasBidAsk() const;
  std::optional<double> midpoint() const;
  // Last if within bid/ask (or no bid/ask), else the midpoint.
  std::optional<double> marketPrice() const;

  // Set while the ticker is in the current pending batch.
  bool pending = false;
};
void recordFields(const Ticker& r, velk::Fields& f);

// Python's repr of an aware UTC datetime: datetime.datetime(2024, 12, 19, 15, 30, tzinfo=datetime.timezone.utc).
std::string timeRepr(Time t);

// "yyyymmdd hh:mm:ss [zone]" (also "yyyymmdd-hh:mm:ss", "yyyymmdd", seconds
// since the epoch) to a time point; zone names go through the tz database, no
// zone means UTC. nullopt when the text is not a time.
std::optional<Time> parseBrokerTime(std::string_view text);
// Epoch seconds / milliseconds to a time point; nullopt outside the clock's range.
std::optional<Time> fromEpochSeconds(std::int64_t secs);
std::optional<Time> fromEpochMillis(std::int64_t ms);

}  // namespace tws
