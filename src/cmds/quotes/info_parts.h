// Pieces of the info command's report: its symbol argument (brace-expanded,
// sorted), the tick line of one quote side and the quote dump without its
// empty fields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tws/objects.h"
#include "velk/dispatch.h"

namespace cmds {

// The `*symbols` declaration: every distinct symbol the words stand for after
// brace expansion, as a list sorted by byte (code point) order. A malformed
// range fails the conversion, so the dispatcher refuses the argument.
velk::DArg infoSymbolsArg();

// One INFO line for one side of a live quote:
//   "[<localSymbol>] BID tick UP ($0.05) @ $101.25 x 300 on 3 exchanges"
// Nothing when `current` or `prev` is absent or zero (NaN counts as present).
// The details follow only for a non-empty `xchanges`; a whole size prints as
// an integer, any other (fractional, NaN, infinite) as the number it is.
// `ticker` must carry a contract (std::invalid_argument otherwise).
void tickTickBoom(int digits, const tws::Ticker& ticker, std::optional<double> current,
                  std::optional<double> prev, std::string_view name,
                  std::optional<std::string> xchanges = std::nullopt, std::optional<double> xsize = std::nullopt);

// True when a piece of a record's printed text names no empty field.
bool noneFieldFilter(std::string_view piece);
// The printed record without its empty fields: split at ",", pieces holding
// "=None" dropped, the rest joined with "," again.
std::string withoutNoneFields(std::string_view printed);

}  // namespace cmds
