// Command: modify
//
// Category: Order Management
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmds/base.h"
#include "tws/contract.h"
#include "tws/objects.h"
#include "velk/decimal.h"

namespace cmds {

// The fields a modification changes, in order (lmtPrice, auxPrice,
// totalQuantity), each with its new exact value.
using OrderChanges = std::vector<std::pair<std::string, velk::Decimal>>;

// The argument words: the order id, then "@ price", "- stop" and bare
// quantities in any order, a later value replacing an earlier one. A word
// that is no plain decimal number (or an id beyond 64 bits) fails with
// velk::InputError naming it.
struct ModifyWords {
  int64_t order_id = 0;
  double price = 0.0;
  double stop = 0.0;
  double quantity = 0.0;
};
ModifyWords parseModifyWords(const std::vector<std::string>& tokens);

class IOpOrderModify : public IOp {
 public:
  static constexpr std::string_view kClassName = "IOpOrderModify";
  static constexpr std::string_view kModule = "korvane.cmds.orders.modify";
  static constexpr std::string_view kHelp =
      "Modify an existing order's price, quantity, or stop level.\n\n"
      "    Usage:\n"
      "        modify [order_id] [@ price] [- stop] [quantity]\n\n"
      "    Arguments:\n"
      "        * order_id: Order ID to modify (required for non-interactive mode)\n"
      "        * @ price: New limit price, prefixed with @ (optional)\n"
      "        * - stop: New stop price, prefixed with - (optional)\n"
      "        * quantity: New quantity (optional)\n\n"
      "    Examples:\n"
      "        # Interactive modify\n"
      "        modify\n\n"
      "        # Modify price\n"
      "        modify 123 @ 155.00\n\n"
      "        # Modify price and quantity\n"
      "        modify 123 @ 155.00 200\n\n"
      "        # Modify stop price\n"
      "        modify 123 - 150.00\n\n"
      "        # Modify stop and quantity\n"
      "        modify 123 - 150.00 200\n\n"
      "        # Modify price and stop\n"
      "        modify 123 @ 155.00 - 150.00\n\n"
      "        # Modify all three\n"
      "        modify 123 @ 155.00 - 150.00 200\n\n"
      "        # Modify quantity only (no @ or - prefix = quantity)\n"
      "        modify 123 200\n"
      "    ";

  using IOp::IOp;

  int64_t order_id = 0;
  double price = 0.0;
  double stop = 0.0;
  double quantity = 0.0;
  std::vector<std::string> tokens;

  std::vector<velk::DArg> argmap() const override;
  // Reads `tokens` (parseModifyWords) into the four fields.
  void parse_tokens();
  velk::Awaitable<velk::Value> run() override;
  // Modifies this client's open order `order_id`; the result record, or
  // {"error": ...} when it is not open or the modification fails.
  velk::Awaitable<velk::Value> _run_direct();

  // Builds the new order record from an open order and the changes (the
  // session's safe modification: a copy, prices on the instrument's tick).
  using ModifyService =
      std::function<velk::Awaitable<tws::Order>(app::DEREVerizadUvo&, tws::Contract, tws::Order, OrderChanges)>;
  static ModifyService& modifyService();

  // The readable text of the trade the broker client returned for a sent
  // modification, logged after sending.
  using SentReport = std::function<std::string(const tws::Trade&)>;
  static SentReport& sentReport();
};

// The chooser's line for one open trade.
std::string modifyChoiceLabel(app::DEREVerizadUvo& session, const tws::Trade& trade);

}  // namespace cmds
