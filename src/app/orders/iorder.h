// The order description record: one order leg in the abstract (side, size,
// prices, time in force, optional settings), configurable by field name, and
// the builders that draw a broker order from it by order-type name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orders/orderrecords.h"
#include "tws/objects.h"
#include "velk/value.h"

namespace app {

// The fields of an order leg, in their declaration order. Numbers typed
// decimal-or-float keep whichever they were given; all default to 0.0.
struct IOrderFields {
  std::string action;              // "BUY" or "SELL"
  OrderSize qty = 0.0;             // a "$" text is a cash amount for most builders
  std::optional<OrderPrice> lmt = 0.0;
  OrderPrice lmtPriceOffset = 0.0;
  OrderPrice qtycash = 0.0;
  std::optional<OrderPrice> aux = 0.0;
  std::string tif = "GTC";
  std::string goodtildate;
  std::string goodaftertime;
  OrderPrice trailStopPrice = 0.0;
  OrderPrice trailingPercent = 0.0;
  OrderPrice percentoffset = 0.0;
  std::optional<std::string> ocagroup;
  int64_t ocatype = 1;
  bool transmit = true;
  std::optional<int64_t> parentId;
  int64_t postToAts = 0;
  bool sweeptofill = false;
  int64_t trigger = 8;
  OrderPrice triggerPrice = 0.0;
  bool outsiderth = true;
  bool override = false;
  OrderPrice stockrefprice = 0.0;
  OrderPrice volatility = 0.0;
  int64_t voltype = 2;
  bool continuousupdate = true;
  int64_t refpricetype = 2;
  std::string algostrategy = "Adaptive";
  std::optional<std::vector<tws::TagValue>> algoparams;
  bool whatif = false;
  std::optional<std::vector<tws::OrderCondition>> conditions;
  std::optional<velk::Map> config;
};

// One order leg. Construction takes the fields (by name, as designated
// initialisers) and then writes a non-empty `config` onto them.
struct IOrder : IOrderFields {
  explicit IOrder(IOrderFields fields);

  // The limit and auxiliary prices exactly as stored.
  const std::optional<OrderPrice>& lmtPrice() const { return lmt; }
  const std::optional<OrderPrice>& auxPrice() const { return aux; }

  // Writes each value of `args` onto the field of the same name, letter case
  // included; with a non-empty `keylock` only its keys are tried. A key that
  // names no field, or a value that the field cannot hold, logs a warning
  // and is skipped.
  void dictPopulate(const velk::Map& args, const velk::Set* keylock = nullptr);

  // The broker order for an order-type name of the table, or nothing (with
  // an error line listing the names) for any other text.
  std::optional<tws::Order> order(std::string_view orderType) const;

  // The settings every built order carries, by broker field name: tif,
  // goodTillDate, goodAfterTime, outsideRth, whatIf, then `override`'s
  // entries, then postToAts when it is set.
  velk::Map commonArgs(const velk::Map* override = nullptr) const;

  // A "$" size becomes the order's cash amount (and its quantity 0).
  void adjustForCashQuantity(tws::Order& o) const;

  tws::Order limit() const;
  tws::Order market() const;
  tws::Order stop() const;
  tws::Order stopLimit() const;
  tws::Order limitIfTouched() const;
  tws::Order marketIfTouched() const;
  tws::Order pegPrimary() const;
  tws::Order trailingStopLimit() const;
  tws::Order midprice() const;
  tws::Order snapMid() const;
  tws::Order snapMkt() const;
  tws::Order snapPrim() const;
  tws::Order adaptiveSlowLmt() const;
  tws::Order adaptiveFastLmt() const;
  tws::Order adaptiveSlowMkt() const;
  tws::Order adaptiveFastMkt() const;
  tws::Order marketWithProtection() const;
  tws::Order marketToLimit() const;
  tws::Order stopWithProtection() const;
  tws::Order pegToMidpoint() const;
  tws::Order comboPrimaryPegMkt() const;
  tws::Order comboPrimaryPegLmt() const;
  tws::Order comboLmtMkt() const;
  tws::Order moo() const;
  tws::Order moc() const;
};

// The 25 order-type names, sorted by character code.
const std::vector<std::string>& orderTypeNames();

// Marks a spread order non-guaranteed: appends the three smart-routing pairs
// NonGuaranteed=1, LeginPrio=0, DontLeginNext=1 (never merged).
void markOrderNotGuaranteed(tws::Order& order);

}  // namespace app
