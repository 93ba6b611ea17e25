// Argument parsing and the unique-prefix command table.
#include "velk/dispatch.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <set>

#include "velk/clip.h"
#include "velk/expand.h"
#include "velk/log.h"
#include "velk/workers.h"

namespace velk {

namespace {

// Fills each "{}" of `fmt` with the next value's str(), as the logger does.
std::string fill(std::string_view fmt, std::initializer_list<Value> values) {
  // Values go straight to the output and are not scanned again, so an argument that itself
  // contains {} cannot take the next value's place. With fewer values than placeholders, the
  // remaining {} stay as text.
  std::string out;
  auto it = values.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '{' && i + 1 < fmt.size() && fmt[i + 1] == '}' && it != values.end()) {
      out += it->str();
      ++it;
      ++i;
    } else {
      out += fmt[i];
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// ---- splitting ----------------------------------------------------------------

std::vector<std::string> shellSplit(std::string_view text) {
  return shellSplit(text, std::numeric_limits<size_t>::max());
}

// Builds each word in cur from adjoining pieces, so a"b c"d is one word, ab cd. inWord records
// that a word has begun even while cur is empty, which is how '' yields an empty word and not
// nothing. An unclosed quote or a trailing backslash throws InputError, and no partial list is
// returned.
std::vector<std::string> shellSplit(std::string_view text, size_t mostWords) {
  std::vector<std::string> words;
  auto take = [&](std::string&& word) {
    // Checked before the word is added: exactly mostWords words pass, and the next one throws
    // before the rest of a long text is split.
    if (words.size() == mostWords)
      throw InputError("the command's text holds more than the limit of " + std::to_string(mostWords) +
                       " words one command may take (it starts: " + clipped(text, kRefusalEchoBytes) + ")");
    words.push_back(std::move(word));
  };
  std::string cur;
  bool inWord = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (isSeparator(c)) {
      if (inWord) {
        take(std::move(cur));
        cur.clear();
        inWord = false;
      }
      continue;
    }
    inWord = true;
    if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) throw InputError("No closing quotation");
      // Nothing is an escape between single quotes, so the text up to the next one is taken as it
      // stands. Leaving i on the closing quote lets the loop step past it.
      cur.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= n) throw InputError("No closing quotation");
        const char q = text[j];
        if (q == '"') break;
        if (q == '\\') {
          if (j + 1 >= n) throw InputError("No escaped character");
          const char next = text[j + 1];
          // Inside double quotes a backslash escapes a double quote or another backslash and stays
          // in the word before other characters: "\"" gives a lone quote, while "\n" gives a
          // backslash and an n.
          if (next != '"' && next != '\\') cur += '\\';
          cur += next;
          j += 2;
          continue;
        }
        cur += q;
        ++j;
      }
      i = j;
    } else if (c == '\\') {
      if (i + 1 >= n) throw InputError("No escaped character");
      // Outside quotes the next character is taken literally, even a separator or a quote.
      cur += text[++i];
    } else {
      // A run of plain characters is taken whole.
      size_t j = i + 1;
      while (j < n && !isSeparator(text[j]) && text[j] != '\'' && text[j] != '"' && text[j] != '\\') ++j;
      cur.append(text.substr(i, j - i));
      i = j - 1;
    }
  }
  if (inWord) take(std::move(cur));
  return words;
}

// ---- DArg -----------------------------------------------------------------------

DArg::DArg(std::string name_, Opts o)
    : name(std::move(name_)),
      convert(std::move(o.convert)),
      verify(std::move(o.verify)),
      errmsg(std::move(o.errmsg)),
      val(std::move(o.val)),
      desc(std::move(o.desc)),
      default_(std::move(o.default_)) {
  if (name == "state") throw AssertionError();
}

// A conversion that refuses the caller's input says why (a bound the input
// broke): that is the error text a declaration without one shows.
namespace {
void refusedAs(std::optional<std::string>& errmsg, const std::string& why) {
  if (!errmsg || errmsg->empty()) errmsg = why;
}
}  // namespace

// Sets val from x and tells whether x was accepted. None stands for an argument not given: it
// takes default_ as it is, without convert or verify. Otherwise verify sees the converted value,
// and val changes after both have succeeded. An exception from either counts as a refusal.
bool DArg::validate(Value x) {
  if (x.isNone()) {
    val = default_;
    return true;
  }
  Value candidate;
  try {
    candidate = convert ? convert(x) : std::move(x);  // a long word list is not copied
    if (verify && !verify(candidate)) return false;
  } catch (const InputError& e) {
    refusedAs(errmsg, e.what());
    return false;
  } catch (const ExpandError& e) {
    refusedAs(errmsg, e.what());
    return false;
  } catch (...) {
    return false;
  }
  val = std::move(candidate);
  return true;
}

// ---- Op ---------------------------------------------------------------------------

std::string echoedWord(std::string_view word) { return clipped(word, kRefusalEchoBytes); }

// The word is clipped before repr, so a huge word is not quoted in full first.
std::string echoedRepr(std::string_view word) { return Value(echoedWord(word)).repr(); }

namespace {

// repr() of words[from...], cut after a few hundred bytes with the number of
// words left out, each word by its start: a refusal quotes a request of many
// words, or of one long one, by its start.
template <class Words, class Repr>
std::string clippedRepr(const Words& words, size_t from, Repr repr) {
  std::string out = "[";
  for (size_t i = from; i < words.size(); ++i) {
    // Tested before a word is added, so the result can run past the limit by about one word's
    // repr. With 50 words and the limit crossed at i = 30, it ends in "... (20 more words)]".
    if (out.size() > kRefusalEchoBytes) return out + "... (" + std::to_string(words.size() - i) + " more words)]";
    if (i > from) out += ", ";
    out += repr(words[i]);
  }
  return out + "]";
}

std::string clippedRepr(const std::vector<std::string>& words, size_t from) {
  return clippedRepr(words, from, [](const std::string& w) { return echoedRepr(w); });
}

}  // namespace

std::string echoedList(const List& words) {
  return clippedRepr(words, 0, [](const Value& w) { return w.kind() == Value::Kind::Text ? echoedRepr(w.asText()) : w.repr(); });
}

std::vector<DArg> Op::argmap() const {
  std::vector<DArg> out;
  out.emplace_back("*margs");
  return out;
}

Awaitable<Value> Op::run() {
  throw NotImplementedError("Please provide your own run method for each operation");
  // Not reached, but it makes this body a coroutine, so the throw goes through the promise like an
  // error in an operation's own run.
  co_return Value();
}

bool Op::has(std::string_view name) const {
  for (const auto& [k, v] : values_)
    if (k == name) return true;
  return false;
}

// The reference points at the stored value, which a later put under the same name overwrites; copy
// it to keep the old one.
const Value& Op::get(std::string_view name) const {
  for (const auto& [k, v] : values_)
    if (k == name) return v;
  throw std::out_of_range("no argument value named '" + std::string(name) + "'");
}

void Op::put(std::string name, Value v) {
  for (auto& [k, old] : values_)
    if (k == name) {
      old = std::move(v);
      return;
    }
  values_.emplace_back(std::move(name), std::move(v));
}

// Records the reason and returns an empty Value, so that run can end with co_return fail(...).
// runop asks for the reason once run has finished and then reports Failed instead of Ran.
Value Op::fail(std::string reason) {
  failure_ = std::move(reason);
  return Value();
}

// The log gets a clipped copy while setupError_ keeps the whole text for runop to return. The
// result is false so that setup can end with return refuse(...).
bool Op::refuse(std::string text) {
  log::error(log::Where(clipped(text)));
  setupError_ = std::move(text);
  return false;
}

// Collects the words, checks the declaration, checks the count, then validates and stores each
// argument. Words already split by runop take precedence, and oargs is then not split again. A
// refusal returns false, but an InputError from shellSplit passes out of this method.
bool Op::setup(std::optional<std::vector<std::string>> split) {
  setupError_.clear();
  if (split && args.empty())
    args = std::move(*split);
  else if (split)
    for (auto& w : *split) args.push_back(std::move(w));
  else if (oargs && !oargs->empty())
    for (auto& w : shellSplit(*oargs, kMostCommandWords)) args.push_back(std::move(w));

  std::vector<DArg> amap = argmap();
  const bool lastIsRest = !amap.empty() && amap.back().isRest();

  if (!amap.empty()) {
    // Words are assigned by position, so a required argument after one with a default could never
    // be filled alone. The rest argument is left out of this check because it takes whatever words
    // remain, even none.
    const size_t endIdx = amap.size() - (lastIsRest ? 1 : 0);
    bool seenDefault = false;
    for (size_t i = 0; i < endIdx; ++i) {
      if (amap[i].hasDefault()) {
        seenDefault = true;
      } else if (seenDefault) {
        return refuse(fill("Invalid argument ordering: required argument '{}' follows an argument with a default.",
                           {Value(amap[i].name)}));
      }
    }
  }

  const size_t reduceByStar = lastIsRest ? 1 : 0;
  const size_t declared = amap.size() - reduceByStar;
  // With arguments a, b and c where c has a default, one word leaves b uncovered and is refused.
  // Two words pass, and c gets None below, which validate turns into its default.
  if (args.size() < declared) {
    for (size_t i = args.size(); i < declared; ++i) {
      if (amap[i].hasDefault()) continue;
      std::vector<std::string> names;
      for (const auto& d : amap) names.push_back(d.name);
      return refuse(fill("Not enough arguments provided! Expected: {}", {Value(join(names, " "))}));
    }
  }

  for (size_t idx = 0; idx < amap.size(); ++idx) {
    DArg& d = amap[idx];
    if (d.isRest()) {
      List rest;
      rest.reserve(args.size() > idx ? args.size() - idx : 0);
      for (size_t i = idx; i < args.size(); ++i) rest.emplace_back(args[i]);
      // The list is moved into validate, so the refusal quotes args and not rest. With no words
      // left the list is empty, not None, so convert and verify still run on it.
      if (!d.validate(Value(std::move(rest)))) {
        const std::string tail = d.errmsg && !d.errmsg->empty() ? ": " + *d.errmsg : std::string();
        return refuse(fill("Failed validation of argument {} ({}){}",
                           {Value(static_cast<int64_t>(idx)), Value(clippedRepr(args, idx)), Value(tail)}));
      }
    } else {
      Value x = idx < args.size() ? Value(args[idx]) : Value();
      if (!d.validate(x)) {
        return refuse(fill("Failed validation of argument '{}' (position {}) ({}) because: {}",
                           {Value(d.name), Value(static_cast<int64_t>(idx)),
                            x.kind() == Value::Kind::Text ? Value(echoedWord(x.asText())) : x,
                            d.errmsg ? Value(*d.errmsg) : Value()}));
      }
    }
    // Stored one at a time: if a later argument is refused, the earlier ones are already in
    // values_.
    put(d.usename(), std::move(d.val));
  }
  return true;
}

// ---- Dispatch ---------------------------------------------------------------------

std::string commandHeader(const std::string& wholecmd, const std::vector<DArg>& args) {
  // For buy with the arguments symbol and qty this gives [buy :: symbol qty]; with no arguments,
  // [buy].
  std::vector<std::string> params;
  params.reserve(args.size());
  for (const auto& d : args) params.push_back(d.isRest() ? "*" + d.usename() : d.name);
  if (params.empty()) return "[" + wholecmd + "]";
  return "[" + wholecmd + " :: " + join(params, " ") + "]";
}

Dispatch::Dispatch(CommandMap opcodes_) : opcodes(std::move(opcodes_)), out(&std::cout) {
  minimizeOperationsTable();
}

// Builds the lookup tables in two passes over opcodes. The first counts the names sharing each
// prefix and lists them in cmdcompletion; the second needs the finished counts to decide what each
// prefix resolves to. It appends without clearing, so a second call would list names twice.
void Dispatch::minimizeOperationsTable() {
  TextMap<int> allCmds;
  std::set<std::string, std::less<>> topKeys;
  for (const auto& e : opcodes) topKeys.insert(e.key);

  auto populateForKey = [&](const std::string& name) {
    for (size_t len = 1; len <= name.size(); ++len) {
      const std::string prefix = name.substr(0, len);
      // With quit and quote, q and qu count 2 while qui and quo count 1, so qui already means quit
      // and qu stays ambiguous.
      ++allCmds[prefix];
      cmdcompletion[prefix].push_back(name);
    }
  };

  for (const auto& e : opcodes) {
    if (const auto* g = std::get_if<OpGroup>(&e.value)) {
      std::vector<std::string> names;
      for (const auto& [name, type] : g->names) {
        fullOps[name] = type;
        populateForKey(name);
        cmds.push_back(name);
        names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      cmdsByGroup.push_back({e.key, std::move(names)});
    } else {
      fullOps[e.key] = std::get<OpTypePtr>(e.value);
      populateForKey(e.key);
      cmds.push_back(e.key);
      cmdsByGroup.push_back({e.key, std::nullopt});
    }
  }

  auto nonconflict = [&](const std::string& name, const OpTypePtr& type) {
    for (size_t len = 1; len <= name.size(); ++len) {
      const std::string prefix = name.substr(0, len);
      // A prefix is taken when one name has it, or when it equals a top-level key that no earlier
      // name has claimed. In the second case the first name in table order wins. cmdcompletion
      // lists that same name first, since both passes use one order, and runop relies on this to
      // show the full name.
      if (allCmds[prefix] == 1 || (!totalOps.count(prefix) && topKeys.count(prefix))) totalOps[prefix] = type;
    }
  };
  for (const auto& e : opcodes) {
    if (const auto* g = std::get_if<OpGroup>(&e.value)) {
      for (const auto& [name, type] : g->names) nonconflict(name, type);
    } else {
      nonconflict(e.key, std::get<OpTypePtr>(e.value));
    }
  }
  std::sort(cmds.begin(), cmds.end());
}

// Logs each part and returns the same content as text. Required arguments appear as <name>, those
// with a default in brackets with its value, the rest argument as [*name]. Without longHelp it
// stops after this signature, which is what runop shows after a failed validation.
std::string Dispatch::printhelp(const OpType& type, const std::vector<DArg>& args, const std::string& wholecmd,
                                bool longHelp) const {
  std::vector<std::string> sig;
  for (const auto& d : args) {
    if (d.isRest())
      sig.push_back("[*" + d.usename() + "]");
    else if (d.hasDefault())
      sig.push_back("[" + d.name + " default=\"" + d.default_.str() + "\"]");
    else
      sig.push_back("<" + d.name + ">");
  }
  const std::string header = commandHeader(wholecmd, args);
  std::string text = fill("Command: {} {}", {Value(wholecmd), Value(join(sig, " "))});
  log::info("{} {}", header, text);
  if (!longHelp) return text;

  const std::string_view doc = trimmed(type.doc);
  if (!doc.empty() && type.doc.find("state: Any = None") == std::string::npos) {
    log::info("{} {}", header, std::string(doc));
    text += "\n\n" + std::string(doc);
  }

  bool anyNotes = false;
  for (const auto& d : args)
    if ((d.desc && !d.desc->empty()) || (d.errmsg && !d.errmsg->empty())) anyNotes = true;
  if (args.empty() || !anyNotes) return text;
  log::info("[{}] Arguments:", wholecmd);
  text += "\n\nArguments:";
  for (const auto& d : args) {
    const std::string label = d.isRest() ? "*" + d.usename() : d.name;
    const std::string argHeader = "[" + wholecmd + " :: " + label + "]";
    if (d.desc && !d.desc->empty()) {
      log::info("{}: {}", argHeader, *d.desc);
      text += "\n  " + label + ": " + *d.desc;
    }
    if (d.hasDefault()) {
      log::info("{} Default value: {}", argHeader, d.default_);
      text += "\n  " + label + " default value: " + d.default_.str();
    }
    if (d.errmsg && !d.errmsg->empty()) {
      log::info("{} Error: {}", argHeader, *d.errmsg);
      text += "\n  " + label + " error: " + *d.errmsg;
    }
  }
  return text;
}

void Dispatch::printListing(std::string_view cmd, bool gethelp) const {
  // A word that begins some command lists those commands and nothing more. A bare ? arrives as an
  // empty cmd, which no completion is filed under, and so prints the full list with its groups.
  if (auto it = cmdcompletion.find(cmd); it != cmdcompletion.end() && !it->second.empty()) {
    *out << "Completion choices: " << join(it->second, ", ") << "\n";
    return;
  }
  *out << "All commands: " << join(cmds, ", ") << "\n";
  if (!gethelp) return;
  std::vector<std::string> plain;
  for (const auto& g : cmdsByGroup) {
    if (!g.group) {
      plain.push_back(g.name);
      continue;
    }
    *out << g.name << ":\n";
    for (const auto& name : *g.group) *out << "\t- " << name << "\n";
  }
  if (plain.empty()) return;
  std::sort(plain.begin(), plain.end());
  *out << "Other:\n";
  for (const auto& name : plain) *out << "\t- " << name << "\n";
}

// Resolves cmd, makes the operation, splits its text, then calls setup and run, and reports the
// outcome as a RunResult. A trailing ? is cut off and asks for help instead. Exceptions from run
// are not caught here.
Awaitable<RunResult> Dispatch::runop(std::string cmd, std::optional<std::string> oargs, OpState* state) {
  // Taken before anything else: it was handed for this run alone.
  std::shared_ptr<LineBudget> budget = takeHandedLineBudget();
  bool gethelp = false;
  if (!cmd.empty() && cmd.back() == '?') {
    gethelp = true;
    cmd.pop_back();
  }

  OpTypePtr op;
  const auto full = fullOps.find(cmd);
  auto prefix = totalOps.end();
  // An exact name wins over a prefix, so buy stays reachable beside buyer.
  if (full != fullOps.end() && full->second) {
    op = full->second;
  } else {
    prefix = totalOps.find(cmd);
    if (prefix != totalOps.end()) op = prefix->second;
  }

  std::string wholecmd = cmd;
  if (full == fullOps.end() && prefix != totalOps.end()) {
    const auto c = cmdcompletion.find(cmd);
    if (c != cmdcompletion.end() && !c->second.empty()) wholecmd = c->second.front();
  }

  // The command is known but its table entry holds no type, which is reported apart from a word
  // that matches nothing.
  if (!op && prefix != totalOps.end()) {
    const std::string opdesc = cmd != wholecmd ? cmd + " :: " + wholecmd : wholecmd;
    const std::string bracket =
        oargs && !oargs->empty() ? "[" + opdesc + " :: " + clipped(*oargs) + "]" : "[" + opdesc + "]";
    log::error("{} Operation exists but has no implementation!", bracket);
    co_return RunResult{RunResult::Status::NoImplementation, Value(), "Operation exists but has no implementation!"};
  }

  if (!op) {
    const auto c = cmdcompletion.find(cmd);
    const bool ambiguous = c != cmdcompletion.end() && !c->second.empty();
    printListing(cmd, gethelp);
    co_return RunResult{ambiguous ? RunResult::Status::Ambiguous : RunResult::Status::Unknown, Value(), ""};
  }

  // oargs is moved from here on, so the code below reads the text through obj->oargs.
  std::unique_ptr<Op> obj = op->make(state, std::move(oargs));
  obj->lineBudget = std::move(budget);
  const std::optional<std::string>& text = obj->oargs;
  const std::vector<DArg> args = obj->argmap();
  // Help is answered before splitting and validation, so missing or malformed arguments do not
  // prevent it.
  if (gethelp) {
    std::string help = printhelp(*op, args, wholecmd, true);
    co_return RunResult{RunResult::Status::Help, Value(std::move(help)), ""};
  }

  // A long text is split on a worker: its tens of thousands of words would
  // hold every quote, walk and trigger meanwhile.
  std::optional<std::vector<std::string>> split;
  if (text && text->size() > kWorkerInputBytes) {
    // The lambda holds its own copy of the text, so the worker does not read the operation's
    // memory.
    Awaitable<std::vector<std::string>> splitting =
        runOnWorker([words = *text] { return shellSplit(words, kMostCommandWords); });
    split = co_await std::move(splitting);
  }
  // Starts true so that a setup that throws NotImplementedError counts as passed and the operation
  // still runs.
  bool validated = true;
  try {
    validated = obj->setup(std::move(split));
  } catch (const NotImplementedError&) {
  }
  if (validated) {
    Awaitable<Value> running = obj->run();
    Value result = co_await std::move(running);
    if (obj->failedReason()) co_return RunResult{RunResult::Status::Failed, std::move(result), *obj->failedReason()};
    co_return RunResult{RunResult::Status::Ran, std::move(result), ""};
  }

  const std::string header = commandHeader(wholecmd, args);
  log::error("{} Argument validation failed: {}", header, text ? Value(clipped(*text, kRefusalEchoBytes)) : Value());
  printhelp(*op, args, wholecmd, false);
  std::string why = obj->setupError();
  // A setup that returns false without going through refuse leaves no text, so a general one is
  // made from the start of the arguments.
  if (why.empty()) why = "Argument validation failed: " + (text ? clipped(*text, kRefusalEchoBytes) : std::string("None"));
  co_return RunResult{RunResult::Status::Invalid, Value(), std::move(why)};
}

}  // namespace velk
