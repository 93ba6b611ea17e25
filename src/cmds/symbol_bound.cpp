#include "cmds/symbol_bound.h"

#include <string>

#include "velk/dispatch.h"

namespace cmds {

velk::Value boundedSymbolWordsArg(const velk::Value& words) {
  const size_t n = words.kind() == velk::Value::Kind::List ? words.asList().size() : 1;
  if (n > kMostRequestSymbols)
    throw velk::InputError("the request names " + std::to_string(n) + " symbols, more than the limit of " +
                           std::to_string(kMostRequestSymbols) + " symbols one request may name");
  return words;
}

}  // namespace cmds
