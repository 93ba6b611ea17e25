// The trigger template manager: template executors by template name, over
// the session's one trigger runtime.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen.h"

namespace orvalis {

// Renders and loads the instances of one template (comes with the template
// engine).
class IfThenRuntimeTemplateExecutor;

class IfThenMultiTemplateManager {
 public:
  // The runtime is shared with the session, not owned.
  explicit IfThenMultiTemplateManager(IfThenRuntime& runtime) : ifthen_runtime(runtime) {}
  IfThenMultiTemplateManager(const IfThenMultiTemplateManager&) = delete;
  IfThenMultiTemplateManager& operator=(const IfThenMultiTemplateManager&) = delete;

  IfThenRuntime& ifthen_runtime;

  bool contains(const std::string& template_name) const;
  // Registered template names, in registration order.
  std::vector<std::string> get_template_names() const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<IfThenRuntimeTemplateExecutor>>> _executors;
};

}  // namespace orvalis
