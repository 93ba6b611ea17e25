// Messages as the tests write them: a payload built from its fields, and the
// fields of a payload.
#pragma once

#include <string>
#include <vector>

#include "tws/wire.h"

namespace tws::testing {

inline std::string msg(const std::vector<std::string>& fields) {
  FieldWriter w;
  for (const auto& f : fields) w.add(f);
  return w.payload();
}

inline std::vector<std::string> fieldsOf(const std::string& payload) {
  std::vector<std::string> out;
  for (auto f : splitFields(payload)) out.emplace_back(f);
  return out;
}

}  // namespace tws::testing
