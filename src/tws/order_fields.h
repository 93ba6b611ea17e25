// The order, order-status and what-if state records as maps of their fields
// by name, and an order's fields read and written by name. Unset numbers (the
// protocol's UNSET_DOUBLE / UNSET_INTEGER) read as None, and None writes them.
// The order's field list (velk::record, JSON answers) is the same table with
// the sentinels kept, as the broker library's own conversion writes them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tws/objects.h"
#include "velk/value.h"

namespace tws {

// A field name the order record does not have, or a value it cannot hold.
struct OrderFieldError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Every field of the order in declaration order.
velk::Map orderMap(const Order& o);
velk::Map orderStatusMap(const OrderStatus& s);
velk::Map orderStateMap(const OrderStateNumeric& s);

// The field names of the order in declaration order.
const std::vector<std::string_view>& orderFieldNames();
bool isOrderField(std::string_view name);
// One field by name; OrderFieldError for an unknown name.
velk::Value orderField(const Order& o, std::string_view name);
// Sets one field by name from a value of its kind (a number for a number
// field, None for unset, a list of TagValue records or (tag, value) pairs for
// tag lists); OrderFieldError for an unknown name or a value of the wrong kind.
void setOrderField(Order& o, std::string_view name, const velk::Value& v);

}  // namespace tws
