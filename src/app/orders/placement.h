// Order construction and placement: what the session lends the order road
// (OrderHost), and the operations on it: placing an intent's orders with
// their exits or ladder, the what-if preview report, bracket attachment, the
// non-guaranteed combo tags, safe copies of live orders for modification,
// closing prices from working orders and the quantity for a cash amount.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/contracts/contracts_qualify.h"
#include "app/contracts/helpers.h"
#include "app/contracts/instrumentdb.h"
#include "app/orders/iorder.h"
#include "app/orders/orderrecords.h"
#include "app/quotes/iticker.h"
#include "tws/contract.h"
#include "tws/ib.h"
#include "tws/objects.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace app {

// A live placement, a preview report, or nothing (the order was refused; the
// reason is logged).
using Placement = std::variant<std::monostate, FullOrderPlacementRecord, velk::Map>;

// A closing price of one working order: its remaining quantity and its price
// (the limit price, else the stop price; an order with neither is skipped).
struct ClosingOrder {
  double remaining = 0;
  double price = 0;
  bool operator==(const ClosingOrder&) const = default;
};
// One order closing the whole position (its price alone), else every match
// sorted by the size of its price.
using ClosingPrices = std::variant<double, std::vector<ClosingOrder>>;

// A quantity for a cash amount: whole units, or fractions for crypto.
using UnitCount = std::variant<int64_t, double>;

// A request refused for what it asks, before anything reached the broker;
// its text says what is wrong and what is accepted.
class OrderRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A number for a log line: a whole one without its point (a multiplier of
// 100 shows as 100, not 100.0).
velk::Value wholeNumberValue(double v);

// An order's changes for safeModify, by broker field name.
using OrderChanges = std::vector<std::pair<std::string, velk::Value>>;

// What the session lends the order operations. The session implements it;
// tests may implement it over doubles.
class OrderHost {
 public:
  virtual ~OrderHost() = default;

  virtual const std::string& hostAccountId() const = 0;
  virtual tws::IB& hostBroker() = 0;
  virtual IInstrumentDatabase& hostInstruments() = 0;
  virtual ContractQualifier& hostContracts() = 0;
  // Subscribes the contract's live quote (once) and returns its key; refuses
  // an unqualified contract with an error.
  virtual LookupKey hostSubscribe(const tws::Contract& contract) = 0;
  // (bid, ask), else (last, last), else two nothings; `show` logs the quote.
  // Fails for a key without a quote.
  virtual std::pair<std::optional<double>, std::optional<double>> hostQuote(const LookupKey& key, bool show) = 0;
  // The live quote under a key, or nothing.
  virtual const ITicker* hostTicker(const LookupKey& key) const = 0;
  // An account value by tag ("AvailableFunds"), 0 when unknown.
  virtual double hostAccountValue(const std::string& tag) const = 0;

  // ---- the operations (placement.cpp and its companions) ----------------------

  // Turns one purchase into broker orders and previews or places them.
  velk::Awaitable<Placement> placeOrderForContract(std::string sym, bool isLong, tws::Contract contract,
                                                   PriceOrQuantity qty, std::optional<velk::Decimal> limit,
                                                   std::string orderType, bool preview = false,
                                                   std::optional<Bracket> bracket = std::nullopt,
                                                   std::optional<velk::Map> config = std::nullopt,
                                                   std::optional<Ladder> ladder = std::nullopt);

  // Makes `order` the untransmitted head of a bracket and builds its exits;
  // the last exit made transmits the group. Fails (std::invalid_argument) for
  // an unknown exit order type, or a loss limit without a stop price.
  std::pair<std::optional<tws::Order>, std::optional<tws::Order>> createBracketAttachParent(
      tws::Order& order, const std::string& sideClose, OrderSize qty, std::optional<OrderPrice> profitLimit,
      std::optional<OrderPrice> lossLimit, std::optional<OrderPrice> lossStopPrice, bool outsideRth,
      const std::string& tif, const std::string& orderTypeProfit, const std::string& orderTypeLoss,
      const std::optional<velk::Map>& config = std::nullopt);

  // Marks every given order of a bag whose legs cannot form a guaranteed
  // combination; any other contract changes nothing.
  velk::Awaitable<void> addNonGuaranteeTagsIfRequired(tws::Contract contract, std::vector<tws::Order*> orders);

  // The what-if report of the last (name, order) pair, or nothing (logged).
  // The orders are changed in place (detached, credit signs turned).
  velk::Awaitable<std::optional<velk::Map>> generatePreviewReport(
      tws::Contract contract, std::optional<double> bid, std::optional<double> ask,
      std::vector<std::pair<std::string, tws::Order*>> orders, double multiplier = 1);

  // A copy of a live order that can be sent to change it. Fails for a change
  // naming no order field or naming orderType, and when a price cannot be
  // brought onto the instrument's increment.
  velk::Awaitable<tws::Order> safeModify(tws::Contract contract, tws::Order order, OrderChanges changes = {});

  ClosingPrices orderPriceForContract(const tws::Contract& contract, double positionSize);
  ClosingPrices orderPriceForSpread(const std::vector<tws::Contract>& contracts, int64_t positionSize);
  // Fails (std::invalid_argument) for a limit of 0, a multiplier not above
  // zero, or an amount or limit that is not finite.
  UnitCount quantityForAmount(const tws::Contract& contract, const OrderNumber& amount, const OrderNumber& limitPrice);

  // How long the preview waits for all what-if answers, in seconds.
  double previewTimeout = 2.0;
};

// The units a cash amount buys at a price and multiplier: whole units, or
// fractions to 8 places when `fractional` (crypto); 0 (logged) when the
// amount or price gives none. Fails for a price of 0, a multiplier not above
// zero, and any input or result that is not finite.
UnitCount quantityFor(double amount, double limitPrice, double multiplier, bool fractional);

// The price a working order closes at: its limit price, else its stop
// price, else nothing.
std::optional<double> workingOrderPrice(const tws::Order& o);

// How long a placed order that is not walked waits for the broker's first
// word on it (a status, an open order or an error), at most.
inline constexpr double kFirstWordSeconds = 1.0;

// Whether the broker said anything on a placed order yet, a notice aside.
bool heardOf(const tws::Trade& t);

// Waits, at most kFirstWordSeconds, until the broker has said something on
// every order placed together, or the connection is lost; answers the errors
// it sent on them meanwhile ("Error C: text", the latest, by order id).
velk::Awaitable<std::map<int, std::string>> awaitFirstWords(tws::IB* ib,
                                                            std::vector<std::shared_ptr<tws::Trade>> trades);

// How long after the error it read it from a Cancelled the session inferred
// stays provisional: time for the broker's own word on the order.
inline constexpr double kInferredCancelSeconds = 1.0;

// For an order whose Cancelled the session inferred from an error (the
// broker's status not come yet): waits until kInferredCancelSeconds after
// that error, or until the broker says otherwise first (a status that works
// the order, or its own Cancelled or Inactive). Any other record: at once.
velk::Awaitable<void> awaitInferredCancelVerdict(std::shared_ptr<tws::Trade> trade);

}  // namespace app
