// The shipped rows of the futures tables, generated from src/app/contracts/data/*.tsv
// by tools/futs-tables/tables_to_cpp.py (see its README); not edited by hand.
#pragma once

#include <cstddef>

namespace app::futs_data {

struct SymbolRow {
  const char* key;
  const char* symbol;
  const char* exchange;
  const char* name;
  const char* tradingClass;
  const char* currency;
  bool hasOptions;
};

// A specification row; `complete` is false when its specifications are not
// sourced, and then only code and exchange are set.
struct DetailRow {
  const char* code;
  const char* exchange;
  const char* name;
  const char* size;
  const char* months;
  const char* tick;
  const char* valuePerTick;
  bool complete;
};

extern const SymbolRow kSymbolRows[];
extern const size_t kSymbolRowCount;
extern const DetailRow kDetailRows[];
extern const size_t kDetailRowCount;

}  // namespace app::futs_data
