/*
 * Turns the text of a flow program into a FlowProgram and checks that its names and references
 * hold together. The parser works directly on the characters and builds a tree of nodes, the
 * transformer turns that tree into owned flow expressions, and the loader joins the two and
 * rewrites syntax errors into messages with an excerpt of the text. Parsing does not validate:
 * duplicates, undefined names and cycles are found by a separate call on the parsed statements.
 * Arrow chains are converted and checked with loops, while parentheses recurse and are held to a
 * nesting limit.
 */
#include "orvalis/ifthen_dsl.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include "orvalis/parse_error.h"
#include "velk/jinja.h"
#include "velk/pytext.h"

namespace orvalis {

// The parser below does not read this text; it spells the same rules out by hand, so a change to
// the syntax has to be made in both places.
const char* const IFTHEN_GRAMMAR = R"GRAMMAR(
?start: program

program: (statement)* start_statement

?statement: assignment
          | flow_def

assignment: IDENTIFIER "=" STRING

flow_def: "flow" IDENTIFIER ":" flow_expr

?flow_expr: peer_expr
          | tree_expr

tree_expr: peer_expr "->" flow_expr

?peer_expr: atom_expr ("|" atom_expr)+
          | atom_expr

?atom_expr: IDENTIFIER -> identifier_ref
          | "@" -> self_ref
          | "(" flow_expr ")"

start_statement: "start" ":" IDENTIFIER (("," | "|")? IDENTIFIER)*

IDENTIFIER: /[a-zA-Z_][a-zA-Z0-9_]*/
STRING: /"([^"\\]|\\.)*"/
COMMENT: /\#[^\n]*/

%import common.WS
%ignore WS
%ignore COMMENT
)GRAMMAR";

TreeExpr::~TreeExpr() {
  // A long "a -> b -> c ..." chain nests through `waiting`: take it apart
  // iteratively instead of one destructor call per level.
  std::vector<FlowPtr> pending;
  pending.push_back(std::move(waiting));
  pending.push_back(std::move(active));
  while (!pending.empty()) {
    FlowPtr p = std::move(pending.back());
    pending.pop_back();
    // A null or a leaf simply ends with `p`. So does a peer group, and trees inside it run this
    // same destructor.
    if (!p || p->kind != Kind::Tree) continue;
    auto* t = static_cast<TreeExpr*>(p.get());
    pending.push_back(std::move(t->waiting));
    // The tree is now an empty shell, and its own destructor finds just two nulls. For "a -> b ->
    // c" the inner tree gives up c and b here before it is freed, so no call nests inside another.
    pending.push_back(std::move(t->active));
  }
}

std::string flowText(const FlowAST& e) {
  switch (e.kind) {
    case FlowAST::Kind::Identifier: return static_cast<const IdentifierRef&>(e).name;
    case FlowAST::Kind::Self: return "@";
    case FlowAST::Kind::Tree: {
      const auto& t = static_cast<const TreeExpr&>(e);
      // Every tree gets its parentheses, which shows the grouping: "a -> b -> c" reads "(a -> (b
      // -> c))". Peers come out as "[a | b]", a form the parser does not accept as input.
      return "(" + flowText(*t.active) + " -> " + flowText(*t.waiting) + ")";
    }
    case FlowAST::Kind::Peer: {
      std::string s = "[";
      const auto& p = static_cast<const PeerExpr&>(e);
      for (size_t i = 0; i < p.peers.size(); ++i) s += (i ? " | " : "") + flowText(*p.peers[i]);
      return s + "]";
    }
  }
  return "";
}

// ---------------------------------------------------------------------------
// Parser

namespace {

// Plain ASCII ranges, so the locale has no say and a byte of a non-ASCII letter ends a name.
bool identStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

ParseNode rule(const char* name) {
  ParseNode n;
  n.name = name;
  return n;
}

// What could have stood where a reading failed.
enum Expect : unsigned {
  kIdentifier = 1u << 0, kString = 1u << 1, kEqual = 1u << 2, kColon = 1u << 3, kArrow = 1u << 4, kBar = 1u << 5,
  kAt = 1u << 6, kLParen = 1u << 7, kRParen = 1u << 8, kComma = 1u << 9, kFlow = 1u << 10, kStart = 1u << 11,
  kEnd = 1u << 12, kShallower = 1u << 13,
};
// Indexed by bit number: kColon is 1u << 3 and its text is entry 3. A new flag needs its name at
// the matching place.
const char* const kExpectNames[] = {"IDENTIFIER", "STRING", "\"=\"", "\":\"", "\"->\"", "\"|\"", "\"@\"",
                                    "\"(\"", "\")\"", "\",\"", "\"flow\"", "\"start\"", "end of input",
                                    "a shallower expression"};

// Recursive descent over characters, as the grammar's Earley reading with a
// dynamic lexer sees the text: identifiers are matched greedily, keywords as
// literals wherever a statement may begin (so "flowx:" is the flow "x"), and
// white space and comments are skipped between any two tokens. A failure is
// reported at the furthest position any reading reached.
class FlowParser {
 public:
  explicit FlowParser(std::string_view s) : s_(s) {}

  ParseNode run() {
    ParseNode program = rule("program");
    size_t p = 0;
    for (;;) {
      p = skip(p);
      ParseNode stmt;
      // Each reading starts from a fresh copy of the position, because a failed one may leave it
      // part-way. In "flow x: a" the assignment takes "flow" as its name before "=" fails, and
      // flowDef has to begin at "flow" again.
      size_t q = p;
      // Tried first, but "start" is not reserved: in `start = "x"` this fails at the missing ":"
      // and the assignment gets its turn.
      if (startStatement(q, stmt)) {
        q = skip(q);
        if (q == s_.size()) {
          program.children.push_back(std::move(stmt));
          // The one way out without an error, so a program must end with a start statement and an
          // empty text is refused.
          return program;
        }
        // Nothing may follow the start statement but further names, which
        // the statement has already taken.
        note(q, kEnd);
      } else if (q = p; assignment(q, stmt) || (q = p, flowDef(q, stmt))) {
        program.children.push_back(std::move(stmt));
        p = q;
        continue;
      }
      throwFailure();
    }
  }

 private:
  size_t skip(size_t p) const {
    for (;;) {
      while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\f' || s_[p] == '\r' || s_[p] == '\n')) ++p;
      if (p < s_.size() && s_[p] == '#') {
        while (p < s_.size() && s_[p] != '\n') ++p;
        // The comment stops at its line break; the next turn takes the break and whatever blanks
        // or comments follow.
        continue;
      }
      return p;
    }
  }

  // Records that `what` was expected at `p` (after skipping).
  void note(size_t p, unsigned what) {
    // A failure further on discards what was expected earlier, one at the same place adds to it,
    // and one before it is ignored. For "flow x a" the assignment misses "=" at offset 5 and the
    // flow misses ":" at offset 7, so just ":" is reported.
    if (!hasFailure_ || p > furthest_) {
      furthest_ = p;
      expected_ = 0;
      hasFailure_ = true;
    }
    if (p == furthest_) expected_ |= what;
  }

  [[noreturn]] void throwFailure() {
    std::vector<std::string> exp;
    for (size_t b = 0; b < std::size(kExpectNames); ++b)
      if (expected_ & (1u << b)) exp.emplace_back(kExpectNames[b]);
    // The names are sorted as written, quotes included: an empty text lists "flow", "start",
    // IDENTIFIER.
    std::sort(exp.begin(), exp.end());
    std::string list;
    for (const auto& e : exp) list += (list.empty() ? "" : ", ") + e;
    // The nesting message is used just when no other reading got further than the place where the
    // limit was met.
    if (nestingError_ && nestingPos_ == furthest_) {
      auto [line, col] = lineColumn(std::string(s_), furthest_);
      throw ParseError(ParseError::Kind::UnexpectedCharacters,
                       "Flow expression nested deeper than " + std::to_string(kMaxFlowNesting) + " levels at line " +
                           std::to_string(line) + ", column " + std::to_string(col),
                       line, col, "", std::string(1, s_[furthest_]), {});
    }
    if (furthest_ >= s_.size())
      throw ParseError(ParseError::Kind::UnexpectedEnd, "Unexpected end of input. Expected one of: " + list, 0, 0,
                       "$END", "", exp);
    // Takes in the UTF-8 continuation bytes, so the message quotes a whole character: for "é", two
    // bytes, `end` becomes furthest_ + 2.
    size_t end = furthest_ + 1;
    while (end < s_.size() && (static_cast<unsigned char>(s_[end]) & 0xC0) == 0x80) ++end;
    std::string ch(s_.substr(furthest_, end - furthest_));
    auto [line, col] = lineColumn(std::string(s_), furthest_);
    throw ParseError(ParseError::Kind::UnexpectedCharacters,
                     "No terminal matches " + velk::reprText(ch) + " at line " + std::to_string(line) + ", column " +
                         std::to_string(col) + ". Expected one of: " + list,
                     line, col, "", ch, exp);
  }

  // Moves `p` past the literal on success and leaves it alone on failure. skip() never goes past
  // the end, so substr(q) is at worst empty and does not throw.
  bool literal(size_t& p, std::string_view l, unsigned name) {
    size_t q = skip(p);
    if (s_.substr(q).starts_with(l)) {
      p = q + l.size();
      return true;
    }
    note(q, name);
    return false;
  }

  // Keywords pass as names too: `flow = "x"` defines something called flow.
  bool identifier(size_t& p, ParseNode& out) {
    size_t q = skip(p);
    if (q >= s_.size() || !identStart(s_[q])) {
      note(q, kIdentifier);
      return false;
    }
    size_t e = q + 1;
    while (e < s_.size() && identChar(s_[e])) ++e;
    out = tokenAt("IDENTIFIER", q, e);
    p = e;
    return true;
  }

  ParseNode tokenAt(const char* type, size_t from, size_t to) {
    ParseNode t;
    t.name = type;
    t.token = true;
    t.text = s_.substr(from, to - from);
    return t;
  }

  bool string(size_t& p, ParseNode& out) {
    size_t q = skip(p);
    if (q >= s_.size() || s_[q] != '"') {
      note(q, kString);
      return false;
    }
    size_t e = q + 1;
    while (e < s_.size() && s_[e] != '"') {
      if (s_[e] == '\\') {
        // A backslash before a line break, or as the last byte, makes the string invalid, as "\\."
        // in the grammar does. `e` stays on the backslash, so the test for the closing quote
        // fails. A bare line break is accepted.
        if (e + 1 >= s_.size() || s_[e + 1] == '\n') break;
        // Both bytes are taken together, so an escaped quote does not close the string.
        e += 2;
      } else {
        ++e;
      }
    }
    if (e >= s_.size() || s_[e] != '"') {
      // Noted at the opening quote, so a string that is never closed is reported where it begins.
      note(q, kString);
      return false;
    }
    // The token keeps both quotes; STRING() in the transformer relies on them being there.
    out = tokenAt("STRING", q, e + 1);
    p = e + 1;
    return true;
  }

  bool assignment(size_t& p, ParseNode& out) {
    ParseNode name, text;
    if (!identifier(p, name) || !literal(p, "=", kEqual) || !string(p, text)) return false;
    out = rule("assignment");
    out.children.push_back(std::move(name));
    out.children.push_back(std::move(text));
    return true;
  }

  bool flowDef(size_t& p, ParseNode& out) {
    ParseNode name, expr;
    if (!literal(p, "flow", kFlow) || !identifier(p, name) || !literal(p, ":", kColon)) return false;
    if (!flowExpr(p, expr, 0)) return false;
    out = rule("flow_def");
    out.children.push_back(std::move(name));
    out.children.push_back(std::move(expr));
    return true;
  }

  // Refuses a depth of kMaxFlowNesting or more and remembers the place for throwFailure. Callers
  // ask before they go down a level, which keeps the recursion bounded.
  bool tooDeep(size_t p, int depth) {
    if (depth < kMaxFlowNesting) return false;
    size_t q = skip(p);
    note(q, kShallower);
    nestingError_ = true;
    nestingPos_ = q;
    return true;
  }

  // flow_expr: peer_expr ("->" peer_expr)*, grouped to the right.
  bool flowExpr(size_t& p, ParseNode& out, int depth) {
    std::vector<ParseNode> stages;
    for (;;) {
      ParseNode stage;
      // Each stage already read counts as a level, because grouping to the right puts the rest one
      // deeper. In "a -> b -> (c)" read at depth 0, the parenthesis is met at depth 2 and its
      // content is read at depth 3.
      if (!peerExpr(p, stage, depth + static_cast<int>(stages.size()))) return false;
      stages.push_back(std::move(stage));
      size_t q = p;
      if (!literal(q, "->", kArrow)) break;
      if (tooDeep(q, depth + static_cast<int>(stages.size()))) return false;
      // From here the arrow is taken: if no stage follows it, the whole expression fails instead
      // of ending before the arrow.
      p = q;
    }
    ParseNode e = std::move(stages.back());
    // Folds from the right. With stages a, b, c, `e` starts as c, i = 1 makes it (b -> c) and i =
    // 0 makes it (a -> (b -> c)).
    for (size_t i = stages.size() - 1; i-- > 0;) {
      ParseNode t = rule("tree_expr");
      t.children.push_back(std::move(stages[i]));
      t.children.push_back(std::move(e));
      e = std::move(t);
    }
    out = std::move(e);
    return true;
  }

  bool peerExpr(size_t& p, ParseNode& out, int depth) {
    ParseNode first;
    if (!atom(p, first, depth)) return false;
    std::vector<ParseNode> members;
    members.push_back(std::move(first));
    for (;;) {
      size_t q = p;
      if (!literal(q, "|", kBar)) break;
      ParseNode next;
      // A bar with no member after it fails the group; the part before it is not kept.
      if (!atom(q, next, depth)) return false;
      members.push_back(std::move(next));
      p = q;
    }
    // A lone member is handed up as it is, so a peer_expr node has at least two children.
    // Parentheses are not flattened: "(a | b) | c" is a group of two whose first member is a
    // group.
    if (members.size() == 1) {
      out = std::move(members[0]);
      return true;
    }
    out = rule("peer_expr");
    out.children = std::move(members);
    return true;
  }

  bool atom(size_t& p, ParseNode& out, int depth) {
    size_t q = skip(p);
    if (q < s_.size() && identStart(s_[q])) {
      ParseNode id;
      identifier(q, id);
      out = rule("identifier_ref");
      out.children.push_back(std::move(id));
      p = q;
      return true;
    }
    if (q < s_.size() && s_[q] == '@') {
      out = rule("self_ref");
      p = q + 1;
      return true;
    }
    if (q < s_.size() && s_[q] == '(') {
      if (tooDeep(q, depth + 1)) return false;
      size_t r = q + 1;
      // Parentheses leave no node of their own: the inner expression becomes the result.
      if (!flowExpr(r, out, depth + 1)) return false;
      if (!literal(r, ")", kRParen)) return false;
      p = r;
      return true;
    }
    // Three notes at one position add up, so the message offers all three choices.
    note(q, kIdentifier);
    note(q, kAt);
    note(q, kLParen);
    return false;
  }

  bool startStatement(size_t& p, ParseNode& out) {
    ParseNode first;
    if (!literal(p, "start", kStart) || !literal(p, ":", kColon) || !identifier(p, first)) return false;
    out = rule("start_statement");
    out.children.push_back(std::move(first));
    for (;;) {
      size_t q = p;
      // The separator is optional: "start: a, b | c d" gives four names. Since a bare name counts
      // as one more, a statement placed after this one has its first word taken as a start name
      // and then fails.
      size_t sep = skip(q);
      if (sep < s_.size() && (s_[sep] == ',' || s_[sep] == '|')) {
        q = sep + 1;
      } else {
        note(sep, kComma);
        note(sep, kBar);
      }
      ParseNode name;
      // identifier() does not move `q` when it fails, so q != p means that a separator was taken.
      if (!identifier(q, name)) {
        if (q != p) return false;  // a separator with no name after it
        return true;
      }
      out.children.push_back(std::move(name));
      p = q;
    }
  }

  std::string_view s_;
  size_t furthest_ = 0;
  bool hasFailure_ = false;
  // Expect bits, valid for the position in furthest_ alone.
  unsigned expected_ = 0;
  bool nestingError_ = false;
  size_t nestingPos_ = 0;
};

}  // namespace

ParseNode parseFlowTree(std::string_view text) { return FlowParser(text).run(); }

// Writes a token as NAME=text and a rule as name(child,child), so "start: a" has the shape
// program(start_statement(IDENTIFIER=...)).
std::string parseTreeText(const ParseNode& n) {
  if (n.token) return std::string(n.name) + "=" + velk::reprText(n.text);
  std::string s = std::string(n.name) + "(";
  for (size_t i = 0; i < n.children.size(); ++i) s += (i ? "," : "") + parseTreeText(n.children[i]);
  return s + ")";
}

std::optional<char32_t> unicodeCharByName(std::string_view name) {
  // Overlong names are turned away before anything is copied.
  if (name.size() > 200) return std::nullopt;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return std::nullopt;
  // ICU wants a terminated string. An embedded zero byte would cut the name short there and could
  // match another one, which is why the loop above refuses it.
  std::string n(name);
  // Official names come first, then the corrected ones that Unicode lists as aliases.
  for (UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
    // Reset for each try: ICU functions return at once when the code passed in already holds a
    // failure.
    UErrorCode err = U_ZERO_ERROR;
    UChar32 c = u_charFromName(choice, n.c_str(), &err);
    if (U_SUCCESS(err) && c >= 0) return static_cast<char32_t>(c);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Conversion

std::string IfThenDSLTransformer::IDENTIFIER(const ParseNode& token) const { return std::string(token.text); }

std::string IfThenDSLTransformer::STRING(const ParseNode& token) const {
  std::string_view inner = token.text;
  // Drops the quotes. The parser gives at least the two of them, so size() - 2 cannot wrap, and
  // `""` leaves an empty text.
  inner = inner.substr(1, inner.size() - 2);
  return velk::jinja::decodeUnicodeEscape(inner, unicodeCharByName);
}

PredicateAssignment IfThenDSLTransformer::assignment(std::string name, std::string text) const {
  return PredicateAssignment{std::move(name), std::move(text)};
}

FlowDefinition IfThenDSLTransformer::flow_def(std::string name, FlowPtr expr) const {
  return FlowDefinition{std::move(name), std::move(expr)};
}

FlowPtr IfThenDSLTransformer::identifier_ref(std::string name) const {
  return std::make_unique<IdentifierRef>(std::move(name));
}

FlowPtr IfThenDSLTransformer::self_ref() const { return std::make_unique<SelfRef>(); }

FlowPtr IfThenDSLTransformer::tree_expr(FlowPtr left, FlowPtr right) const {
  return std::make_unique<TreeExpr>(std::move(left), std::move(right));
}

FlowPtr IfThenDSLTransformer::peer_expr(std::vector<FlowPtr> members) const {
  return std::make_unique<PeerExpr>(std::move(members));
}

std::pair<std::string, std::vector<std::string>> IfThenDSLTransformer::start_statement(
    std::vector<std::string> names) const {
  return {"start", std::move(names)};
}

FlowProgram IfThenDSLTransformer::program(std::vector<FlowStatement> statements,
                                          std::vector<std::pair<std::string, std::vector<std::string>>> starts) const {
  FlowProgram out;
  out.statements = std::move(statements);
  // The last list wins and no start statement leaves it empty; a tree from the parser has exactly
  // one.
  for (auto& s : starts) out.start_names = std::move(s.second);
  return out;
}

FlowPtr IfThenDSLTransformer::expr(const ParseNode& n) const {
  const std::string_view name(n.name);
  if (name == "identifier_ref") return identifier_ref(IDENTIFIER(n.children.at(0)));
  if (name == "self_ref") return self_ref();
  if (name == "peer_expr") {
    std::vector<FlowPtr> members;
    for (const auto& c : n.children) members.push_back(expr(c));
    return peer_expr(std::move(members));
  }
  if (name == "tree_expr") {
    // Chains nest to the right: convert them with a loop, innermost last.
    std::vector<FlowPtr> actives;
    const ParseNode* cur = &n;
    while (std::string_view(cur->name) == "tree_expr") {
      actives.push_back(expr(cur->children.at(0)));
      cur = &cur->children.at(1);
    }
    // The last stage is the one that is not a tree. Popping from the back then wraps the nearest
    // stage first, which restores the nesting of the nodes.
    FlowPtr e = expr(*cur);
    while (!actives.empty()) {
      e = tree_expr(std::move(actives.back()), std::move(e));
      actives.pop_back();
    }
    return e;
  }
  // Reached by a node that is no expression, such as a bare token or a statement in an
  // expression's place.
  throw DSLValidationError("unexpected node '" + std::string(name) + "' in a flow expression");
}

FlowProgram IfThenDSLTransformer::transform(const ParseNode& tree) const {
  std::vector<FlowStatement> statements;
  std::vector<std::pair<std::string, std::vector<std::string>>> starts;
  // A child with some other name is passed over here, while expr() throws for one.
  for (const auto& c : tree.children) {
    const std::string_view name(c.name);
    if (name == "assignment") {
      statements.emplace_back(assignment(IDENTIFIER(c.children.at(0)), STRING(c.children.at(1))));
    } else if (name == "flow_def") {
      statements.emplace_back(flow_def(IDENTIFIER(c.children.at(0)), expr(c.children.at(1))));
    } else if (name == "start_statement") {
      std::vector<std::string> names;
      for (const auto& t : c.children) names.push_back(IDENTIFIER(t));
      starts.push_back(start_statement(std::move(names)));
    }
  }
  return program(std::move(statements), std::move(starts));
}

// ---------------------------------------------------------------------------
// Loader: syntax messages and validation

namespace {

// A longer line than twice this is shown by the part around its error, this
// many bytes on each side: a file's one line of twenty thousand names was
// once echoed whole, 192 KB in the answer and more in the log.
constexpr size_t kContextBytes = 120;

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `line` with a caret under column `col_no` (characters, from 1).
std::string errorContext(std::string_view line, int col_no) {
  // A column of 1 or less puts the caret under the first character.
  const size_t before = col_no > 1 ? static_cast<size_t>(col_no) - 1 : 0;  // characters before the caret
  if (line.size() <= 2 * kContextBytes) return "  " + std::string(line) + "\n  " + std::string(before, ' ') + "^";
  size_t at = 0;  // where the error's character starts
  // Turns a count of characters into a byte offset, one lead byte and its continuation bytes per
  // turn: three characters into "aéb!" is byte 4.
  for (size_t c = 0; c < before && at < line.size(); ++c) {
    ++at;
    while (at < line.size() && continuationByte(line[at])) ++at;
  }
  // Cuts a window around the error and then widens it to whole characters. In an ASCII line of
  // 1000 bytes with the error at byte 500, it runs from 380 to 620 and the tail says "380 more
  // bytes".
  size_t from = at > kContextBytes ? at - kContextBytes : 0;
  while (from > 0 && continuationByte(line[from])) --from;
  size_t to = std::min(line.size(), at + kContextBytes);
  while (to < line.size() && continuationByte(line[to])) ++to;
  size_t skipped = 0;  // characters left out before `from`
  // Counted in characters, not bytes, because `before` is in characters as well and the two are
  // subtracted below.
  for (size_t i = 0; i < from; ++i) skipped += continuationByte(line[i]) ? 0 : 1;
  const std::string lead = from > 0 ? "... " : "";
  std::string out = "  " + lead + std::string(line.substr(from, to - from));
  if (to < line.size()) out += "... (" + std::to_string(line.size() - to) + " more bytes)";
  // The caret moves right by the lead and left by what was cut: 4 + 500 - 380 = 124 blanks in that
  // line, after the two of the indent.
  return out + "\n  " + std::string(lead.size() + before - skipped, ' ') + "^";
}

}  // namespace

std::string IfThenDSLLoader::_get_error_context(const std::vector<std::string>& lines, int line_no, int col_no) {
  // Lines count from 1, and a number outside the text gives an empty excerpt. Testing for 0 or
  // less first keeps the cast from wrapping.
  if (line_no <= 0 || static_cast<size_t>(line_no) > lines.size()) return "";
  return errorContext(lines[static_cast<size_t>(line_no) - 1], col_no);
}

std::string IfThenDSLLoader::syntaxErrorMessage(const std::string& dsl_text, int line, int column,
                                                const std::string& description) {
  if (line <= 0) return "Syntax error: " + description;
  // Only the error's line is found; the others are never copied.
  size_t start = 0;
  for (int n = 1; n < line && start != std::string::npos; ++n) {
    start = dsl_text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  std::string context;
  if (start != std::string::npos) {
    // The last line may have no line break, and then runs to the end of the text.
    const size_t nl = dsl_text.find('\n', start);
    context = errorContext(std::string_view(dsl_text).substr(start, nl == std::string::npos ? std::string::npos : nl - start),
                           column);
  }
  return "Syntax error at line " + std::to_string(line) + ":\n" + context + "\n" + description;
}

FlowProgram IfThenDSLLoader::parseProgram(const std::string& dsl_text) const {
  ParseNode tree;
  try {
    tree = parseFlowTree(dsl_text);
  } catch (const ParseError& e) {
    throw DSLValidationError(syntaxErrorMessage(dsl_text, e.line, e.column, e.what()));
  }
  // Outside the try: an error from the conversion, such as one in decoding a string, reaches the
  // caller as it was thrown.
  return transformer.transform(tree);
}

namespace {

void checkRefs(const FlowAST& e, const std::set<std::string>& all, const std::string& context) {
  // Chains "a -> b -> c" nest through the waiting side: walk that side in a loop.
  const FlowAST* cur = &e;
  std::string ctx = context;
  for (;;) {
    switch (cur->kind) {
      case FlowAST::Kind::Identifier: {
        const auto& name = static_cast<const IdentifierRef*>(cur)->name;
        if (!all.count(name)) throw DSLValidationError("Undefined reference '" + name + "' in " + ctx);
        return;
      }
      case FlowAST::Kind::Self: return;
      case FlowAST::Kind::Tree: {
        const auto* t = static_cast<const TreeExpr*>(cur);
        checkRefs(*t->active, all, ctx + " (active)");
        // The path grows with every arrow: an undefined z in flow 'f' as "x -> y -> z" is reported
        // in "flow 'f' (waiting) (waiting)".
        ctx += " (waiting)";
        cur = t->waiting.get();
        continue;
      }
      case FlowAST::Kind::Peer: {
        const auto* p = static_cast<const PeerExpr*>(cur);
        // The parser does not build such a group; this catches one put together in another way.
        if (p->peers.size() < 2) throw DSLValidationError("Peer group in " + ctx + " must have at least 2 members");
        for (const auto& m : p->peers) checkRefs(*m, all, ctx + " (peer)");
        return;
      }
    }
    return;
  }
}

void addEdges(const FlowAST& e, const std::string& source, std::set<std::string>& edges) {
  const FlowAST* cur = &e;
  for (;;) {
    switch (cur->kind) {
      case FlowAST::Kind::Identifier: {
        const auto& name = static_cast<const IdentifierRef*>(cur)->name;
        // A flow that names itself gets no edge, so "flow f: a -> f" is not a cycle.
        if (name != source) edges.insert(name);
        return;
      }
      case FlowAST::Kind::Self: return;
      case FlowAST::Kind::Tree: {
        const auto* t = static_cast<const TreeExpr*>(cur);
        addEdges(*t->active, source, edges);
        cur = t->waiting.get();
        continue;
      }
      case FlowAST::Kind::Peer:
        for (const auto& m : static_cast<const PeerExpr*>(cur)->peers) addEdges(*m, source, edges);
        return;
    }
    return;
  }
}

}  // namespace

void IfThenDSLLoader::_check_circular_deps(const std::vector<std::pair<std::string, const FlowAST*>>& flows) {
  std::map<std::string, std::set<std::string>> graph;
  for (const auto& [name, expr] : flows) {
    std::set<std::string> edges;
    addEdges(*expr, name, edges);
    // Names without edges stay out of the graph, predicates among them, and successors() answers
    // an empty list for those.
    if (!edges.empty()) graph[name].insert(edges.begin(), edges.end());
  }
  // `visited` lasts over all roots, so no name is expanded twice; `recStack` holds just the names
  // on the current path.
  std::set<std::string> visited, recStack;
  // The depth-first search with an explicit stack: a long chain of flows
  // cannot exhaust the call stack.
  auto hasCycle = [&](const std::string& root) {
    struct Frame {
      std::string node;
      std::vector<std::string> succ;
      size_t next = 0;
    };
    auto successors = [&](const std::string& n) {
      auto it = graph.find(n);
      return it == graph.end() ? std::vector<std::string>{}
                               : std::vector<std::string>(it->second.begin(), it->second.end());
    };
    std::vector<Frame> stack;
    visited.insert(root);
    recStack.insert(root);
    stack.push_back({root, successors(root)});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next == f.succ.size()) {
        // With all successors done the name leaves the path but stays visited.
        recStack.erase(f.node);
        stack.pop_back();
        continue;
      }
      // A copy, and `f` is not used after the push below: push_back may move the frames and leave
      // the reference dangling.
      std::string s = f.succ[f.next++];
      // A visited name closes a loop only if it is still on the path. When f names g and h and
      // both name k, k is met twice, the second time off the path, and there is no cycle.
      if (!visited.count(s)) {
        visited.insert(s);
        recStack.insert(s);
        auto succ = successors(s);
        stack.push_back({s, std::move(succ)});
      } else if (recStack.count(s)) {
        return true;
      }
    }
    return false;
  };
  for (const auto& [name, expr] : flows) {
    if (visited.count(name)) continue;
    // The name given is where the search began, which need not lie on the loop: if a names b, b
    // names c and c names b, a search from a reports 'a'.
    if (hasCycle(name)) throw DSLValidationError("Circular dependency detected involving '" + name + "'");
  }
}

void IfThenDSLLoader::_validate_dsl(const std::vector<FlowStatement>& statements,
                                    const std::vector<std::string>& start_names,
                                    const PredicateSyntaxCheck& checkPredicate) {
  // The pointers here and in `flows` lead into `statements`, which must stay unchanged while they
  // are in use.
  std::vector<std::pair<std::string, const std::string*>> predicates;
  std::vector<std::pair<std::string, const FlowAST*>> flows;
  std::set<std::string> all;
  for (const auto& st : statements) {
    const std::string& name =
        std::visit([](const auto& s) -> const std::string& { return s.name; }, st);
    // Predicates and flows share one set of names, so a flow cannot bear the name of a predicate.
    if (all.count(name)) throw DSLValidationError("Duplicate definition: '" + name + "'");
    all.insert(name);
    if (const auto* p = std::get_if<PredicateAssignment>(&st))
      predicates.emplace_back(name, &p->predicate);
    else
      flows.emplace_back(name, std::get<FlowDefinition>(st).expr.get());
  }
  // Runs after all names are collected, so a flow may refer to one that is defined further down.
  for (const auto& [name, expr] : flows) checkRefs(*expr, all, "flow '" + name + "'");
  for (const auto& name : start_names)
    if (!all.count(name)) throw DSLValidationError("Start reference '" + name + "' is not defined");
  _check_circular_deps(flows);
  // Without a checker the predicate texts are left unchecked and the rest of the validation
  // stands.
  if (!checkPredicate) return;
  for (const auto& [name, text] : predicates) {
    // The first predicate that fails ends the validation, and its name is added because the
    // checker sees nothing but the text.
    try {
      checkPredicate(*text);
    } catch (const std::exception& e) {
      throw DSLValidationError("Invalid predicate syntax in '" + name + "': " + e.what());
    }
  }
}

}  // namespace orvalis
