// The trigger template manager: template executors by template name, over
// the session's one trigger runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen.h"
#include "velk/value.h"

namespace orvalis {

// The built-in templates, key and Jinja text, in table order.
extern const std::vector<std::pair<std::string, std::string>> BUILTIN_TEMPLATES;

// The text of a built-in template, or null for a key not in the table.
const std::string* builtinTemplate(const std::string& key);

// The eleven variables of "algo_flipper.dsl", in order; an absent option is
// None, so every variable the template reads is present.
velk::Map create_template_args_for_algo_flipper(const std::string& algo_symbol, const std::string& watch_symbol,
                                                const std::string& trade_symbol, const std::string& evict_symbol,
                                                int64_t timeframe, const std::string& algo, int64_t qty,
                                                std::optional<double> offset = std::nullopt,
                                                std::optional<int64_t> profit_pts = std::nullopt,
                                                std::optional<int64_t> loss_pts = std::nullopt,
                                                const std::string& flip_sides = "both");

// One entry of the `symbols` list of "multi_symbol_flipper.dsl": the options
// left out are not keys, so the template's base values stand in for them.
velk::Map create_symbol_config_for_flipper(const std::string& algo_symbol, const std::string& watch_symbol,
                                           const std::string& trade_symbol, const std::string& evict_symbol,
                                           std::optional<int64_t> timeframe = std::nullopt,
                                           std::optional<std::string> algo = std::nullopt,
                                           std::optional<int64_t> qty = std::nullopt);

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
