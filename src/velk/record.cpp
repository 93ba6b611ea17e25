// The printed forms of records without a repr of their own.
#include "velk/record.h"

#include <cxxabi.h>

#include <cstdlib>

namespace velk {

std::string recordName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                             std::free);
  std::string name = status == 0 && out ? std::string(out.get()) : std::string(type.name());
  // Only the last component of a plain class name; a template keeps its arguments.
  if (name.find('<') == std::string::npos) {
    size_t colon = name.rfind("::");
    if (colon != std::string::npos) name.erase(0, colon + 2);
  }
  return name;
}

std::string fieldsRepr(const std::string& name, const Value& fields) {
  if (fields.kind() != Value::Kind::Map) return name + "(" + fields.repr() + ")";
  std::string out = name + "(";
  bool first = true;
  for (const auto& [k, v] : fields.asMap()) {
    if (!first) out += ", ";
    first = false;
    out += k.str() + "=" + v.repr();
  }
  return out + ")";
}

}  // namespace velk
