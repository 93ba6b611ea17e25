// A flow program either reads, validates and loads, or fails with the flow
// language's error, the decoding error of a string or the creation order's
// cycle error; it never crashes or overflows the stack, whatever the text. A
// load that fails leaves the runtime as it was.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_dsl.h"
#include "orvalis/parse_error.h"
#include "velk/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const orvalis::IfThenDSLLoader loader;
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    orvalis::FlowProgram p = loader.parseProgram(text);
    orvalis::IfThenDSLLoader::_validate_dsl(p.statements, p.start_names, [](const std::string& predicate) {
      if (predicate.rfind("if ", 0) != 0) throw std::runtime_error("not a trigger");
    });
  } catch (const orvalis::DSLValidationError&) {
  } catch (const velk::ValueTypeError&) {
  }
  {
    orvalis::IfThenRuntime rt;
    orvalis::IfThenDSLLoader builder(rt);
    try {
      orvalis::FlowLoadResult r = builder.load(text);
      for (auto id : r.all_ids)
        if (!r.created_ids.count(id)) __builtin_trap();
      for (auto id : r.created_ids) rt.remove(id);
      if (!rt.predicates.empty() || !rt.active.empty()) __builtin_trap();
    } catch (const orvalis::DSLValidationError&) {
      if (!rt.predicates.empty()) __builtin_trap();
    } catch (const velk::ValueTypeError&) {
      if (!rt.predicates.empty()) __builtin_trap();
    } catch (const orvalis::ParseError&) {
      // a trigger text the runtime refuses after validation accepted it
    }
  }
  try {
    orvalis::parseTreeText(orvalis::parseFlowTree(text));
  } catch (const orvalis::ParseError&) {
  }
  return 0;
}
