// Trigger entries as values for the value printer.
#include "cmds/predicates/entry_value.h"

#include <typeinfo>

#include "orvalis/ifthen.h"
#include "velk/pformat.h"

namespace cmds {

namespace {

using orvalis::CheckableRuntime;

std::string entryRepr(const void* p) { return static_cast<const CheckableRuntime*>(p)->repr(); }
std::string intentRepr(const void* p) { return static_cast<const orvalis::IfThenIntent*>(p)->repr(); }

// An intent prints as its own text form; it has no field list of its own.
velk::Value intentValue(const std::shared_ptr<orvalis::IfThenIntent>& intent) {
  if (!intent) return velk::Value();
  return velk::Value(velk::Object{intent, &typeid(orvalis::IfThenIntent), &intentRepr, nullptr});
}

velk::Value entryFields(const std::shared_ptr<void>& self) {
  const auto* e = static_cast<const CheckableRuntime*>(self.get());
  velk::Map fields;
  switch (e->kind()) {
    case CheckableRuntime::Kind::Single:
      fields.set(velk::Value("active"), intentValue(static_cast<const orvalis::IfThenSingle*>(e)->active));
      break;
    case CheckableRuntime::Kind::Tree: {
      const auto* tree = static_cast<const orvalis::IfThenTree*>(e);
      velk::Set waiting;
      for (orvalis::PredicateId id : tree->waiting) waiting.insert(velk::Value(id));
      for (const std::string& name : tree->waitingNames) waiting.insert(velk::Value(name));
      fields.set(velk::Value("active"), entryValue(tree->active));
      fields.set(velk::Value("waiting"), velk::Value(std::move(waiting)));
      break;
    }
    case CheckableRuntime::Kind::Peers: {
      velk::List members;
      for (const auto& m : static_cast<const orvalis::IfThenPeers*>(e)->active) members.push_back(entryValue(m));
      fields.set(velk::Value("active"), velk::Value(std::move(members)));
      break;
    }
    case CheckableRuntime::Kind::Other:
      break;
  }
  return velk::Value(std::move(fields));
}

const std::type_info& kindType(CheckableRuntime::Kind k) {
  switch (k) {
    case CheckableRuntime::Kind::Single: return typeid(orvalis::IfThenSingle);
    case CheckableRuntime::Kind::Tree: return typeid(orvalis::IfThenTree);
    case CheckableRuntime::Kind::Peers: return typeid(orvalis::IfThenPeers);
    case CheckableRuntime::Kind::Other: break;
  }
  return typeid(CheckableRuntime);
}

}  // namespace

velk::Value entryValue(const std::shared_ptr<CheckableRuntime>& entry) {
  if (!entry) return velk::Value();
  const bool known = entry->kind() != CheckableRuntime::Kind::Other;
  return velk::Value(velk::Object{entry, &kindType(entry->kind()), &entryRepr, known ? &entryFields : nullptr});
}

velk::Value loadedValue(int64_t created, const std::set<orvalis::PredicateId>& all,
                        const std::set<orvalis::PredicateId>& started) {
  auto ids = [](const std::set<orvalis::PredicateId>& set) {
    velk::List out;
    for (orvalis::PredicateId id : set) out.push_back(velk::Value(id));
    return velk::Value(std::move(out));
  };
  velk::Map answer;
  answer.set(velk::Value("created"), velk::Value(created));
  answer.set(velk::Value("ids"), ids(all));
  answer.set(velk::Value("started"), ids(started));
  return velk::Value(std::move(answer));
}

velk::Value listedEntry(velk::Value id, bool active, const std::shared_ptr<CheckableRuntime>& entry) {
  velk::List children;
  if (entry && entry->kind() == CheckableRuntime::Kind::Tree) {
    const auto* tree = static_cast<const orvalis::IfThenTree*>(entry.get());
    for (orvalis::PredicateId child : tree->waiting) children.push_back(velk::Value(child));
    for (const std::string& name : tree->waitingNames) children.push_back(velk::Value(name));
  } else if (entry && entry->kind() == CheckableRuntime::Kind::Peers) {
    for (const auto& member : static_cast<const orvalis::IfThenPeers*>(entry.get())->active)
      if (member) children.push_back(velk::Value(member->id()));
  }
  velk::Map row;
  row.set(velk::Value("id"), std::move(id));
  row.set(velk::Value("state"), velk::Value(active ? "ACTIVE" : "NOT ACTIVE"));
  row.set(velk::Value("text"), entry ? velk::Value(velk::pformat(entryValue(entry))) : velk::Value());
  row.set(velk::Value("children"), velk::Value(std::move(children)));
  return velk::Value(std::move(row));
}

}  // namespace cmds

#include "orvalis/ifthen_template_records.h"
#include "orvalis/ifthen_template_reports.h"

namespace cmds {

namespace {

velk::Value storedFields(const std::shared_ptr<void>& self) { return velk::Value(*static_cast<const velk::Map*>(self.get())); }

velk::Value timeValue(const std::optional<orvalis::TemplateTime>& t) {
  return t ? velk::Value(orvalis::isoText(*t)) : velk::Value();
}

}  // namespace

velk::Value namedRecord(const std::type_info& type, velk::Map fields) {
  // The repr is never asked for: pformat prints records through their fields.
  return velk::Value(velk::Object{std::make_shared<velk::Map>(std::move(fields)), &type,
                                  [](const void* p) {
                                    return velk::Value(*static_cast<const velk::Map*>(p)).repr();
                                  },
                                  &storedFields});
}

velk::Value summaryValue(const orvalis::PerformanceSummary& s) {
  return namedRecord(typeid(orvalis::PerformanceSummary),
                     velk::Map{{velk::Value("name"), velk::Value(s.name)},
                               {velk::Value("total_events"), velk::Value(s.total_events)},
                               {velk::Value("total_profit"), velk::Value(s.total_profit)},
                               {velk::Value("win_count"), velk::Value(s.win_count)},
                               {velk::Value("loss_count"), velk::Value(s.loss_count)},
                               {velk::Value("win_rate"), velk::Value(s.win_rate)},
                               {velk::Value("current_streak"), velk::Value(s.current_streak)},
                               {velk::Value("streak_type"), velk::Value(s.streak_type)},
                               {velk::Value("runtime_seconds"), velk::Value(s.runtime_seconds)},
                               {velk::Value("first_event"), timeValue(s.first_event)},
                               {velk::Value("last_event"), timeValue(s.last_event)},
                               {velk::Value("avg_profit_per_trade"), velk::Value(s.avg_profit_per_trade)}});
}

velk::Value healthValue(const orvalis::templates::SystemHealthReport& r) {
  velk::List top;
  for (const auto& [name, profit] : r.top_performers)
    top.push_back(velk::Value(velk::List{velk::Value(name), velk::Value(profit)}));
  velk::List templates, instances;
  for (const auto& n : r.template_names) templates.push_back(velk::Value(n));
  for (const auto& n : r.active_instance_names) instances.push_back(velk::Value(n));
  return namedRecord(typeid(orvalis::templates::SystemHealthReport),
                     velk::Map{{velk::Value("total_templates"), velk::Value(r.total_templates)},
                               {velk::Value("total_active_instances"), velk::Value(r.total_active_instances)},
                               {velk::Value("templates_with_instances"), velk::Value(r.templates_with_instances)},
                               {velk::Value("instances_with_performance"), velk::Value(r.instances_with_performance)},
                               {velk::Value("total_system_profit"), velk::Value(r.total_system_profit)},
                               {velk::Value("total_system_events"), velk::Value(r.total_system_events)},
                               {velk::Value("top_performers"), velk::Value(std::move(top))},
                               {velk::Value("template_names"), velk::Value(std::move(templates))},
                               {velk::Value("active_instance_names"), velk::Value(std::move(instances))},
                               {velk::Value("report_generated_at"), velk::Value(r.report_generated_at)}});
}

}  // namespace cmds
