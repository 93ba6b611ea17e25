// The manager's read-only reports. Each instance counts under the template of
// the executor that holds it, so a template registered under a name with a
// "." in it still owns its instances.
#include <algorithm>

#include "orvalis/ifthen_templates.h"

namespace orvalis {

namespace {

// An instance may carry a summary that counts no events yet, so both the optional and the count
// are tested. A true result is what lets the analytics dereference the summary.
bool hasEvents(const TemplateMetadata& m) { return m.performance_summary && m.performance_summary->total_events > 0; }

std::vector<std::string> listOf(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

// A linear search, because the list keeps insertion order and has no index. The iterator is only
// good until the list grows.
template <class V>
typename NamedList<V>::iterator findKey(NamedList<V>& list, const std::string& key) {
  return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == key; });
}

}  // namespace

// Takes one snapshot of the instance rows and derives the instance totals from it, so the counts,
// names and profit sums agree with each other.
templates::SystemHealthReport IfThenMultiTemplateManager::get_system_health_report() const {
  const auto rows = instanceRows();
  templates::SystemHealthReport r;
  r.total_templates = static_cast<int64_t>(_executors.size());
  r.total_active_instances = static_cast<int64_t>(rows.size());
  std::set<std::string> used;
  for (const auto& row : rows) {
    used.insert(row.template_name);
    r.active_instance_names.push_back(row.full_name);
    const auto& s = row.metadata.performance_summary;
    // An instance without a summary is still counted and named above; it only adds nothing to the
    // sums.
    if (!s) continue;
    r.total_system_profit += s->total_profit;
    r.total_system_events += s->total_events;
    // Zero-event instances stay out of the ranking, where their profit of 0 would otherwise place
    // them above instances that lost money.
    if (s->total_events > 0) {
      ++r.instances_with_performance;
      r.top_performers.emplace_back(row.full_name, s->total_profit);
    }
  }
  r.templates_with_instances = static_cast<int64_t>(used.size());
  // Highest profit first; the stable sort leaves equal profits in row order. It must run before
  // the cut to five, or the list would hold the first five rows instead of the best.
  std::stable_sort(r.top_performers.begin(), r.top_performers.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (r.top_performers.size() > 5) r.top_performers.resize(5);
  r.template_names = get_template_names();
  r.report_generated_at = isoText(templateNow());
  return r;
}

// Each executor is checked inside its own try block, so one that throws yields an "error" entry
// and the loop goes on to the next. The result has one entry per executor either way.
NamedList<TemplateValidationResult> IfThenMultiTemplateManager::validate_all_templates() const {
  NamedList<TemplateValidationResult> out;
  for (const auto& [name, executor] : _executors) {
    TemplateValidationResult v;
    try {
      std::set<std::string> vars = executor->get_template_variables();
      std::optional<TemplateInfo> info = get_template_info(name);
      if (vars.empty()) v.warnings.push_back("No template variables found");
      if (info && info->active_count == 0) v.warnings.push_back("No active instances");
      // Warnings don't lower the status: a template with no variables and no instances is still
      // "valid" with two warnings.
      v.status = "valid";
      v.template_variables = listOf(vars);
      v.active_instances = static_cast<int64_t>(executor->list_active().size());
      v.source_id = executor->template_source_id;
    } catch (const std::exception& e) {
      // Replaces the whole record, so warnings gathered before the throw are dropped and only the
      // exception's text remains. The values are positional and follow the field order of the
      // struct.
      v = TemplateValidationResult{"error", {}, 0, "", {e.what()}, {}};
    }
    out.emplace_back(name, std::move(v));
  }
  return out;
}

// Counts rows per template name first, then reads the extremes, the average and the unused names
// from those counts. Templates without instances never enter the counts, so the least used one
// still has at least one instance.
TemplateUsageStatistics IfThenMultiTemplateManager::get_template_usage_statistics() const {
  const auto rows = instanceRows();
  TemplateUsageStatistics u;
  u.total_instances = static_cast<int64_t>(rows.size());
  u.total_templates = static_cast<int64_t>(_executors.size());
  for (const auto& row : rows) {
    auto it = findKey(u.template_usage_counts, row.template_name);
    if (it == u.template_usage_counts.end()) {
      u.template_usage_counts.emplace_back(row.template_name, 1);
    } else {
      ++it->second;
    }
  }
  int64_t sum = 0;
  for (const auto& entry : u.template_usage_counts) {
    sum += entry.second;
    // The strict comparisons keep the first template reached on a tie. With counts 2, 5, 5 the
    // most used is the second and the least used the first; with a single template both are the
    // same.
    if (!u.most_used_template || entry.second > u.most_used_template->second) u.most_used_template = entry;
    if (!u.least_used_template || entry.second < u.least_used_template->second) u.least_used_template = entry;
  }
  // The average runs over templates in use, not over all registered ones: 3 instances across 2
  // used templates out of 4 give 1.5. The check also avoids dividing by zero.
  if (!u.template_usage_counts.empty())
    u.avg_instances_per_template = static_cast<double>(sum) / static_cast<double>(u.template_usage_counts.size());
  for (const auto& [name, executor] : _executors)
    if (findKey(u.template_usage_counts, name) == u.template_usage_counts.end()) u.unused_templates.push_back(name);
  return u;
}

TemplateConfigurationExport IfThenMultiTemplateManager::export_template_configurations(bool include_performance) const {
  const auto rows = instanceRows();
  TemplateConfigurationExport x;
  for (const auto& [name, executor] : _executors)
    x.templates.emplace_back(name, TemplateDefinition{executor->template_source_id,
                                                      listOf(executor->get_template_variables()),
                                                      executor->template_content()});
  for (const auto& row : rows) {
    const TemplateMetadata& m = row.metadata;
    // Positional initialisation in the field order of InstanceConfiguration; the two predicate
    // counts share a type, so swapping them would compile unnoticed. Performance starts empty and
    // is filled below only on request.
    InstanceConfiguration c{row.template_name, m.template_parameters, m.rendered_dsl, isoText(m.activated_at),
                            m.predicate_count,  m.start_predicate_count, std::nullopt};
    if (include_performance && m.performance_summary) {
      const auto& s = *m.performance_summary;
      c.performance = ExportPerformanceData{s.total_events, s.total_profit, s.win_rate, s.current_streak, s.streak_type};
    }
    x.instances.emplace_back(row.full_name, std::move(c));
  }
  x.export_timestamp = isoText(templateNow());
  x.system_info = {static_cast<int64_t>(_executors.size()), static_cast<int64_t>(rows.size())};
  return x;
}

// The first loop gathers instances with events and groups them by template; the later loops work
// from those lists alone. Instances without events therefore affect no figure here.
PerformanceAnalytics IfThenMultiTemplateManager::get_performance_analytics() const {
  const auto rows = instanceRows();
  PerformanceAnalytics a;
  for (const auto& row : rows) {
    if (!hasEvents(row.metadata)) continue;
    const auto& s = *row.metadata.performance_summary;
    a.all_performance_data.push_back(
        {row.full_name, row.template_name, s.total_profit, s.win_rate, s.total_events, s.current_streak});
    auto it = findKey(a.template_performance, row.template_name);
    if (it == a.template_performance.end()) {
      a.template_performance.emplace_back(row.template_name, TemplatePerformanceAggregate{});
      // Appending may move the list's storage, so the iterator is taken again before the aggregate
      // is updated.
      it = std::prev(a.template_performance.end());
    }
    it->second.total_profit += s.total_profit;
    it->second.total_events += s.total_events;
    it->second.total_wins += s.win_count;
    it->second.instances += 1;
    // Wins are summed here because the per-instance records walked by the next loop carry a win
    // rate but no win count.
    a.system_metrics.total_wins += s.win_count;
  }
  for (const auto& d : a.all_performance_data) {
    a.system_metrics.total_profit += d.total_profit;
    a.system_metrics.total_events += d.total_events;
    if (!a.best_instance || d.total_profit > a.best_instance->total_profit) a.best_instance = d;
    if (!a.worst_instance || d.total_profit < a.worst_instance->total_profit) a.worst_instance = d;
  }
  // The rate is weighted by events: 3 wins of 4 and 1 of 6 give 4 / 10 = 0.4, not the mean of the
  // two rates. It stays 0 without events.
  if (a.system_metrics.total_events > 0)
    a.system_metrics.system_win_rate =
        static_cast<double>(a.system_metrics.total_wins) / static_cast<double>(a.system_metrics.total_events);
  a.system_metrics.active_instances_with_data = static_cast<int64_t>(a.all_performance_data.size());
  double bestAvg = 0;
  for (const auto& [name, agg] : a.template_performance) {
    double avg = agg.total_profit / static_cast<double>(agg.instances);
    // Templates rank by average profit per instance, so 150 from one instance beats 300 from
    // three. Testing for an unset best lets the first template in even when its average is
    // negative, which the starting 0 would refuse.
    if (!a.best_template || avg > bestAvg) {
      a.best_template = std::make_pair(name, agg);
      bestAvg = avg;
    }
  }
  return a;
}

}  // namespace orvalis
