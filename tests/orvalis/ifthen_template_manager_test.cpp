// The template manager: registration and its conflicts, lookups and their
// messages, instances by template and instance name, merges across
// templates, upkeep, and the reports over a few registered templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "velk/dispatch.h"

using orvalis::IfThenMultiTemplateManager;
using orvalis::IfThenRuntime;
using velk::Map;
namespace fs = std::filesystem;

namespace {

// Returns the message of what f throws. A velk::ValueError gives its bare text and a different
// exception gets the prefix "other: ", so comparing the message also checks the error's type.
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const velk::ValueError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "(no error)";
}

// One predicate and a start: the smallest program an instance can load.
const char* const kOneTrigger = "a = \"if AAPL mid > {{ level }}: say a\"\nstart: a";

// The only argument kOneTrigger needs. Different numbers give programs that can be told apart
// after rendering.
Map level(int v) { return Map{{"level", v}}; }

TEST(TemplateManager, Registration) {
  IfThenRuntime rt;
  IfThenMultiTemplateManager m(rt);
  auto& algo = m.from_builtin("algo_flipper.dsl");
  // Registering the same source under the same name again is no conflict: it returns the existing
  // executor, which the address comparison shows. The default name is the key without ".dsl".
  EXPECT_EQ(&m.from_builtin("algo_flipper.dsl"), &algo);
  EXPECT_EQ(m.get_template_names(), (std::vector<std::string>{"algo_flipper"}));
  // The name is taken by another source, so the call fails and the earlier registration stays in
  // place.
  EXPECT_EQ(errorOf([&] { m.from_builtin("simple_flipper.dsl", "algo_flipper"); }),
            "Template name 'algo_flipper' already exists with source 'builtin:algo_flipper.dsl', cannot register "
            "builtin 'simple_flipper.dsl' with the same name. Use a different template name.");
  // Not in the table: the factory's error, nothing registered.
  EXPECT_EQ(errorOf([&] { m.from_builtin("mean_reversion"); }).rfind("Built-in template 'mean_reversion' not found.", 0),
            0u);
  EXPECT_FALSE(m.contains("mean_reversion"));

  auto& s = m.from_string(kOneTrigger, "one");
  EXPECT_EQ(&m.from_string(kOneTrigger, "one"), &s);
  // The manager builds its id from SHA-256, whereas the executor's own from_string uses MD5. The
  // same text therefore has a different id depending on which of the two registered it.
  EXPECT_EQ(s.template_source_id, "string:" + orvalis::sha256Hex(kOneTrigger).substr(0, 12));
  // A single trailing space changes the hash, so this counts as different content under a name
  // already in use.
  const std::string other = std::string(kOneTrigger) + " ";
  EXPECT_EQ(errorOf([&] { m.from_string(other, "one"); }),
            "Template name 'one' already exists with source '" + s.template_source_id + "', but expected 'string:" +
                orvalis::sha256Hex(other).substr(0, 12) + "' for the provided content");
  EXPECT_EQ(errorOf([&] { m.from_string(kOneTrigger, "algo_flipper"); }).rfind("Template name 'algo_flipper'", 0), 0u);
  m.from_string(kOneTrigger, "");  // the empty name is a name
  EXPECT_TRUE(m.contains(""));
  // Names come in the order of their registration. Sorted order would put the empty name first.
  EXPECT_EQ(m.get_template_names(), (std::vector<std::string>{"algo_flipper", "one", ""}));
  // This lists what can be registered, whether or not it has been, and without the ".dsl" that
  // from_builtin expects in its key.
  EXPECT_EQ(IfThenMultiTemplateManager::get_available_builtin_names(),
            (std::vector<std::string>{"algo_flipper", "simple_flipper", "breakout_monitor", "mean_reversion",
                                      "multi_symbol_flipper"}));
}

TEST(TemplateManager, FileRegistrationComparesNormalisedPaths) {
  // The process id keeps runs that happen at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("korvane-mgr-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path old = fs::current_path();
  // The test is about relative paths, so the file has to sit in the working directory.
  fs::current_path(dir);
  std::ofstream("momentum.dsl") << kOneTrigger;
  {
    IfThenRuntime rt;
    IfThenMultiTemplateManager m(rt);
    auto& e = m.from_file("./momentum.dsl");
    EXPECT_EQ(e.template_source_id, "file:momentum.dsl");
    // The default name is the file's name without its directory and extension.
    EXPECT_EQ(m.get_template_names(), (std::vector<std::string>{"momentum"}));
    // Registered: the file is not read again, even when it is gone.
    fs::remove("momentum.dsl");
    EXPECT_EQ(&m.from_file("./momentum.dsl"), &e);
    EXPECT_EQ(&m.from_file("momentum.dsl"), &e);
    // No directory "other" exists, yet the error is about the name: the conflict is found before
    // the file is looked for.
    EXPECT_EQ(errorOf([&] { m.from_file("other/momentum.dsl"); }),
              "Template name 'momentum' already exists with source 'file:momentum.dsl', cannot register file "
              "'other/momentum.dsl' with the same name. Use a different template name.");
  }
  // Go back before removing the directory, so that the process is not left in one that no longer
  // exists.
  fs::current_path(old);
  fs::remove_all(dir);
}

TEST(TemplateManager, LookupsAndTheirMessages) {
  IfThenRuntime rt;
  IfThenMultiTemplateManager m(rt);
  // The text shared by several lookups. Indexing adds the list of available templates to it,
  // activate and preview_template use it alone, and the two event calls below use a shorter
  // message.
  const std::string creation =
      " not found. You must explicitly create it first using from_builtin(), from_file(), or from_string().";
  EXPECT_EQ(errorOf([&] { m["x"]; }), "Template 'x'" + creation + " Available templates: []");
  m.from_string(kOneTrigger, "a");
  m.from_builtin("simple_flipper.dsl");
  // Names are compared with their case: "A" does not find "a".
  EXPECT_EQ(errorOf([&] { m["A"]; }), "Template 'A'" + creation + " Available templates: ['a', 'simple_flipper']");
  EXPECT_EQ(errorOf([&] { m.activate("nope", "i", Map{}); }), "Template 'nope'" + creation);
  EXPECT_EQ(errorOf([&] { m.preview_template("nope", Map{}); }), "Template 'nope'" + creation);
  EXPECT_EQ(errorOf([&] { m.get_performance_summary("nope", "i"); }), "Template 'nope' not found");
  // The empty event would be refused too, but the unknown template is reported first.
  EXPECT_EQ(errorOf([&] { m.state_update("nope", "i", Map{}); }), "Template 'nope' not found");
  // Removing or querying something unknown is no error. These calls answer with false, 0 or an
  // empty optional.
  EXPECT_FALSE(m.deactivate("nope", "i"));
  EXPECT_FALSE(m.deactivate("a", "i"));
  EXPECT_EQ(m.deactivate_template("nope"), 0);
  EXPECT_FALSE(m.get_template_info("nope").has_value());
  EXPECT_FALSE(m.get_template_debug_info("a", "i").has_value());
  EXPECT_EQ(m.preview_template("a", level(7)), "a = \"if AAPL mid > 7: say a\"\nstart: a");
}

TEST(TemplateManager, InstancesByFullName) {
  IfThenRuntime rt;
  IfThenMultiTemplateManager m(rt);
  m.from_string(kOneTrigger, "a");
  // Chosen so that two different pairs join to one full name: "a" with "x.y" and "a.x" with "y"
  // both give "a.x.y".
  m.from_string(kOneTrigger, "a.x");
  auto r = m.activate("a", "x.y", level(1));
  EXPECT_EQ(r.start_ids.size(), 1u);
  EXPECT_TRUE(rt.active.count(*r.start_ids.begin()));
  // An instance name must be unique within its template only; the next activation, under "a.x",
  // yields the same full name and succeeds.
  EXPECT_EQ(errorOf([&] { m.activate("a", "x.y", level(1)); }), "Template 'a.x.y' is already active");
  m.activate("a.x", "y", level(2));
  m.activate_from_populated_dsl("a", "raw", "b = \"if AAPL mid > 3: say b\"\nstart: b");
  // The plain list goes template by template and keeps both entries with the same name. The merged
  // views below are keyed by full name, so three instances become two entries there.
  EXPECT_EQ(m.list_all_active(), (std::vector<std::string>{"a.x.y", "a.raw", "a.x.y"}));
  auto meta = m.get_all_active_templates_comprehensive();
  ASSERT_EQ(meta.size(), 2u);
  EXPECT_EQ(meta[0].first, "a.x.y");  // first place, the later template's entry
  EXPECT_EQ(meta[0].second.rendered_dsl, "a = \"if AAPL mid > 2: say a\"\nstart: a");
  EXPECT_EQ(m.get_active_summary().size(), 2u);

  // Events may be recorded for an instance that was never activated, and they can be read back by
  // name.
  m.state_update("a", "ghost", Map{{"profit", 5}, {"win", true}});
  EXPECT_EQ(m.get_performance_summary("a", "ghost").total_events, 1);
  EXPECT_EQ(m.get_all_performance_summaries().size(), 2u);  // the ghost is not active

  auto info = m.get_template_info("a");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->active_instances, (std::vector<std::string>{"a.x.y", "a.raw"}));
  EXPECT_EQ(info->template_variables, (std::vector<std::string>{"level"}));

  // Stops the two instances of "a" but keeps the template registered; the one left for
  // deactivate_all belongs to "a.x".
  EXPECT_EQ(m.deactivate_template("a"), 2);
  EXPECT_TRUE(m.contains("a"));
  EXPECT_EQ(m.deactivate_all(), 1);
  EXPECT_TRUE(rt.predicates.empty());
  EXPECT_TRUE(m.list_all_active().empty());
}

TEST(TemplateManager, RemoveAndClearCache) {
  IfThenRuntime rt;
  IfThenMultiTemplateManager m(rt);
  m.from_string(kOneTrigger, "t");
  m.activate("t", "one", level(1));
  m.activate("t", "two", level(2));
  // Each instance of kOneTrigger adds exactly one predicate.
  EXPECT_EQ(rt.predicates.size(), 2u);
  // Removing a template also deactivates its instances. Otherwise their predicates would stay in
  // the runtime with no template left through which to stop them.
  EXPECT_TRUE(m.remove_template("t"));
  EXPECT_FALSE(m.remove_template("t"));
  EXPECT_TRUE(rt.predicates.empty());
  EXPECT_EQ(errorOf([&] { m.activate("t", "one", level(1)); }).rfind("Template 't' not found. You must", 0), 0u);
  EXPECT_EQ(m.get_system_health_report().total_templates, 0);

  auto& kept = m.from_string(kOneTrigger, "k");
  // This empties the cache that all executors share. The registered executor still renders,
  // because it keeps its own compiled template.
  m.clear_template_cache();
  EXPECT_TRUE(orvalis::templateCache().entries().empty());
  EXPECT_EQ(kept.populate_template(level(4)), "a = \"if AAPL mid > 4: say a\"\nstart: a");
}

// Three templates: "builtin:simple_flipper.dsl" registered as the automation
// command names it, one plain template and one without instances.
struct ReportFixture : ::testing::Test {
  // Declared before the manager, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the runtime outlives the manager.
  IfThenRuntime rt;
  IfThenMultiTemplateManager m{rt};
  const Map flipper{{"buy_condition", "AAPL mid > 1"},
                    {"sell_condition", "AAPL mid < 1"},
                    {"action_buy", "say buy"},
                    {"action_sell", "say sell"}};

  // Loads five instances, two of the built-in and three of "plain". Dots occur in the built-in's
  // registered name and in "aapl.v2", so a report that split a full name at a dot would assign
  // instances to the wrong template.
  void SetUp() override {
    m.from_builtin("simple_flipper.dsl", "builtin:simple_flipper.dsl");
    m.from_string(kOneTrigger, "plain");
    // A template without variables and without instances, which brings out both warnings in the
    // validation test.
    m.from_string("x = \"if AAPL mid > 1: say x\"\nstart: x", "idle");
    m.activate("builtin:simple_flipper.dsl", "aapl", flipper);
    m.activate("builtin:simple_flipper.dsl", "aapl.v2", flipper);
    m.activate("plain", "p1", level(1));
    m.activate("plain", "p2", level(2));
    m.activate("plain", "p3", level(3));
  }
  // Records one event with only the two required fields, under the template's registered name and
  // the bare instance name.
  void event(const std::string& t, const std::string& i, double profit, bool win) {
    m.state_update(t, i, Map{{"profit", profit}, {"win", win}});
  }
};

TEST_F(ReportFixture, HealthAndValidation) {
  event("plain", "p1", 100, true);
  event("plain", "p2", -20, false);
  event("plain", "p3", 100, true);
  event("builtin:simple_flipper.dsl", "aapl", 150, true);
  event("plain", "gone", 999, true);  // never active: counts nowhere
  auto h = m.get_system_health_report();
  EXPECT_EQ(h.total_templates, 3);
  EXPECT_EQ(h.total_active_instances, 5);
  EXPECT_EQ(h.templates_with_instances, 2);  // the "." in the built-in's name does not split it
  EXPECT_EQ(h.instances_with_performance, 4);
  // 100 - 20 + 100 + 150 = 330. Four instances have events; "aapl.v2" has none, and the 999 of
  // "gone" is left out.
  EXPECT_DOUBLE_EQ(h.total_system_profit, 330);
  EXPECT_EQ(h.total_system_events, 4);
  using P = std::pair<std::string, double>;
  // The highest profit comes first, and the two equal ones keep the order of their activation. An
  // instance with a loss is listed as well.
  EXPECT_EQ(h.top_performers, (std::vector<P>{{"builtin:simple_flipper.dsl.aapl", 150},
                                                {"plain.p1", 100},
                                                {"plain.p3", 100},
                                                {"plain.p2", -20}}));
  EXPECT_EQ(h.active_instance_names.front(), "builtin:simple_flipper.dsl.aapl");
  EXPECT_FALSE(h.report_generated_at.empty());

  auto v = m.validate_all_templates();
  // Results follow the order of registration, so index 0 is the built-in and index 2 is "idle".
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].second.status, "valid");
  EXPECT_EQ(v[0].second.active_instances, 2);
  EXPECT_TRUE(v[0].second.warnings.empty());
  EXPECT_EQ(v[2].first, "idle");
  EXPECT_EQ(v[2].second.warnings, (std::vector<std::string>{"No template variables found", "No active instances"}));
}

TEST_F(ReportFixture, UsageExportAndAnalytics) {
  event("plain", "p1", 100, true);
  // A loss with a positive profit: it lowers the win rate but adds to the total, and it gives
  // "plain" three equal profits for the tie below.
  event("plain", "p2", 100, false);
  event("plain", "p3", 100, true);
  event("builtin:simple_flipper.dsl", "aapl", 150, true);
  auto u = m.get_template_usage_statistics();
  EXPECT_EQ(u.total_instances, 5);
  using C = std::pair<std::string, int64_t>;
  EXPECT_EQ(u.template_usage_counts, (std::vector<C>{{"builtin:simple_flipper.dsl", 2}, {"plain", 3}}));
  EXPECT_EQ(u.most_used_template, (C{"plain", 3}));
  // Only templates with instances compete, so "idle" with none is not the least used; it appears
  // under unused_templates instead.
  EXPECT_EQ(u.least_used_template, (C{"builtin:simple_flipper.dsl", 2}));
  // Five instances over the two templates in use. Dividing by all three registered ones would give
  // about 1.67.
  EXPECT_DOUBLE_EQ(u.avg_instances_per_template, 2.5);
  EXPECT_EQ(u.unused_templates, (std::vector<std::string>{"idle"}));  // the built-in is in use

  auto x = m.export_template_configurations();
  EXPECT_EQ(x.templates.size(), 3u);
  ASSERT_EQ(x.instances.size(), 5u);
  EXPECT_EQ(x.instances[1].first, "builtin:simple_flipper.dsl.aapl.v2");
  // The template name comes back whole, although the full name contains further dots on both sides
  // of the join.
  EXPECT_EQ(x.instances[1].second.template_name, "builtin:simple_flipper.dsl");
  EXPECT_FALSE(x.instances[1].second.performance.has_value());
  EXPECT_TRUE(x.instances[0].second.performance.has_value());
  EXPECT_EQ(x.system_info.total_active_instances, 5);
  // With false, performance is left out even for the four instances that have events. The loop's
  // reference to the member keeps the whole temporary export alive until the loop ends.
  for (const auto& inst : m.export_template_configurations(false).instances) EXPECT_FALSE(inst.second.performance);

  auto a = m.get_performance_analytics();
  EXPECT_EQ(a.system_metrics.active_instances_with_data, 4);
  // 150 from the built-in and 3 x 100 from "plain". Three of the four events are wins, hence the
  // rate of 0.75.
  EXPECT_DOUBLE_EQ(a.system_metrics.total_profit, 450);
  EXPECT_EQ(a.system_metrics.total_wins, 3);
  EXPECT_DOUBLE_EQ(a.system_metrics.system_win_rate, 0.75);
  // Stops the test here if one is empty, since the lines below dereference all three.
  ASSERT_TRUE(a.best_instance && a.worst_instance && a.best_template);
  EXPECT_EQ(a.best_instance->instance_name, "builtin:simple_flipper.dsl.aapl");
  EXPECT_EQ(a.worst_instance->instance_name, "plain.p1");  // the first of equal lows
  // The ranking goes by average, as "plain" has the larger total of 300. The instance without
  // events does not count either: 150 over two instances would be 75 and would lose to 100.
  EXPECT_EQ(a.best_template->first, "builtin:simple_flipper.dsl");  // 150 each against 100
  ASSERT_EQ(a.template_performance.size(), 2u);
  EXPECT_DOUBLE_EQ(a.template_performance[1].second.total_profit, 300);
  EXPECT_EQ(a.template_performance[1].second.instances, 3);
}

// With nothing registered there is nothing to divide by: averages and rates must come out as 0,
// and the best and worst entries must stay empty.
TEST(TemplateReports, EmptyManager) {
  IfThenRuntime rt;
  IfThenMultiTemplateManager m(rt);
  auto h = m.get_system_health_report();
  EXPECT_EQ(h.total_templates + h.total_active_instances + h.total_system_events, 0);
  EXPECT_TRUE(h.top_performers.empty() && h.template_names.empty());
  EXPECT_TRUE(m.validate_all_templates().empty());
  auto u = m.get_template_usage_statistics();
  EXPECT_FALSE(u.most_used_template.has_value());
  EXPECT_EQ(u.avg_instances_per_template, 0);
  auto a = m.get_performance_analytics();
  EXPECT_FALSE(a.best_instance || a.worst_instance || a.best_template);
  EXPECT_EQ(a.system_metrics.system_win_rate, 0);
  // The export is stamped with a time even when it has no content.
  EXPECT_FALSE(m.export_template_configurations().export_timestamp.empty());
}

}  // namespace
