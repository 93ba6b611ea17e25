/*
 * Turns the text of a trigger file into runtime entries in two halves: reading, which limits
 * nesting and size and types each scalar, and building, which sorts the entries so that what one
 * refers to exists before it. prepare does the reading and parses the "if" texts ahead without
 * touching the runtime, and build consumes its result; load runs both in one call. The halves are
 * tied together by the addresses of the "if" values inside the document. Waiting names written as
 * a single text are resolved in a pass after creation, and the start entries are activated last.
 */
#include "orvalis/ifthen_yaml.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/unicode.h"

namespace orvalis {

namespace {

// The values a document may expand to: at least this many, and as many as
// the text has bytes, so that only repeated aliases (a small text expanding
// to millions of values) are refused, never a long file written out.
constexpr size_t kMaxNodes = 50'000;
// Shared by three checks: open brackets and block indentation in the text, each counted by itself,
// and the depth of the converted tree, where both kinds of nesting add up.
constexpr int kMaxDepth = 100;

using velk::Value;

// Being noreturn lets callers end a branch with it: the scalar case of convert would otherwise run
// on into the sequence case.
[[noreturn]] void fail(const std::string& why) { throw TriggerFileError(why); }

// ---------------------------------------------------------------- reading
// Nesting deeper than the loader reads is refused before the YAML reader
// sees it (flow brackets and block indentation both count).
void checkNesting(std::string_view text) {
  // Brackets open across lines, while indents holds the rising indentation columns of the
  // enclosing blocks; its size is the block depth.
  int flow = 0;
  std::vector<size_t> indents;
  size_t lineStart = 0;
  bool inQuote = false;
  char quote = 0;
  // Runs one step past the end so that a last line without a newline is measured like the others.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      std::string_view line = text.substr(lineStart, i - lineStart);
      // Dashes count as indentation, so the content of "- a" stands at column 2. Blank lines and
      // comment lines open or close no block.
      size_t ind = line.find_first_not_of(" -");
      if (ind != std::string_view::npos && line[ind] != '#') {
        while (!indents.empty() && indents.back() >= ind) indents.pop_back();
        // Only smaller columns remain below the new one: after lines at columns 0, 2 and 4, a line
        // at 2 removes 4 and 2 and leaves 0, 2, a depth of two.
        indents.push_back(ind);
        if (indents.size() > static_cast<size_t>(kMaxDepth)) fail("The trigger file is nested too deeply");
      }
      lineStart = i + 1;
      inQuote = false;
      continue;
    }
    char c = text[i];
    if (inQuote) {
      if (c == quote) inQuote = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      inQuote = true;
      quote = c;
    } else if (c == '[' || c == '{') {
      if (++flow > kMaxDepth) fail("The trigger file is nested too deeply");
    } else if (c == ']' || c == '}') {
      // Held at zero so that a stray closing bracket in a text cannot offset brackets opened
      // later.
      flow = std::max(0, flow - 1);
    }
  }
}

// Scalar classes by a single pass over the text each (a backtracking regex
// recurses per character and overflows the stack on long scalars).
bool oneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// True for an empty text, which isFloat relies on for "1."; callers that need at least one
// character check that themselves.
bool allOf(std::string_view s, std::string_view chars) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return chars.find(c) != std::string_view::npos; });
}

// Drops one sign only, so "--5" still starts with "-" here and ends up as text.
std::string_view unsigned_(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kDec = "0123456789_";

// [-+]?(0|[1-9][0-9_]*)
bool isDecimal(std::string_view s) {
  s = unsigned_(s);
  // Zero alone may start with 0: "0" is decimal, "0755" is left to the octal test and "08", which
  // fits neither, stays text.
  if (s == "0") return true;
  return !s.empty() && s[0] != '0' && isDigit(s[0]) && allOf(s, kDec);
}

// [-+]?0 then a marker and one or more of the digits (octal has no marker)
bool isBased(std::string_view s, std::string_view marker, std::string_view digits) {
  s = unsigned_(s);
  if (s.empty() || s[0] != '0') return false;
  s.remove_prefix(1);
  if (s.substr(0, marker.size()) != marker) return false;
  s.remove_prefix(marker.size());
  return !s.empty() && allOf(s, digits);
}

// [-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)? or \.[0-9][0-9_]*([eE][-+][0-9]+)?
bool isFloat(std::string_view s) {
  // The sign is remembered because a number that starts with its dot may not have one: ".5" is a
  // float, "-.5" stays text.
  const bool sign = !s.empty() && (s[0] == '-' || s[0] == '+');
  s = unsigned_(s);
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view whole = s.substr(0, dot);
  std::string_view rest = s.substr(dot + 1);
  size_t e = rest.find_first_of("eE");
  std::string_view fraction = rest.substr(0, e);
  if (whole.empty()) {
    if (sign || fraction.empty() || !isDigit(fraction[0])) return false;
  } else if (!isDigit(whole[0]) || !allOf(whole, kDec)) {
    return false;
  }
  if (!allOf(fraction, kDec)) return false;
  // The fraction may be empty, so "1." is a float. A text without a dot never gets this far, which
  // leaves "1e5" as text.
  if (e == std::string_view::npos) return true;
  std::string_view exp = rest.substr(e + 1);
  // The exponent needs its own sign: "1.5e+3" is 1500, "1.5e3" stays text.
  return exp.size() >= 2 && (exp[0] == '-' || exp[0] == '+') && allOf(exp.substr(1), "0123456789");
}

// A plain scalar typed as PyYAML's safe loader types it.
Value plainScalar(const std::string& s) {
  // Most names and texts start with a letter that no number starts with.
  if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0])) && s.size() > 5) return Value(s);
  if (oneOf(s, {"~", "null", "Null", "NULL", ""})) return Value();
  if (oneOf(s, {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) return true;
  if (oneOf(s, {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) return false;
  // Converts the digits after the sign and `skip` marker characters, without underscores. "-0x1F"
  // skips the sign and "0x", reads "1F" in base 16 as 31 and gives -31; "0755" skips one zero and
  // gives 493.
  auto integer = [&](size_t skip, int base) -> Value {
    std::string digits;
    bool neg = s[0] == '-';
    size_t from = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    for (size_t i = from + skip; i < s.size(); ++i)
      if (s[i] != '_') digits += s[i];
    // The pattern tests accept underscores alone after the marker, as in "0x_"; with no digit left
    // the scalar stays text.
    if (digits.empty()) return Value(s);
    // strtoll reports overflow only through errno and never clears it, so an old ERANGE would turn
    // a good number into text. A number out of range is kept as written.
    errno = 0;
    long long v = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) return Value(s);
    return Value(static_cast<int64_t>(neg ? -v : v));
  };
  if (isDecimal(s)) return integer(0, 10);
  if (isBased(s, "b", "01_")) return integer(2, 2);
  if (isBased(s, "x", "0123456789abcdefABCDEF_")) return integer(2, 16);
  if (isBased(s, "", "01234567_")) return integer(1, 8);
  if (isFloat(s)) {
    std::string t;
    for (char c : s)
      if (c != '_') t += c;
    return std::strtod(t.c_str(), nullptr);
  }
  if (oneOf(unsigned_(s), {".inf", ".Inf", ".INF"})) return s[0] == '-' ? -INFINITY : INFINITY;
  if (oneOf(s, {".nan", ".NaN", ".NAN"})) return NAN;
  return Value(s);
}

// Copies the YAML tree into a Value depth first. One converter serves one document, since its
// count runs over the whole tree.
struct Converter {
  size_t most = kMaxNodes;
  size_t nodes = 0;

  Value convert(const YAML::Node& n, int depth) {
    // An aliased node is counted again at each place it is used, because each use is converted
    // anew.
    if (++nodes > most) fail("The trigger file expands to too many values (repeated aliases?)");
    // Aliases can nest deeper than the text shows, so the depth is checked here as well as in
    // checkNesting.
    if (depth > kMaxDepth) fail("The trigger file is nested too deeply");
    const std::string& tag = n.Tag();
    if ((n.IsMap() || n.IsSequence()) && !(tag == "?" || tag.empty() || tag == "!" ||
                                           tag == "tag:yaml.org,2002:map" || tag == "tag:yaml.org,2002:seq"))
      fail("The trigger file uses the tag " + tag + ", which safe loading does not construct");
    switch (n.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return Value();
      case YAML::NodeType::Scalar: {
        const std::string& s = n.Scalar();
        // yaml-cpp tags a quoted scalar "!" and a plain one "?", so a quoted "yes" stays text
        // while a plain yes becomes true.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value(s);
        // An explicit int, float, bool or null tag does not force the type: the scalar is still
        // typed by its text.
        if (tag == "?" || tag.empty() || tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
            tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null")
          return plainScalar(s);
        fail("The trigger file uses the tag " + tag + ", which safe loading does not construct");
      }
      case YAML::NodeType::Sequence: {
        velk::List out;
        for (const auto& item : n) out.push_back(convert(item, depth + 1));
        return Value(std::move(out));
      }
      case YAML::NodeType::Map: {
        velk::Map out;
        for (const auto& kv : n) {
          Value key = convert(kv.first, depth + 1);
          Value value = convert(kv.second, depth + 1);
          try {
            out.set(std::move(key), std::move(value));  // a repeated key: the last value, at the first place
          } catch (const velk::ValueTypeError& e) {
            fail(std::string("The trigger file has a key that cannot be a key: ") + e.what());
          }
        }
        return Value(std::move(out));
      }
    }
    return Value();
  }
};

// The nesting check has to come first, because the YAML parser recurses over the text. Syntax
// errors are rethrown as TriggerFileError, so callers meet one type for a document that cannot be
// read.
Value readYaml(std::string_view text) {
  checkNesting(text);
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    fail(std::string("The trigger file is not valid YAML: ") + e.what());
  }
  Converter converter;
  converter.most = std::max(kMaxNodes, text.size());
  return converter.convert(root, 0);
}

// ---------------------------------------------------------------- loading
struct NameMap {
  velk::Map ids;  // name -> id
  PredicateId at(const Value& name) const {
    const Value* v = find(name);
    if (!v) fail("No entry named " + name.repr() + " was created before it is named");
    return v->asInt();
  }
  // A map or a list where a name belongs (start: [a: b]) cannot name an entry.
  const Value* find(const Value& name) const {
    const auto kind = name.kind();
    if (kind == Value::Kind::Map || kind == Value::Kind::List || kind == Value::Kind::Set)
      fail("An entry is named by a text, not by " + name.repr());
    return ids.find(name);
  }
};

}  // namespace

// Finds each entry's first "if", in any letter case, and parses it ahead. Structural faults are
// passed over here, so that build reports them in its own order.
IfThenConfigLoader::Prepared IfThenConfigLoader::prepare(std::string_view yamltext, const IfThen& reader) {
  Prepared out;
  out.doc = readYaml(yamltext);
  const Value* preds = out.doc.kind() == Value::Kind::Map ? out.doc.asMap().findText("predicates") : nullptr;
  if (!preds || preds->kind() != Value::Kind::Map) return out;  // build says why
  for (const auto& [name, body] : preds->asMap()) {
    if (body.kind() != Value::Kind::Map) continue;
    for (const auto& [k, v] : body.asMap()) {
      if (k.kind() != Value::Kind::Text || velk::pyLower(k.asText()) != "if") continue;
      try {
        // The key is the address of the value inside out.doc. If the document's values came to lie
        // elsewhere before build, neither map would match and build would parse the text itself.
        out.intents[&v] = reader.parse(v.kind() == Value::Kind::Text ? v.asText() : v.str());
      } catch (...) {
        // Kept rather than thrown, so the error surfaces when build reaches this entry, after the
        // entries ordered before it are created, just as with load.
        out.failures[&v] = std::current_exception();
      }
      break;
    }
  }
  return out;
}

// Leaves intents and failures empty, so build has the runtime parse each "if" text as it comes to
// the entry.
IfThenConfigLoader::Loaded IfThenConfigLoader::load(std::string_view yamltext, bool activateStarts) {
  Prepared prepared;
  prepared.doc = readYaml(yamltext);
  return build(std::move(prepared), activateStarts);
}

// Works in four steps that depend on their order: sort the names by what they refer to, create the
// entries, resolve the waiting names, then resolve and activate the start entries.
IfThenConfigLoader::Loaded IfThenConfigLoader::build(Prepared prepared, bool activateStarts) {
  const Value& doc = prepared.doc;
  const Value* preds = doc.kind() == Value::Kind::Map ? doc.asMap().findText("predicates") : nullptr;
  if (!preds || preds->kind() != Value::Kind::Map)
    fail("Predicates must exist and must be a map of names to predicates!");
  const velk::Map& predicates = preds->asMap();

  // The ordering graph: each name and what its body refers to ("waiting"
  // never orders). Nodes are registered as first met.
  std::vector<Value> nodes;
  velk::Map known;  // name -> its place in nodes, looked up by hash: a file names thousands
  known.reserve(predicates.size());
  std::vector<std::vector<Value>> refs;  // by node index
  // Returns the place of a name, registering it when first met. nodes and refs grow together, so
  // one index serves both.
  auto nodeIndex = [&](const Value& v) -> size_t {
    try {
      if (const Value* at = known.find(v)) return static_cast<size_t>(at->asInt());
      known.set(v, Value(static_cast<int64_t>(nodes.size())));
    } catch (const velk::ValueTypeError&) {
      fail("The trigger file refers to " + v.repr() + ", which cannot name an entry");
    }
    nodes.push_back(v);
    refs.emplace_back();
    return nodes.size() - 1;
  };
  std::vector<std::pair<Value, Value>> bodies;
  for (const auto& [name, body] : predicates) {
    if (body.kind() != Value::Kind::Map)
      fail("The body of " + name.repr() + " must be a map (if, active, waiting, peers), not " + body.repr());
    for (const auto& [key, value] : body.asMap()) {
      if (key.kind() == Value::Kind::Text && key.asText() == "waiting") continue;
      size_t self = nodeIndex(name);
      auto addRef = [&](const Value& r) {
        // Registered before refs[self] is taken, because a new node grows refs and may move its
        // elements, which would leave an earlier reference dangling.
        nodeIndex(r);
        auto& list = refs[self];
        if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);
      };
      if (value.kind() == Value::Kind::List) {
        for (const auto& r : value.asList()) addRef(r);
      } else if (value.kind() == Value::Kind::Map) {
        for (const auto& [k, v] : value.asMap()) addRef(k);
      } else {
        // This takes in the "if" text too, which becomes a node without refs of its own. Such
        // nodes land in the first layer and are passed over at creation, since predicates has no
        // entry under them.
        addRef(value);
      }
    }
  }

  // Kahn's layers: a node after everything it refers to.
  std::vector<size_t> order;
  std::vector<bool> placed(nodes.size(), false);
  auto refIndex = [&](const Value& r) {
    const Value* at = known.find(r);
    return at ? static_cast<size_t>(at->asInt()) : nodes.size();
  };
  // With a: {active: b} and b: {if: x}, the nodes are a, b, x; the layers come out as x, then b,
  // then a. A node is marked placed only after its whole layer is collected.
  while (order.size() < nodes.size()) {
    std::vector<size_t> layer;
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (placed[i]) continue;
      bool ready = std::all_of(refs[i].begin(), refs[i].end(), [&](const Value& r) { return placed[refIndex(r)]; });
      if (ready) layer.push_back(i);
    }
    if (layer.empty()) {
      std::string cycle;
      // Lists everything still unplaced, which includes entries that merely refer to a member of
      // the cycle.
      for (size_t i = 0; i < nodes.size(); ++i)
        if (!placed[i]) cycle += (cycle.empty() ? "" : ", ") + nodes[i].repr();
      fail("The trigger file's entries refer to each other in a cycle: " + cycle);
    }
    for (size_t i : layer) {
      placed[i] = true;
      order.push_back(i);
    }
  }

  // Creation in that order.
  Loaded out;
  NameMap names;
  names.ids.reserve(order.size());  // growing copies every entry made so far
  std::vector<PredicateId> created;
  IfThenRuntime& rt = ifthenRuntime;
  for (size_t i : order) {
    const Value& name = nodes[i];
    const Value* body = nullptr;
    try {
      body = predicates.find(name);
    } catch (const velk::ValueTypeError&) {
      continue;
    }
    // Skips nodes that are only referred to, such as "if" texts, and entries with an empty body.
    // An unknown name is reported later, by the lookup of the entry that uses it.
    if (!body || body->asMap().empty()) continue;
    std::optional<PredicateId> activeId;
    std::vector<PredicateId> waitingIds;
    std::set<std::string> waitingNames;
    bool waitingSeen = false;
    std::vector<PredicateId> peerIds;
    std::optional<PredicateId> made;
    const std::string where = " in the entry " + name.repr();
    for (const auto& [k, v] : body->asMap()) {
      if (k.kind() != Value::Kind::Text) fail("The keys of an entry are texts: " + k.repr() + where);
      std::string key = velk::pyLower(k.asText());
      if (key == "if") {
        if (activeId || waitingSeen || !peerIds.empty())
          fail("\"if\" must come before \"active\", \"waiting\" and \"peers\"" + where);
        if (auto read = prepared.intents.find(&v); read != prepared.intents.end()) {
          made = rt.adopt(read->second);
        } else if (auto failed = prepared.failures.find(&v); failed != prepared.failures.end()) {
          std::rethrow_exception(failed->second);
        } else {
          made = rt.parse(v.kind() == Value::Kind::Text ? v.asText() : v.str());
        }
        // An "if" completes the entry; keys written after it are not read.
        break;
      }
      if (key == "active") {
        if (activeId) fail("\"active\" is given twice" + where);
        activeId = names.at(v);
      } else if (key == "waiting") {
        if (waitingSeen && (!waitingIds.empty() || !waitingNames.empty())) fail("\"waiting\" is given twice" + where);
        waitingSeen = true;
        if (v.kind() == Value::Kind::Text) {
          // Kept as a name because it may mean a later entry or, as ":self", this one, whose id
          // does not exist yet.
          waitingNames.insert(v.asText());
        } else if (v.kind() == Value::Kind::List) {
          for (const auto& item : v.asList())
            if (item.kind() == Value::Kind::Text) waitingIds.push_back(names.at(item));
        } else {
          fail("Why did you give us bodybody=" + v.repr() + " here?");
        }
      } else if (key == "peers") {
        if (activeId || !waitingIds.empty() || !waitingNames.empty())
          fail("\"peers\" cannot follow \"active\" or \"waiting\"" + where);
        if (v.kind() != Value::Kind::List) fail("\"peers\" must be a list of names" + where);
        for (const auto& item : v.asList()) peerIds.push_back(names.at(item));
      }
    }
    if (!made) {
      // A tree needs both parts: "active" alone, like an empty "peers" list, creates nothing and
      // ends in the failure below.
      if (activeId && (!waitingIds.empty() || !waitingNames.empty())) {
        made = rt.tree(*activeId, waitingIds);
        // The cast holds because the id has just come from rt.tree. The names are stored on the
        // tree for the pass after creation.
        static_cast<IfThenTree&>(*rt[*made]).waitingNames = std::move(waitingNames);
      } else if (!peerIds.empty()) {
        made = rt.peers(peerIds);
      } else {
        fail("Failed to process successfully?" + where);
      }
    }
    created.push_back(*made);
    names.ids.set(name, Value(*made));
    ++out.created;
  }

  // Trees waiting on later entries or on themselves, by name.
  for (PredicateId pid : created) {
    EntryPtr e = rt[pid];
    // The kind must be checked before the cast, as created also holds predicates and peer groups.
    if (!e || e->kind() != CheckableRuntime::Kind::Tree) continue;
    auto& tree = static_cast<IfThenTree&>(*e);
    // Collected apart, since the loop is still walking waitingNames; afterwards only the names
    // that found no entry remain there.
    std::set<std::string> unknown;
    for (const auto& n : tree.waitingNames) {
      if (n == ":self") {
        tree.waiting.insert(pid);
      } else if (const Value* id = names.find(Value(n))) {
        tree.waiting.insert(id->asInt());
      } else {
        velk::log::warning("[{}] The tree waits on {}, which no entry of the file is named: it is kept as written",
                           pid, velk::reprText(n));
        unknown.insert(n);
      }
    }
    tree.waitingNames = std::move(unknown);
  }

  // A missing or empty "start" is allowed and activates nothing. The ids form a set, so a name
  // listed twice is activated once.
  const Value* start = doc.asMap().findText("start");
  std::set<PredicateId> startIds;
  if (start && start->truthy()) {
    if (start->kind() != Value::Kind::List) fail("\"start\" must be a list of names, not " + start->repr());
    for (const auto& n : start->asList()) startIds.insert(names.at(n));
  }
  // Runs after every start name is resolved, so an unknown one fails before anything is activated.
  if (activateStarts) activate(startIds);
  out.start = std::move(startIds);
  for (const auto& [n, id] : names.ids) out.all.insert(id.asInt());
  return out;
}

// Goes through the ids in ascending order, not in the order "start" lists them.
void IfThenConfigLoader::activate(const std::set<PredicateId>& pids) {
  for (PredicateId pid : pids) ifthenRuntime.activate(pid);
}

}  // namespace orvalis
