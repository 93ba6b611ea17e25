// Broker contract records: Contract with its kinds (Stock, Option, ... Bag),
// combo legs, contract details, price increments and tag values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace tws {

// The record kind a contract was made as. It is kept apart from secType: a
// plain Contract whose secType says "BAG" is not a Bag.
enum class ContractKind {
  Contract, Stock, Option, Future, FuturesOption, ContFuture, Index, Forex, Crypto,
  CFD, Bond, Warrant, Commodity, MutualFund, Bag,
};

const char* kindName(ContractKind k);
// The kind the broker's security type maps to ("STK" -> Stock, "" -> Contract).
ContractKind kindForSecType(const std::string& secType);

struct TagValue {
  std::string tag;
  std::string value;
  bool operator==(const TagValue&) const = default;
};
void recordFields(const TagValue& r, velk::Fields& f);

struct ComboLeg {
  int conId = 0;
  int ratio = 0;
  std::string action;
  std::string exchange;
  int openClose = 0;
  int shortSaleSlot = 0;
  std::string designatedLocation;
  int exemptCode = -1;
  bool operator==(const ComboLeg&) const = default;
};
void recordFields(const ComboLeg& r, velk::Fields& f);

struct DeltaNeutralContract {
  int conId = 0;
  double delta = 0.0;
  double price = 0.0;
  bool operator==(const DeltaNeutralContract&) const = default;
};
void recordFields(const DeltaNeutralContract& r, velk::Fields& f);

// A contract that cannot be hashed (a non-bag without conId).
class ContractError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Contract {
  ContractKind kind = ContractKind::Contract;
  std::string secType;
  int conId = 0;
  std::string symbol;
  std::string lastTradeDateOrContractMonth;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primaryExchange;
  std::string currency;
  std::string localSymbol;
  std::string tradingClass;
  bool includeExpired = false;
  std::string secIdType;
  std::string secId;
  std::string description;
  std::string issuerId;
  std::string comboLegsDescrip;
  std::vector<ComboLeg> comboLegs;
  std::optional<DeltaNeutralContract> deltaNeutralContract;

  bool isBag() const { return kind == ContractKind::Bag; }
  bool isHashable() const { return isBag() || conId != 0; }
  // conId plus secType for qualified non-bags; every field otherwise.
  bool operator==(const Contract& o) const;
  bool sameFields(const Contract& o) const;
  // Throws ContractError for a non-bag without conId.
  std::size_t hash() const;
  // ib_async's printed form: the kind's name and the fields that differ from
  // their defaults ("Stock(symbol='AAPL', exchange='SMART', currency='USD')").
  std::string repr() const;

  // The same fields as the kind secType names (what ib_async's recreate does).
  static Contract recreate(const Contract& c);
};
void recordFields(const Contract& r, velk::Fields& f);

struct ContractHash {
  std::size_t operator()(const Contract& c) const { return c.hash(); }
};

// Kind constructors with the positional arguments ib_async's classes take.
Contract Stock(std::string symbol = "", std::string exchange = "", std::string currency = "");
Contract Option(std::string symbol = "", std::string lastTradeDateOrContractMonth = "",
                double strike = 0.0, std::string right = "", std::string exchange = "",
                std::string multiplier = "", std::string currency = "");
Contract Future(std::string symbol = "", std::string lastTradeDateOrContractMonth = "",
                std::string exchange = "", std::string localSymbol = "",
                std::string multiplier = "", std::string currency = "");
Contract ContFuture(std::string symbol = "", std::string exchange = "",
                    std::string localSymbol = "", std::string multiplier = "",
                    std::string currency = "");
Contract FuturesOption(std::string symbol = "", std::string lastTradeDateOrContractMonth = "",
                       double strike = 0.0, std::string right = "", std::string exchange = "",
                       std::string multiplier = "", std::string currency = "");
Contract Index(std::string symbol = "", std::string exchange = "", std::string currency = "");
// "EURUSD" fills symbol and currency; exchange defaults to IDEALPRO.
Contract Forex(std::string pair = "", std::string exchange = "IDEALPRO", std::string symbol = "",
               std::string currency = "");
Contract Crypto(std::string symbol = "", std::string exchange = "", std::string currency = "");
Contract CFD(std::string symbol = "", std::string exchange = "", std::string currency = "");
Contract Bond();
Contract Warrant();
Contract Commodity(std::string symbol = "", std::string exchange = "", std::string currency = "");
Contract MutualFund();
Contract Bag(std::vector<ComboLeg> legs = {});

struct PriceIncrement {
  double lowEdge = 0.0;
  double increment = 0.0;
  bool operator==(const PriceIncrement&) const = default;
};
void recordFields(const PriceIncrement& r, velk::Fields& f);

struct TradingSession;  // tws/bars.h

struct ContractDetails {
  std::optional<Contract> contract;
  std::string marketName;
  double minTick = 0.0;
  std::string orderTypes;
  std::string validExchanges;
  int priceMagnifier = 0;
  int underConId = 0;
  std::string longName;
  std::string contractMonth;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string timeZoneId;
  std::string tradingHours;
  std::string liquidHours;
  std::string evRule;
  double evMultiplier = 0.0;
  std::vector<TagValue> secIdList;
  int aggGroup = 0;
  std::string underSymbol;
  std::string underSecType;
  std::string marketRuleIds;
  std::string realExpirationDate;
  std::string lastTradeTime;
  std::string stockType;
  double minSize = 0.0;
  double sizeIncrement = 0.0;
  double suggestedSizeIncrement = 0.0;
  // bond fields
  std::string cusip;
  std::string ratings;
  std::string descAppend;
  std::string bondType;
  std::string couponType;
  bool callable = false;
  bool putable = false;
  double coupon = 0.0;
  bool convertible = false;
  std::string maturity;
  std::string issueDate;
  std::string nextOptionDate;
  std::string nextOptionType;
  bool nextOptionPartial = false;
  std::string notes;

  // The sessions of tradingHours / liquidHours in timeZoneId (tws/bars.h).
  std::vector<TradingSession> tradingSessions() const;
  std::vector<TradingSession> liquidSessions() const;
};
void recordFields(const ContractDetails& r, velk::Fields& f);

// Python repr of a text ('abc', or "it's" when it holds a single quote).
std::string pyRepr(const std::string& s);
std::string pyRepr(double v);

}  // namespace tws

template <>
struct std::hash<tws::Contract> {
  std::size_t operator()(const tws::Contract& c) const { return c.hash(); }
};
