#include "orvalis/ifthen_templates.h"

namespace orvalis {

bool IfThenMultiTemplateManager::contains(const std::string& template_name) const {
  for (const auto& [name, executor] : _executors)
    if (name == template_name) return true;
  return false;
}

std::vector<std::string> IfThenMultiTemplateManager::get_template_names() const {
  std::vector<std::string> names;
  names.reserve(_executors.size());
  for (const auto& entry : _executors) names.push_back(entry.first);
  return names;
}

}  // namespace orvalis
