// The records of the template manager's reports: system health, validation,
// usage, configuration export and performance analytics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen_template_records.h"
#include "velk/value.h"

namespace orvalis {

// The templates' health report; the order manager keeps an unrelated record
// of the same name, so this one lives in its own namespace.
namespace templates {
struct SystemHealthReport {
  int64_t total_templates = 0;
  int64_t total_active_instances = 0;
  // Distinct template names among the instances, so three instances of one template count once.
  int64_t templates_with_instances = 0;
  int64_t instances_with_performance = 0;
  double total_system_profit = 0;
  int64_t total_system_events = 0;
  // Full instance name and total profit, highest first, at most five entries.
  std::vector<std::pair<std::string, double>> top_performers;
  std::vector<std::string> template_names;
  std::vector<std::string> active_instance_names;
  std::string report_generated_at;
};
}  // namespace templates

// The status is "valid" or "error". On "error" the exception's text is in errors and the other
// fields are empty or 0. The field order matters, since the error record is built positionally.
struct TemplateValidationResult {
  std::string status;
  std::vector<std::string> template_variables;
  int64_t active_instances = 0;
  std::string source_id;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

struct TemplateUsageStatistics {
  int64_t total_instances = 0;
  int64_t total_templates = 0;
  // Holds only templates with at least one instance; the others are named in unused_templates.
  NamedList<int64_t> template_usage_counts;
  // Name and instance count, empty when there are no instances at all.
  std::optional<std::pair<std::string, int64_t>> most_used_template;
  std::optional<std::pair<std::string, int64_t>> least_used_template;
  double avg_instances_per_template = 0;
  std::vector<std::string> unused_templates;
};

struct SystemInfo {
  int64_t total_templates = 0;
  int64_t total_active_instances = 0;
};

struct TemplateDefinition {
  std::string source_id;
  std::vector<std::string> template_variables;
  std::string raw_template;
};

struct ExportPerformanceData {
  int64_t total_events = 0;
  double total_profit = 0;
  double win_rate = 0;
  int64_t current_streak = 0;
  std::string streak_type;
};

// The report builds this by position, so a new or moved field needs the matching change there.
struct InstanceConfiguration {
  std::string template_name;
  velk::Map template_parameters;
  std::string rendered_dsl;
  std::string activated_at;
  int64_t predicate_count = 0;
  int64_t start_predicate_count = 0;
  // Empty when the export was asked to leave performance out, or when the instance has no summary.
  std::optional<ExportPerformanceData> performance;
};

struct TemplateConfigurationExport {
  std::string export_timestamp;
  SystemInfo system_info;
  NamedList<TemplateDefinition> templates;
  NamedList<InstanceConfiguration> instances;
};

struct SystemMetrics {
  double total_profit = 0;
  int64_t total_events = 0;
  int64_t total_wins = 0;
  // A fraction from 0 to 1, total wins over total events, and 0 when there are no events.
  double system_win_rate = 0;
  int64_t active_instances_with_data = 0;
};

struct InstancePerformanceData {
  std::string instance_name;
  std::string template_name;
  double total_profit = 0;
  double win_rate = 0;
  int64_t total_events = 0;
  int64_t current_streak = 0;
};

// Sums over the instances of one template that have events; instances counts those, so it is at
// least 1 once an entry is in the list.
struct TemplatePerformanceAggregate {
  double total_profit = 0;
  int64_t total_events = 0;
  int64_t total_wins = 0;
  int64_t instances = 0;
};

// The best and worst entries are copies of list elements, not references, and stay empty when no
// instance has events. Best instance goes by total profit, best template by average profit per
// instance.
struct PerformanceAnalytics {
  SystemMetrics system_metrics;
  std::optional<InstancePerformanceData> best_instance;
  std::optional<InstancePerformanceData> worst_instance;
  std::optional<std::pair<std::string, TemplatePerformanceAggregate>> best_template;
  NamedList<TemplatePerformanceAggregate> template_performance;
  std::vector<InstancePerformanceData> all_performance_data;
};

}  // namespace orvalis
