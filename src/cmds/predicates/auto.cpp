// Command: auto
//
// Category: Predicate Management
#include "cmds/predicates/auto.h"

#include <set>
#include <vector>

#include "app/session/cli.h"
#include "cmds/predicates/entry_value.h"
#include "cmds/predicates/setup.h"
#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pformat.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

bool knownNamespace(std::string_view ns) {
  const std::string lower = velk::pyLower(ns);
  return lower == "builtin" || lower == "file";
}

std::vector<std::string> splitColons(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == ':')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The flipper templates render "cancel <evict_symbol>*; evict <evict_symbol>*
// -1 0 MKT": a blank symbol makes that every order cancelled and every
// position closed at market. Properties are texts, so a `symbols` property
// iterates its characters, none of which carries an evict_symbol.
std::string unsafeProperty(const velk::Map& props, const std::set<std::string>& variables) {
  if (const velk::Value* evict = props.findText("evict_symbol"); evict && velk::pyStrip(evict->asText()).empty())
    return "Property 'evict_symbol' is empty: it would cancel every order and close every position";
  if (props.findText("symbols") && variables.count("symbols"))
    return "Property 'symbols' is text, whose entries carry no evict_symbol: it would cancel every order and close "
           "every position";
  return "";
}

}  // namespace

velk::Value parsePropertyWords(const velk::Value& words) {
  velk::Map out;
  for (const velk::Value& w : words.asList()) {
    const std::string word = velk::pyStrip(w.asText());
    const size_t eq = word.find('=');
    if (eq == std::string::npos) throw velk::ValueError("not enough values to unpack (expected 2, got 1)");
    out.set(velk::Value(word.substr(0, eq)), velk::Value(word.substr(eq + 1)));
  }
  return velk::Value(std::move(out));
}

std::vector<velk::DArg> IOpPredicateAutoRunner::argmap() const {
  static const std::set<std::string> actions = {"preview", "stop", "report-all", "report", "start"};
  return {
      velk::DArg("action",
                 {.convert = [](const velk::Value& w) { return velk::Value(velk::pyLower(w.asText())); },
                  .verify = [](const velk::Value& w) { return actions.count(w.asText()) != 0; },
                  .desc = "Action to perform (start, stop, preview, report, report-all)"}),
      velk::DArg("templateName",
                 {.verify =
                      [](const velk::Value& w) {
                        const std::string& t = w.asText();
                        const size_t colon = t.find(':');
                        return colon != std::string::npos && knownNamespace(std::string_view(t).substr(0, colon));
                      },
                  .desc = "Name of template to pull for applying replacements and creating predicates. Note: "
                          "template format is kind:name where kind is `builtin` or `file`"}),
      velk::DArg("name", {.desc = "Name for template+parameters combination (scoped to `templateName` for all "
                                  "operations)"}),
      velk::DArg("*properties", {.convert = parsePropertyWords, .desc = "key-value parameters used in template"}),
  };
}

const velk::Map& IOpPredicateAutoRunner::parseProperties() {
  velk::Map replaced;
  for (const auto& [k, v] : get("properties").asMap()) {
    const std::string& text = v.asText();
    replaced.set(k, text.find(':') == std::string::npos
                        ? v
                        : velk::Value(session().scanStringReplacePositionsWithSymbols(text)));
  }
  properties_ = std::move(replaced);
  put("properties", velk::Value(properties_));
  return properties_;
}

// Only the namespace and a built-in name are read in any letter case: a file
// path is used as typed, since file systems tell letter case apart.
std::string IOpPredicateAutoRunner::loadTemplate() {
  const std::string templateName = get("templateName").asText();
  const std::vector<std::string> parts = splitColons(templateName);
  if (parts.size() != 2)
    throw velk::ValueError("Template name must be <builtin|file>:<name> with a single colon, got '" + templateName +
                           "'");
  const std::string ns = velk::pyLower(parts[0]);
  parseProperties();
  orvalis::IfThenMultiTemplateManager& manager = *session().ifthenTemplates;
  orvalis::IfThenRuntimeTemplateExecutor& executor = ns == "builtin"
                                                         ? manager.from_builtin(velk::pyLower(parts[1]), templateName)
                                                         : manager.from_file(parts[1], templateName);
  return unsafeProperty(properties_, executor.get_template_variables());
}

velk::Awaitable<velk::Value> IOpPredicateAutoRunner::run() {
  const std::string action = get("action").asText();
  const std::string templateName = get("templateName").asText();
  const std::string name = get("name").asText();
  properties_ = get("properties").asMap();
  orvalis::IfThenMultiTemplateManager& manager = *session().ifthenTemplates;

  if (action == "preview") {
    if (const std::string refused = loadTemplate(); !refused.empty())
      co_return failure("[" + templateName + "] " + refused);
    const std::string text = manager.preview_template(templateName, properties_);
    velk::log::info("[{}] {}", templateName, text);
    velk::Map answer;
    answer.set(velk::Value("template"), velk::Value(templateName));
    answer.set(velk::Value("preview"), velk::Value(text));
    co_return velk::Value(std::move(answer));
  }

  if (action == "start") {
    if (const std::string refused = loadTemplate(); !refused.empty())
      co_return failure("[" + templateName + "] " + refused);
    // Loaded with activation off: no start trigger is live before every
    // created trigger is wired, nor when a set-up fails.
    const orvalis::FlowLoadResult loaded = manager.activate(templateName, name, properties_, false);
    orvalis::IfThenRuntime& runtime = *session().ifthenRuntime;
    std::vector<velk::Awaitable<std::vector<std::string>>> setups;
    for (orvalis::PredicateId pid : loaded.all_ids)
      if (std::shared_ptr<orvalis::CheckableRuntime> entry = runtime[pid]) setups.push_back(setUpEntry(&session(), entry));
    const std::vector<std::vector<std::string>> results = co_await velk::gather(std::move(setups));
    std::vector<std::string> unresolved;
    for (const auto& r : results) addUnresolved(unresolved, r);
    if (!unresolved.empty())
      co_return failure("[" + templateName + "." + name + "] " +
                        unresolvedText(unresolved, "instance recorded, none of its predicates active"));
    for (orvalis::PredicateId pid : loaded.start_ids) {
      velk::log::info("Starting ifthen predicate id: {}", pid);
      runtime.activate(pid);
    }
    co_return loadedValue(loaded.created_count, loaded.all_ids, loaded.start_ids);
  }

  if (action == "stop") {
    manager.deactivate(templateName, name);
    co_return velk::Value();
  }

  if (action == "report-all") {
    const velk::Value health = healthValue(manager.get_system_health_report());
    velk::log::info("{}", velk::PrettyText([&] { return health; }));
    co_return health;
  }

  // report
  const orvalis::PerformanceSummary summary = manager.get_performance_summary(templateName, name);
  const velk::List events = manager.get_performance_events(templateName, name);
  velk::log::info("[{} :: {}] :: {}", templateName, name, velk::PrettyText([&] { return summaryValue(summary); }));
  velk::log::info("[{} :: {}] :: {}", templateName, name, velk::PrettyText([&] { return velk::Value(events); }));
  velk::Map answer;
  answer.set(velk::Value("summary"), summaryValue(summary));
  answer.set(velk::Value("events"), velk::Value(events));
  co_return velk::Value(std::move(answer));
}

}  // namespace cmds
