// One trigger template and its instances: it renders the template into a flow
// program, loads each program into the trigger runtime under an instance
// name, removes an instance's entries again, and keeps the performance
// events reported for each instance name.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvalis/ifthen_dsl.h"
#include "orvalis/ifthen_template_records.h"
#include "velk/jinja.h"
#include "velk/ordered_map.h"
#include "velk/value.h"

namespace orvalis {

class IfThenRuntime;

// A template file larger than this is refused before it is read.
inline constexpr size_t kMaxTemplateFile = 1u << 20;

class IfThenRuntimeTemplateExecutor {
 public:
  using Ptr = std::shared_ptr<IfThenRuntimeTemplateExecutor>;

  // The built-in text under `template_name` (".dsl" included); an input
  // error (velk::InputError) naming the five keys when there is none.
  static Ptr from_builtin(IfThenRuntime& runtime, const std::string& template_name);
  // A template file, by its normalised path: FileNotFoundError when nothing
  // is there, OSError "Failed to read template file ..." when it is not a
  // regular file, is over 1 MiB or cannot be read, UnicodeDecodeError for
  // text that is not UTF-8. All but a file that cannot be read (its
  // permissions, the disk) are input errors: the trader's file to mend.
  static Ptr from_file(IfThenRuntime& runtime, const std::string& template_path);
  // A template text; without an id "string:" and 12 digits of its MD5.
  static Ptr from_string(IfThenRuntime& runtime, const std::string& template_content,
                         std::optional<std::string> source_id = std::nullopt);

  IfThenRuntime& ifthen_runtime;
  const std::string template_source_id;

  const std::string& template_content() const { return _template_content; }

  // ---- the template
  std::set<std::string> get_template_variables() const { return _template_vars; }
  const std::set<std::string>& template_variables() const { return _template_vars; }
  std::pair<bool, std::set<std::string>> validate_template_args(const velk::Map& template_args) const;
  // The rendered program. velk::InputError for missing variables, and one of
  // type TemplateError, "Template rendering failed: ...", when the engine
  // fails on the values given.
  std::string populate_template(const velk::Map& template_args) const;

  // ---- instances
  FlowLoadResult activate(const std::string& name, const std::string& dsl_text, bool enable = true,
                          std::optional<velk::Map> template_parameters = std::nullopt);
  FlowLoadResult create_and_activate(const std::string& name, const velk::Map& template_args, bool enable = true);
  // Removes every entry the instance's load made from the runtime.
  bool deactivate(const std::string& name);
  int64_t deactivate_all();
  std::vector<std::string> list_active() const;
  const ActiveTemplate* get_active_info(const std::string& name) const;
  NamedList<ActiveTemplateSummary> get_active_summary() const;

  // ---- performance events and reports
  // Records one event: "profit" (a number, or text reading as one) and "win"
  // (a bool) required, "ts" a date-time when given; other keys are metadata.
  void state_update(const std::string& name, const velk::Map& event_data);
  velk::List score_get(const std::string& name) const;
  PerformanceSummary score_summary(const std::string& name) const;
  size_t event_count(const std::string& name) const;
  std::optional<TemplateMetadata> get_comprehensive_metadata(const std::string& name) const;
  NamedList<TemplateMetadata> get_all_active_metadata() const;
  std::optional<TemplateDebugInfo> get_template_debug_info(const std::string& name) const;

 private:
  IfThenRuntimeTemplateExecutor(IfThenRuntime& runtime, std::string source_id, std::string content);
  static Ptr _create_from_content(IfThenRuntime& runtime, std::string source_id, std::string content);
  std::vector<const PerformanceEvent*> sortedEvents(const std::string& name) const;
  std::string validationStatus(const ActiveTemplate& a) const;

  std::string _template_content;
  IfThenDSLLoader _dsl_loader;
  std::set<std::string> _template_vars;
  std::optional<velk::jinja::Template> _compiled_template;
  velk::OrderedMap<std::string, ActiveTemplate> _active_templates;
  velk::OrderedMap<std::string, std::vector<PerformanceEvent>> _performance_events;
};

}  // namespace orvalis
