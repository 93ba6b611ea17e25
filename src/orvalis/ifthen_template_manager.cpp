// The template manager: registration by name, lookups, the operations on one
// instance or one template, the merges across templates and the upkeep.
#include "orvalis/ifthen_templates.h"
#include "velk/dispatch.h"
#include "velk/pytext.h"

namespace orvalis {

namespace {

// The key under which an executor files an instance: template "a" with instance "b" gives "a.b".
// Different pairs can meet in one key: "a.b" with "c" and "a" with "b.c" both give "a.b.c", which
// is why the merges below handle repeated names.
std::string fullName(const std::string& template_name, const std::string& instance_name) {
  return template_name + "." + instance_name;
}

std::string notFound(const std::string& template_name) {
  return "Template '" + template_name +
         "' not found. You must explicitly create it first using from_builtin(), from_file(), or from_string().";
}

// Ends in a comma and a space because each caller adds the rest of the sentence.
std::string conflict(const std::string& template_name, const std::string& registered) {
  return "Template name '" + template_name + "' already exists with source '" + registered + "', ";
}

// Python's str.replace(".dsl", "") on a name that ends in ".dsl".
std::string withoutDsl(const std::string& name) {
  // The length test comes first, as size() - 4 would wrap around for a shorter name.
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dsl") != 0) return name;
  std::string out;
  for (size_t i = 0; i < name.size();) {
    // Every occurrence goes, not just the last: "x.dsly.dsl" becomes "xy".
    if (name.compare(i, 4, ".dsl") == 0) {
      i += 4;
    } else {
      out += name[i++];
    }
  }
  return out;
}

// The last component of a path without its final extension (Path.stem).
std::string stem(const std::string& path) {
  std::string norm = normalizeTemplatePath(path);
  size_t slash = norm.rfind('/');
  std::string name = slash == std::string::npos ? norm : norm.substr(slash + 1);
  // These two are directory names, not a name with an extension; the dot search below would cut
  // ".." down to ".".
  if (name == "." || name == "..") return name == "." ? "" : name;
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".dsl" stays whole; "dir/b.tar.gz"
  // gives "b.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Merges like a Python dict update: a known key keeps its place and takes the newer value. Merging
// [b:3, c:4] into [a:1, b:2] gives [a:1, b:3, c:4]. The source list is taken by value so that its
// values can be moved out.
template <class V>
void mergeInto(NamedList<V>& into, std::vector<std::pair<std::string, V>> from) {
  for (auto& entry : from) {
    const std::string& key = entry.first;
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& e) { return e.first == key; });
    if (it == into.end()) {
      into.emplace_back(key, std::move(entry.second));
    } else {
      it->second = std::move(entry.second);
    }
  }
}

}  // namespace

// A linear search in registration order, null when the name is unknown. The pointer does not own
// the executor, so do not keep it past remove_template.
IfThenRuntimeTemplateExecutor* IfThenMultiTemplateManager::find(const std::string& template_name) const {
  for (const auto& [name, executor] : _executors)
    if (name == template_name) return executor.get();
  return nullptr;
}

// Does not look for duplicates: callers must have tried find first, or the later entry would be
// hidden behind the earlier one. The reference is to the executor itself, not to its slot in the
// list, so later registrations leave it usable.
IfThenRuntimeTemplateExecutor& IfThenMultiTemplateManager::registerExecutor(const std::string& template_name,
                                                                           ExecutorPtr executor) {
  _executors.emplace_back(template_name, std::move(executor));
  return *_executors.back().second;
}

// Registering the same source under the same name again returns the existing executor with its
// instances; a different source under that name is an error. Without a name of its own, "x.dsl" is
// registered as "x" while its source id stays "builtin:x.dsl".
IfThenRuntimeTemplateExecutor& IfThenMultiTemplateManager::from_builtin(const std::string& builtin_name,
                                                                       std::optional<std::string> template_name) {
  const std::string name = template_name ? *template_name : withoutDsl(builtin_name);
  if (Executor* e = find(name)) {
    if (e->template_source_id == "builtin:" + builtin_name) return *e;
    throw velk::ValueError(conflict(name, e->template_source_id) + "cannot register builtin '" + builtin_name +
                           "' with the same name. Use a different template name.");
  }
  // The executor is built before anything is added, so an unknown built-in leaves the list
  // unchanged.
  return registerExecutor(name, Executor::from_builtin(ifthen_runtime, builtin_name));
}

IfThenRuntimeTemplateExecutor& IfThenMultiTemplateManager::from_file(const std::string& template_path,
                                                                    std::optional<std::string> template_name) {
  const std::string name = template_name ? *template_name : stem(template_path);
  if (Executor* e = find(name)) {
    // Both sides are normalised the same way, so another spelling of the path can still match. On
    // a match the file is not read again, and edits made to it since do not show.
    if (e->template_source_id == "file:" + normalizeTemplatePath(template_path)) return *e;
    throw velk::ValueError(conflict(name, e->template_source_id) + "cannot register file '" + template_path +
                           "' with the same name. Use a different template name.");
  }
  return registerExecutor(name, Executor::from_file(ifthen_runtime, template_path));
}

IfThenRuntimeTemplateExecutor& IfThenMultiTemplateManager::from_string(const std::string& template_content,
                                                                      const std::string& template_name) {
  // The id comes from the content, so the same text registers again without complaint while
  // changed text under the same name is a conflict. It is passed on to the executor, whose own
  // default id uses MD5 and would never match this one.
  const std::string id = "string:" + sha256Hex(template_content).substr(0, 12);
  if (Executor* e = find(template_name)) {
    if (e->template_source_id == id) return *e;
    throw velk::ValueError(conflict(template_name, e->template_source_id) + "but expected '" + id +
                           "' for the provided content");
  }
  return registerExecutor(template_name, Executor::from_string(ifthen_runtime, template_content, id));
}

// Throws for an unknown name instead of adding an entry as a standard map would, and lists the
// registered names to help the caller.
IfThenRuntimeTemplateExecutor& IfThenMultiTemplateManager::operator[](const std::string& template_name) const {
  if (Executor* e = find(template_name)) return *e;
  std::string names = "[";
  for (size_t i = 0; i < _executors.size(); ++i) names += (i ? ", " : "") + velk::reprText(_executors[i].first);
  throw velk::ValueError(notFound(template_name) + " Available templates: " + names + "]");
}

bool IfThenMultiTemplateManager::contains(const std::string& template_name) const {
  return find(template_name) != nullptr;
}

std::vector<std::string> IfThenMultiTemplateManager::get_template_names() const {
  std::vector<std::string> names;
  names.reserve(_executors.size());
  for (const auto& entry : _executors) names.push_back(entry.first);
  return names;
}

std::vector<std::string> IfThenMultiTemplateManager::get_available_builtin_names() {
  std::vector<std::string> names;
  for (const auto& entry : BUILTIN_TEMPLATES) names.push_back(withoutDsl(entry.first));
  return names;
}

// The throwing form of find, for operations that make no sense without the template; the lookups
// and removals below use find and answer with false, zero or nothing.
IfThenRuntimeTemplateExecutor& IfThenMultiTemplateManager::_get_executor(const std::string& template_name) const {
  if (Executor* e = find(template_name)) return *e;
  throw velk::ValueError(notFound(template_name));
}

// Rendering, the check for a name already active and the load all happen in the executor; only the
// full name is formed here.
FlowLoadResult IfThenMultiTemplateManager::activate(const std::string& template_name,
                                                    const std::string& instance_name, const velk::Map& template_args,
                                                    bool enable) {
  return _get_executor(template_name).create_and_activate(fullName(template_name, instance_name), template_args, enable);
}

// Loads the text as it stands, without rendering it or checking variables. No parameters are
// recorded, so the instance's validation status reads "valid".
FlowLoadResult IfThenMultiTemplateManager::activate_from_populated_dsl(const std::string& template_name,
                                                                       const std::string& instance_name,
                                                                       const std::string& dsl_text, bool enable) {
  return _get_executor(template_name).activate(fullName(template_name, instance_name), dsl_text, enable);
}

// Renders only; nothing is loaded into the runtime and no instance is recorded.
std::string IfThenMultiTemplateManager::preview_template(const std::string& template_name,
                                                         const velk::Map& template_args) const {
  return _get_executor(template_name).populate_template(template_args);
}

std::pair<bool, std::set<std::string>> IfThenMultiTemplateManager::validate_template_args(
    const std::string& template_name, const velk::Map& template_args) const {
  return _get_executor(template_name).validate_template_args(template_args);
}

std::set<std::string> IfThenMultiTemplateManager::get_template_variables(const std::string& template_name) const {
  return _get_executor(template_name).get_template_variables();
}

bool IfThenMultiTemplateManager::deactivate(const std::string& template_name, const std::string& instance_name) {
  Executor* e = find(template_name);
  // The null test short-circuits, so an unknown template gives false just as an unknown instance
  // does.
  return e && e->deactivate(fullName(template_name, instance_name));
}

// Removes the instances but leaves the template registered, ready to be activated again.
int64_t IfThenMultiTemplateManager::deactivate_template(const std::string& template_name) {
  Executor* e = find(template_name);
  return e ? e->deactivate_all() : 0;
}

int64_t IfThenMultiTemplateManager::deactivate_all() {
  int64_t n = 0;
  for (const auto& entry : _executors) n += entry.second->deactivate_all();
  return n;
}

std::vector<std::string> IfThenMultiTemplateManager::list_all_active() const {
  std::vector<std::string> names;
  for (const auto& entry : _executors)
    for (auto& n : entry.second->list_active()) names.push_back(std::move(n));
  return names;
}

std::vector<std::string> IfThenMultiTemplateManager::list_active_for_template(const std::string& template_name) const {
  Executor* e = find(template_name);
  return e ? e->list_active() : std::vector<std::string>{};
}

NamedList<ActiveTemplateSummary> IfThenMultiTemplateManager::get_active_summary() const {
  NamedList<ActiveTemplateSummary> out;
  // Where two templates hold the same full name, the one registered later wins.
  for (const auto& entry : _executors) mergeInto(out, entry.second->get_active_summary());
  return out;
}

std::optional<TemplateInfo> IfThenMultiTemplateManager::get_template_info(const std::string& template_name) const {
  Executor* e = find(template_name);
  if (!e) return std::nullopt;
  TemplateInfo info;
  info.template_name = template_name;
  info.source_id = e->template_source_id;
  // Bound by reference to spare the copy that get_template_variables would make.
  const auto& vars = e->template_variables();
  info.template_variables.assign(vars.begin(), vars.end());
  info.active_instances = e->list_active();
  info.active_count = static_cast<int64_t>(info.active_instances.size());
  return info;
}

// The template must be registered, but the instance need not be active: its events are kept under
// the full name either way.
void IfThenMultiTemplateManager::state_update(const std::string& template_name, const std::string& instance_name,
                                              const velk::Map& event_data) {
  Executor* e = find(template_name);
  if (!e) throw velk::ValueError("Template '" + template_name + "' not found");
  e->state_update(fullName(template_name, instance_name), event_data);
}

// Also answers for an instance that was deactivated, or never active; without events the summary
// carries just the full name.
PerformanceSummary IfThenMultiTemplateManager::get_performance_summary(const std::string& template_name,
                                                                       const std::string& instance_name) const {
  Executor* e = find(template_name);
  if (!e) throw velk::ValueError("Template '" + template_name + "' not found");
  return e->score_summary(fullName(template_name, instance_name));
}

velk::List IfThenMultiTemplateManager::get_performance_events(const std::string& template_name,
                                                              const std::string& instance_name) const {
  Executor* e = find(template_name);
  if (!e) throw velk::ValueError("Template '" + template_name + "' not found");
  return e->score_get(fullName(template_name, instance_name));
}

NamedList<PerformanceSummary> IfThenMultiTemplateManager::get_all_performance_summaries() const {
  NamedList<PerformanceSummary> out;
  for (const auto& entry : _executors) {
    NamedList<PerformanceSummary> mine;
    // Goes by the active instances, so a deactivated one is missing here although
    // get_performance_summary can still read its events. An active one without events does appear.
    for (const auto& name : entry.second->list_active()) mine.emplace_back(name, entry.second->score_summary(name));
    mergeInto(out, std::move(mine));
  }
  return out;
}

NamedList<TemplateMetadata> IfThenMultiTemplateManager::get_all_active_templates_comprehensive() const {
  NamedList<TemplateMetadata> out;
  for (const auto& entry : _executors) mergeInto(out, entry.second->get_all_active_metadata());
  return out;
}

// Follows the same rule as mergeInto, a repeated full name keeping its place and taking the later
// data, but also notes which template each row came from. That cannot be read back from the full
// name, as template names may themselves contain dots.
std::vector<IfThenMultiTemplateManager::InstanceRow> IfThenMultiTemplateManager::instanceRows() const {
  std::vector<InstanceRow> rows;
  for (const auto& [template_name, executor] : _executors) {
    for (auto& [fullRef, meta] : executor->get_all_active_metadata()) {
      // A plain reference, because before C++20 a lambda cannot capture a structured binding.
      const std::string& full = fullRef;
      auto it = std::find_if(rows.begin(), rows.end(), [&](const InstanceRow& r) { return r.full_name == full; });
      if (it == rows.end()) {
        rows.push_back({full, template_name, std::move(meta)});
      } else {
        // The owner is replaced together with the metadata, so that a row never pairs one
        // template's name with another's data.
        it->template_name = template_name;
        it->metadata = std::move(meta);
      }
    }
  }
  return rows;
}

// Empty both for an unknown template and for an instance that is not active, even when events are
// stored for it.
std::optional<TemplateMetadata> IfThenMultiTemplateManager::get_template_instance_metadata(
    const std::string& template_name, const std::string& instance_name) const {
  Executor* e = find(template_name);
  return e ? e->get_comprehensive_metadata(fullName(template_name, instance_name)) : std::nullopt;
}

std::optional<TemplateDebugInfo> IfThenMultiTemplateManager::get_template_debug_info(
    const std::string& template_name, const std::string& instance_name) const {
  Executor* e = find(template_name);
  return e ? e->get_template_debug_info(fullName(template_name, instance_name)) : std::nullopt;
}

bool IfThenMultiTemplateManager::remove_template(const std::string& template_name) {
  if (!find(template_name)) return false;
  // Must come before the erase: the ids needed to take the instances out of the runtime are held
  // only by the executor, and its destruction would leave their entries behind with no record of
  // them.
  deactivate_template(template_name);
  auto it = std::find_if(_executors.begin(), _executors.end(),
                         [&](const auto& e) { return e.first == template_name; });
  // The search is sure to succeed, as find has already seen the name. The list's hold on the
  // executor ends here, and with its last owner the stored performance events go too.
  _executors.erase(it);
  return true;
}

// Affects later registrations only: each executor holds its own compiled template and goes on
// rendering from it.
void IfThenMultiTemplateManager::clear_template_cache() { templateCache().clear(); }

}  // namespace orvalis
