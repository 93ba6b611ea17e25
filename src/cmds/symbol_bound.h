// The bound on the symbols one request may name, and the conversion of
// symbol words that keeps it: a request of half a million words would have
// the broker qualify them for hours after its client has gone.
#pragma once

#include <cstddef>

#include "velk/value.h"

namespace cmds {

// The most symbols one request may name, counted after brace expansion: the
// expansion's own bound, so typed words can name as many as one of braces.
// A stored group is not a request: restoring a larger one still works.
inline constexpr size_t kMostRequestSymbols = 10'000;

// The conversion (DArg::convert) of a rest argument of symbol words taken as
// typed: the words unchanged, or velk::InputError naming the bound when they
// are more than kMostRequestSymbols, refused before the broker is asked.
velk::Value boundedSymbolWordsArg(const velk::Value& words);

}  // namespace cmds
