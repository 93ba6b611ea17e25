// Reading trigger texts. Where a stretch of text reads several ways, the
// reading through the alternative listed first in a rule wins, outermost
// rule first; a comparison that reads two ways to one end keeps the reading
// whose operator starts first, as the grammar's parser keeps the split it
// scanned first ("'x' is not 'y'" compares the text 'x', not the field "is"
// of the symbol X). The reader computes, for every rule at every position, the
// distinct end positions of its readings in the order their first reading
// appears (each with that first reading), so the first complete reading of
// the whole text is found at polynomial cost. Terminals are matched only
// where a rule expects them, one match each, as their patterns give it.
//
// The left-recursive rules ("and"/"or", sums, products, argument lists) are
// read as a first element followed by extensions. A comparison's operands
// hold no comparison outside parentheses, so "a < b < c" is refused.
#include "orvalis/ifthen_lang.h"

#include <algorithm>
#include <cstdlib>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "velk/pytext.h"
#include "velk/unicode.h"

namespace orvalis {

namespace {

constexpr size_t npos = std::string::npos;
constexpr size_t kMaxText = 16 * 1024;
// Bounds the recursion of Reader::readings, counted in rules and not in parentheses. On the path
// tried first, one nested parenthesis costs six rules (sum, product and value without comparisons,
// then the same three again inside it), so roughly a hundred nested parentheses reach the bound.
constexpr int kMaxDepth = 600;

// ---------------------------------------------------------------- terminals
enum Term : uint16_t {
  // Terminals take the numbers below T_COUNT and rules start at T_COUNT, so one uint16_t can name
  // either and a comparison with T_COUNT tells them apart. The order here must match the name
  // table in termName.
  T_IF, T_WHILE, T_COLON, T_CMDTEXT, T_OR, T_AND, T_LPAR, T_RPAR, T_PLUS, T_MINUS, T_STAR, T_SLASH, T_OP,
  T_EXISTS, T_FOR, T_AS, T_LBRACE, T_RBRACE, T_COMMA, T_PERCENT, T_SYMPAT, T_FIELD, T_INT, T_FLOAT, T_NUMBER,
  T_SIGNED_FLOAT, T_SIGNED_NUMBER, T_BOOLS, T_CNAME, T_DQ, T_SQ, T_COUNT
};

const char* termName(uint16_t t) {
  static const char* names[] = {"IF", "WHILE", "COLON", "__ANON_CMD", "OR", "AND", "LPAR", "RPAR", "PLUS",
                                "MINUS", "STAR", "SLASH", "OP", "EXISTS", "FOR", "AS", "LBRACE", "RBRACE",
                                "COMMA", "PERCENT", "__ANON_SYMBOL", "FIELD", "INT", "FLOAT", "NUMBER",
                                "SIGNED_FLOAT", "SIGNED_NUMBER", "BOOLS", "CNAME", "ESCAPED_STRING_DOUBLE",
                                "ESCAPED_STRING_SINGLE"};
  return t < T_COUNT ? names[t] : "?";
}

// Tokens listed here become children of the node being built, while keywords and punctuation only
// steer the reading. TreeToIfThen::apply counts on this by position: a comparison has left,
// operator and right at 0, 1 and 2, so moving a terminal between the groups shifts those indexes.
bool keptTerm(uint16_t t) {
  switch (t) {
    case T_CMDTEXT: case T_OP: case T_SYMPAT: case T_FIELD: case T_INT: case T_FLOAT: case T_NUMBER:
    case T_SIGNED_FLOAT: case T_SIGNED_NUMBER: case T_BOOLS: case T_CNAME: case T_DQ: case T_SQ:
      return true;
    default:
      return false;
  }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }

// Gives the end of the match, or npos. With nocase only the text is lowered, so lit itself must be
// in lower case. No word boundary is asked for: "or" matches the first two letters of "order", and
// whether that leads to a reading is left to the rules that follow.
size_t literal(std::string_view s, size_t p, std::string_view lit, bool nocase) {
  if (p + lit.size() > s.size()) return npos;
  for (size_t k = 0; k < lit.size(); ++k) {
    char c = s[p + k];
    if (nocase ? lower(c) != lit[k] : c != lit[k]) return npos;
  }
  return p + lit.size();
}

// Returns p itself when no digit stands there, which callers take as no match.
size_t digits(std::string_view s, size_t p) {
  size_t i = p;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i;
}

// ("e"|"E") ["+"|"-"] INT
size_t exponent(std::string_view s, size_t p) {
  if (p >= s.size() || (s[p] != 'e' && s[p] != 'E')) return npos;
  size_t i = p + 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t e = digits(s, i);
  return e == i ? npos : e;
}

// INT _EXP | (INT "." INT? | "." INT) _EXP?
size_t floatAt(std::string_view s, size_t p) {
  // A plain integer is refused here and left to the integer patterns: "5" gives npos, while "5.",
  // ".5", "1.5" and "1e5" match. An "e" with no digits after it is not taken, so "1.5em" ends
  // after "1.5".
  size_t i = digits(s, p);
  if (i > p) {
    size_t e = exponent(s, i);
    if (e != npos) return e;
    if (i < s.size() && s[i] == '.') i = digits(s, i + 1);
    else return npos;
  } else {
    if (p + 1 >= s.size() || s[p] != '.' || !isDigit(s[p + 1])) return npos;
    i = digits(s, p + 1);
  }
  size_t e = exponent(s, i);
  return e == npos ? i : e;
}

size_t numberAt(std::string_view s, size_t p) {
  // The float goes first, because digits alone would stop after the "1" of "1.5".
  size_t e = floatAt(s, p);
  if (e != npos) return e;
  e = digits(s, p);
  return e == p ? npos : e;
}

size_t signedAt(std::string_view s, size_t p, size_t (*body)(std::string_view, size_t)) {
  // The sign must touch its number: for "- 5" the body starts on a blank and fails, and so does
  // the second try on the sign itself.
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    size_t e = body(s, p + 1);
    if (e != npos) return e;
  }
  return body(s, p);
}

// [:\/]?([_0-9A-Za-z-:]{1,32}[^-: ])
size_t symbolAt(std::string_view s, size_t p) {
  auto inRun = [](char c) { return isAlnum(c) || c == '_' || c == '-' || c == ':'; };
  auto from = [&](size_t i) -> size_t {
    // Takes the longest run, then steps back to the last character allowed to close the symbol.
    // That character may lie just past the run, and at least one run character must come before
    // it, so a match has two characters or more. For "AAPL bid" the run stops at offset 4, the
    // blank there is refused, and the "L" at offset 3 closes the symbol with end 4.
    size_t j = i;
    while (j < s.size() && j - i < 32 && inRun(s[j])) ++j;
    for (size_t k = j; k > i; --k) {
      if (k < s.size() && s[k] != '-' && s[k] != ':' && s[k] != ' ') {
        // The closing character may take several bytes, so the end is moved past the whole code
        // point.
        size_t q = k;
        velk::utf8Next(s, q);
        return q;
      }
    }
    return npos;
  };
  // The prefix stays part of the token, since the token starts at p: "/ES bid" matches "/ES". If
  // nothing fits after a ":", the second try reads the colon as part of the run; a "/" cannot be
  // in the run and fails there.
  if (p < s.size() && (s[p] == ':' || s[p] == '/')) {
    size_t e = from(p + 1);
    if (e != npos) return e;
  }
  return from(p);
}

// [A-Za-z0-9-:\.]+[A-Za-z0-9]+ | [A-Za-z]
size_t fieldAt(std::string_view s, size_t p) {
  // Trailing "-", ":" and "." are given back, as the last character must be a letter or digit:
  // "p:ema." ends after "p:ema". If no match of two or more characters exists, a single letter
  // still counts but a single digit does not.
  size_t j = p;
  while (j < s.size() && (isAlnum(s[j]) || s[j] == '-' || s[j] == ':' || s[j] == '.')) ++j;
  for (size_t k = j; k-- > p + 1;)
    if (isAlnum(s[k])) return k + 1;
  return (p < s.size() && isAlpha(s[p])) ? p + 1 : npos;
}

size_t cnameAt(std::string_view s, size_t p) {
  if (p >= s.size() || !(isAlpha(s[p]) || s[p] == '_')) return npos;
  size_t i = p + 1;
  while (i < s.size() && (isAlnum(s[i]) || s[i] == '_')) ++i;
  return i;
}

// A quote, the shortest run up to a quote not escaped by an odd number of
// backslashes, on one line.
size_t quotedAt(std::string_view s, size_t p, char q) {
  if (p >= s.size() || s[p] != q) return npos;
  for (size_t j = p + 1; j < s.size(); ++j) {
    if (s[j] == '\n') return npos;
    if (s[j] != q) continue;
    // Counts the backslashes directly before this quote without running past the opening one. One
    // backslash makes the quote part of the text; two are an escaped backslash, and the quote then
    // closes the string.
    size_t b = 0;
    while (j - b > p + 1 && s[j - b - 1] == '\\') ++b;
    if (b % 2 == 0) return j + 1;
  }
  return npos;
}

// [^\s+].+ : the rest of the line, at least two characters.
size_t commandAt(std::string_view s, size_t p) {
  if (p >= s.size()) return npos;
  size_t q = p;
  char32_t cp = velk::utf8Next(s, q);
  // Inside the bracket class the "+" is an ordinary character, so a command cannot start with it,
  // nor with white space.
  if (cp == U'+' || velk::pyIsSpace(cp)) return npos;
  if (q >= s.size() || s[q] == '\n') return npos;
  size_t e = s.find('\n', q);
  return e == npos ? s.size() : e;
}

size_t opAt(std::string_view s, size_t p) {
  // The longest alternatives first, as the joined pattern tries them.
  static const std::pair<std::string_view, bool> ops[] = {
      {"is not", true}, {"under", true}, {"over", true}, {"not", true}, {">=", false}, {"<=", false},
      {"==", false},    {"is", true},    {"!=", false},  {">", false},  {"<", false},  {"=", false}};
  // The first hit is the only one offered, so ">= 5" never also reads as ">" followed by something
  // else. "is not" is compared with exactly one blank; with two blanks only "is" matches here.
  for (const auto& [lit, nocase] : ops) {
    size_t e = literal(s, p, lit, nocase);
    if (e != npos) return e;
  }
  return npos;
}

size_t boolsAt(std::string_view s, size_t p) {
  for (std::string_view w : {"false", "true", "none"}) {
    size_t e = literal(s, p, w, true);
    if (e != npos) return e;
  }
  return npos;
}

// Gives the end of the single match of t starting exactly at p, or npos; skipping ignored text is
// the caller's part. "if", "while", "exists" and "for" are matched in lower case only, while "or",
// "and", "as", the word operators and the literals accept capitals as well.
size_t matchTerm(std::string_view s, size_t p, uint16_t t) {
  switch (t) {
    case T_IF: return literal(s, p, "if", false);
    case T_WHILE: return literal(s, p, "while", false);
    case T_COLON: return literal(s, p, ":", false);
    case T_CMDTEXT: return commandAt(s, p);
    case T_OR: return literal(s, p, "or", true);
    case T_AND: return literal(s, p, "and", true);
    case T_LPAR: return literal(s, p, "(", false);
    case T_RPAR: return literal(s, p, ")", false);
    case T_PLUS: return literal(s, p, "+", false);
    case T_MINUS: return literal(s, p, "-", false);
    case T_STAR: return literal(s, p, "*", false);
    case T_SLASH: return literal(s, p, "/", false);
    case T_OP: return opAt(s, p);
    case T_EXISTS: return literal(s, p, "exists", false);
    case T_FOR: return literal(s, p, "for", false);
    case T_AS: return literal(s, p, "as", true);
    case T_LBRACE: return literal(s, p, "{", false);
    case T_RBRACE: return literal(s, p, "}", false);
    case T_COMMA: return literal(s, p, ",", false);
    case T_PERCENT: return literal(s, p, "%", false);
    case T_SYMPAT: return symbolAt(s, p);
    case T_FIELD: return fieldAt(s, p);
    case T_INT: {
      size_t e = digits(s, p);
      return e == p ? npos : e;
    }
    case T_FLOAT: return floatAt(s, p);
    case T_NUMBER: return numberAt(s, p);
    case T_SIGNED_FLOAT: return signedAt(s, p, floatAt);
    case T_SIGNED_NUMBER: return signedAt(s, p, numberAt);
    case T_BOOLS: return boolsAt(s, p);
    case T_CNAME: return cnameAt(s, p);
    case T_DQ: return quotedAt(s, p, '"');
    case T_SQ: return quotedAt(s, p, '\'');
    default: return npos;
  }
}

// One ignored stretch at p (blanks, tabs and line feeds, or a "#" comment),
// or p itself when none starts there.
size_t ignoredAt(std::string_view s, size_t p) {
  // Covers one kind of stretch per call. A comment ends in front of its line feed, which the next
  // call then takes as blank space, so a caller repeats this until the position stops moving.
  size_t q = p;
  while (q < s.size() && (s[q] == ' ' || s[q] == '\t' || s[q] == '\n')) ++q;
  if (q > p) return q;
  if (q < s.size() && s[q] == '#') {
    size_t e = s.find('\n', q);
    return e == npos ? s.size() : e;
  }
  return p;
}

// ---------------------------------------------------------------- grammar
enum Rule : uint16_t {
  // The _NS rules serve the inside of a "symbol { ... }" block, where fields are written without a
  // symbol; the _CF rules lack the comparison alternative. Each family of four must keep the order
  // plain, _CF, _NS, _NS_CF, because variant computes the rule number from it.
  R_CMD = T_COUNT, R_RUNCMD,
  R_LOGICAL, R_LOGICAL_NS, R_OPERATION, R_OPERATION_NS,
  R_SUM, R_SUM_CF, R_SUM_NS, R_SUM_NS_CF,
  R_PRODUCT, R_PRODUCT_CF, R_PRODUCT_NS, R_PRODUCT_NS_CF,
  R_VF, R_VF_CF, R_VF_NS, R_VF_NS_CF,
  R_VALSPEC, R_VALSPEC_NS, R_DIRECT, R_PCTNUM, R_FUNCTION, R_FNARGS, R_FNARG, R_SYMBOL, R_STRING, R_TIMEDUR,
  R_END
};

// Nodes of the chosen reading.
enum Tag : uint16_t {
  N_TOKEN, N_IF, N_WHILE, N_RUNCMD, N_OR, N_AND, N_ADD, N_SUB, N_MUL, N_DIV, N_CMP, N_EXISTS, N_DURATION,
  N_ALIAS, N_DISTRIB, N_STRINGVAL, N_EXT_DIRECT, N_EXT_SINGLE, N_EXT_SINGLE_NS, N_EXT_FULL, N_EXT_FULL_NS,
  N_PERCENT, N_FUNCTION, N_ARGLIST, N_SYMBOL, N_STRING, N_TIMEDUR, N_PASS
};

// These names appear in the message of a RuleError, to tell which rule could not be processed.
const char* tagRule(uint16_t t) {
  switch (t) {
    case N_IF: return "iif";
    case N_WHILE: return "wwhile";
    case N_RUNCMD: return "runcmd";
    case N_OR: return "junction_or";
    case N_AND: return "junction_and";
    case N_ADD: return "add";
    case N_SUB: return "sub";
    case N_MUL: return "mul";
    case N_DIV: return "div";
    case N_CMP: return "opspec_lvalrval";
    case N_EXISTS: return "opspec_exists";
    case N_DURATION: return "opspec_duration";
    case N_ALIAS: return "resolvable_alias";
    case N_DISTRIB: return "resolvable_distribute_symbol";
    case N_STRINGVAL: return "resolvable_string";
    case N_EXT_DIRECT: return "valspec_direct";
    case N_EXT_SINGLE: return "valspec_single";
    case N_EXT_SINGLE_NS: return "valspec_single_nosymbol";
    case N_EXT_FULL: return "valspec_full";
    case N_EXT_FULL_NS: return "valspec_full_nosymbol";
    case N_PERCENT: return "valspec_direct_percent";
    case N_FUNCTION: return "function";
    case N_SYMBOL: return "symbol";
    case N_STRING: return "string";
    case N_TIMEDUR: return "time_duration";
    default: return "cmd";
  }
}

// One way to read a rule: the terminals and rules that must follow each other from left to right.
struct Alt {
  uint16_t tag;  // N_PASS: the one kept part stands for the alternative
  std::vector<uint16_t> parts;
};
struct Ext {
  uint16_t tag;
  uint16_t op;    // the joining terminal
  uint16_t elem;  // the element after it
};
// A rule uses either alts, or base with exts. A base of 0 means there is none; that value is also
// T_IF, which therefore cannot serve as a base.
struct RuleDef {
  std::vector<Alt> alts;
  // Left-recursive rules: the first element, then extensions in order.
  uint16_t base = 0;
  std::vector<Ext> exts;
};

// Counts on the enum order: from R_SUM, cf alone gives R_SUM_CF (+1), ns alone R_SUM_NS (+2), and
// both R_SUM_NS_CF (+3).
uint16_t variant(uint16_t first, bool ns, bool cf) { return static_cast<uint16_t>(first + (ns ? 2 : 0) + (cf ? 1 : 0)); }

const std::vector<RuleDef>& grammar() {
  // Built once, on first use. The order of alternatives and extensions is the priority among
  // readings, so reordering a list can change what an ambiguous text means even though the same
  // texts are accepted.
  static const std::vector<RuleDef> g = [] {
    std::vector<RuleDef> r(R_END - R_CMD);
    auto at = [&](uint16_t rule) -> RuleDef& { return r[rule - R_CMD]; };
    at(R_CMD).alts = {{N_IF, {T_IF, R_LOGICAL, R_RUNCMD}}, {N_WHILE, {T_WHILE, R_LOGICAL, R_RUNCMD}}};
    // The empty command is listed first, yet it does not hide a written one: the two readings end
    // at different places, and Reader::read passes over the one that leaves ": buy ..." unread.
    at(R_RUNCMD).alts = {{N_RUNCMD, {}}, {N_RUNCMD, {T_COLON, T_CMDTEXT}}};
    for (bool ns : {false, true}) {
      uint16_t logical = ns ? R_LOGICAL_NS : R_LOGICAL, operation = ns ? R_OPERATION_NS : R_OPERATION;
      at(logical).base = operation;
      // "or" and "and" extend the same rule, so neither binds tighter and they group from the
      // left: "a > 1 or b > 2 and c > 3" is read as "(a > 1 or b > 2) and c > 3".
      at(logical).exts = {{N_OR, T_OR, operation}, {N_AND, T_AND, operation}};
      // A sum already covers a parenthesis around a single comparison. The second alternative is
      // needed once the parenthesis holds "or" or "and", which a sum cannot contain.
      at(operation).alts = {{N_PASS, {variant(R_SUM, ns, false)}}, {N_PASS, {T_LPAR, logical, T_RPAR}}};
      uint16_t valspec = ns ? R_VALSPEC_NS : R_VALSPEC;
      for (bool cf : {false, true}) {
        uint16_t sum = variant(R_SUM, ns, cf), product = variant(R_PRODUCT, ns, cf), vf = variant(R_VF, ns, cf);
        at(sum).base = product;
        at(sum).exts = {{N_ADD, T_PLUS, product}, {N_SUB, T_MINUS, product}};
        at(product).base = vf;
        at(product).exts = {{N_MUL, T_STAR, vf}, {N_DIV, T_SLASH, vf}};
        // Inside parentheses the full sum is allowed again, even in a comparison-free rule, so a
        // comparison may be an operand when it is enclosed. The sides of a comparison use the
        // comparison-free sum.
        uint16_t inner = variant(R_SUM, ns, false), side = variant(R_SUM, ns, true);
        auto& alts = at(vf).alts;
        // This has to stay the first alternative: keepEarlierOperator expects a reading already
        // found at the same end to be a comparison too.
        if (!cf) alts.push_back({N_CMP, {side, T_OP, side}});
        alts.push_back({N_EXISTS, {T_LPAR, inner, T_RPAR, T_EXISTS}});
        alts.push_back({N_DURATION, {T_LPAR, inner, T_RPAR, T_FOR, R_TIMEDUR}});
        alts.push_back({N_PASS, {T_LPAR, inner, T_RPAR}});
        alts.push_back({N_ALIAS, {T_LPAR, inner, T_RPAR, T_AS, T_CNAME}});
        // Offered only outside a block, so one block cannot contain another.
        if (!ns) alts.push_back({N_DISTRIB, {R_SYMBOL, T_LBRACE, R_LOGICAL_NS, T_RBRACE}});
        alts.push_back({N_PASS, {valspec}});
        alts.push_back({N_PASS, {R_FUNCTION}});
        alts.push_back({N_STRINGVAL, {R_STRING}});
        alts.push_back({N_ALIAS, {valspec, T_AS, T_CNAME}});
        alts.push_back({N_ALIAS, {R_FUNCTION, T_AS, T_CNAME}});
      }
    }
    at(R_VALSPEC).alts = {{N_EXT_DIRECT, {R_DIRECT}},
                          {N_EXT_SINGLE, {R_SYMBOL, T_FIELD}},
                          {N_EXT_FULL, {R_SYMBOL, T_FIELD, T_INT}}};
    at(R_VALSPEC_NS).alts = {{N_EXT_DIRECT, {R_DIRECT}},
                             {N_EXT_SINGLE_NS, {T_FIELD}},
                             {N_EXT_FULL_NS, {T_FIELD, T_INT}}};
    // The alternatives overlap on purpose: the float patterns refuse "5", which the number pattern
    // then reads. The percent form ends one token later, so it is kept beside the plain number
    // instead of replacing it.
    at(R_DIRECT).alts = {{N_PASS, {T_SIGNED_FLOAT}}, {N_PASS, {T_SIGNED_NUMBER}}, {N_PASS, {T_NUMBER}},
                         {N_PASS, {T_BOOLS}},        {N_PERCENT, {R_PCTNUM, T_PERCENT}}};
    at(R_PCTNUM).alts = {{N_PASS, {T_SIGNED_FLOAT}}, {N_PASS, {T_SIGNED_NUMBER}}, {N_PASS, {T_NUMBER}}};
    at(R_FUNCTION).alts = {{N_FUNCTION, {T_CNAME, T_LPAR, T_RPAR}}, {N_FUNCTION, {T_CNAME, T_LPAR, R_FNARGS, T_RPAR}}};
    at(R_FNARGS).base = R_FNARG;
    at(R_FNARGS).exts = {{N_ARGLIST, T_COMMA, R_FNARG}};
    // Arguments are value references or further functions, not sums or quoted texts alone. They
    // use the rule with symbols even inside a block, so an argument there may name its own symbol.
    at(R_FNARG).alts = {{N_PASS, {R_VALSPEC}}, {N_PASS, {R_FUNCTION}}};
    at(R_SYMBOL).alts = {{N_SYMBOL, {T_SYMPAT}}, {N_SYMBOL, {R_STRING}}};
    at(R_STRING).alts = {{N_STRING, {T_DQ}}, {N_STRING, {T_SQ}}};
    at(R_TIMEDUR).alts = {{N_TIMEDUR, {T_FLOAT, T_CNAME}}, {N_TIMEDUR, {T_INT, T_CNAME}}};
    return r;
  }();
  return g;
}

// ---------------------------------------------------------------- readings
struct PNode {
  uint16_t tag;
  uint16_t term;  // for tokens
  // Byte offsets into the text given to the Reader, so a node means nothing without that text.
  uint32_t start, end;
  // Nodes refer to each other by index because the pools grow while reading, which would leave
  // pointers dangling.
  uint32_t kids;  // index of the first kid in the kid pool
  uint32_t nkids;
};

struct Reading {
  uint32_t end;
  uint32_t node;
};

struct Buffers {
  std::vector<int32_t> termEnd;   // per (position, terminal): end, -1 none, -2 unknown
  // Both halves of an answer fit in one number: first 7 and count 2 are stored as (7 << 32) | 2. A
  // count of 0 is a known answer, "no reading here", and differs from -1, so failures are not
  // worked out again.
  std::vector<int64_t> ruleSpan;
  std::vector<int64_t> termSpan;  // per (position, terminal): readings, -1 unknown  // per (rule, position): first << 32 | count, -1 unknown
  std::vector<uint32_t> skip;     // per position: after every ignored stretch
  std::vector<Reading> flat;
  std::vector<PNode> nodes;
  std::vector<uint32_t> kidPool;
  std::vector<uint32_t> kidStack;
};

// Reads the grammar top down and remembers the answer for each symbol at each position, so work
// shared between alternatives is done once. Construct it, call read once, then walk the nodes from
// the root it returns. After an exception only work() is still of use, since the depth count and
// the kid stack are left as they were.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {
    // Every Reader on a thread uses these same buffers, and constructing one clears them. A Reader
    // and its nodes are therefore valid only until the next one is made on that thread, and the
    // tree must be walked before then.
    static thread_local Buffers buffers;
    b_ = &buffers;
    // One position more than there are bytes, because rules are also asked at the end of the text.
    size_t n = s.size() + 1;
    b_->termEnd.assign(n * T_COUNT, -2);
    b_->ruleSpan.assign(n * (R_END - R_CMD), -1);
    b_->termSpan.assign(n * T_COUNT, -1);
    fillIgnoredTable(s, b_->skip);
    b_->flat.clear();
    b_->nodes.clear();
    b_->kidPool.clear();
    b_->kidStack.clear();
  }

  // The root of the chosen reading, or npos.
  size_t read() {
    // The readings come in order of priority, and the first that leaves nothing but ignored text
    // behind it is chosen. Where one stops short, the place is noted for the error message.
    auto [first, count] = readings(R_CMD, 0);
    for (size_t i = 0; i < count; ++i) {
      Reading r = b_->flat[first + i];
      size_t q = b_->skip[r.end];
      if (q == s_.size()) return r.node;
      fail(q, -1);
    }
    return npos;
  }

  size_t work() const { return work_; }
  const PNode& node(size_t i) const { return b_->nodes[i]; }
  uint32_t kid(const PNode& n, size_t k) const { return b_->kidPool[n.kids + k]; }

  [[noreturn]] void raise(const std::string& text) const {
    failure_.raise(text, T_COUNT, termName);
  }

 private:
  void fail(size_t at, int term) { failure_.note(at, term); }

  size_t termAt(uint16_t t, size_t q) {
    // The match is worked out at most once per position and terminal, and a failure is stored as
    // -1. The int32_t is wide enough because callers refuse texts above kMaxText before building a
    // Reader.
    int32_t& m = b_->termEnd[q * T_COUNT + t];
    if (m == -2) {
      spend();
      size_t e = matchTerm(s_, q, t);
      m = e == npos ? -1 : static_cast<int32_t>(e);
    }
    return m < 0 ? npos : static_cast<size_t>(m);
  }

  // The kids must not point into kidPool, since the insertion may move it while they are being
  // copied. Callers pass a local array or a part of kidStack.
  uint32_t addNode(uint16_t tag, uint16_t term, size_t start, size_t end, const uint32_t* kids, size_t nkids) {
    uint32_t first = static_cast<uint32_t>(b_->kidPool.size());
    b_->kidPool.insert(b_->kidPool.end(), kids, kids + nkids);
    b_->nodes.push_back(PNode{tag, term, static_cast<uint32_t>(start), static_cast<uint32_t>(end), first,
                              static_cast<uint32_t>(nkids)});
    return static_cast<uint32_t>(b_->nodes.size() - 1);
  }

  // The distinct ends of a rule's readings at one position, in the order
  // found; a long list (a sum of many terms) is looked up through a set.
  struct Found {
    boost::container::small_vector<Reading, 8> list;
    boost::unordered_flat_set<uint32_t> ends;

    bool has(uint32_t end) const {
      // Up to 16 entries are scanned one by one. The 17th add copies all ends into the set, and
      // later adds keep it up to date, so the set is complete whenever it is asked.
      if (list.size() > kScan) return ends.contains(end);
      for (const auto& f : list)
        if (f.end == end) return true;
      return false;
    }
    // Only the node changes and the end stays the same, so the set needs no update and the reading
    // keeps its place in the order.
    void replace(uint32_t end, uint32_t node) {
      for (auto& f : list)
        if (f.end == end) f.node = node;
    }
    void add(Reading r) {
      list.push_back(r);
      if (list.size() == kScan + 1) {
        for (const auto& f : list) ends.insert(f.end);
      } else if (list.size() > kScan) {
        ends.insert(r.end);
      }
    }
    static constexpr size_t kScan = 16;
  };

  static bool addFound(Found& found, Reading r) {
    // The first reading to reach an end keeps it; a later one is dropped, which is how the listed
    // order settles ambiguity.
    if (found.has(r.end)) return false;
    found.add(r);
    return true;
  }

  // The readings of symbol `sym` at p: a range of the flat store.
  std::pair<size_t, size_t> readings(uint16_t sym, size_t p) {
    if (sym < T_COUNT) {
      // Readings of a terminal after the ignored text at p. Only the command
      // text can start on a "#", so it alone is also tried before a comment.
      int64_t& memo = b_->termSpan[p * T_COUNT + sym];
      if (memo >= 0) return {static_cast<size_t>(memo >> 32), static_cast<size_t>(memo & 0xFFFFFFFF)};
      boost::container::small_vector<Reading, 8> f;
      size_t q = p;
      // Walks over the ignored stretches one at a time. Most terminals are tried only where the
      // last stretch ends, but the command text is tried at each stop: after the colon in ": #x",
      // "#x" is found as a command before it could be skipped as a comment.
      for (;;) {
        bool last = b_->skip[q] == q;
        if (sym == T_CMDTEXT || last) {
          size_t e = termAt(sym, q);
          if (e != npos) {
            uint32_t n = addNode(N_TOKEN, sym, q, e, nullptr, 0);
            f.push_back({static_cast<uint32_t>(e), n});
          } else {
            fail(q, sym);
          }
        }
        if (last) break;
        q = ignoredAt(s_, q);
      }
      size_t first = b_->flat.size();
      b_->flat.insert(b_->flat.end(), f.begin(), f.end());
      b_->termSpan[p * T_COUNT + sym] = (static_cast<int64_t>(first) << 32) | static_cast<int64_t>(f.size());
      return {first, f.size()};
    }
    // The slot still says unknown while its own answer is being computed. No rule may therefore
    // reach itself without consuming text; the left-recursive ones avoid it through base and exts,
    // and a new rule that did so would run into the depth bound.
    int64_t& slot = b_->ruleSpan[static_cast<size_t>(sym - R_CMD) * (s_.size() + 1) + p];
    if (slot >= 0) return {static_cast<size_t>(slot >> 32), static_cast<size_t>(slot & 0xFFFFFFFF)};
    if (++depth_ > kMaxDepth) tooComplex("is nested too deeply");
    spend();
    const RuleDef& r = grammar()[sym - R_CMD];
    Found found;
    if (r.base) {
      auto [bf, bc] = readings(r.base, p);
      for (size_t i = 0; i < bc; ++i) addFound(found, b_->flat[bf + i]);
      // The list grows during this loop, and each new reading is itself extended later. "1 + 2 +
      // 3" adds "1 + 2" while extending "1", then "(1 + 2) + 3" while extending that, which makes
      // the operators group from the left.
      for (size_t i = 0; i < found.list.size(); ++i) {
        // Taken by value, since adding to the list may move its storage.
        Reading left = found.list[i];
        for (const Ext& x : r.exts) {
          auto [of, oc] = readings(x.op, left.end);
          for (size_t j = 0; j < oc; ++j) {
            uint32_t mid = b_->flat[of + j].end;
            auto [ef, ec] = readings(x.elem, mid);
            for (size_t k = 0; k < ec; ++k) {
              Reading right = b_->flat[ef + k];
              spend();
              // An end that was already reached keeps its earlier reading, so no node is made for
              // this one.
              if (found.has(right.end)) continue;
              uint32_t kids[2] = {left.node, right.node};
              uint32_t n = addNode(x.tag, 0, node(left.node).start, right.end, kids, 2);
              found.add({right.end, n});
            }
          }
        }
      }
    } else {
      // Alternatives run in listed order into one shared result, so an earlier one owns every end
      // it reaches, apart from the exception for comparisons.
      for (const Alt& a : r.alts) alternative(a, 0, p, p, found);
    }
    size_t first = b_->flat.size();
    b_->flat.insert(b_->flat.end(), found.list.begin(), found.list.end());
    --depth_;
    // The slot may have moved while the vectors grew: index afresh.
    b_->ruleSpan[static_cast<size_t>(sym - R_CMD) * (s_.size() + 1) + p] =
        (static_cast<int64_t>(first) << 32) | static_cast<int64_t>(found.list.size());
    return {first, found.list.size()};
  }

  // Matches the parts from i onward and tries every end of each part before giving up, so all
  // combinations are explored. The kept nodes of the current attempt lie on top of kidStack; each
  // level pushes one at most and removes it again before trying the next.
  void alternative(const Alt& a, size_t i, size_t start, size_t p, Found& found) {
    spend();
    if (i == a.parts.size()) {
      // The stack also holds nodes of the enclosing alternatives still in progress, so only the
      // top keptCount entries belong to this one.
      size_t base = b_->kidStack.size() - keptCount(a);
      const uint32_t* kids = b_->kidStack.data() + base;
      size_t nk = b_->kidStack.size() - base;
      if (found.has(static_cast<uint32_t>(p))) {
        if (a.tag == N_CMP) keepEarlierOperator(found, p, kids);
        return;
      }
      uint32_t n;
      if (a.tag == N_PASS) {
        // No node is made when one kept part stands for the whole: "(x)" yields the node of x, as
        // the parentheses are not kept.
        n = kids[0];
      } else {
        // The span starts at the first kept child, or at the place where the rule was tried if it
        // has none, as for the empty command.
        size_t s0 = nk ? node(kids[0]).start : start;
        n = addNode(a.tag, 0, s0, p, kids, nk);
      }
      found.add({static_cast<uint32_t>(p), n});
      return;
    }
    uint16_t part = a.parts[i];
    bool keep = part >= T_COUNT || keptTerm(part);
    auto [first, count] = readings(part, p);
    for (size_t k = 0; k < count; ++k) {
      // Looked up by index and copied on each round, because the recursive call may append to flat
      // and move it.
      Reading r = b_->flat[first + k];
      if (keep) b_->kidStack.push_back(r.node);
      alternative(a, i + 1, start, r.end, found);
      if (keep) b_->kidStack.pop_back();
    }
  }

  // Only the first alternative of its rule makes comparisons, so a reading
  // found at the same end is a comparison too.
  void keepEarlierOperator(Found& found, size_t end, const uint32_t* kids) {
    for (const Reading& f : found.list) {
      if (f.end != end) continue;
      const PNode& had = node(f.node);
      // Child 1 of a comparison is its operator. In "'x' is not 'y'" the reading found first takes
      // "'x' is" as symbol and field, with the operator "not" at offset 7. The later one has "is
      // not" at offset 4 and the same end, so it replaces the first; on a tie the earlier reading
      // stays.
      if (had.tag != N_CMP || node(kid(had, 1)).start <= node(kids[1]).start) return;
      found.replace(static_cast<uint32_t>(end), addNode(N_CMP, 0, node(kids[0]).start, end, kids, 3));
      return;
    }
  }

  static size_t keptCount(const Alt& a) {
    size_t k = 0;
    // Must apply the same test as keep in alternative, or the children would be taken from the
    // wrong place on the stack.
    for (uint16_t part : a.parts) k += part >= T_COUNT || keptTerm(part);
    return k;
  }

  // Every rule reading, alternative tried, extension and terminal match
  // costs one unit; a text that needs more than the budget is refused.
  void spend() {
    if (++work_ > kReadingBudget) tooComplex("has too many possible readings to choose from");
  }

  [[noreturn]] void tooComplex(const char* why) const {
    throw ParseError(ParseError::Kind::UnexpectedCharacters,
                     std::string("No terminal matches the trigger text as a whole: it ") + why, 1, 1, "", "", {});
  }

  std::string_view s_;
  Buffers* b_;
  size_t work_ = 0;
  int depth_ = 0;
  FurthestFailure failure_;
};

// ---------------------------------------------------------------- the walk
// What a rule gives its parent.
struct Val {
  // The kind tells which field below carries the result; the others keep their defaults.
  enum Kind { None, Node, Text, Value, Seconds } kind = None;
  ResolvablePtr node;
  std::string text;
  velk::Value value;
  double seconds = 0;
};

// Recognises the map that apply builds for N_PERCENT. Once a percentage has been turned into a
// plain fraction this is false, so it must be asked before that conversion.
bool isPercent(const ResolvablePtr& r) {
  if (!r || r->kind != NodeKind::Extractor) return false;
  const auto& v = static_cast<const DataExtractor&>(*r).value;
  return v.kind() == velk::Value::Kind::Map && v.asMap().findText("percent") != nullptr;
}

double toDouble(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// Turns the chosen reading into an intent, children before parents. It keeps only a reference to
// the reader and a view of the text, so both must outlive it, and the text must be the one the
// reader was given, as tokens are cut out by offset. The intent gets its own copy of the text.
class TreeToIfThen {
 public:
  TreeToIfThen(const Reader& reader, std::string_view src)
      : r_(reader), src_(src), dst_(std::make_shared<IfThenIntent>(std::string(src))) {}

  std::shared_ptr<IfThenIntent> run(size_t root) {
    eval(root);
    // Symbols are gathered while the tree is walked, so they come from the chosen reading alone;
    // the set removes repeats.
    for (const auto& s : presymbols_) dst_->symbols.insert(Symbol(s));
    return dst_;
  }

 private:
  std::string tokenText(const PNode& n) const { return std::string(src_.substr(n.start, n.end - n.start)); }

  Val eval(size_t i) {
    const PNode& n = r_.node(i);
    if (n.tag == N_TOKEN) {
      Val v;
      v.kind = Val::Text;
      v.text = tokenText(n);
      // Literal words become values here, "none" an empty one, whereas numbers stay text until the
      // rule using them converts them.
      if (n.term == T_BOOLS) {
        std::string low = velk::pyLower(v.text);
        v.kind = Val::Value;
        v.value = low == "true" ? velk::Value(true) : low == "false" ? velk::Value(false) : velk::Value();
      }
      return v;
    }
    boost::container::small_vector<Val, 4> a;
    std::vector<ResolvablePtr> args;
    collect(n, a, args);
    // The children were evaluated in collect, outside this block, so an error is labelled once, by
    // the innermost rule that raised it. "for 5 days" fails with "time_duration" in the message,
    // not with the name of each enclosing rule.
    try {
      return apply(n, a, std::move(args));
    } catch (const RuleError&) {
      throw;
    } catch (const ParseError&) {
      throw;
    } catch (const std::exception& e) {
      throw RuleError(std::string("Error trying to process rule \"") + tagRule(n.tag) + "\":\n\n" + e.what());
    }
  }

  // Argument lists are flattened into the function's arguments.
  void collect(const PNode& n, boost::container::small_vector<Val, 4>& a, std::vector<ResolvablePtr>& args) {
    for (size_t k = 0; k < n.nkids; ++k) {
      size_t kid = r_.kid(n, k);
      const PNode& c = r_.node(kid);
      // Child 0 is the function's name; a second child, where present, is the whole argument list.
      if (n.tag == N_FUNCTION && k > 0) {
        flattenArgs(kid, args);
        continue;
      }
      (void)c;
      a.push_back(eval(kid));
    }
  }

  void flattenArgs(size_t i, std::vector<ResolvablePtr>& args) {
    const PNode& n = r_.node(i);
    // The list is nested to the left, as ((1, 2), 3) for three arguments, so visiting child 0
    // before child 1 restores the written order.
    if (n.tag == N_ARGLIST) {
      flattenArgs(r_.kid(n, 0), args);
      flattenArgs(r_.kid(n, 1), args);
      return;
    }
    args.push_back(eval(i).node);
  }

  static Val node(ResolvablePtr p) {
    Val v;
    v.kind = Val::Node;
    v.node = std::move(p);
    return v;
  }

  // Each case reads its children by position, counting only what keptTerm and the rules kept. The
  // access through at() turns a mismatch with the grammar into an exception, which eval reports
  // under the rule's name.
  Val apply(const PNode& n, boost::container::small_vector<Val, 4>& a, std::vector<ResolvablePtr> args) {
    switch (n.tag) {
      case N_IF:
      case N_WHILE:
        dst_->conditions = a.at(0).node;
        dst_->trigger = n.tag == N_IF ? Trigger::IF : Trigger::WHILE;
        dst_->cmd = a.at(1).text;
        return {};
      case N_RUNCMD: {
        Val v;
        v.kind = Val::Text;
        if (!a.empty()) v.text = velk::pyStrip(a[0].text);
        return v;
      }
      case N_OR: return node(makeOr({a.at(0).node, a.at(1).node}));
      case N_AND: return node(makeAnd({a.at(0).node, a.at(1).node}));
      case N_ADD:
      case N_SUB: {
        ResolvablePtr l = a.at(0).node, r = a.at(1).node;
        // A percentage on the right becomes a fraction in place and selects the percent form of
        // the operation: "100 + 5%" gives AddPercent with 100 and 0.05.
        if (isPercent(r)) {
          auto& ext = static_cast<DataExtractor&>(*r);
          ext.value = ext.value.asMap().findText("percent")->asFloat() / 100.0;
          return node(makeOperation(n.tag == N_ADD ? NodeKind::AddPercent : NodeKind::SubtractPercent, l, r));
        }
        return node(makeOperation(n.tag == N_ADD ? NodeKind::Add : NodeKind::Sub, l, r));
      }
      case N_MUL:
        if (isPercent(a.at(1).node)) throw std::logic_error("We can't multiply percents, only add and subtract");
        return node(makeOperation(NodeKind::Mul, a.at(0).node, a.at(1).node));
      case N_DIV:
        if (isPercent(a.at(1).node)) throw std::logic_error("We can't divide percents, only add and subtract");
        return node(makeOperation(NodeKind::Div, a.at(0).node, a.at(1).node));
      case N_CMP: return node(std::make_shared<DataCondition>(opToOp(a.at(1).text), a.at(0).node, a.at(2).node));
      case N_EXISTS: return node(std::make_shared<DataCondition>(opToOp("exists"), a.at(0).node));
      case N_DURATION: return node(std::make_shared<DurationTrigger>(a.at(0).node, a.at(1).seconds));
      case N_ALIAS:
        // The alias is set on the existing node, so the tree gains no extra level for it.
        a.at(0).node->alias = a.at(1).text;
        return a[0];
      case N_DISTRIB: {
        // The block's symbol goes to its field references only: a literal
        // ("none" too) stays a value of its own, as a number does.
        for (const auto& e : extract_dataextractor(a.at(1).node))
          if (e->datafield && !e->symbol) e->symbol = Symbol(a[0].text);
        return a[1];
      }
      case N_STRINGVAL: return node(std::make_shared<DataString>(a.at(0).text));
      case N_EXT_DIRECT: {
        auto e = std::make_shared<DataExtractor>();
        // A text here is a number not yet converted; otherwise the child already carries a true,
        // false, empty or percent value.
        e->value = a.at(0).kind == Val::Text ? velk::Value(toDouble(a[0].text)) : a[0].value;
        return node(e);
      }
      case N_EXT_SINGLE:
      case N_EXT_FULL:
      case N_EXT_SINGLE_NS:
      case N_EXT_FULL_NS: {
        auto e = std::make_shared<DataExtractor>();
        // k moves past the symbol only in the forms that have one, so the field is child 0 or 1
        // and the timeframe follows directly after it.
        size_t k = 0;
        if (n.tag == N_EXT_SINGLE || n.tag == N_EXT_FULL) e->symbol = Symbol(a.at(k++).text);
        e->datafield = a.at(k++).text;
        if (n.tag == N_EXT_FULL || n.tag == N_EXT_FULL_NS) {
          const std::string& t = a.at(k).text;
          // Eighteen digits stay below 10^18, which fits the 64-bit range ending near 9.22 *
          // 10^18, so std::stoll cannot overflow on what passes. Leading zeros count towards the
          // length.
          if (t.size() > 18) throw std::out_of_range("the timeframe " + t + " is too large");
          e->timeframe = std::stoll(t);
        }
        return node(e);
      }
      case N_PERCENT: {
        Val v;
        v.kind = Val::Value;
        velk::Map m;
        // The number is kept as written, 5 for "5%"; the division by 100 happens in the addition
        // or subtraction that uses it.
        m.set(velk::Value("percent"), velk::Value(toDouble(a.at(0).text)));
        v.value = velk::Value(std::move(m));
        return v;
      }
      case N_FUNCTION: return node(std::make_shared<DataFunction>(a.at(0).text, std::move(args)));
      case N_SYMBOL: {
        Val v;
        v.kind = Val::Text;
        // Quoted symbols are raised to capitals as well, since the quotes were already removed by
        // the string rule.
        v.text = velk::pyUpper(a.at(0).text);
        presymbols_.push_back(v.text);
        return v;
      }
      case N_STRING: {
        Val v;
        v.kind = Val::Text;
        const std::string& t = a.at(0).text;
        // Drops only the two quotes. Backslashes inside the text stay as written, and an empty
        // string is valid because a match has both quotes.
        v.text = t.substr(1, t.size() - 2);
        return v;
      }
      case N_TIMEDUR: {
        Val v;
        v.kind = Val::Seconds;
        std::string unit = velk::pyLower(a.at(1).text);
        double num = toDouble(a.at(0).text);
        // Only the first letter of the unit counts, so "m", "min" and "minutes" are the same:
        // "1.5h" gives 5400 seconds and "2 min" gives 120.
        switch (unit.empty() ? ' ' : unit[0]) {
          case 's': v.seconds = num; break;
          case 'm': v.seconds = num * 60; break;
          case 'h': v.seconds = num * 60 * 60; break;
          default: throw std::invalid_argument("Unsupported duration requested? Got: " + unit);
        }
        return v;
      }
      default:
        return {};
    }
  }

  const Reader& r_;
  std::string_view src_;
  std::shared_ptr<IfThenIntent> dst_;
  std::vector<std::string> presymbols_;
};

}  // namespace

Condition opToOp(std::string_view op) {
  // Several spellings share one operator, and capitals do not matter: "IS NOT", "not" and "!=" all
  // give NE. The sign or word must be the whole text, as no blanks are stripped.
  std::string low = velk::pyLower(op);
  Operator o = Operator::NONE;
  if (low == ">" || low == "over") o = Operator::GT;
  else if (low == ">=") o = Operator::GTE;
  else if (low == "<=") o = Operator::LTE;
  else if (low == "<" || low == "under") o = Operator::LT;
  else if (low == "is" || low == "==" || low == "=") o = Operator::EQ;
  else if (low == "not" || low == "is not" || low == "!=") o = Operator::NE;
  else if (low == "exists") o = Operator::EXISTS;
  else throw RuleError("Unexpected operation? Got: op=" + velk::reprText(op));
  return Condition(o);
}

// Measures what choosing a reading costs, without building an intent. A text above the size limit
// gives 0, and a refused one gives the units spent up to the refusal.
size_t readingWork(std::string_view input) {
  const std::string text = velk::pyStrip(input);
  if (text.size() > kMaxText) return 0;
  Reader reader(text);
  try {
    reader.read();
  } catch (const ParseError&) {
  }
  return reader.work();
}

std::shared_ptr<IfThenIntent> IfThen::parse(std::string_view input) const {
  const std::string text = velk::pyStrip(input);
  // Tested before the Reader is built, because its tables hold an entry for every symbol at every
  // position and grow with the text.
  if (text.size() > kMaxText) {
    throw ParseError(ParseError::Kind::UnexpectedCharacters,
                     "No terminal matches a trigger text of " + std::to_string(text.size()) +
                         " bytes: at most 16384 are read",
                     1, 1, "", "", {});
  }
  // The reader and the walk both keep views of text, so this local has to live until the intent is
  // finished.
  Reader reader(text);
  size_t root = reader.read();
  if (root == npos) reader.raise(text);
  return TreeToIfThen(reader, text).run(root);
}

}  // namespace orvalis
