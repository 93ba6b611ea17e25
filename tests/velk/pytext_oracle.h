// Runs the text kit's differential oracle (tests/velk/oracle/pytext_oracle.py)
// in Debian's /usr/bin/python3 through the shared runner: one process per
// batch of cases.
#pragma once

#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/python_oracle.h"
#include "velk/value.h"

namespace velk::testing {

struct OracleAnswer {
  bool ok = false;
  std::string text;     // the result, or the error message
  std::string errType;  // Python's exception class when !ok
};

inline bool pythonAvailable() { return korvane::testing::havePython(); }

// The oracle's encoding of a value (see the script's documentation).
inline std::string oracleValue(const Value& v) {
  auto list = [](const std::vector<Value>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + oracleValue(items[i]);
    return out + "]";
  };
  switch (v.kind()) {
    case Value::Kind::None: return "[\"N\"]";
    case Value::Kind::Bool: return v.asBool() ? "[\"B\",true]" : "[\"B\",false]";
    case Value::Kind::Int: return "[\"I\"," + std::to_string(v.asInt()) + "]";
    case Value::Kind::Float: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%a", v.asFloat());
      return std::string("[\"F\",\"") + buf + "\"]";
    }
    case Value::Kind::Decimal: return "[\"D\"," + toJson(Value(v.asDecimal().toString())) + "]";
    case Value::Kind::Text: return "[\"S\"," + toJson(v) + "]";
    case Value::Kind::List: return "[\"L\"," + list(v.asList()) + "]";
    case Value::Kind::Tuple: return "[\"T\"," + list(v.asTuple().items) + "]";
    case Value::Kind::Set: return "[\"E\"," + list(v.asSet().items()) + "]";
    case Value::Kind::Map: {
      std::string out = "[\"M\",[";
      bool first = true;
      for (const auto& [k, x] : v.asMap()) {
        out += (first ? "[" : ",[") + oracleValue(k) + "," + oracleValue(x) + "]";
        first = false;
      }
      return out + "]]";
    }
    default: return "[\"N\"]";
  }
}

inline std::string jsonText(std::string_view s) { return toJson(Value(s)); }

// Answers in case order; nullopt when the oracle could not run.
inline std::optional<std::vector<OracleAnswer>> runOracle(const std::vector<std::string>& cases) {
  std::vector<std::string> lines;
  try {
    lines = korvane::testing::runPythonLines("velk/oracle/pytext_oracle.py", cases);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<OracleAnswer> answers;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    auto arr = boost::json::parse(line).as_array();
    OracleAnswer a;
    a.ok = arr[0].as_string() == "ok";
    if (a.ok) {
      a.text = std::string(arr[1].as_string());
    } else {
      a.errType = std::string(arr[1].as_string());
      a.text = std::string(arr[2].as_string());
    }
    answers.push_back(std::move(a));
  }
  if (answers.size() != cases.size()) return std::nullopt;
  return answers;
}

}  // namespace velk::testing
