// The records of trigger templates: active instances, performance events and
// summaries, metadata and debug views, template info, and the process-wide
// cache of compiled templates with its digest and path helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvalis/ifthen_dsl.h"
#include "velk/jinja.h"
#include "velk/value.h"

namespace orvalis {

// A local wall-clock date and time without a zone, to the microsecond.
using TemplateTime = std::chrono::local_time<std::chrono::microseconds>;

// The machine's local date and time now, from the loop's wall clock (a test
// clock moves it).
TemplateTime templateNow();
// "2025-01-02T09:30:00.250000", the point and digits left out when the
// microseconds are zero.
std::string isoText(TemplateTime t);
// Seconds from `from` to `to`.
double secondsBetween(TemplateTime from, TemplateTime to);

// Lower-case hexadecimal digests of the bytes of `text`.
std::string md5Hex(std::string_view text);
std::string sha256Hex(std::string_view text);

// A path's text in its normal printed form, by its letters only: doubled
// separators and "." components go, a trailing separator goes, ".." and "~"
// stay, and two leading separators stay two ("./a//b/" is "a/b"; "" is ".").
std::string normalizeTemplatePath(std::string_view path);

struct ActiveTemplate {
  std::string name;
  std::string dsl_text;
  int64_t created_count = 0;
  std::set<PredicateId> start_ids;
  std::set<PredicateId> all_ids;
  TemplateTime activated_at{};
  std::optional<std::string> raw_template;
  std::optional<velk::Map> template_parameters;
  std::optional<std::string> template_source_id;
  // Every entry the load made, the unnamed inner trees and groups included:
  // what deactivation removes, so nothing of the instance stays armed.
  std::set<PredicateId> created_ids;
};

struct ActiveTemplateSummary {
  TemplateTime activated_at{};
  int64_t created_count = 0;
  int64_t predicate_count = 0;
  int64_t start_predicate_count = 0;
};

struct PerformanceEvent {
  TemplateTime timestamp{};
  double profit = 0;
  bool win = false;
  velk::Map metadata;
  velk::Value ts;  // the reported "ts" as given, None when it had none
};

struct PerformanceSummary {
  std::string name;
  int64_t total_events = 0;
  double total_profit = 0;
  int64_t win_count = 0;
  int64_t loss_count = 0;
  double win_rate = 0;
  int64_t current_streak = 0;
  std::string streak_type = "none";
  double runtime_seconds = 0;
  std::optional<TemplateTime> first_event;
  std::optional<TemplateTime> last_event;
  double avg_profit_per_trade = 0;
};

struct TemplateMetadata {
  std::string instance_name;
  std::string template_source_id;
  std::string raw_template;
  velk::Map template_parameters;
  std::string rendered_dsl;
  TemplateTime activated_at{};
  int64_t created_count = 0;
  int64_t predicate_count = 0;
  int64_t start_predicate_count = 0;
  std::optional<PerformanceSummary> performance_summary;
  std::optional<std::set<std::string>> template_variables;
  std::optional<std::string> validation_status;
  std::optional<TemplateTime> last_checked;
};

struct TemplateDebugInfo {
  std::string instance_name;
  std::string template_source_id;
  std::vector<std::string> template_variables;
  std::string validation_status;
  std::string activated_at;
  double runtime_seconds = 0;
  int64_t predicate_count = 0;
  int64_t start_predicate_count = 0;
  int64_t performance_events_count = 0;
  bool has_performance_data = false;
  velk::Map template_parameters;
  int64_t rendered_dsl_length = 0;
  int64_t raw_template_length = 0;
};

// Information about a specific template.
struct TemplateInfo {
  std::string template_name;
  std::string source_id;
  std::vector<std::string> template_variables;
  std::vector<std::string> active_instances;
  int64_t active_count = 0;
};

// Keyed lists in insertion order, as the reports show them.
template <class V>
using NamedList = std::vector<std::pair<std::string, V>>;

struct CachedTemplate {
  velk::jinja::Template tmpl;
  double mtime = 0;          // seconds since the epoch
  std::string content_hash;  // MD5, 32 lower-case hex digits
};

// Compiled templates by source id. An entry is reused when its text's digest
// matches and, if a file of the key's exact name exists in the working
// directory, that file is not newer than the entry.
class TemplateCache {
 public:
  velk::jinja::Template get_template(const std::string& template_path, const std::string& content);
  void clear() { _cache.clear(); }
  const std::map<std::string, CachedTemplate>& entries() const { return _cache; }

 private:
  std::map<std::string, CachedTemplate> _cache;
};

// The one cache of the process, shared by every executor.
TemplateCache& templateCache();

}  // namespace orvalis
