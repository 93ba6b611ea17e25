// A flow program either reads and validates, or fails with the flow
// language's error or the decoding error of a string; it never crashes or
// overflows the stack, whatever the text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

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
  try {
    orvalis::parseTreeText(orvalis::parseFlowTree(text));
  } catch (const orvalis::ParseError&) {
  }
  return 0;
}
