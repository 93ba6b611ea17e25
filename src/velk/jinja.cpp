#include "velk/jinja.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "velk/pytext.h"
#include "velk/unicode.h"

namespace velk::jinja {

// ---------------------------------------------------------------------------
// Escapes

namespace {

std::string decodeErrorText(size_t start, size_t end, const char* reason) {
  char buf[160];
  if (end - start <= 1)
    std::snprintf(buf, sizeof buf, "'unicodeescape' codec can't decode byte 0x5c in position %zu: %s", start, reason);
  else
    std::snprintf(buf, sizeof buf, "'unicodeescape' codec can't decode bytes in position %zu-%zu: %s", start,
                  end - 1, reason);
  return buf;
}

[[noreturn]] void decodeError(size_t start, size_t end, const char* reason) {
  throw ValueTypeError("UnicodeDecodeError", decodeErrorText(start, end, reason));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decodeUnicodeEscape(std::string_view s, const CharNameLookup& byName) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    size_t bs = s.find('\\', i);
    if (bs == std::string_view::npos) bs = n;
    out.append(s.data() + i, bs - i);
    i = bs;
    if (i >= n) break;
    char c;
    const size_t start = i;
    ++i;
    if (i >= n) decodeError(start, n, "\\ at end of string");
    c = s[i++];
    switch (c) {
      case '\n': break;  // a backslash before a line break joins the lines
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        char32_t v = static_cast<char32_t>(c - '0');
        for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + static_cast<char32_t>(s[i++] - '0');
        utf8Append(out, v);
        break;
      }
      case 'x': case 'u': case 'U': {
        int count = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        const char* reason = c == 'x'   ? "truncated \\xXX escape"
                             : c == 'u' ? "truncated \\uXXXX escape"
                                        : "truncated \\UXXXXXXXX escape";
        uint32_t v = 0;
        for (; count; --count, ++i) {
          if (i >= n) decodeError(start, n, reason);
          int d = hexDigit(s[i]);
          if (d < 0) decodeError(start, i, reason);
          v = (v << 4) | static_cast<uint32_t>(d);
        }
        if (v > 0x10FFFF) decodeError(start, i, "illegal Unicode character");
        utf8Append(out, static_cast<char32_t>(v));
        break;
      }
      case 'N': {
        const char* reason = "malformed \\N character escape";
        if (i >= n) decodeError(start, n, reason);
        if (s[i] != '{') decodeError(start, i, reason);
        const size_t nameStart = ++i;
        while (i < n && s[i] != '}') ++i;
        if (i >= n) decodeError(start, n, reason);
        if (i == nameStart) decodeError(start, i, reason);
        std::string_view name = s.substr(nameStart, i - nameStart);
        ++i;
        std::optional<char32_t> cp;
        if (byName) cp = byName(name);
        if (!cp) decodeError(start, i, "unknown Unicode character name");
        utf8Append(out, *cp);
        break;
      }
      default:
        out += '\\';
        out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Tree

namespace {

enum class TokKind { Data, VarBegin, VarEnd, BlockBegin, BlockEnd, Name, String, Int, Float, Op, End };

struct Token {
  TokKind kind;
  std::string text;  // data, name, operator, decoded string
  int line;
  int64_t ival = 0;
  double fval = 0;
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class K { Const, Name, Getattr, Call, Filter, Add, Or, Not, Eq };
  K k;
  int line = 1;
  Value value;             // Const
  std::string name;        // Name, Getattr attribute
  int slot = -1;           // Name: the variable it reads
  size_t nameHash = 0;     // Getattr: the attribute's hash, for map keys
  std::vector<ExprPtr> kids;  // operands; Call: callee then arguments; Eq: chain
};

struct Stmt;
using StmtList = std::vector<std::unique_ptr<Stmt>>;

// How a frame's variable gets its value when the frame is entered.
enum class LoadAction { Parameter, Resolve, Alias, Undefined };
struct FrameLoad {
  int slot;
  LoadAction action;
  std::string param;  // Resolve: the name in the context
  int from = -1;      // Alias: the outer slot
  size_t paramHash = 0;  // Resolve: the context key's hash, worked out once
};
using FrameLoads = std::vector<FrameLoad>;

struct Stmt {
  enum class K { Data, Output, Set, SetBlock, If, For };
  K k;
  int line = 1;
  std::string text;    // Data
  ExprPtr expr;        // Output, Set value, If test, For iterable
  std::string target;  // Set, SetBlock, For
  int slot = -1;       // Set/SetBlock target, For target
  int loopSlot = -1;   // For: the loop record, when the body reads it
  StmtList body;       // SetBlock, If, For
  std::vector<std::unique_ptr<Stmt>> elifs;  // If
  StmtList orelse;     // If, For
  FrameLoads loads, elseLoads;  // For body / else, SetBlock body
};

}  // namespace

struct TemplateImpl {
  size_t sizeHint = 0;  // room to reserve for the output
  StmtList body;
  FrameLoads rootLoads;
  int slotCount = 0;
  std::set<std::string> undeclared;
};

namespace {

// ---------------------------------------------------------------------------
// Lexer

bool isSpaceAt(std::string_view s, size_t i, size_t& len) {
  size_t j = i;
  char32_t cp = utf8Next(s, j);
  len = j - i;
  return pyIsSpace(cp);
}

size_t skipSpace(std::string_view s, size_t i) {
  size_t len;
  while (i < s.size() && isSpaceAt(s, i, len)) i += len;
  return i;
}

std::string rstripPy(std::string s) {
  // Walk from the front so multi-byte spaces are recognised.
  size_t keep = 0, i = 0, len;
  while (i < s.size()) {
    if (!isSpaceAt(s, i, len)) keep = i + len;
    i += len ? len : 1;
  }
  s.resize(keep);
  return s;
}


[[noreturn]] void fail(const std::string& msg, int line) { throw SyntaxError(msg, line); }

class Lexer {
 public:
  explicit Lexer(std::string src) : s_(std::move(src)) {}

  std::vector<Token> run() {
    size_t pos = 0;
    while (pos < s_.size()) {
      size_t open = findOpen(pos);
      std::string data = s_.substr(pos, open - pos);
      if (open >= s_.size()) {
        addData(std::move(data), pos);
        break;
      }
      char kind = s_[open + 1];
      size_t p = open + 2;
      char sign = 0;
      if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) sign = s_[p++];
      if (sign == '-') data = rstripPy(std::move(data));
      addData(std::move(data), pos);
      if (kind == '#') {
        pos = comment(open, p);
      } else {
        out_.push_back({kind == '{' ? TokKind::VarBegin : TokKind::BlockBegin, "", lineAt(s_, open)});
        pos = tag(p, kind == '{');
      }
    }
    out_.push_back({TokKind::End, "", lineAt(s_, s_.size())});
    return std::move(out_);
  }

 private:
  size_t findOpen(size_t pos) const {
    for (size_t i = pos; i + 1 < s_.size(); ++i)
      if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#')) return i;
    return s_.size();
  }

  void addData(std::string data, size_t pos) {
    if (!data.empty()) out_.push_back({TokKind::Data, std::move(data), lineAt(s_, pos)});
  }

  size_t comment(size_t open, size_t p) {
    for (size_t i = p; i + 1 < s_.size(); ++i) {
      if (s_[i] == '#' && s_[i + 1] == '}') {
        bool strip = i > p && s_[i - 1] == '-';
        size_t after = i + 2;
        return strip ? skipSpace(s_, after) : after;
      }
    }
    fail("Missing end of comment tag", lineAt(s_, open));
  }

  // Tokens of one {{ }} or {% %} tag; returns the position after its end.
  size_t tag(size_t p, bool variable) {
    int balance = 0;
    for (;;) {
      p = skipSpace(s_, p);
      int line = lineAt(s_, p);
      if (p >= s_.size()) fail(variable ? "unexpected end of template, expected 'end of print statement'"
                                        : "unexpected end of template, expected 'end of statement block'",
                               line);
      if (balance == 0) {
        std::string_view rest = std::string_view(s_).substr(p);
        if (variable) {
          if (rest.starts_with("-}}")) return end(TokKind::VarEnd, skipSpace(s_, p + 3), line);
          if (rest.starts_with("}}")) return end(TokKind::VarEnd, p + 2, line);
        } else {
          if (rest.starts_with("+%}")) return end(TokKind::BlockEnd, p + 3, line);
          if (rest.starts_with("-%}")) return end(TokKind::BlockEnd, skipSpace(s_, p + 3), line);
          if (rest.starts_with("%}")) return end(TokKind::BlockEnd, p + 2, line);
        }
      }
      p = token(p, line, balance);
    }
  }

  size_t end(TokKind k, size_t after, int line) {
    out_.push_back({k, "", line});
    return after;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Digits with single underscores between them, from p; returns the end (p when none).
  size_t digits(size_t p) const {
    size_t i = p;
    if (i >= s_.size() || !isDigit(s_[i])) return p;
    while (i < s_.size()) {
      if (isDigit(s_[i])) { ++i; continue; }
      if (s_[i] == '_' && i + 1 < s_.size() && isDigit(s_[i + 1])) { ++i; continue; }
      break;
    }
    return i;
  }

  size_t number(size_t p, int line) {
    size_t intEnd = digits(p);
    size_t q = intEnd;
    bool isFloat = false;
    if (q + 1 < s_.size() && s_[q] == '.' && isDigit(s_[q + 1])) {
      q = digits(q + 1);
      isFloat = true;
    }
    if (q < s_.size() && (s_[q] == 'e' || s_[q] == 'E')) {
      size_t e = q + 1;
      if (e < s_.size() && (s_[e] == '+' || s_[e] == '-')) ++e;
      size_t de = digits(e);
      if (de > e) {
        q = de;
        isFloat = true;
      }
    }
    std::string text;
    for (size_t i = p; i < (isFloat ? q : intEnd); ++i)
      if (s_[i] != '_') text += s_[i];
    Token t{isFloat ? TokKind::Float : TokKind::Int, text, line};
    if (isFloat) {
      t.fval = std::strtod(text.c_str(), nullptr);
      out_.push_back(std::move(t));
      return q;
    }
    if (text.size() > 1 && text[0] == '0') {
      // Jinja reads "0", "00", "0_0" as zero and nothing else with a leading zero.
      if (text.find_first_not_of('0') != std::string::npos) fail("unexpected char '0' at " + std::to_string(p), line);
    }
    if (text.size() > 19 || (text.size() == 19 && text > "9223372036854775807"))
      fail("integer literal too large: " + text, line);
    t.ival = std::stoll(text);
    out_.push_back(std::move(t));
    return intEnd;
  }

  size_t token(size_t p, int line, int& balance) {
    char c = s_[p];
    if (isDigit(c)) return number(p, line);
    if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t q = p;
      while (q < s_.size() && (s_[q] == '_' || isDigit(s_[q]) || (s_[q] >= 'a' && s_[q] <= 'z') ||
                               (s_[q] >= 'A' && s_[q] <= 'Z')))
        ++q;
      out_.push_back({TokKind::Name, s_.substr(p, q - p), line});
      return q;
    }
    if (c == '\'' || c == '"') {
      size_t q = p + 1;
      while (q < s_.size() && s_[q] != c) q += s_[q] == '\\' ? 2 : 1;
      if (q >= s_.size()) fail(std::string("unexpected char ") + (c == '"' ? "'\"'" : "\"'\"") + " at " +
                                   std::to_string(p), line);
      std::string raw = s_.substr(p + 1, q - p - 1);
      std::string decoded;
      try {
        decoded = decodeUnicodeEscape(raw);
      } catch (const ValueTypeError& e) {
        fail(e.what(), line);
      }
      out_.push_back({TokKind::String, std::move(decoded), line});
      return q + 1;
    }
    static const char* const kOps[] = {"//", "**", "==", "!=", ">=", "<=", "+", "-", "/", "*", "%", "~", "[",
                                       "]",  "(",  ")",  "{",  "}",  ">",  "<", "=", ".", ":", "|", ",", ";"};
    for (const char* op : kOps) {
      std::string_view o(op);
      if (std::string_view(s_).substr(p).starts_with(o)) {
        if (o == "(" || o == "[" || o == "{") ++balance;
        if (o == ")" || o == "]" || o == "}") {
          if (balance == 0) fail("unexpected '" + std::string(o) + "'", line);
          --balance;
        }
        out_.push_back({TokKind::Op, std::string(o), line});
        return p + o.size();
      }
    }
    size_t q = p;
    utf8Next(s_, q);
    fail("unexpected char " + reprText(s_.substr(p, q - p)) + " at " + std::to_string(p), line);
  }

  // Line of `pos`; positions mostly grow, so counting resumes where it stopped.
  int lineAt(const std::string& s, size_t pos) {
    if (pos < linePos_) {
      linePos_ = 0;
      line_ = 1;
    }
    for (; linePos_ < pos && linePos_ < s.size(); ++linePos_)
      if (s[linePos_] == '\n') ++line_;
    return line_;
  }

  std::string s_;
  std::vector<Token> out_;
  size_t linePos_ = 0;
  int line_ = 1;
};

// ---------------------------------------------------------------------------
// Parser

const char* describe(const Token& t) {
  switch (t.kind) {
    case TokKind::Data: return "template data";
    case TokKind::VarBegin: return "begin of print statement";
    case TokKind::VarEnd: return "end of print statement";
    case TokKind::BlockBegin: return "begin of statement block";
    case TokKind::BlockEnd: return "end of statement block";
    case TokKind::End: return "end of template";
    default: return nullptr;
  }
}

std::string tokenText(const Token& t) {
  if (const char* d = describe(t)) return d;
  if (t.kind == TokKind::String) return "string";
  if (t.kind == TokKind::Int) return "integer";
  if (t.kind == TokKind::Float) return "float";
  return t.text;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : t_(std::move(toks)) {}

  StmtList parseTemplate() {
    StmtList body = subparse({});
    return body;
  }

 private:
  const Token& cur() const { return t_[i_]; }
  const Token& next() { return t_[i_++]; }
  bool isOp(const char* op) const { return cur().kind == TokKind::Op && cur().text == op; }
  bool isName(const char* n) const { return cur().kind == TokKind::Name && cur().text == n; }

  [[noreturn]] void unexpected(const std::string& expected) {
    fail("expected token '" + expected + "', got '" + tokenText(cur()) + "'", cur().line);
  }
  void expectOp(const char* op) {
    if (!isOp(op)) unexpected(op);
    ++i_;
  }
  void expectBlockEnd() {
    if (cur().kind != TokKind::BlockEnd) unexpected("end of statement block");
    ++i_;
  }

  struct Depth {
    Depth(Parser& p, int line) : p(p) {
      if (++p.depth_ > kMaxNesting) fail("template nested deeper than " + std::to_string(kMaxNesting) + " levels", line);
    }
    ~Depth() { --p.depth_; }
    Parser& p;
  };

  // A chain of operators (a + b + c, x.a.b, x|f|g, a or b or c) is parsed in
  // a loop but builds a tree one level deeper per link, which compiling and
  // rendering walk recursively: each link counts as a nesting level.
  struct Chain {
    explicit Chain(Parser& p) : p(p) {}
    void link(int line) {
      ++links;
      if (++p.depth_ > kMaxNesting) fail("template nested deeper than " + std::to_string(kMaxNesting) + " levels", line);
    }
    ~Chain() { p.depth_ -= links; }
    Parser& p;
    int links = 0;
  };

  // Statements up to a block tag named in `ends` (left as the current token,
  // its block begin consumed); the end of the template when `ends` is empty.
  StmtList subparse(const std::vector<std::string>& ends, const char* block = "") {
    StmtList body;
    for (;;) {
      const Token& t = cur();
      if (t.kind == TokKind::End) {
        if (ends.empty()) return body;
        fail("Unexpected end of template. " + lookingFor(ends, block), t.line);
      }
      if (t.kind == TokKind::Data) {
        auto s = std::make_unique<Stmt>();
        s->k = Stmt::K::Data;
        s->line = t.line;
        s->text = t.text;
        body.push_back(std::move(s));
        ++i_;
        continue;
      }
      if (t.kind == TokKind::VarBegin) {
        ++i_;
        auto s = std::make_unique<Stmt>();
        s->k = Stmt::K::Output;
        s->line = t.line;
        s->expr = parseExpr();
        if (cur().kind != TokKind::VarEnd) unexpected("end of print statement");
        ++i_;
        body.push_back(std::move(s));
        continue;
      }
      if (t.kind == TokKind::BlockBegin) {
        ++i_;
        if (cur().kind != TokKind::Name) fail("tag name expected", cur().line);
        for (const auto& e : ends)
          if (cur().text == e) return body;
        body.push_back(statement(ends, block));
        continue;
      }
      unexpected("template data");
    }
  }

  static std::string lookingFor(const std::vector<std::string>& ends, const std::string& block) {
    std::string list;
    for (size_t k = 0; k < ends.size(); ++k) {
      if (k) list += " or ";
      list += "'" + ends[k] + "'";
    }
    return "Jinja was looking for the following tags: " + list + ". The innermost block that needs to be closed is '" +
           block + "'.";
  }

  std::unique_ptr<Stmt> statement(const std::vector<std::string>& ends, const char* block) {
    const Token& nameTok = cur();
    const std::string name = nameTok.text;
    Depth d(*this, nameTok.line);
    if (name == "set") return parseSet();
    if (name == "if") return parseIf();
    if (name == "for") return parseFor();
    static const char* const kKnown[] = {"block",     "extends", "print", "macro",  "include", "from",  "import",
                                         "with",      "autoescape", "call", "filter", "raw",   "do",    "trans",
                                         "break",     "continue", "pluralize", "debug"};
    for (const char* k : kKnown)
      if (name == k) fail("the tag '" + name + "' is not supported by this template engine", nameTok.line);
    std::string msg = "Encountered unknown tag '" + name + "'.";
    if (!ends.empty()) msg += " " + lookingFor(ends, block);
    fail(msg, nameTok.line);
  }

  std::string targetName(const char* what) {
    if (cur().kind != TokKind::Name) fail(std::string("expected a name after '") + what + "', got '" + tokenText(cur()) + "'", cur().line);
    std::string n = next().text;
    if (n == "true" || n == "false" || n == "none" || n == "True" || n == "False" || n == "None")
      fail("Can't assign to constant '" + n + "'", t_[i_ - 1].line);
    if (n == "loop" && forDepth_ > 0) fail("Can't assign to special loop variable in for-loop target", t_[i_ - 1].line);
    if (isOp(".")) fail("assignment to an attribute ('" + n + ".') is not supported by this template engine", cur().line);
    if (isOp(",")) fail("assignment to several names is not supported by this template engine", cur().line);
    return n;
  }

  std::unique_ptr<Stmt> parseSet() {
    auto s = std::make_unique<Stmt>();
    s->line = next().line;
    s->target = targetName("set");
    if (isOp("=")) {
      ++i_;
      s->k = Stmt::K::Set;
      s->expr = parseExpr();
      expectBlockEnd();
      return s;
    }
    if (isOp("|")) fail("filters on a set block are not supported by this template engine", cur().line);
    expectBlockEnd();
    s->k = Stmt::K::SetBlock;
    s->body = subparse({"endset"}, "set");
    ++i_;  // endset
    expectBlockEnd();
    return s;
  }

  std::unique_ptr<Stmt> parseIf() {
    auto s = std::make_unique<Stmt>();
    s->k = Stmt::K::If;
    s->line = next().line;
    s->expr = parseExpr();
    expectBlockEnd();
    s->body = subparse({"elif", "else", "endif"}, "if");
    Stmt* last = s.get();
    for (;;) {
      std::string tagName = next().text;
      if (tagName == "elif") {
        auto e = std::make_unique<Stmt>();
        e->k = Stmt::K::If;
        e->line = t_[i_ - 1].line;
        e->expr = parseExpr();
        expectBlockEnd();
        e->body = subparse({"elif", "else", "endif"}, "if");
        s->elifs.push_back(std::move(e));
        continue;
      }
      if (tagName == "else") {
        expectBlockEnd();
        last->orelse = subparse({"endif"}, "if");
        ++i_;
      }
      expectBlockEnd();
      return s;
    }
  }

  std::unique_ptr<Stmt> parseFor() {
    auto s = std::make_unique<Stmt>();
    s->k = Stmt::K::For;
    s->line = next().line;
    s->target = targetName("for");
    if (s->target == "loop") fail("Can't assign to special loop variable in for-loop target", s->line);
    if (!isName("in")) unexpected("in");
    ++i_;
    s->expr = parseExpr();
    if (isName("if")) fail("loop filters ('for ... if') are not supported by this template engine", cur().line);
    if (isName("recursive")) fail("recursive loops are not supported by this template engine", cur().line);
    expectBlockEnd();
    ++forDepth_;
    s->body = subparse({"endfor", "else"}, "for");
    if (next().text == "else") {
      expectBlockEnd();
      s->orelse = subparse({"endfor"}, "for");
      ++i_;
    }
    --forDepth_;
    expectBlockEnd();
    return s;
  }

  // Expressions ------------------------------------------------------------

  ExprPtr make(Expr::K k, int line) {
    auto e = std::make_unique<Expr>();
    e->k = k;
    e->line = line;
    return e;
  }

  [[noreturn]] void unsupported(const std::string& what, int line) {
    fail(what + " is not supported by this template engine", line);
  }

  ExprPtr parseExpr() {
    ExprPtr e = parseOr();
    if (isOp(",")) unsupported("a tuple", cur().line);
    if (isName("if")) unsupported("a conditional expression ('x if y else z')", cur().line);
    return e;
  }

  ExprPtr parseOr() {
    ExprPtr left = parseAnd();
    Chain chain(*this);
    while (isName("or")) {
      int line = next().line;
      chain.link(line);
      ExprPtr e = make(Expr::K::Or, line);
      e->kids.push_back(std::move(left));
      e->kids.push_back(parseAnd());
      left = std::move(e);
    }
    return left;
  }

  ExprPtr parseAnd() {
    ExprPtr e = parseNot();
    if (isName("and")) unsupported("the operator 'and'", cur().line);
    return e;
  }

  ExprPtr parseNot() {
    if (isName("not")) {
      int line = next().line;
      Depth d(*this, line);
      ExprPtr e = make(Expr::K::Not, line);
      e->kids.push_back(parseNot());
      return e;
    }
    return parseCompare();
  }

  ExprPtr parseCompare() {
    ExprPtr first = parseAdd();
    if (!isOp("==")) {
      checkNoCompare();
      return first;
    }
    ExprPtr e = make(Expr::K::Eq, cur().line);
    e->kids.push_back(std::move(first));
    while (isOp("==")) {
      ++i_;
      e->kids.push_back(parseAdd());
    }
    checkNoCompare();
    return e;
  }

  void checkNoCompare() {
    for (const char* op : {"!=", "<", ">", "<=", ">="})
      if (isOp(op)) unsupported(std::string("the operator '") + op + "'", cur().line);
    if (isName("in")) unsupported("the operator 'in'", cur().line);
    if (isName("not")) unsupported("the operator 'not in'", cur().line);
  }

  ExprPtr parseAdd() {
    ExprPtr left = parseUnary();
    Chain chain(*this);
    for (;;) {
      if (isOp("+")) {
        int line = next().line;
        chain.link(line);
        ExprPtr e = make(Expr::K::Add, line);
        e->kids.push_back(std::move(left));
        e->kids.push_back(parseUnary());
        left = std::move(e);
        continue;
      }
      for (const char* op : {"-", "~", "*", "/", "//", "%", "**"})
        if (isOp(op)) unsupported(std::string("the operator '") + op + "'", cur().line);
      return left;
    }
  }

  ExprPtr parseUnary() {
    if (isOp("-") || isOp("+")) unsupported("the unary operator '" + cur().text + "'", cur().line);
    Depth d(*this, cur().line);
    ExprPtr e = parsePrimary();
    Chain chain(*this);
    for (;;) {
      if (isOp(".") || isOp("(") || isOp("|")) chain.link(cur().line);
      if (isOp(".")) {
        int line = next().line;
        if (cur().kind != TokKind::Name) unsupported("an index after '.'", line);
        ExprPtr g = make(Expr::K::Getattr, line);
        g->name = next().text;
        g->kids.push_back(std::move(e));
        e = std::move(g);
      } else if (isOp("[")) {
        unsupported("subscripts ('[...]')", cur().line);
      } else if (isOp("(")) {
        e = parseCall(std::move(e));
      } else if (isOp("|")) {
        int line = next().line;
        if (cur().kind != TokKind::Name) unexpected("name");
        std::string filter = next().text;
        if (filter != "string") unsupported("the filter '" + filter + "'", line);
        if (isOp("(")) {
          ++i_;
          if (!isOp(")")) unsupported("arguments of the filter 'string'", cur().line);
          ++i_;
        }
        ExprPtr f = make(Expr::K::Filter, line);
        f->name = filter;
        f->kids.push_back(std::move(e));
        e = std::move(f);
      } else if (isName("is")) {
        unsupported("tests ('is')", cur().line);
      } else {
        return e;
      }
    }
  }

  ExprPtr parseCall(ExprPtr callee) {
    ExprPtr c = make(Expr::K::Call, next().line);
    c->kids.push_back(std::move(callee));
    while (!isOp(")")) {
      if (c->kids.size() > 1) expectOp(",");
      if (isOp(")")) break;
      if (isOp("*") || isOp("**")) unsupported("argument unpacking", cur().line);
      if (cur().kind == TokKind::Name && t_[i_ + 1].kind == TokKind::Op && t_[i_ + 1].text == "=")
        unsupported("keyword arguments", cur().line);
      ExprPtr arg = parseOr();
      if (isName("if")) unsupported("a conditional expression ('x if y else z')", cur().line);
      c->kids.push_back(std::move(arg));
    }
    ++i_;
    return c;
  }

  ExprPtr parsePrimary() {
    const Token& t = cur();
    switch (t.kind) {
      case TokKind::Name: {
        ++i_;
        const std::string& n = t.text;
        if (n == "true" || n == "True" || n == "false" || n == "False") {
          ExprPtr e = make(Expr::K::Const, t.line);
          e->value = Value(n == "true" || n == "True");
          return e;
        }
        if (n == "none" || n == "None") return make(Expr::K::Const, t.line);
        ExprPtr e = make(Expr::K::Name, t.line);
        e->name = n;
        return e;
      }
      case TokKind::String: {
        std::string s;
        int line = t.line;
        while (cur().kind == TokKind::String) s += next().text;
        ExprPtr e = make(Expr::K::Const, line);
        e->value = Value(std::move(s));
        return e;
      }
      case TokKind::Int: {
        ++i_;
        ExprPtr e = make(Expr::K::Const, t.line);
        e->value = Value(t.ival);
        return e;
      }
      case TokKind::Float: {
        ++i_;
        ExprPtr e = make(Expr::K::Const, t.line);
        e->value = Value(t.fval);
        return e;
      }
      case TokKind::Op:
        if (t.text == "(") {
          ++i_;
          if (isOp(")")) unsupported("an empty tuple", t.line);
          ExprPtr e = parseExpr();
          expectOp(")");
          return e;
        }
        if (t.text == "[") unsupported("list literals", t.line);
        if (t.text == "{") unsupported("dict literals", t.line);
        break;
      default: break;
    }
    fail("unexpected '" + tokenText(t) + "'", t.line);
  }

  std::vector<Token> t_;
  size_t i_ = 0;
  int depth_ = 0;
  int forDepth_ = 0;
};

// ---------------------------------------------------------------------------
// Scoping: which variable each name means, as Jinja's compiler decides it.

struct Symbols {
  struct Load {
    LoadAction action;
    std::string param;
  };
  Symbols* parent = nullptr;
  int level = 0;
  std::map<std::string, std::string> refs;  // name -> identifier
  std::map<std::string, Load> loads;        // identifier -> how it is loaded
  std::set<std::string> stores;

  Symbols copy() const { return *this; }

  const std::string* findRef(const std::string& name) const {
    auto it = refs.find(name);
    if (it != refs.end()) return &it->second;
    return parent ? parent->findRef(name) : nullptr;
  }
  std::string defineRef(const std::string& name, std::optional<Load> load) {
    std::string ident = "l_" + std::to_string(level) + "_" + name;
    refs[name] = ident;
    if (load) loads[ident] = *load;
    return ident;
  }
  void load(const std::string& name) {
    if (!findRef(name)) defineRef(name, Load{LoadAction::Resolve, name});
  }
  void store(const std::string& name) {
    stores.insert(name);
    if (refs.count(name)) return;
    if (parent) {
      if (const std::string* outer = parent->findRef(name)) {
        defineRef(name, Load{LoadAction::Alias, *outer});
        return;
      }
    }
    defineRef(name, Load{LoadAction::Undefined, ""});
  }
  void declareParameter(const std::string& name) {
    stores.insert(name);
    defineRef(name, Load{LoadAction::Parameter, ""});
  }
  void branchUpdate(const std::vector<Symbols>& branches) {
    std::map<std::string, size_t> counts;
    for (const auto& b : branches)
      for (const auto& target : b.stores)
        if (!stores.count(target)) ++counts[target];
    for (const auto& b : branches) {
      for (const auto& [k, v] : b.refs) refs[k] = v;
      for (const auto& [k, v] : b.loads) loads[k] = v;
      stores.insert(b.stores.begin(), b.stores.end());
    }
    for (const auto& [name, count] : counts) {
      if (count == branches.size()) continue;
      std::string target = *findRef(name);
      if (parent) {
        if (const std::string* outer = parent->findRef(name)) {
          loads[target] = Load{LoadAction::Alias, *outer};
          continue;
        }
      }
      loads[target] = Load{LoadAction::Resolve, name};
    }
  }
};

// Names that Jinja's environment provides and its analysis leaves out.
bool isGlobal(const std::string& n) {
  return n == "range" || n == "dict" || n == "lipsum" || n == "cycler" || n == "joiner" || n == "namespace";
}

class Analyzer {
 public:
  explicit Analyzer(TemplateImpl& t) : t_(t) {}

  void run() {
    Symbols root;
    for (auto& s : t_.body) visitStmt(*s, root);
    t_.rootLoads = enterFrame(root);
    bindList(t_.body, root);
    t_.slotCount = static_cast<int>(slots_.size());
  }

 private:
  // The frame's own symbol walk (Jinja's FrameSymbolVisitor).
  void visitExpr(const Expr& e, Symbols& sym) {
    if (e.k == Expr::K::Name) {
      sym.load(e.name);
      return;
    }
    for (const auto& k : e.kids) visitExpr(*k, sym);
  }

  void visitIf(const Stmt& s, Symbols& sym) {
    visitExpr(*s.expr, sym);
    auto branch = [&](auto&& visit) {
      Symbols b = sym.copy();
      visit(b);
      return b;
    };
    std::vector<Symbols> branches;
    branches.push_back(branch([&](Symbols& b) {
      for (const auto& c : s.body) visitStmt(*c, b);
    }));
    branches.push_back(branch([&](Symbols& b) {
      for (const auto& c : s.elifs) visitIf(*c, b);
    }));
    branches.push_back(branch([&](Symbols& b) {
      for (const auto& c : s.orelse) visitStmt(*c, b);
    }));
    sym.branchUpdate(branches);
  }

  void visitStmt(const Stmt& s, Symbols& sym) {
    switch (s.k) {
      case Stmt::K::Data: break;
      case Stmt::K::Output: visitExpr(*s.expr, sym); break;
      case Stmt::K::Set:
        visitExpr(*s.expr, sym);
        sym.store(s.target);
        break;
      case Stmt::K::SetBlock: sym.store(s.target); break;
      case Stmt::K::If: visitIf(s, sym); break;
      case Stmt::K::For: visitExpr(*s.expr, sym); break;
    }
  }

  // Whether `name` is read in `body` before anything stores it, walking the
  // nodes in Jinja's field order (its UndeclaredNameVisitor).
  struct NameSeen {
    std::string name;
    bool found = false, discarded = false;
    bool done() const { return found || discarded; }
    void expr(const Expr& e) {
      if (done()) return;
      if (e.k == Expr::K::Name && e.name == name) {
        found = true;
        return;
      }
      for (const auto& k : e.kids) expr(*k);
    }
    void store(const std::string& n) {
      if (!done() && n == name) discarded = true;
    }
    void stmt(const Stmt& s) {
      if (done()) return;
      switch (s.k) {
        case Stmt::K::Data: break;
        case Stmt::K::Output: expr(*s.expr); break;
        case Stmt::K::Set: store(s.target); expr(*s.expr); break;
        case Stmt::K::SetBlock: store(s.target); list(s.body); break;
        case Stmt::K::If:
          expr(*s.expr);
          list(s.body);
          for (const auto& e : s.elifs) stmt(*e);
          list(s.orelse);
          break;
        case Stmt::K::For:
          store(s.target);
          expr(*s.expr);
          list(s.body);
          list(s.orelse);
          break;
      }
    }
    void list(const StmtList& l) {
      for (const auto& s : l) stmt(*s);
    }
  };

  int slotOf(const std::string& ident) {
    auto it = slots_.find(ident);
    if (it != slots_.end()) return it->second;
    int n = static_cast<int>(slots_.size());
    slots_.emplace(ident, n);
    return n;
  }

  FrameLoads enterFrame(const Symbols& sym) {
    FrameLoads loads;
    for (const auto& [ident, load] : sym.loads) {
      FrameLoad l{slotOf(ident), load.action, load.param};
      if (load.action == LoadAction::Alias) l.from = slotOf(load.param);
      if (load.action == LoadAction::Resolve) l.paramHash = detail::textHash(load.param);
      if (load.action == LoadAction::Resolve && !isGlobal(load.param)) t_.undeclared.insert(load.param);
      if (load.action != LoadAction::Parameter) loads.push_back(std::move(l));
    }
    return loads;
  }

  int refSlot(const Symbols& sym, const std::string& name) {
    const std::string* ident = sym.findRef(name);
    return slotOf(ident ? *ident : "l_?_" + name);
  }

  void bindExpr(Expr& e, const Symbols& sym) {
    if (e.k == Expr::K::Name) e.slot = refSlot(sym, e.name);
    if (e.k == Expr::K::Getattr) e.nameHash = detail::textHash(e.name);
    for (auto& k : e.kids) bindExpr(*k, sym);
  }

  void bindList(StmtList& l, Symbols& sym) {
    for (auto& s : l) bindStmt(*s, sym);
  }

  void bindStmt(Stmt& s, Symbols& sym) {
    switch (s.k) {
      case Stmt::K::Data: break;
      case Stmt::K::Output: bindExpr(*s.expr, sym); break;
      case Stmt::K::Set:
        bindExpr(*s.expr, sym);
        s.slot = refSlot(sym, s.target);
        break;
      case Stmt::K::SetBlock: {
        Symbols block;
        block.parent = &sym;
        block.level = sym.level + 1;
        for (const auto& c : s.body) visitStmt(*c, block);
        s.loads = enterFrame(block);
        bindList(s.body, block);
        s.slot = refSlot(sym, s.target);
        break;
      }
      case Stmt::K::If:
        bindExpr(*s.expr, sym);
        bindList(s.body, sym);
        for (auto& e : s.elifs) bindStmt(*e, sym);
        bindList(s.orelse, sym);
        break;
      case Stmt::K::For: {
        Symbols loop;
        loop.parent = &sym;
        loop.level = sym.level + 1;
        NameSeen seen{"loop"};
        seen.list(s.body);
        if (seen.found) loop.declareParameter("loop");
        loop.declareParameter(s.target);
        for (const auto& c : s.body) visitStmt(*c, loop);
        Symbols orelse;
        orelse.parent = &sym;
        orelse.level = sym.level + 1;
        for (const auto& c : s.orelse) visitStmt(*c, orelse);
        bindExpr(*s.expr, sym);
        s.loads = enterFrame(loop);
        if (seen.found) s.loopSlot = refSlot(loop, "loop");
        s.slot = refSlot(loop, s.target);
        bindList(s.body, loop);
        if (!s.orelse.empty()) {
          s.elseLoads = enterFrame(orelse);
          bindList(s.orelse, orelse);
        }
        break;
      }
    }
  }

  TemplateImpl& t_;
  std::map<std::string, int> slots_;
};

// ---------------------------------------------------------------------------
// Rendering

struct LoopState {
  int64_t index0 = 0, length = 0;
  const List* items = nullptr;
};

// A value while rendering: a Python value (owned or borrowed), Jinja's
// Undefined, the loop record, or a map's bound get().
struct RVal {
  enum class K { Value, Undefined, Loop, DictGet };
  K k = K::Value;
  std::optional<Value> owned;
  const Value* ref = nullptr;
  const std::string* undefName = nullptr;
  const char* undefType = nullptr;  // the Python type of the object without the attribute; null for a plain name
  const LoopState* loop = nullptr;

  static RVal own(Value v) {
    RVal r;
    r.owned = std::move(v);
    return r;
  }
  static RVal borrow(const Value* v) {
    RVal r;
    r.ref = v;
    return r;
  }
  static RVal undefined(const std::string& name, const char* type = nullptr) {
    RVal r;
    r.k = K::Undefined;
    r.undefName = &name;
    r.undefType = type;
    return r;
  }
  const Value& val() const { return owned ? *owned : *ref; }
  bool isValue() const { return k == K::Value; }
};

std::string undefinedMessage(const RVal& u) {
  if (!u.undefType) return reprText(*u.undefName) + " is undefined";
  std::string obj = std::string_view(u.undefType) == "NoneType" ? "None" : std::string(u.undefType) + " object";
  return reprText(obj) + " has no attribute " + reprText(*u.undefName);
}

[[noreturn]] void failUndefined(const RVal& u) { throw RenderError("UndefinedError", undefinedMessage(u)); }

const char* typeOf(const Value& v) { return v.typeName(); }

const Value kTrue(true), kFalse(false);
RVal boolean(bool b) { return RVal::borrow(b ? &kTrue : &kFalse); }

void checkSize(size_t n) {
  if (n > kMaxOutput)
    throw RenderError("TemplateRuntimeError", "template output exceeds the limit of " + std::to_string(kMaxOutput) + " bytes");
}

std::string loopRepr(const LoopState& l) {
  return "<LoopContext " + std::to_string(l.index0 + 1) + "/" + std::to_string(l.length) + ">";
}

class Renderer {
 public:
  Renderer(const TemplateImpl& t, const Map& vars) : t_(t), vars_(vars), slots_(t.slotCount) {}

  std::string run() {
    std::string out;
    out.reserve(t_.sizeHint);
    enter(t_.rootLoads);
    list(t_.body, out);
    return out;
  }

 private:
  // A slot without a value is Jinja's "missing".
  struct Slot {
    bool set = false;
    Value value;
    const Value* borrowed = nullptr;  // a context variable, not copied
    const LoopState* loop = nullptr;
  };

  void enter(const FrameLoads& loads) {
    for (const auto& l : loads) {
      Slot& s = slots_[l.slot];
      switch (l.action) {
        case LoadAction::Resolve: {
          const Value* v = vars_.findText(l.param, l.paramHash);
          point(s, v != nullptr, v, nullptr);
          break;
        }
        case LoadAction::Alias: {
          const Slot& from = slots_[l.from];
          if (from.value.isNone()) {
            point(s, from.set, from.borrowed, from.loop);  // nothing owned to copy
          } else {
            Slot copy = from;
            s = std::move(copy);
          }
          break;
        }
        case LoadAction::Undefined: point(s, false, nullptr, nullptr); break;
        case LoadAction::Parameter: break;
      }
    }
  }

  void write(std::string& out, std::string_view text) {
    checkSize(out.size() + text.size());
    built(text.size());
    out += text;
  }

  // Bytes of text made so far: bounds the work and memory of one render.
  void built(size_t n) {
    built_ += n;
    if (built_ > kMaxBuilt)
      throw RenderError("TemplateRuntimeError", "template rendering builds more than " + std::to_string(kMaxBuilt) +
                                                    " bytes of text");
  }

  void list(const StmtList& l, std::string& out) {
    for (const auto& s : l) stmt(*s, out);
  }

  // Makes `s` hold no value of its own, only what it borrows.
  static void point(Slot& s, bool set, const Value* borrowed, const LoopState* loop) {
    if (!s.value.isNone()) s.value = Value();
    s.set = set;
    s.borrowed = borrowed;
    s.loop = loop;
  }

  void assign(int slot, RVal v) {
    Slot& s = slots_[slot];
    if (v.k == RVal::K::Loop) {
      point(s, true, nullptr, v.loop);
    } else if (v.k == RVal::K::Value) {
      // A borrowed value may live inside the slot's own: copied out first.
      Value x = v.owned ? std::move(*v.owned) : Value(*v.ref);
      s.value = std::move(x);
      s.set = true;
      s.borrowed = nullptr;
      s.loop = nullptr;
    } else {
      // An Undefined or a bound method kept in a variable: keep it as the
      // missing-name undefined it renders like.
      point(s, false, nullptr, nullptr);
    }
  }

  void stmt(const Stmt& s, std::string& out) {
    switch (s.k) {
      case Stmt::K::Data: write(out, s.text); break;
      case Stmt::K::Output: {
        if (s.expr->k == Expr::K::Name) {
          // The common {{ name }}: printed from its slot, no value made.
          const Slot& slot = slots_[s.expr->slot];
          if (!slot.set) break;  // an undefined name prints as nothing
          if (!slot.loop) {
            writeStr(out, slot.borrowed ? *slot.borrowed : slot.value);
            break;
          }
        }
        RVal v = eval(*s.expr);
        if (v.isValue())
          writeStr(out, v.val());
        else
          write(out, str(v));
        break;
      }
      case Stmt::K::Set: assign(s.slot, eval(*s.expr)); break;
      case Stmt::K::SetBlock: {
        std::string buf;
        buf.reserve(256);
        enter(s.loads);
        list(s.body, buf);
        assign(s.slot, RVal::own(Value(std::move(buf))));
        break;
      }
      case Stmt::K::If: {
        if (truthy(eval(*s.expr))) {
          list(s.body, out);
          return;
        }
        for (const auto& e : s.elifs) {
          if (truthy(eval(*e->expr))) {
            list(e->body, out);
            return;
          }
        }
        list(s.orelse, out);
        break;
      }
      case Stmt::K::For: forLoop(s, out); break;
    }
  }

  void forLoop(const Stmt& s, std::string& out) {
    List items = iterate(eval(*s.expr));
    LoopState state;
    state.length = static_cast<int64_t>(items.size());
    state.items = &items;
    for (size_t k = 0; k < items.size(); ++k) {
      if (++passes_ > kMaxLoopPasses)
        throw RenderError("TemplateRuntimeError",
                          "template rendering runs more than " + std::to_string(kMaxLoopPasses) + " loop passes");
      state.index0 = static_cast<int64_t>(k);
      Slot target;
      target.set = true;
      target.value = items[k];
      slots_[s.slot] = std::move(target);
      if (s.loopSlot >= 0) {
        Slot l;
        l.set = true;
        l.loop = &state;
        slots_[s.loopSlot] = std::move(l);
      }
      enter(s.loads);
      list(s.body, out);
    }
    if (s.loopSlot >= 0) slots_[s.loopSlot] = Slot{};
    if (items.empty() && !s.orelse.empty()) {
      enter(s.elseLoads);
      list(s.orelse, out);
    }
  }

  List iterate(const RVal& v) {
    if (v.k == RVal::K::Undefined) return {};
    if (v.k == RVal::K::Loop) throw RenderError("TypeError", "'LoopContext' object is not iterable");
    if (v.k == RVal::K::DictGet) throw RenderError("TypeError", "'builtin_function_or_method' object is not iterable");
    const Value& x = v.val();
    switch (x.kind()) {
      case Value::Kind::List: return x.asList();
      case Value::Kind::Tuple: return x.asTuple().items;
      case Value::Kind::Set: return List(x.asSet().begin(), x.asSet().end());
      case Value::Kind::Map: {
        List keys;
        for (const auto& [k, val] : x.asMap()) keys.push_back(k);
        return keys;
      }
      case Value::Kind::Text: {
        List chars;
        const std::string& t = x.asText();
        for (size_t i = 0; i < t.size();) {
          size_t j = i;
          utf8Next(t, j);
          chars.emplace_back(t.substr(i, j - i));
          i = j;
        }
        return chars;
      }
      default:
        throw RenderError("TypeError", "'" + std::string(x.typeName()) + "' object is not iterable");
    }
  }

  std::string str(const RVal& v) {
    switch (v.k) {
      case RVal::K::Undefined: return "";
      case RVal::K::Loop: return loopRepr(*v.loop);
      case RVal::K::DictGet: throw RenderError("TypeError", "printing a bound method is not supported by this template engine");
      case RVal::K::Value: break;
    }
    const Value& x = v.val();
    if (x.kind() == Value::Kind::Text) return x.asText();
    return strOf(x);
  }

  // Writes str() of a value; a number's text is made in place. Text that
  // is not the value itself counts as built twice, as made then written.
  void writeStr(std::string& out, const Value& x) {
    char buf[kNumberTextRoom];
    char* end;
    switch (x.kind()) {
      case Value::Kind::Text: write(out, x.asText()); return;
      case Value::Kind::Int: end = intTextTo(buf, x.asInt()); break;
      case Value::Kind::Float: end = floatReprTo(buf, x.asFloat()); break;
      default: write(out, strOf(x)); return;
    }
    const std::string_view text(buf, static_cast<size_t>(end - buf));
    checkSize(text.size());
    built(text.size());
    write(out, text);
  }

  // str() of a value that is not text, counted as text built.
  std::string strOf(const Value& x) {
    std::string s = x.str();
    checkSize(s.size());
    built(s.size());
    return s;
  }

  bool truthy(const RVal& v) {
    switch (v.k) {
      case RVal::K::Undefined: return false;
      case RVal::K::Loop: return true;
      case RVal::K::DictGet: return true;
      case RVal::K::Value: return v.val().truthy();
    }
    return false;
  }

  RVal eval(const Expr& e) {
    switch (e.k) {
      case Expr::K::Const: return RVal::borrow(&e.value);
      case Expr::K::Name: {
        const Slot& s = slots_[e.slot];
        if (!s.set) return RVal::undefined(e.name);
        if (s.loop) {
          RVal r;
          r.k = RVal::K::Loop;
          r.loop = s.loop;
          return r;
        }
        return RVal::borrow(s.borrowed ? s.borrowed : &s.value);
      }
      case Expr::K::Getattr: return getattr(eval(*e.kids[0]), e.name, e.nameHash);
      case Expr::K::Call: return call(e);
      case Expr::K::Filter: {
        RVal v = eval(*e.kids[0]);
        if (v.k == RVal::K::Value && v.val().kind() == Value::Kind::Text) return v;
        return RVal::own(Value(str(v)));
      }
      case Expr::K::Add: {
        RVal a = eval(*e.kids[0]);
        RVal b = eval(*e.kids[1]);
        return add(a, b);
      }
      case Expr::K::Or: {
        RVal a = eval(*e.kids[0]);
        if (truthy(a)) return a;
        return eval(*e.kids[1]);
      }
      case Expr::K::Not: return boolean(!truthy(eval(*e.kids[0])));
      case Expr::K::Eq: {
        RVal left = eval(*e.kids[0]);
        for (size_t k = 1; k < e.kids.size(); ++k) {
          RVal right = eval(*e.kids[k]);
          if (!equal(left, right)) return boolean(false);
          left = std::move(right);
        }
        return boolean(true);
      }
    }
    static const std::string kUnknown = "?";
    return RVal::undefined(kUnknown);
  }

  static bool equal(const RVal& a, const RVal& b) {
    if (a.k == RVal::K::Undefined || b.k == RVal::K::Undefined) return a.k == b.k;
    if (a.k == RVal::K::Loop || b.k == RVal::K::Loop) return a.k == b.k && a.loop == b.loop;
    if (a.k == RVal::K::DictGet || b.k == RVal::K::DictGet) return a.k == b.k && &a.val() == &b.val();
    return a.val() == b.val();
  }

  RVal loopAttr(const LoopState& l, const std::string& name) {
    if (name == "index") return RVal::own(Value(l.index0 + 1));
    if (name == "index0") return RVal::own(Value(l.index0));
    if (name == "revindex") return RVal::own(Value(l.length - l.index0));
    if (name == "revindex0") return RVal::own(Value(l.length - l.index0 - 1));
    if (name == "first") return RVal::own(Value(l.index0 == 0));
    if (name == "last") return RVal::own(Value(l.index0 + 1 == l.length));
    if (name == "length") return RVal::own(Value(l.length));
    if (name == "depth") return RVal::own(Value(1));
    if (name == "depth0") return RVal::own(Value(0));
    if (name == "previtem") {
      static const std::string kNoPrevious = "there is no previous item";
      if (l.index0 == 0) return RVal::undefined(kNoPrevious);
      return RVal::own((*l.items)[l.index0 - 1]);
    }
    if (name == "nextitem") {
      static const std::string kNoNext = "there is no next item";
      if (l.index0 + 1 >= l.length) return RVal::undefined(kNoNext);
      return RVal::own((*l.items)[l.index0 + 1]);
    }
    throw RenderError("TypeError", "the loop attribute '" + name + "' is not supported by this template engine");
  }

  RVal getattr(RVal obj, const std::string& name, size_t nameHash) {
    if (obj.k == RVal::K::Undefined) failUndefined(obj);
    if (obj.k == RVal::K::Loop) return loopAttr(*obj.loop, name);
    if (obj.k == RVal::K::DictGet)
      return RVal::undefined(name, "builtin_function_or_method");
    const Value& v = obj.val();
    if (v.kind() == Value::Kind::Map) {
      static const char* const kMethods[] = {"keys", "values", "items", "pop", "popitem", "setdefault",
                                             "update", "copy", "clear", "fromkeys"};
      if (name == "get") {
        RVal r = std::move(obj);
        r.k = RVal::K::DictGet;
        return r;
      }
      for (const char* m : kMethods)
        if (name == m) throw RenderError("TypeError", "the dict method '" + name + "' is not supported by this template engine");
      const Value* found = v.asMap().findText(name, nameHash);
      if (!found) return RVal::undefined(name, typeOf(v));
      if (obj.owned) return RVal::own(*found);
      return RVal::borrow(found);
    }
    return RVal::undefined(name, typeOf(v));
  }

  RVal call(const Expr& e) {
    RVal callee = eval(*e.kids[0]);
    if (callee.k == RVal::K::Undefined) failUndefined(callee);
    if (callee.k != RVal::K::DictGet) {
      std::string type = callee.k == RVal::K::Loop ? "LoopContext" : callee.val().typeName();
      throw RenderError("TypeError", "'" + type + "' object is not callable");
    }
    size_t nargs = e.kids.size() - 1;
    if (nargs < 1 || nargs > 2)
      throw RenderError("TypeError", "get expected at " + std::string(nargs < 1 ? "least 1 argument" : "most 2 arguments") +
                                         ", got " + std::to_string(nargs));
    RVal key = eval(*e.kids[1]);
    RVal dflt = nargs == 2 ? eval(*e.kids[2]) : RVal::own(Value());
    if (key.k != RVal::K::Value) throw RenderError("TypeError", "only plain values can be keys of get()");
    const Value* found;
    try {
      found = callee.val().asMap().find(key.val());
    } catch (const ValueTypeError& err) {
      throw RenderError("TypeError", err.what());
    }
    if (!found) return dflt;
    if (callee.owned) return RVal::own(*found);
    return RVal::borrow(found);
  }

  static std::string pyTypeName(const RVal& v) {
    if (v.k == RVal::K::Loop) return "LoopContext";
    if (v.k == RVal::K::DictGet) return "builtin_function_or_method";
    const char* n = v.val().typeName();
    return std::string(n) == "None" ? "NoneType" : n;
  }

  RVal add(const RVal& a, const RVal& b) {
    if (a.k == RVal::K::Undefined) failUndefined(a);
    if (b.k == RVal::K::Undefined) failUndefined(b);
    auto unsupportedOperands = [&]() -> RVal {
      std::string ta = pyTypeName(a), tb = pyTypeName(b);
      if (a.isValue() && (ta == "str" || ta == "list" || ta == "tuple"))
        throw RenderError("TypeError", "can only concatenate " + ta + " (not \"" + tb + "\") to " + ta);
      throw RenderError("TypeError", "unsupported operand type(s) for +: '" + ta + "' and '" + tb + "'");
    };
    if (!a.isValue() || !b.isValue()) return unsupportedOperands();
    const Value& x = a.val();
    const Value& y = b.val();
    using K = Value::Kind;
    auto intLike = [](const Value& v) { return v.kind() == K::Int || v.kind() == K::Bool; };
    if (x.kind() == K::Text && y.kind() == K::Text) {
      checkSize(x.asText().size() + y.asText().size());
      built(x.asText().size() + y.asText().size());
      return RVal::own(Value(x.asText() + y.asText()));
    }
    if (intLike(x) && intLike(y)) {
      try {
        return RVal::own(Value(checkedAdd(x.asInt(), y.asInt())));
      } catch (const std::overflow_error&) {
        throw RenderError("OverflowError", "integer result does not fit 64 bits");
      }
    }
    if ((intLike(x) || x.kind() == K::Float) && (intLike(y) || y.kind() == K::Float))
      return RVal::own(Value(x.asFloat() + y.asFloat()));
    if (x.kind() == K::List && y.kind() == K::List) {
      List l = x.asList();
      l.insert(l.end(), y.asList().begin(), y.asList().end());
      checkItems(l.size());
      return RVal::own(Value(std::move(l)));
    }
    if (x.kind() == K::Tuple && y.kind() == K::Tuple) {
      Tuple t = x.asTuple();
      t.items.insert(t.items.end(), y.asTuple().items.begin(), y.asTuple().items.end());
      checkItems(t.items.size());
      return RVal::own(Value(std::move(t)));
    }
    return unsupportedOperands();
  }

  void checkItems(size_t n) {
    built(n * sizeof(Value));
    if (n > kMaxOutput / sizeof(Value))
      throw RenderError("TemplateRuntimeError", "a list built while rendering exceeds " +
                                                    std::to_string(kMaxOutput / sizeof(Value)) + " items");
  }

  const TemplateImpl& t_;
  const Map& vars_;
  std::vector<Slot> slots_;
  size_t built_ = 0, passes_ = 0;
};

// Jinja reads every line break as "\n" and drops one at the very end.
std::string normaliseSource(std::string_view src) {
  std::string s;
  s.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\r') {
      s += '\n';
      if (i + 1 < src.size() && src[i + 1] == '\n') ++i;
    } else {
      s += src[i];
    }
  }
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

Template Template::compile(std::string_view source) {
  auto impl = std::make_shared<TemplateImpl>();
  impl->sizeHint = std::min<size_t>(2 * source.size() + 64, kMaxOutput);
  Lexer lexer(normaliseSource(source));
  Parser parser(lexer.run());
  impl->body = parser.parseTemplate();
  Analyzer(*impl).run();
  Template t;
  t.impl_ = std::move(impl);
  return t;
}

const std::set<std::string>& Template::undeclared() const {
  static const std::set<std::string> kNone;
  return impl_ ? impl_->undeclared : kNone;
}

std::string Template::render(const Map& vars) const {
  if (!impl_) return "";
  return Renderer(*impl_, vars).run();
}

}  // namespace velk::jinja
