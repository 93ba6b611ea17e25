// The trigger template manager: template executors by template name, over
// the session's one trigger runtime.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_template_executor.h"
#include "orvalis/ifthen_template_records.h"
#include "orvalis/ifthen_template_reports.h"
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

// Registered templates by name, over one trigger runtime. Instances are
// addressed by template name and instance name, joined as "template.instance"
// (the full name every record and report carries).
class IfThenMultiTemplateManager {
 public:
  using Executor = IfThenRuntimeTemplateExecutor;
  using ExecutorPtr = IfThenRuntimeTemplateExecutor::Ptr;

  // The runtime is shared with the session, not owned.
  explicit IfThenMultiTemplateManager(IfThenRuntime& runtime) : ifthen_runtime(runtime) {}
  IfThenMultiTemplateManager(const IfThenMultiTemplateManager&) = delete;
  IfThenMultiTemplateManager& operator=(const IfThenMultiTemplateManager&) = delete;

  IfThenRuntime& ifthen_runtime;

  // ---- registration: the registered executor when the name already holds
  // the same source, a ValueError when it holds another.
  Executor& from_builtin(const std::string& builtin_name, std::optional<std::string> template_name = std::nullopt);
  // The path is compared in the executor's normalised form, so "./x.dsl"
  // and "x.dsl" name one registration.
  Executor& from_file(const std::string& template_path, std::optional<std::string> template_name = std::nullopt);
  Executor& from_string(const std::string& template_content, const std::string& template_name);

  // ---- lookups
  // The executor, or ValueError naming the registered templates.
  Executor& operator[](const std::string& template_name) const;
  bool contains(const std::string& template_name) const;
  // Registered template names, in registration order.
  std::vector<std::string> get_template_names() const;
  static std::vector<std::string> get_available_builtin_names();
  // The executor, or ValueError telling how to register it.
  Executor& _get_executor(const std::string& template_name) const;

  // ---- instances
  FlowLoadResult activate(const std::string& template_name, const std::string& instance_name,
                          const velk::Map& template_args, bool enable = true);
  FlowLoadResult activate_from_populated_dsl(const std::string& template_name, const std::string& instance_name,
                                             const std::string& dsl_text, bool enable = true);
  std::string preview_template(const std::string& template_name, const velk::Map& template_args) const;
  std::pair<bool, std::set<std::string>> validate_template_args(const std::string& template_name,
                                                                const velk::Map& template_args) const;
  std::set<std::string> get_template_variables(const std::string& template_name) const;
  bool deactivate(const std::string& template_name, const std::string& instance_name);
  int64_t deactivate_template(const std::string& template_name);
  int64_t deactivate_all();
  std::vector<std::string> list_all_active() const;
  std::vector<std::string> list_active_for_template(const std::string& template_name) const;
  NamedList<ActiveTemplateSummary> get_active_summary() const;
  std::optional<TemplateInfo> get_template_info(const std::string& template_name) const;

  // ---- performance
  void state_update(const std::string& template_name, const std::string& instance_name,
                    const velk::Map& event_data);
  PerformanceSummary get_performance_summary(const std::string& template_name,
                                             const std::string& instance_name) const;
  velk::List get_performance_events(const std::string& template_name, const std::string& instance_name) const;
  NamedList<PerformanceSummary> get_all_performance_summaries() const;
  NamedList<TemplateMetadata> get_all_active_templates_comprehensive() const;
  std::optional<TemplateMetadata> get_template_instance_metadata(const std::string& template_name,
                                                                 const std::string& instance_name) const;
  std::optional<TemplateDebugInfo> get_template_debug_info(const std::string& template_name,
                                                           const std::string& instance_name) const;

  // ---- reports (read-only)
  templates::SystemHealthReport get_system_health_report() const;
  NamedList<TemplateValidationResult> validate_all_templates() const;
  TemplateUsageStatistics get_template_usage_statistics() const;
  TemplateConfigurationExport export_template_configurations(bool include_performance = true) const;
  PerformanceAnalytics get_performance_analytics() const;

  // ---- upkeep
  bool remove_template(const std::string& template_name);
  void clear_template_cache();

  // One active instance as the reports see it: its full name, the template
  // of the executor that holds it, and its metadata.
  struct InstanceRow {
    std::string full_name;
    std::string template_name;
    TemplateMetadata metadata;
  };
  // The merged instance map with each instance's template: by template in
  // registration order, then activation order; a full name met again takes
  // the later template's entry and keeps its first place.
  std::vector<InstanceRow> instanceRows() const;

 private:
  Executor* find(const std::string& template_name) const;
  Executor& registerExecutor(const std::string& template_name, ExecutorPtr executor);

  std::vector<std::pair<std::string, ExecutorPtr>> _executors;
};

}  // namespace orvalis
