/*
 * Turns one template text into running entries of the trigger runtime and keeps score of what they
 * earn. A factory obtains the text, has it compiled through the shared template cache and notes
 * which variables it needs. Activation then checks the arguments, renders them into a flow
 * program, loads that and files the resulting ids under an instance name. Deactivation works from
 * those filed ids, so an instance must be recorded here before it can be removed here. Performance
 * events sit in a second map under the same names but independent of activation, and the summaries
 * and metadata are computed from both maps on request.
 */
#include "orvalis/ifthen_template_executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <date/tz.h>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "velk/dispatch.h"
#include "velk/pyfloat.h"
#include "velk/pytext.h"

namespace orvalis {

namespace {

// For failures of the system rather than of the trader's input, such as a denied permission: this
// is not an InputError, unlike what the two helpers below throw.
[[noreturn]] void readFailure(const std::string& path, const std::string& why) {
  throw velk::ValueTypeError("OSError", "Failed to read template file " + path + ": " + why);
}

// A template the trader named or wrote that cannot be one (no such template,
// a file past the size limit or not text) is theirs to mend: an input error
// that keeps the kind Python names it by.
[[noreturn]] void refusedTemplate(const char* pyType, const std::string& what) {
  velk::InputError refused(what);
  refused.pyType = pyType;
  throw refused;
}

[[noreturn]] void refusedFile(const std::string& path, const std::string& why) {
  refusedTemplate("OSError", "Failed to read template file " + path + ": " + why);
}

// The whole file as text, refusing what is not a regular file of at most
// 1 MiB before reading it: a FIFO or a device would stall or flood the loop.
std::string readTemplateFile(const std::string& path) {
  // The checks run from cheapest to dearest: existence, kind, reported size, and only then the
  // content.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a plain file, so it counts as not found too;
    // other errors, such as EACCES, go to readFailure.
    if (errno == ENOENT || errno == ENOTDIR) refusedTemplate("FileNotFoundError", "Template file not found: " + path);
    readFailure(path, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) refusedFile(path, S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file");
  // The limit is inclusive: 1048576 bytes pass and 1048577 are refused.
  if (static_cast<uint64_t>(st.st_size) > kMaxTemplateFile) refusedFile(path, "larger than 1 MiB");
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the stat, and
  // O_CLOEXEC keeps the descriptor out of child programs.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) readFailure(path, std::strerror(errno));
  std::string raw;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any data was read; the same read is simply tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno, and the message has to name the read's
      // error.
      int err = errno;
      ::close(fd);
      readFailure(path, std::strerror(err));
    }
    if (n == 0) break;
    raw.append(buf, static_cast<size_t>(n));
    // Checked again on the bytes really read, since the file can grow after the stat. The
    // overshoot is at most one buffer of 64 KiB.
    if (raw.size() > kMaxTemplateFile) {
      ::close(fd);
      refusedFile(path, "larger than 1 MiB");
    }
  }
  ::close(fd);

  // The loop has no increment of its own: the decoder moves i past each character, while at keeps
  // the offset where that character began. The check comes before newline conversion, so a
  // reported position counts bytes as they are on disk.
  for (size_t i = 0; i < raw.size();) {
    size_t at = i;
    if (velk::utf8DecodeStrict(raw, i) == velk::kBadUtf8)
    {
      char hex[8];
      // Without the cast to unsigned char a byte such as 0xff could be sign-extended and print as
      // 0xffffffff, which would not fit in hex.
      std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(raw[at]));
      refusedTemplate("UnicodeDecodeError", std::string("'utf-8' codec can't decode byte ") + hex + " in position " +
                                                std::to_string(at) + ": invalid utf-8");
    }
  }
  // Universal newlines: CR LF and lone CR read as LF.
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      // Skips the LF of a CR LF pair so that it gives one newline, not two: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// The range from tab to CR covers tab, LF, VT, FF and CR. An empty string counts as blank, because
// all_of holds for an empty range.
bool blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Written in the manner of a Python set; std::set makes the order sorted, so the same missing
// names give the same message.
std::string setText(const std::set<std::string>& names) {
  std::string out = "{";
  bool first = true;
  for (const auto& n : names) {
    out += (first ? "" : ", ") + velk::reprText(n);
    first = false;
  }
  return out + "}";
}

// The local time a reported "ts" stands for: a date-time read in its own zone.
TemplateTime eventTime(const velk::Value& ts) {
  if (ts.kind() != velk::Value::Kind::DateTime)
    throw velk::ValueError(std::string("Event data 'ts' must be a datetime, got ") + ts.typeName());
  const velk::DateTime& dt = ts.asDateTime();
  try {
    // The result is wall-clock time without a zone: 14:30 UTC in January with zone
    // America/New_York becomes 09:30.
    return TemplateTime{date::locate_zone(dt.zone)->to_local(dt.utc).time_since_epoch()};
  } catch (const std::exception&) {
    // locate_zone throws for a name the zone database lacks; the event is then kept with its UTC
    // time instead of being lost.
    return TemplateTime{dt.utc.time_since_epoch()};
  }
}

double eventProfit(const velk::Value& v) {
  switch (v.kind()) {
    case velk::Value::Kind::Bool:
    case velk::Value::Kind::Int:
    case velk::Value::Kind::Float:
    case velk::Value::Kind::Decimal: return v.asFloat();
    case velk::Value::Kind::Text:
      // Text that does not read as a number leaves the switch and meets the same error as a wrong
      // kind.
      if (auto d = velk::readPyFloat(v.asText())) return *d;
      break;
    default: break;
  }
  throw velk::ValueError(std::string("Event data 'profit' must be a number, got ") + v.typeName());
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For the two bytes C3 A9, the
// first counts and the second does not, giving 1.
int64_t codePoints(const std::string& s) {
  int64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// Only stores its inputs; the compiled template and its variables are filled in by
// _create_from_content. The runtime is held by reference and must outlive the executor.
IfThenRuntimeTemplateExecutor::IfThenRuntimeTemplateExecutor(IfThenRuntime& runtime, std::string source_id,
                                                             std::string content)
    : ifthen_runtime(runtime),
      template_source_id(std::move(source_id)),
      _template_content(std::move(content)),
      _dsl_loader(runtime) {}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::_create_from_content(IfThenRuntime& runtime,
                                                                                      std::string source_id,
                                                                                      std::string content) {
  // Plain new, because std::make_shared cannot reach the private constructor. Both strings are
  // moved from here, so the next line reads them back from the members.
  Ptr e(new IfThenRuntimeTemplateExecutor(runtime, std::move(source_id), std::move(content)));
  e->_compiled_template = templateCache().get_template(e->template_source_id, e->_template_content);
  e->_template_vars = e->_compiled_template->undeclared();
  return e;
}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::from_builtin(IfThenRuntime& runtime,
                                                                              const std::string& template_name) {
  const std::string* text = builtinTemplate(template_name);
  if (!text) {
    std::string names;
    for (const auto& [key, body] : BUILTIN_TEMPLATES) names += (names.empty() ? "" : ", ") + key;
    throw velk::InputError("Built-in template '" + template_name + "' not found. Available: " + names);
  }
  // The "builtin:" id, like "file:" and "string:" below, is what the manager compares to tell
  // whether a name is already taken by the same source.
  return _create_from_content(runtime, "builtin:" + template_name, *text);
}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::from_file(IfThenRuntime& runtime,
                                                                           const std::string& template_path) {
  // The path is normalised once and used both for reading and for the id, so spellings that
  // normalise alike share one id.
  std::string path = normalizeTemplatePath(template_path);
  std::string text = readTemplateFile(path);
  return _create_from_content(runtime, "file:" + path, std::move(text));
}

IfThenRuntimeTemplateExecutor::Ptr IfThenRuntimeTemplateExecutor::from_string(IfThenRuntime& runtime,
                                                                             const std::string& template_content,
                                                                             std::optional<std::string> source_id) {
  if (blank(template_content)) throw velk::ValueError("Template content cannot be empty");
  // An id given by the caller is taken as it stands; only an absent one is derived from the
  // content.
  std::string id = source_id ? *source_id : "string:" + md5Hex(template_content).substr(0, 12);
  return _create_from_content(runtime, std::move(id), template_content);
}

// Looks only at whether a key is present, not at its value, and lets extra keys pass. With
// variables {a, b} and arguments {a: 1, c: 2} the result is {false, {b}}.
std::pair<bool, std::set<std::string>> IfThenRuntimeTemplateExecutor::validate_template_args(
    const velk::Map& template_args) const {
  std::set<std::string> missing;
  for (const auto& v : _template_vars)
    if (!template_args.findText(v)) missing.insert(v);
  return {missing.empty(), missing};
}

std::string IfThenRuntimeTemplateExecutor::populate_template(const velk::Map& template_args) const {
  // The values are the trader's: one left out, or one the render cannot take
  // (past the engine's limits, an operation it does not allow), is theirs to mend.
  auto [valid, missing] = validate_template_args(template_args);
  if (!valid) throw velk::InputError("Missing required template variables: " + setText(missing));
  if (!_compiled_template) throw velk::ValueError("Template not compiled - this should not happen");
  try {
    // Only a RenderError is turned into an input error; other exceptions leave unchanged.
    return _compiled_template->render(template_args);
  } catch (const velk::jinja::RenderError& e) {
    velk::InputError refused(std::string("Template rendering failed: ") + e.what());
    refused.pyType = "TemplateError";
    throw refused;
  }
}

FlowLoadResult IfThenRuntimeTemplateExecutor::activate(const std::string& name, const std::string& dsl_text,
                                                       bool enable, std::optional<velk::Map> template_parameters) {
  // Must come before the load: a second load under the same name would overwrite the ids of the
  // first, and its entries could no longer be removed by name.
  if (_active_templates.contains(name)) throw velk::ValueError("Template '" + name + "' is already active");
  // Nothing is recorded until the load has returned, so when it throws the name stays free.
  FlowLoadResult r = _dsl_loader.load(dsl_text, enable);
  ActiveTemplate a;
  a.name = name;
  a.dsl_text = dsl_text;
  a.created_count = r.created_count;
  a.start_ids = r.start_ids;
  a.all_ids = r.all_ids;
  a.activated_at = templateNow();
  // Template text, source and parameters are copied into the record, so the metadata can show what
  // this instance was made from.
  a.raw_template = _template_content;
  a.template_parameters = std::move(template_parameters);
  a.template_source_id = template_source_id;
  a.created_ids = r.created_ids;
  _active_templates.insert_or_assign(name, std::move(a));
  return r;
}

FlowLoadResult IfThenRuntimeTemplateExecutor::create_and_activate(const std::string& name,
                                                                  const velk::Map& template_args, bool enable) {
  std::string text = populate_template(template_args);
  // The arguments go along with the text so that validationStatus can check them again later.
  // Rendering comes first, so bad arguments are reported ahead of a name already active.
  return activate(name, text, enable, template_args);
}

// Returns false for a name that is not active. The name's performance events stay, so its scores
// remain readable and go on growing if it is activated again.
bool IfThenRuntimeTemplateExecutor::deactivate(const std::string& name) {
  auto it = _active_templates.find(name);
  if (it == _active_templates.end()) return false;
  // Every entry the load made, not only the named ones: an inner tree or
  // group left behind could stay armed and re-arm removed ids.
  for (PredicateId id : it->second.created_ids) ifthen_runtime.remove(id);
  _active_templates.erase(name);
  return true;
}

int64_t IfThenRuntimeTemplateExecutor::deactivate_all() {
  int64_t n = 0;
  // Walks a copy of the names, since deactivate erases from the map that would otherwise be under
  // iteration.
  for (const auto& name : list_active())
    if (deactivate(name)) ++n;
  return n;
}

std::vector<std::string> IfThenRuntimeTemplateExecutor::list_active() const {
  std::vector<std::string> names;
  for (const auto& entry : _active_templates) names.push_back(entry.first);
  return names;
}

// The pointer leads into _active_templates and is null for an unknown name; use it before the next
// activation or deactivation.
const ActiveTemplate* IfThenRuntimeTemplateExecutor::get_active_info(const std::string& name) const {
  auto it = _active_templates.find(name);
  return it == _active_templates.end() ? nullptr : &it->second;
}

NamedList<ActiveTemplateSummary> IfThenRuntimeTemplateExecutor::get_active_summary() const {
  NamedList<ActiveTemplateSummary> out;
  for (const auto& [name, a] : _active_templates)
    out.emplace_back(name, ActiveTemplateSummary{a.activated_at, a.created_count,
                                                 static_cast<int64_t>(a.all_ids.size()),
                                                 static_cast<int64_t>(a.start_ids.size())});
  return out;
}

// The name is not checked against the active instances. The event is built and checked in full
// before it is stored at the end, so a refused one leaves no trace.
void IfThenRuntimeTemplateExecutor::state_update(const std::string& name, const velk::Map& event_data) {
  const velk::Value* profit = event_data.findText("profit");
  const velk::Value* win = event_data.findText("win");
  if (!profit || profit->isNone()) throw velk::ValueError("Event data must contain 'profit' field");
  if (!win || win->isNone()) throw velk::ValueError("Event data must contain 'win' field");
  PerformanceEvent ev;
  ev.profit = eventProfit(*profit);
  if (win->kind() != velk::Value::Kind::Bool)
    throw velk::ValueError(std::string("Event data 'win' must be a boolean, got ") + win->typeName());
  ev.win = win->asBool();
  // Only an absent "ts" falls back to the present time; one given as None is refused by eventTime.
  // The converted time serves for sorting, the value as given for reporting.
  if (const velk::Value* ts = event_data.findText("ts")) {
    ev.timestamp = eventTime(*ts);
    ev.ts = *ts;
  } else {
    ev.timestamp = templateNow();
  }
  for (const auto& [key, value] : event_data) {
    // Keys that are not text are kept as metadata too.
    if (key.kind() == velk::Value::Kind::Text &&
        (key.asText() == "profit" || key.asText() == "win" || key.asText() == "ts"))
      continue;
    ev.metadata.set(key, value);
  }
  _performance_events[name].push_back(std::move(ev));
}

// Returns pointers into the stored vector, which stay good only until the next state_update for
// this name.
std::vector<const PerformanceEvent*> IfThenRuntimeTemplateExecutor::sortedEvents(const std::string& name) const {
  std::vector<const PerformanceEvent*> out;
  auto it = _performance_events.find(name);
  if (it == _performance_events.end()) return out;
  for (const auto& ev : it->second) out.push_back(&ev);
  // Events may arrive out of time order. The stable sort leaves those with equal times in order of
  // arrival, which the streak count depends on.
  std::stable_sort(out.begin(), out.end(),
                   [](const PerformanceEvent* a, const PerformanceEvent* b) { return a->timestamp < b->timestamp; });
  return out;
}

size_t IfThenRuntimeTemplateExecutor::event_count(const std::string& name) const {
  auto it = _performance_events.find(name);
  return it == _performance_events.end() ? 0 : it->second.size();
}

velk::List IfThenRuntimeTemplateExecutor::score_get(const std::string& name) const {
  velk::List out;
  for (const PerformanceEvent* ev : sortedEvents(name)) {
    velk::Map m;
    m.set("ts", ev->ts.isNone() ? velk::Value(isoText(ev->timestamp)) : ev->ts);
    m.set("profit", ev->profit);
    m.set("win", ev->win);
    // Cannot overwrite the three fields above, because state_update left their keys out of the
    // metadata.
    for (const auto& [key, value] : ev->metadata) m.set(key, value);
    out.emplace_back(std::move(m));
  }
  return out;
}

PerformanceSummary IfThenRuntimeTemplateExecutor::score_summary(const std::string& name) const {
  PerformanceSummary s;
  s.name = name;
  auto events = sortedEvents(name);
  // With no events only the name is filled in; leaving here also keeps the divisions below from
  // dividing by zero.
  if (events.empty()) return s;
  s.total_events = static_cast<int64_t>(events.size());
  for (const PerformanceEvent* ev : events) {
    s.total_profit += ev->profit;
    if (ev->win) ++s.win_count;
  }
  s.loss_count = s.total_events - s.win_count;
  s.win_rate = static_cast<double>(s.win_count) / static_cast<double>(s.total_events);
  const bool last = events.back()->win;
  s.streak_type = last ? "win" : "loss";
  // Counts back from the newest event while the outcome stays the same. For win, loss, loss this
  // gives a "loss" streak of 2, with win_rate 1/3.
  for (auto it = events.rbegin(); it != events.rend() && (*it)->win == last; ++it) ++s.current_streak;
  s.first_event = events.front()->timestamp;
  s.last_event = events.back()->timestamp;
  // The span from first to last event, so a single event gives 0; the debug info measures from
  // activation to now instead.
  s.runtime_seconds = secondsBetween(*s.first_event, *s.last_event);
  s.avg_profit_per_trade = s.total_profit / static_cast<double>(s.total_events);
  return s;
}

std::string IfThenRuntimeTemplateExecutor::validationStatus(const ActiveTemplate& a) const {
  // An instance loaded from ready program text has no parameters to check, so it counts as valid.
  if (!a.template_parameters || a.template_parameters->empty()) return "valid";
  return validate_template_args(*a.template_parameters).first ? "valid" : "invalid";
}

std::optional<TemplateMetadata> IfThenRuntimeTemplateExecutor::get_comprehensive_metadata(
    const std::string& name) const {
  const ActiveTemplate* a = get_active_info(name);
  if (!a) return std::nullopt;
  TemplateMetadata m;
  m.instance_name = name;
  // The instance's own record comes first; the executor's values stand in only where that is
  // absent or empty.
  m.template_source_id =
      a->template_source_id && !a->template_source_id->empty() ? *a->template_source_id : template_source_id;
  m.raw_template = a->raw_template && !a->raw_template->empty() ? *a->raw_template : _template_content;
  if (a->template_parameters) m.template_parameters = *a->template_parameters;
  m.rendered_dsl = a->dsl_text;
  m.activated_at = a->activated_at;
  m.created_count = a->created_count;
  m.predicate_count = static_cast<int64_t>(a->all_ids.size());
  m.start_predicate_count = static_cast<int64_t>(a->start_ids.size());
  // Left unset without events, so a reader can tell "no events yet" from a summary of zero profit.
  if (event_count(name) > 0) m.performance_summary = score_summary(name);
  m.template_variables = _template_vars;
  m.validation_status = validationStatus(*a);
  m.last_checked = templateNow();
  return m;
}

NamedList<TemplateMetadata> IfThenRuntimeTemplateExecutor::get_all_active_metadata() const {
  NamedList<TemplateMetadata> out;
  // The dereference holds because each name comes from the very map that
  // get_comprehensive_metadata looks in.
  for (const auto& entry : _active_templates) out.emplace_back(entry.first, *get_comprehensive_metadata(entry.first));
  return out;
}

std::optional<TemplateDebugInfo> IfThenRuntimeTemplateExecutor::get_template_debug_info(const std::string& name) const {
  const ActiveTemplate* a = get_active_info(name);
  if (!a) return std::nullopt;
  TemplateDebugInfo d;
  d.instance_name = name;
  d.template_source_id = template_source_id;
  d.template_variables.assign(_template_vars.begin(), _template_vars.end());
  d.validation_status = validationStatus(*a);
  d.activated_at = isoText(a->activated_at);
  d.runtime_seconds = secondsBetween(a->activated_at, templateNow());
  d.predicate_count = static_cast<int64_t>(a->all_ids.size());
  d.start_predicate_count = static_cast<int64_t>(a->start_ids.size());
  d.performance_events_count = static_cast<int64_t>(event_count(name));
  d.has_performance_data = d.performance_events_count > 0;
  if (a->template_parameters) d.template_parameters = *a->template_parameters;
  // Lengths are in characters, not bytes, so they can be less than size() for text beyond ASCII.
  d.rendered_dsl_length = codePoints(a->dsl_text);
  d.raw_template_length = codePoints(_template_content);
  return d;
}

}  // namespace orvalis
