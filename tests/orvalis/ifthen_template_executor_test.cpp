// The template executor: sources and their ids, the compiled-template cache,
// rendering, instances loaded into and removed from the trigger runtime, and
// the performance events with their summaries and views.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "velk/clock.h"
#include "velk/dispatch.h"

using orvalis::IfThenRuntime;
using orvalis::IfThenRuntimeTemplateExecutor;
using orvalis::PredicateId;
using velk::Map;
using velk::Value;
namespace fs = std::filesystem;

namespace {

// Runs f and returns the text of what it throws, or "(no error)" when it returns normally, so a
// test can compare one string. A kind pointer receives the pyType of a velk::ValueTypeError and
// "other" for a different exception. It is left untouched when f succeeds, so a kind string reused
// over several calls still holds the earlier value then.
template <class F>
std::string errorOf(F&& f, std::string* kind = nullptr) {
  try {
    f();
  } catch (const velk::ValueTypeError& e) {
    if (kind) *kind = e.pyType;
    return e.what();
  } catch (const std::exception& e) {
    if (kind) *kind = "other";
    return e.what();
  }
  return "(no error)";
}

// One complete argument set for algo_flipper.dsl, shared by the tests that load that template, so
// their expected counts refer to the same program.
Map flipperArgs() {
  return orvalis::create_template_args_for_algo_flipper("MNQ", "/MNQ", "/MNQ", "MNQ", 35, "temathma", 2, 0.25, 10,
                                                        std::nullopt, "both");
}

// A scratch directory, the working directory while it lives.
struct ScratchDir {
  // Set by its initialiser, before the constructor body changes the directory; the destructor
  // needs this value to go back.
  fs::path old = fs::current_path();
  fs::path dir;
  ScratchDir() {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/korvane-templates-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::current_path(dir);
  }
  ~ScratchDir() {
    // Leave the directory before deleting it. Otherwise the process would stand in a removed
    // directory and a later fs::current_path() would fail.
    fs::current_path(old);
    fs::remove_all(dir);
  }
  // Binary mode keeps carriage returns as given. The temporary stream closes at the end of the
  // statement, so the file is complete when write returns.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
};

TEST(TemplateExecutor, SourcesAndTheirIds) {
  IfThenRuntime rt;
  EXPECT_EQ(IfThenRuntimeTemplateExecutor::from_builtin(rt, "simple_flipper.dsl")->template_source_id,
            "builtin:simple_flipper.dsl");
  // The key includes its ".dsl" ending; the bare name is not completed. The message lists the
  // available keys in a fixed order, which this comparison pins.
  EXPECT_EQ(errorOf([&] { IfThenRuntimeTemplateExecutor::from_builtin(rt, "algo_flipper"); }),
            "Built-in template 'algo_flipper' not found. Available: algo_flipper.dsl, simple_flipper.dsl, "
            "breakout_monitor.dsl, mean_reversion.dsl, multi_symbol_flipper.dsl");

  auto s = IfThenRuntimeTemplateExecutor::from_string(rt, "x = \"{{ a }}\"");
  // Without an id of its own, a string template is named after its text: "string:" and the first
  // 12 hex digits of the MD5.
  EXPECT_EQ(s->template_source_id, "string:" + orvalis::md5Hex("x = \"{{ a }}\"").substr(0, 12));
  EXPECT_EQ(IfThenRuntimeTemplateExecutor::from_string(rt, "x", "mine")->template_source_id, "mine");
  // Text made up only of whitespace counts as empty, including carriage returns and tabs.
  for (const char* blank : {"", "  \n\t \r\n"})
    EXPECT_EQ(errorOf([&] { IfThenRuntimeTemplateExecutor::from_string(rt, blank); }),
              "Template content cannot be empty");
  std::string kind;
  // The unclosed, unsupported tag fails while the executor is being made, not at the first
  // rendering.
  EXPECT_NE(errorOf([&] { IfThenRuntimeTemplateExecutor::from_string(rt, "{% while x %}"); }, &kind), "(no error)");
  EXPECT_EQ(kind, "other");  // the engine's syntax error, unchanged
}

TEST(TemplateExecutor, PathsNormaliseByTheirLetters) {
  // Only the spelling is changed. Empty and "." parts and a trailing slash go, so "a//b/./c/"
  // becomes "a/b/c". A ".." stays, because folding it could name another file when the part before
  // it is a symbolic link, and "~" is not expanded. Exactly two leading slashes are kept while
  // three shrink to one, and a path with nothing left becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"./x.dsl", "x.dsl"},     {"x.dsl", "x.dsl"},       {"a//b/./c/", "a/b/c"}, {"../t/x.dsl", "../t/x.dsl"},
      {"~/t.dsl", "~/t.dsl"},   {"/a/../b", "/a/../b"},   {"//a", "//a"},         {"///a", "/a"},
      {"", "."},                {".", "."},               {"./", "."},            {"/", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(orvalis::normalizeTemplatePath(in), out) << in;
}

TEST(TemplateExecutor, TemplateFiles) {
  ScratchDir scratch;
  IfThenRuntime rt;
  // The text has a CRLF after its first line and a lone CR at its end. Both are read as one
  // newline, as the content check below expects.
  scratch.write("m.dsl", "a = \"if AAPL mid > {{ level }}: say a\"\r\nstart: a\r");
  auto e = IfThenRuntimeTemplateExecutor::from_file(rt, "./m.dsl");
  EXPECT_EQ(e->template_source_id, "file:m.dsl");
  // Both spellings of the path give the same id, so they also share one key in the template cache.
  EXPECT_EQ(IfThenRuntimeTemplateExecutor::from_file(rt, "m.dsl")->template_source_id, "file:m.dsl");
  EXPECT_EQ(e->template_content(), "a = \"if AAPL mid > {{ level }}: say a\"\nstart: a\n");
  EXPECT_EQ(e->get_template_variables(), (std::set<std::string>{"level"}));

  std::string kind;
  EXPECT_EQ(errorOf([&] { IfThenRuntimeTemplateExecutor::from_file(rt, "./gone.dsl"); }, &kind),
            "Template file not found: gone.dsl");
  EXPECT_EQ(kind, "FileNotFoundError");

  fs::create_directory(scratch.dir / "d");
  ASSERT_EQ(::mkfifo((scratch.dir / "fifo").c_str(), 0600), 0);
  // One byte over the limit, the smallest size that is refused.
  scratch.write("big.dsl", std::string(orvalis::kMaxTemplateFile + 1, 'x'));
  // The byte 0xff cannot occur in UTF-8. The space after it also ends the hex escape, which would
  // otherwise run on into following hex digits.
  scratch.write("bad.dsl", "ok \xff no");
  // A FIFO is refused before it is opened: the test would hang otherwise.
  const std::pair<const char*, const char*> refused[] = {
      {"d", "Failed to read template file d: Is a directory"},
      {"fifo", "Failed to read template file fifo: not a regular file"},
      {"big.dsl", "Failed to read template file big.dsl: larger than 1 MiB"},
  };
  for (const auto& [path, message] : refused) {
    EXPECT_EQ(errorOf([&] { IfThenRuntimeTemplateExecutor::from_file(rt, path); }, &kind), message);
    EXPECT_EQ(kind, "OSError") << path;
  }
  // The message is ignored on purpose; only the error's kind is pinned here.
  errorOf([&] { IfThenRuntimeTemplateExecutor::from_file(rt, "bad.dsl"); }, &kind);
  EXPECT_EQ(kind, "UnicodeDecodeError");
}

TEST(TemplateExecutor, CompiledOncePerSourceAndText) {
  IfThenRuntime rt;
  auto& cache = orvalis::templateCache();
  // The cache is shared by the whole process, so entries left by earlier tests must go before the
  // sizes below mean anything.
  cache.clear();
  auto a = IfThenRuntimeTemplateExecutor::from_string(rt, "x = \"{{ v }}\"");
  auto b = IfThenRuntimeTemplateExecutor::from_string(rt, "x = \"{{ v }}\"");
  EXPECT_EQ(a->template_source_id, b->template_source_id);
  // Equal texts get equal ids, so the second executor finds the first one's entry and adds none.
  EXPECT_EQ(cache.entries().size(), 1u);
  const std::string hash = cache.entries().begin()->second.content_hash;
  EXPECT_EQ(hash, orvalis::md5Hex("x = \"{{ v }}\""));

  // One id, two texts: each executor renders its own; the cache keeps the later.
  auto first = IfThenRuntimeTemplateExecutor::from_string(rt, "{{ v }} one", "same");
  auto second = IfThenRuntimeTemplateExecutor::from_string(rt, "{{ v }} two", "same");
  Map args{{"v", 1}};
  EXPECT_EQ(first->populate_template(args), "1 one");
  EXPECT_EQ(second->populate_template(args), "1 two");
  // The entry is replaced under the shared id, not doubled. The first executor still renders "1
  // one" because it holds its own compiled template.
  EXPECT_EQ(cache.entries().at("same").content_hash, orvalis::md5Hex("{{ v }} two"));

  cache.clear();
  EXPECT_TRUE(cache.entries().empty());
  EXPECT_EQ(first->populate_template(args), "1 one");  // keeps its compiled template
  IfThenRuntimeTemplateExecutor::from_string(rt, "{{ v }} one", "same");
  EXPECT_EQ(cache.entries().size(), 1u);
}

// A key that names a file in the working directory also follows the file's
// modification time.
TEST(TemplateExecutor, CacheFollowsAFileOfTheKeysName) {
  // The key is looked up as a path relative to the working directory, so the test needs a
  // directory where it controls which names exist.
  ScratchDir scratch;
  auto& cache = orvalis::templateCache();
  cache.clear();
  // The file's text differs from the template passed below. What matters for the entry here is the
  // file's modification time.
  scratch.write("k.j2", "x");
  cache.get_template("k.j2", "{{ a }}");
  const double first = cache.entries().at("k.j2").mtime;
  struct stat st {};
  ASSERT_EQ(::stat("k.j2", &st), 0);
  // The entry stores the time as seconds in a double: whole seconds plus nanoseconds divided by
  // 1e9. The test builds its expected value in the same way.
  EXPECT_DOUBLE_EQ(first, static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
  cache.get_template("k.j2", "{{ a }}");
  EXPECT_EQ(cache.entries().at("k.j2").mtime, first);  // reused
  // A newer file: compiled again and stamped with the file's time.
  fs::last_write_time("k.j2", fs::last_write_time("k.j2") + std::chrono::seconds(10));
  cache.get_template("k.j2", "{{ a }}");
  // The file moved forward by 10 seconds; asking for more than 9 leaves room for rounding in the
  // double.
  EXPECT_GT(cache.entries().at("k.j2").mtime, first + 9);
  cache.clear();
}

TEST(TemplateExecutor, RenderingAndItsErrors) {
  IfThenRuntime rt;
  auto e = IfThenRuntimeTemplateExecutor::from_builtin(rt, "breakout_monitor.dsl");
  // low_level is present but null, and that counts as given. Only a key that is absent is missing,
  // so qty is the one name reported.
  Map partial{{"symbol", "AAPL"}, {"high_level", 200}, {"low_level", Value()}};
  auto [valid, missing] = e->validate_template_args(partial);
  EXPECT_FALSE(valid);
  EXPECT_EQ(missing, (std::set<std::string>{"qty"}));
  // Rendering runs the same check first and refuses, so an absent variable does not silently
  // become empty text.
  EXPECT_EQ(errorOf([&] { e->populate_template(partial); }), "Missing required template variables: {'qty'}");
  partial.set("qty", 5);
  partial.set("extra", "kept");  // a key that is no variable is fine
  EXPECT_TRUE(e->validate_template_args(partial).first);
  EXPECT_NE(e->populate_template(partial).find("buy AAPL 5 MKT"), std::string::npos);

  // The variable a is supplied, so validation passes and the failure comes later, when the engine
  // adds a number to text. An error at that stage is wrapped as a TemplateError, unlike the syntax
  // error raised while a template is compiled.
  auto bad = IfThenRuntimeTemplateExecutor::from_string(rt, "{{ a + 1 }}");
  std::string kind;
  std::string msg = errorOf([&] { bad->populate_template(Map{{"a", "text"}}); }, &kind);
  EXPECT_EQ(kind, "TemplateError");
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // engine's own wording open.
  EXPECT_EQ(msg.rfind("Template rendering failed: ", 0), 0u) << msg;
}

// Render, load and the runtime's shape, then deactivation taking every entry
// of the instance out again: the loop tree "unstopped -> @" has no name.
TEST(TemplateExecutor, InstanceLoadsAndLeavesNothingBehind) {
  IfThenRuntime rt;
  // A predicate that belongs to no template. It must survive every deactivation below, which shows
  // that an instance removes only its own entries.
  PredicateId before = rt.parse("if AAPL mid > 1: say kept");
  rt.activate(before);
  auto e = IfThenRuntimeTemplateExecutor::from_builtin(rt, "algo_flipper.dsl");

  auto r = e->create_and_activate("mnq", flipperArgs());
  // The result counts the entries that have names. The unnamed inner loop tree is also registered
  // in the runtime, so created_ids below holds six ids where all_ids holds five.
  EXPECT_EQ(r.created_count, 5);  // three predicates, primary, entrypoint
  EXPECT_EQ(r.all_ids.size(), 5u);
  EXPECT_EQ(r.start_ids.size(), 1u);
  // One kept predicate and six of the instance make seven. A clean-up that went by the five
  // reported ids would leave one behind.
  EXPECT_EQ(rt.predicates.size(), 1u + 6u);  // the inner loop tree is the sixth
  const orvalis::ActiveTemplate* info = e->get_active_info("mnq");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->created_ids.size(), 6u);
  EXPECT_EQ(info->template_source_id, "builtin:algo_flipper.dsl");
  EXPECT_TRUE(info->template_parameters.has_value());
  // The kept predicate and the program's single start id; the other entries are registered but not
  // armed themselves.
  EXPECT_EQ(rt.active.size(), 2u);

  EXPECT_EQ(errorOf([&] { e->activate("mnq", "a = \"if AAPL mid > 1: say x\"\nstart: a"); }),
            "Template 'mnq' is already active");
  // Still 1 + 6: the refused activation added nothing to the runtime.
  EXPECT_EQ(rt.predicates.size(), 7u);
  // Rendering comes first: missing variables fail even for an active name.
  EXPECT_EQ(errorOf([&] { e->create_and_activate("mnq", Map{}); }).rfind("Missing required template variables: ", 0),
            0u);

  EXPECT_TRUE(e->deactivate("mnq"));
  // Deactivating a name that is no longer loaded answers false and does not throw.
  EXPECT_FALSE(e->deactivate("mnq"));
  ASSERT_EQ(rt.predicates.size(), 1u);
  EXPECT_TRUE(rt.predicates.contains(before));
  EXPECT_EQ(rt.active, (std::set<PredicateId>{before}));
  // The index from symbols to predicates must be cleaned as well, or a stale id would point to a
  // predicate that has been removed.
  for (const auto& [sym, ids] : rt.symbolPredicates)
    for (PredicateId id : ids) EXPECT_EQ(id, before) << sym;
  EXPECT_TRUE(e->list_active().empty());

  // Loaded inactive: start ids reported, nothing armed.
  auto off = e->create_and_activate("off", flipperArgs(), false);
  EXPECT_EQ(off.start_ids.size(), 1u);
  EXPECT_EQ(rt.active, (std::set<PredicateId>{before}));
  // The summary gives the count of named entries, 5, and not the six ids that the instance owns.
  EXPECT_EQ(e->get_active_summary().at(0).second.predicate_count, 5);
  e->create_and_activate("on", flipperArgs());
  // "off" is listed although nothing of it is armed: for the executor, active means loaded under a
  // name.
  EXPECT_EQ(e->list_active(), (std::vector<std::string>{"off", "on"}));
  // The result counts instances, not predicates.
  EXPECT_EQ(e->deactivate_all(), 2);
  EXPECT_EQ(rt.predicates.size(), 1u);
}

TEST(TemplateExecutor, EventsAndSummary) {
  IfThenRuntime rt;
  auto e = IfThenRuntimeTemplateExecutor::from_string(rt, "{{ x }}");
  // A name without events yields a zeroed summary and an empty list, not an error, so callers need
  // not check first.
  auto empty = e->score_summary("n");
  EXPECT_EQ(empty.total_events, 0);
  EXPECT_EQ(empty.streak_type, "none");
  EXPECT_FALSE(empty.first_event.has_value());
  EXPECT_TRUE(e->score_get("n").empty());

  // Events are stored under a name alone; no instance called "n" was activated here.
  e->state_update("n", Map{{"profit", 150}, {"win", true}, {"note", "first"}});
  e->state_update("n", Map{{"profit", -25}, {"win", false}});
  auto s = e->score_summary("n");
  EXPECT_EQ(s.total_events, 2);
  // 150 - 25 = 125 over two events gives the average of 62.5. One win in two gives the rate of
  // 0.5, and the streak is 1 because the latest event is a loss that follows a win.
  EXPECT_DOUBLE_EQ(s.total_profit, 125.0);
  EXPECT_EQ(s.win_count, 1);
  EXPECT_EQ(s.loss_count, 1);
  EXPECT_DOUBLE_EQ(s.win_rate, 0.5);
  EXPECT_EQ(s.current_streak, 1);
  EXPECT_EQ(s.streak_type, "loss");
  EXPECT_DOUBLE_EQ(s.avg_profit_per_trade, 62.5);
  auto events = e->score_get("n");
  ASSERT_EQ(events.size(), 2u);
  const Map& first = events[0].asMap();
  // The input had three keys. The executor adds ts itself when the caller gives none and puts
  // extra keys after the three fixed ones.
  EXPECT_EQ(first.entries().size(), 4u);  // ts, profit, win, note
  EXPECT_EQ(first.entries()[3].first.asText(), "note");
  // The integer 150 that was passed in is stored as a floating-point number.
  EXPECT_DOUBLE_EQ(first.at("profit").asFloat(), 150.0);

  struct Bad {
    Map data;
    const char* message;
  };
  // A null profit is treated like an absent one. The win flag must be a real boolean, so the
  // integer 1 is refused, and a ts given as text is not parsed.
  const Bad bad[] = {
      {Map{{"win", true}}, "Event data must contain 'profit' field"},
      {Map{{"profit", Value()}, {"win", true}}, "Event data must contain 'profit' field"},
      {Map{{"profit", 1}}, "Event data must contain 'win' field"},
      {Map{{"profit", "abc"}, {"win", true}}, "Event data 'profit' must be a number, got str"},
      {Map{{"profit", velk::List{}}, {"win", true}}, "Event data 'profit' must be a number, got list"},
      {Map{{"profit", 1}, {"win", 1}}, "Event data 'win' must be a boolean, got int"},
      {Map{{"profit", 1}, {"win", true}, {"ts", "2025-01-01"}}, "Event data 'ts' must be a datetime, got str"},
  };
  for (const auto& b : bad) EXPECT_EQ(errorOf([&] { e->state_update("n", b.data); }), b.message) << b.message;
  EXPECT_EQ(e->score_summary("n").total_events, 2);  // nothing recorded by a failure

  // Text that reads as a number is accepted, with its surrounding spaces dropped, whereas "abc"
  // above is refused.
  e->state_update("t", Map{{"profit", " 12.5 "}, {"win", false}});
  EXPECT_DOUBLE_EQ(e->score_summary("t").total_profit, 12.5);  // a loss with a gain still counts as a loss
  EXPECT_EQ(e->score_summary("t").streak_type, "loss");
}

TEST(TemplateExecutor, EventsOrderByTheirTime) {
  IfThenRuntime rt;
  auto e = IfThenRuntimeTemplateExecutor::from_string(rt, "{{ x }}");
  using namespace std::chrono;
  // Builds a UTC time on one fixed day at 15:00 plus the given minutes, so the tests below can
  // speak of events by their minute.
  auto at = [](int minute) {
    return Value(velk::DateTime{sys_days{year{2025} / 3 / 3} + hours{15} + minutes{minute}, "UTC"});
  };
  // Recorded out of order: the latest two (minutes 4 and 5) are losses.
  e->state_update("n", Map{{"profit", 1}, {"win", false}, {"ts", at(5)}});
  e->state_update("n", Map{{"profit", 1}, {"win", true}, {"ts", at(1)}});
  e->state_update("n", Map{{"profit", 1}, {"win", true}, {"ts", at(2)}});
  e->state_update("n", Map{{"profit", 1}, {"win", true}, {"ts", at(3)}});
  e->state_update("n", Map{{"profit", 1}, {"win", false}, {"ts", at(4)}});
  auto s = e->score_summary("n");
  // Sorted by time the events run win, win, win, loss, loss, which ends in a streak of 2. In the
  // order of recording, the last loss follows a win and the streak would be 1.
  EXPECT_EQ(s.current_streak, 2);
  EXPECT_EQ(s.streak_type, "loss");
  // The span from the earliest event to the latest: minute 1 to minute 5 is 240 seconds.
  EXPECT_DOUBLE_EQ(s.runtime_seconds, 240.0);
  EXPECT_EQ(orvalis::isoText(*s.first_event), "2025-03-03T15:01:00");
  auto events = e->score_get("n");
  // The event of minute 1 comes first although it was recorded second, so the list is ordered by
  // time as well.
  EXPECT_EQ(velk::isoText(events[0].asMap().at("ts").asDateTime()), velk::isoText(at(1).asDateTime()));
}

TEST(TemplateExecutor, MetadataAndDebugViews) {
  using namespace std::chrono;
  // Time stands still until advance is called. That makes activated_at equal to the current time
  // further down and the runtime exactly 90.5 seconds.
  velk::TestClock clock(sys_days{year{2025} / 6 / 2} + hours{14});
  IfThenRuntime rt;
  auto e = IfThenRuntimeTemplateExecutor::from_builtin(rt, "simple_flipper.dsl");
  EXPECT_FALSE(e->get_comprehensive_metadata("x").has_value());
  EXPECT_FALSE(e->get_template_debug_info("x").has_value());

  // A ready-made program that was not rendered from this executor's template. The metadata still
  // reports the executor's own template text as raw_template.
  const std::string program = "a = \"if AAPL mid > 1: say a\"\nb = \"if AAPL mid < 1: say b\"\nflow f: a | b\nstart: f";
  e->activate("pre", program);
  auto m = e->get_comprehensive_metadata("pre");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->validation_status, "valid");
  EXPECT_TRUE(m->template_parameters.empty());
  EXPECT_EQ(m->raw_template, e->template_content());
  // The triggers a and b and the flow f are counted, but only f is named as a start.
  EXPECT_EQ(m->predicate_count, 3);
  EXPECT_EQ(m->start_predicate_count, 1);
  EXPECT_FALSE(m->performance_summary.has_value());
  EXPECT_EQ(m->activated_at, orvalis::templateNow());

  // Arguments that lack a variable make the instance "invalid".
  e->activate("partial", program, true, Map{{"buy_condition", "x"}});
  // The template needs more than buy_condition. The instance is loaded all the same, so the status
  // is a report and does not block activation.
  EXPECT_EQ(e->get_comprehensive_metadata("partial")->validation_status, "invalid");

  clock.advance(90.5);
  e->state_update("pre", Map{{"profit", 3}, {"win", true}});
  auto d = e->get_template_debug_info("pre");
  ASSERT_TRUE(d.has_value());
  EXPECT_DOUBLE_EQ(d->runtime_seconds, 90.5);
  EXPECT_EQ(d->performance_events_count, 1);
  EXPECT_TRUE(d->has_performance_data);
  // The program was passed in as it stands, so its own size is the rendered length.
  EXPECT_EQ(d->rendered_dsl_length, static_cast<int64_t>(program.size()));
  EXPECT_EQ(d->validation_status, "valid");
  EXPECT_EQ(e->get_all_active_metadata().size(), 2u);

  // Events outlive the instance; a new activation continues them.
  e->deactivate("pre");
  EXPECT_EQ(e->score_summary("pre").total_events, 1);
  e->activate("pre", program);
  EXPECT_EQ(e->get_comprehensive_metadata("pre")->performance_summary->total_events, 1);
}

TEST(TemplateExecutor, IsoTextOfLocalTimes) {
  using namespace std::chrono;
  // time_since_epoch strips the system clock from the date, and the bare duration is read as a
  // TemplateTime without any zone conversion.
  orvalis::TemplateTime t{sys_days{year{2024} / 2 / 29}.time_since_epoch() + hours{9} + minutes{5} + seconds{7}};
  EXPECT_EQ(orvalis::isoText(t), "2024-02-29T09:05:07");
  // The fraction appears only when it is not zero and is padded to six digits: 250 microseconds
  // become ".000250".
  EXPECT_EQ(orvalis::isoText(t + microseconds{250}), "2024-02-29T09:05:07.000250");
}

}  // namespace

namespace {

// Every built-in renders into a program the loader and the trigger language
// take, and its instance leaves nothing behind.
TEST(TemplateExecutor, EveryBuiltinLoads) {
  // The first symbol relies on the default arguments and the second gives its own, so the template
  // is rendered with both kinds of entry.
  velk::List symbols{orvalis::create_symbol_config_for_flipper("MNQ", "/MNQ", "/MNQ", "MNQ"),
                     orvalis::create_symbol_config_for_flipper("MES", "/MES", "/MES", "MES", 60, "ema", 3)};
  // One built-in, arguments that satisfy it, and the number of named entries it should create. A
  // created value of 0 means that the count is not checked.
  struct Row {
    const char* key;
    Map args;
    int created;
  };
  const Row rows[] = {
      {"algo_flipper.dsl", flipperArgs(), 5},
      {"simple_flipper.dsl",
       Map{{"buy_condition", "AAPL mid > 1"}, {"sell_condition", "AAPL mid < 1"}, {"action_buy", "say b"},
           {"action_sell", "say s"}},
       4},
      {"breakout_monitor.dsl", Map{{"symbol", "AAPL"}, {"high_level", 200}, {"low_level", 150.5}, {"qty", 10}}, 3},
      {"mean_reversion.dsl", Map{{"symbol", "AAPL"}, {"timeframe", 300}, {"rsi_high", 70}, {"rsi_low", 30}, {"qty", 5}},
       3},
      {"multi_symbol_flipper.dsl",
       Map{{"symbols", symbols}, {"base_timeframe", 35}, {"base_algo", "temathma"}, {"default_qty", 1}}, 0},
  };
  for (const auto& row : rows) {
    // A new runtime for each row, so the checks for emptiness at the end speak only of that row's
    // instance.
    IfThenRuntime rt;
    auto e = IfThenRuntimeTemplateExecutor::from_builtin(rt, row.key);
    orvalis::FlowLoadResult r;
    // Catching here lets the remaining built-ins run after one fails; the failure is still
    // recorded, with the key that caused it.
    try {
      r = e->create_and_activate("i", row.args);
    } catch (const std::exception& ex) {
      ADD_FAILURE() << row.key << ": " << ex.what();
      continue;
    }
    if (row.created) {
      EXPECT_EQ(r.created_count, row.created) << row.key;
    }
    EXPECT_FALSE(r.start_ids.empty()) << row.key;
    // Exactly the start ids are armed, no more and no fewer.
    EXPECT_EQ(rt.active, r.start_ids) << row.key;
    EXPECT_TRUE(e->deactivate("i"));
    EXPECT_TRUE(rt.predicates.empty()) << row.key;
    EXPECT_TRUE(rt.active.empty()) << row.key;
  }
}

}  // namespace
