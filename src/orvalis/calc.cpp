#include "orvalis/calc.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>

#include "velk/dispatch.h"
#include "velk/log.h"

namespace orvalis {

using velk::Decimal;

namespace {

// The whole process computes in one decimal context, set when this module
// loads at start-up, before any session work.
const bool kContextSet = (velk::setServiceDecimalContext(), true);

char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` equals the lower-case `word` in any letter case.
bool sameWord(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lowerChar(text[i]) != word[i]) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// ---- operations ---------------------------------------------------------

// The operands of one operation, in place on the evaluation's stack.
struct Args {
  const CalcValue* first = nullptr;
  size_t count = 0;
  size_t size() const { return count; }
  const CalcValue& operator[](size_t i) const { return first[i]; }
  const CalcValue* begin() const { return first; }
  const CalcValue* end() const { return first + count; }
};

const Decimal& need(const CalcValue& v, const char* op) {
  if (!v) throw CalcError(std::string("unsupported operand type(s) for ") + op + ": 'NoneType'");
  return *v;
}

void atLeast(Args args, size_t n) {
  if (args.size() < n)
    throw CalcError("not enough values to unpack (expected at least " + std::to_string(n) + ", got " +
                    std::to_string(args.size()) + ")");
}

Decimal sum(Args args, size_t from, size_t step = 1) {
  Decimal acc(0);
  for (size_t i = from; i < args.size(); i += step) acc = acc + need(args[i], "+");
  return acc;
}

CalcValue opAdd(Args args) { return sum(args, 0); }

CalcValue opSub(Args args) {
  if (args.size() == 1) return -need(args[0], "unary -");
  Decimal rest = sum(args, 1);
  return need(args[0], "-") - rest;
}

CalcValue opMul(Args args) {
  Decimal acc(1);
  for (const auto& a : args) acc = acc * need(a, "*");
  return acc;
}

// A division with a zero divisor gives NaN rather than raising.
bool zeroDivisor(Args args) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] && (args[i]->isSNaN() ? *args[i] == Decimal(0) : args[i]->isZero())) return true;
  return false;
}

CalcValue opDiv(Args args) {
  if (args.size() == 1) return args[0];
  if (zeroDivisor(args)) return Decimal::nan();
  Decimal acc = need(args[0], "/");
  for (size_t i = 1; i < args.size(); ++i) acc = acc / need(args[i], "/");
  return acc;
}

CalcValue opGains(Args args) {
  if (args.size() < 2)
    throw CalcError("not enough values to unpack (expected 2, got " + std::to_string(args.size()) + ")");
  if (args.size() > 2) throw CalcError("too many values to unpack (expected 2)");
  const Decimal& a = need(args[0], "-");
  const Decimal& b = need(args[1], "-");
  return ((b - a) / a) * Decimal(100);
}

CalcValue opOptGains(Args args) {
  atLeast(args, 2);
  Decimal multiplier = args.size() > 2 ? need(args[2], "*") : Decimal(100);
  return (need(args[0], "*") * multiplier) * need(args[1], "*");
}

CalcValue opOptGainsDiff(Args args) {
  atLeast(args, 3);
  Decimal multiplier = args.size() > 3 ? need(args[3], "*") : Decimal(100);
  Decimal move = need(args[2], "-") - need(args[1], "-");
  return (need(args[0], "*") * multiplier) * move;
}

CalcValue opRound(Args args) {
  int64_t places = 0;
  if (args.size() > 1) {
    const Decimal& p = need(args[1], "round");
    if (p.isNaN()) throw CalcError("cannot convert NaN to integer");
    if (p.isInfinite()) throw CalcError("cannot convert Infinity to integer");
    auto whole = p.toInt64();
    if (!whole || *whole > 999'999'999 || *whole < -999'999'999)
      throw velk::DecimalError(velk::kInvalidOperation, "[<class 'decimal.InvalidOperation'>]");
    places = *whole;
  }
  return need(args[0], "round").quantize(Decimal::fromCoefficient(false, 1, -places));
}

CalcValue opAbs(Args args) {
  if (args.size() != 1) throw CalcError("abs takes exactly one value (" + std::to_string(args.size()) + " given)");
  return need(args[0], "abs()").abs();
}

CalcValue opGrow(Args args) {
  atLeast(args, 2);
  Decimal duration = args.size() > 2 ? need(args[2], "**") : Decimal(1);
  Decimal factor = Decimal(1) + need(args[1], "/") / Decimal(100);
  return need(args[0], "*") * factor.power(duration);
}

CalcValue opAverageCost(Args args) {
  Decimal cost(0);
  for (size_t i = 0; i + 1 < args.size(); i += 2) cost = cost + need(args[i], "*") * need(args[i + 1], "*");
  Decimal total = sum(args, 0, 2);
  return cost / total;
}

// ---- tokens -------------------------------------------------------------

enum Kind : unsigned {
  kLpar = 1 << 0,
  kRpar = 1 << 1,
  kColon = 1 << 2,
  kNumber = 1 << 3,
  kName = 1 << 4,
  kInt = 1 << 5,
  kFunc = 1 << 6,
  kEnd = 1 << 7,
};

const char* kindName(unsigned k) {
  switch (k) {
    case kLpar: return "LPAR";
    case kRpar: return "RPAR";
    case kColon: return "COLON";
    case kNumber: return "SIGNED_NUMBER";
    case kName: return "CNAME";
    case kInt: return "INT";
    case kFunc: return "FUNC";
    default: return "$END";
  }
}

constexpr unsigned kExprStart = kLpar | kNumber | kColon | kName;
constexpr unsigned kAfterOperand = kEnd | kRpar | kExprStart;
constexpr unsigned kAll = kLpar | kRpar | kColon | kNumber | kName | kFunc;

// The operators in the order of symbol_to_func(); a FUNC token carries its index.
enum OpIndex : uint8_t { kAdd, kSub, kMul, kDiv, kGains, kOptGains, kOptGainsDiff, kRound, kAbs, kGrow, kAc, kNoOp };

// A SIGNED_NUMBER of at most 19 digits with no exponent or underscore is
// read while it is matched: its value is coefficient * 10^-places. The
// number fields are set only for numbers, `op` only for a FUNC.
struct Token {
  unsigned kind = kEnd;
  uint8_t plain;  // flags as bytes: a copy of an unset one is harmless
  uint8_t negative;
  uint8_t op;
  int32_t places;
  uint64_t coefficient;
  std::string_view text;
  size_t start = 0;
};

// Character classes, one table look-up each.
enum CharClass : uint8_t { kSpaceChar = 1, kDigitChar = 2, kUnderscoreChar = 4, kLetterChar = 8 };
struct CharTable {
  uint8_t of[256] = {};
  constexpr CharTable() {
    for (char c : {' ', '\t', '\f', '\r', '\n'}) of[static_cast<unsigned char>(c)] = kSpaceChar;
    for (int c = '0'; c <= '9'; ++c) of[c] = kDigitChar;
    of[static_cast<unsigned char>('_')] = kUnderscoreChar;
    for (int c = 'a'; c <= 'z'; ++c) of[c] = of[c - 'a' + 'A'] = kLetterChar;
  }
};
constexpr CharTable kChars;
unsigned charClass(char c) { return kChars.of[static_cast<unsigned char>(c)]; }

bool isDigit(char c) { return charClass(c) & (kDigitChar | kUnderscoreChar); }
bool isLetter(char c) { return charClass(c) & kLetterChar; }
bool isSpace(char c) { return charClass(c) & kSpaceChar; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // The next token among `allowed` into `t`, or $END at the end of the text.
  void next(unsigned allowed, Token& t) {
    const char* const b = s_.data();
    const char* const e = b + s_.size();
    const char* p = b + pos_;
    while (p < e && isSpace(*p)) ++p;
    const size_t i = static_cast<size_t>(p - b);
    pos_ = i;
    t.start = i;
    if (p == e) {
      t.kind = kEnd;
      t.text = {};
      return;
    }
    size_t len = 0;
    unsigned kind;
    const unsigned d = static_cast<unsigned>(*p - '0');
    if (d < 10 && (allowed & kNumber) && !(allowed & (kFunc | kInt))) {
      // Where a number is wanted, a run of at most 19 digits that nothing
      // continues is a plain integer (the common operand).
      uint64_t c = d;
      const char* q = p + 1;
      for (unsigned x; q < e && (x = static_cast<unsigned>(*q - '0')) < 10; ++q) c = c * 10 + x;
      len = static_cast<size_t>(q - p);
      if (len <= 19 && (q == e || !(isDigit(*q) || *q == '.' || (*q | 0x20) == 'e'))) {
        t.plain = true;
        t.negative = false;
        t.coefficient = c;
        t.places = 0;
        kind = kNumber;
      } else {
        len = number(i, t);
        kind = kNumber;
      }
    } else {
      kind = match(i, allowed, len, t);
      if (!kind) fail(allowed);
    }
    t.kind = kind;
    t.text = std::string_view(p, len);
    pos_ = i + len;
  }

  [[noreturn]] void unexpected(const Token& t, unsigned expected) const {
    std::string msg = "Unexpected token " + std::string(kindName(t.kind)) + " '" + velk::echoedWord(t.text) + "' at " +
                      where(t.start) + ". Expected one of: " + names(expected);
    throw CalcSyntaxError(msg);
  }

 private:
  const char* end() const { return s_.data() + s_.size(); }
  size_t digits(size_t i) const {
    size_t n = 0;
    while (i + n < s_.size() && isDigit(s_[i + n])) ++n;
    return n;
  }
  // Digits (underscores among them) from `p`, gathered into `c` while the
  // number stays plain; the end of the run.
  const char* digitsValue(const char* p, uint64_t& c, bool& plain) const {
    const char* const e = end();
    for (; p < e; ++p) {
      const unsigned d = static_cast<unsigned>(*p - '0');
      if (d < 10) {
        c = c * 10 + d;
      } else if (*p == '_') {
        plain = false;
      } else {
        break;
      }
    }
    return p;
  }
  // The length of an exponent ("e", a sign, digits) at `p`, or 0.
  size_t exponent(const char* p) const {
    const char* const e = end();
    if (p >= e || (*p | 0x20) != 'e') return 0;
    const char* q = p + 1;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    const char* r = q;
    while (r < e && isDigit(*r)) ++r;
    return r > q ? static_cast<size_t>(r - p) : 0;
  }
  // A signed number as its regular expression takes it: an integer with an
  // exponent, else a decimal with an optional exponent, else an integer.
  size_t number(size_t i, Token& t) const {
    const char* const from = s_.data() + i;
    const char* const e = end();
    const char* p = from;
    bool negative = false;
    if (*p == '+' || *p == '-') {
      negative = *p == '-';
      ++p;
    }
    uint64_t c = 0;
    bool plain = true;
    const char* const wholeStart = p;
    p = digitsValue(p, c, plain);
    const size_t whole = static_cast<size_t>(p - wholeStart);
    size_t places = 0;
    if (whole) {
      if (size_t x = exponent(p)) {
        t.plain = false;
        return static_cast<size_t>(p + x - from);
      }
      if (p < e && *p == '.') {
        const char* const fracStart = p + 1;
        p = digitsValue(fracStart, c, plain);
        places = static_cast<size_t>(p - fracStart);
        if (size_t x = exponent(p)) plain = false, p += x;
      }
    } else {
      if (!(p < e && *p == '.' && p + 1 < e && isDigit(p[1]))) return 0;
      const char* const fracStart = p + 1;
      p = digitsValue(fracStart, c, plain);
      places = static_cast<size_t>(p - fracStart);
      if (size_t x = exponent(p)) plain = false, p += x;
    }
    // At most 19 digits always fit the 64-bit coefficient.
    if (whole + places > 19) plain = false;
    t.plain = plain;
    t.negative = negative;
    t.coefficient = c;
    t.places = static_cast<int32_t>(places);
    return static_cast<size_t>(p - from);
  }
  size_t name(size_t i) const {
    if (!(isLetter(s_[i]) || s_[i] == '_')) return 0;
    size_t n = 1;
    while (i + n < s_.size() && (isLetter(s_[i + n]) || isDigit(s_[i + n]))) ++n;
    return n;
  }
  // The longest operator word at `i`, letters in any case, and its index.
  size_t func(size_t i, uint8_t& op) const {
    auto word = [&](std::string_view w) { return sameWord(s_.substr(i, w.size()), w); };
    switch (lowerChar(s_[i])) {
      case '+': return op = kAdd, 1;
      case '-': return op = kSub, 1;
      case '*': return op = kMul, 1;
      case '/': return op = kDiv, 1;
      case 'r': return op = kRound, 1;
      case 'g':
        if (word("gains")) return op = kGains, 5;
        if (word("grow")) return op = kGrow, 4;
        return 0;
      case 'a':
        if (word("abs")) return op = kAbs, 3;
        if (word("ac")) return op = kAc, 2;
        return 0;
      case 'o':
        if (word("og")) return op = kOptGainsDiff, 2;
        return op = kOptGains, 1;
      default: return 0;
    }
  }

  unsigned match(size_t i, unsigned allowed, size_t& len, Token& t) const {
    const char c = s_[i];
    // Brackets and colons start no other token.
    if (c == '(' || c == ')' || c == ':') {
      const unsigned kind = c == '(' ? kLpar : (c == ')' ? kRpar : kColon);
      if (!(allowed & kind)) return 0;
      len = 1;
      return kind;
    }
    if (allowed & kFunc)
      if ((len = func(i, t.op))) return kFunc;
    if ((allowed & kInt) && c >= '0' && c <= '9') return len = digits(i), kInt;
    // A number starts with a sign, a digit (or "_") or a point.
    if ((allowed & kNumber) && (isDigit(c) || c == '.' || c == '+' || c == '-'))
      if ((len = number(i, t))) return kNumber;
    if (allowed & (kName | kInt))
      if ((len = name(i))) return kName;
    return 0;
  }

  [[noreturn]] void fail(unsigned allowed) const {
    size_t len = 0;
    Token t;
    if (unsigned kind = match(pos_, kAll, len, t)) {
      t.kind = kind;
      t.text = s_.substr(pos_, len);
      t.start = pos_;
      unexpected(t, allowed);
    }
    throw CalcSyntaxError("No terminal matches '" + std::string(1, s_[pos_]) + "' in the current parser context, at " +
                          where(pos_) + ". Expected one of: " + names(allowed));
  }

  std::string where(size_t at) const {
    size_t line = 1 + std::count(s_.begin(), s_.begin() + at, '\n');
    size_t lineStart = s_.rfind('\n', at == 0 ? 0 : at - 1);
    size_t column = lineStart == std::string_view::npos || at == 0 ? at + 1 : at - lineStart;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  static std::string names(unsigned set) {
    std::string out;
    for (unsigned k = 1; k <= kEnd; k <<= 1)
      if (set & k) out += (out.empty() ? "" : ", ") + std::string(kindName(k));
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

using OpFn = CalcValue (*)(Args);
constexpr OpFn kOps[] = {opAdd,          opSub,   opMul, opDiv,  opGains,      opOptGains,
                         opOptGainsDiff, opRound, opAbs, opGrow, opAverageCost};
static_assert(std::size(kOps) == kNoOp);

// Evaluates as it reads, one token ahead. A node is evaluated only once
// the token after it has been read, so lookups happen (and log) in text
// order and a text that cannot be read at all fails before them. Values wait
// on one stack: an open operation's operands are its top entries.
class Evaluation {
 public:
  // Deeper nesting is refused rather than risking the stack.
  static constexpr size_t kMaxDepth = 256;

  Evaluation(std::string_view text, const CalculatorTransformer& t, std::vector<CalcValue>& stack)
      : lex_(text), t_(t), stack_(stack) {
    stack_.clear();
  }

  CalcValue run() {
    // An open operation: where its operands start and its operator.
    struct Open {
      size_t base;
      uint8_t op;
    };
    Open open[kMaxDepth];
    size_t depth = 0;
    Token a, b, func;
    Token* tok = &a;    // the first token of the next expression
    Token* after = &b;  // the token after the last operand read
    lex_.next(kExprStart, *tok);
    for (;;) {
      switch (tok->kind) {
        case kLpar:
          if (depth >= kMaxDepth)
            throw CalcSyntaxError("Unexpected token LPAR '(': calculations nest at most " +
                                  std::to_string(kMaxDepth) + " levels deep");
          lex_.next(kFunc, func);
          if (func.kind != kFunc) lex_.unexpected(func, kFunc);
          open[depth++] = {stack_.size(), func.op};
          lex_.next(kExprStart, *tok);
          if (!(tok->kind & kExprStart)) lex_.unexpected(*tok, kExprStart);
          continue;
        case kNumber:
          lex_.next(kAfterOperand, *after);
          if (tok->plain)
            stack_.emplace_back(Decimal::fromCoefficient(tok->negative != 0, tok->coefficient, -tok->places));
          else
            stack_.push_back(t_.number(tok->text));
          break;
        case kName:
          lex_.next(kAfterOperand, *after);
          stack_.push_back(t_.stringlookup(tok->text));
          break;
        case kColon: {
          Token what;
          lex_.next(kInt | kName, what);
          if (what.kind == kEnd) lex_.unexpected(what, kInt | kName);
          lex_.next(kAfterOperand, *after);
          stack_.push_back(what.kind == kInt ? t_.positionlookup(what.text) : t_.portfoliovaluelookup(what.text));
          break;
        }
        default:
          lex_.unexpected(*tok, kExprStart);
      }
      // An operand is complete: each ")" after it completes an operation.
      for (;;) {
        if (depth == 0) {
          if (after->kind != kEnd) lex_.unexpected(*after, kEnd);
          return std::move(stack_.back());
        }
        if (after->kind != kRpar) break;
        const Open o = open[--depth];
        lex_.next(kAfterOperand, *after);
        const Args args{stack_.data() + o.base, stack_.size() - o.base};
        if (o.op == kDiv && args.size() > 1 && zeroDivisor(args)) dividedByZero = true;
        CalcValue v = kOps[o.op](args);
        stack_[o.base] = std::move(v);
        stack_.resize(o.base + 1);
      }
      if (!(after->kind & kExprStart)) lex_.unexpected(*after, kExprStart | kRpar);
      std::swap(tok, after);
    }
  }

  bool dividedByZero = false;

 private:
  Lexer lex_;
  const CalculatorTransformer& t_;
  std::vector<CalcValue>& stack_;
};

// Python's int() of an INT token: underscores only singly between digits.
size_t rowNumber(std::string_view digits) {
  bool ok = !digits.empty() && digits.front() != '_' && digits.back() != '_' &&
            digits.find("__") == std::string_view::npos;
  if (!ok) throw CalcError("invalid literal for int() with base 10: '" + std::string(digits) + "'");
  size_t n = 0;
  for (char c : digits) {
    if (c == '_') continue;
    if (n > (SIZE_MAX - 9) / 10) throw CalcError("list index out of range");
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

bool holdsNumber(const std::optional<double>& v) { return v && !std::isnan(*v); }

}  // namespace

namespace {
// An operator as the public table holds it: over a list of operands.
template <OpIndex I>
CalcValue overList(const std::vector<CalcValue>& operands) {
  return kOps[I](Args{operands.data(), operands.size()});
}
}  // namespace

const std::vector<CalculatorTransformer::OpEntry>& CalculatorTransformer::symbol_to_func() {
  static const std::vector<OpEntry> table{
      {"+", "add", overList<kAdd>, "(+ a b c ...)"},
      {"-", "sub", overList<kSub>, "(- a b c ...)"},
      {"*", "mul", overList<kMul>, "(* a b c ...)"},
      {"/", "div", overList<kDiv>, "(/ a b c ...)"},
      {"gains", "gains", overList<kGains>, "(gains a b)"},
      {"o", "optgains", overList<kOptGains>, "(o qty contract-price)"},
      {"og", "optgainsdiff", overList<kOptGainsDiff>, "(og qty contract-price-entry contract-price-exit)"},
      {"r", "round", overList<kRound>, "(r value places)"},
      {"abs", "abs", overList<kAbs>, "(abs value)"},
      {"grow", "grow", overList<kGrow>, "(grow base percent duration)"},
      {"ac", "averagecost", overList<kAc>, "(ac [size price]+)"},
  };
  return table;
}

CalcValue CalculatorTransformer::number(std::string_view token) const {
  const size_t digits = static_cast<size_t>(std::count_if(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (digits > Calculator::kMaxNumberDigits)
    throw velk::InputError("A number in a calculation may have at most " + std::to_string(Calculator::kMaxNumberDigits) +
                           " digits; this one has " + std::to_string(digits));
  // Decimal's own reading drops underscores, as this language does.
  return Decimal::fromString(token);
}

CalcValue CalculatorTransformer::stringlookup(std::string_view token) const {
  const std::string name = upper(token);
  std::optional<double> price;
  try {
    std::optional<CalcQuote> q = state.quote(name);
    if (!q) throw CalcError("no quote");
    if (q->bidSize && q->askSize && *q->bidSize != 0 && *q->askSize != 0) {
      if (!q->bid || !q->ask) throw CalcError("no bid or ask");
      price = (*q->bid + *q->ask) / 2;
    } else {
      price = holdsNumber(q->last) ? q->last : q->close;
    }
  } catch (const std::exception&) {
    velk::log::error("[{}] No value found! Calculation can't continue.", name);
    return std::nullopt;
  }
  if (!price) throw CalcError("the quote of " + name + " has no price");
  velk::log::info("[{}] Using value: {:,.6f}", name, *price);
  return Decimal::fromDouble(*price);
}

CalcValue CalculatorTransformer::positionlookup(std::string_view digits) const {
  size_t n = rowNumber(digits);
  if (n >= state.rowCount()) throw CalcError("list index out of range");
  CalcQuote q = state.row(n);
  std::optional<double> price;
  if (q.bid && q.ask)
    price = (*q.bid + *q.ask) / 2;
  else
    price = q.last ? q.last : q.close;
  if (!price) throw CalcError("quote row " + std::to_string(n) + " has no price");
  velk::log::info("[:{} -> {}] Using value: {:,.6f}", static_cast<int64_t>(n), q.localSymbol, *price);
  return Decimal::fromDouble(*price);
}

CalcValue CalculatorTransformer::portfoliovaluelookup(std::string_view token) const {
  static const std::map<std::string, std::string> aliases{
      {"AF", "AvailableFunds"},       {"BP", "BuyingPower4"},        {"BP4", "BuyingPower4"},
      {"BP3", "BuyingPower3"},        {"BP2", "BuyingPower2"},       {"TCV", "TotalCashValue"},
      {"DPL", "DailyPnL"},            {"NL", "NetLiquidation"},      {"UPL", "UnrealizedPnL"},
      {"OMV", "OptionMarketValue"},   {"RPL", "RealizedPnL"},        {"GPV", "GrossPositionValue"},
      {"MMR", "MaintMarginReq"},      {"EL", "ExcessLiquidity"},     {"SMA", "SMA"},
      {"ELV", "EquityWithLoanValue"}, {"EWL", "EquityWithLoanValue"}, {"EWLV", "EquityWithLoanValue"},
  };
  const std::string name = upper(token);
  if (name == "DIM" || name == "DIY") {
    int64_t days = name == "DIM" ? state.dim() : state.diy();
    velk::log::info("[{}] Using value: {:,.6f}", name, days);
    return Decimal(days);
  }
  auto it = aliases.find(name);
  if (it == aliases.end()) {
    velk::log::error("[{}] Invalid account variable requested! Calculation can't continue!", name);
    return std::nullopt;
  }
  double value = state.accountValue(it->second);
  velk::log::info("[{}] Using value: {:,.6f}", name, value);
  return Decimal::fromDouble(value);
}

CalcValue CalculatorTransformer::operation(std::string_view func, const std::vector<CalcValue>& operands) const {
  static const std::vector<OpEntry>& table = symbol_to_func();
  // The candidate entry from the word's length and first letter, confirmed in full.
  size_t at = table.size();
  if (!func.empty()) {
    switch (lowerChar(func[0])) {
      case '+': at = 0; break;
      case '-': at = 1; break;
      case '*': at = 2; break;
      case '/': at = 3; break;
      case 'g': at = func.size() == 5 ? 4 : 9; break;
      case 'o': at = func.size() == 1 ? 5 : 6; break;
      case 'r': at = 7; break;
      case 'a': at = func.size() == 3 ? 8 : 10; break;
      default: break;
    }
  }
  if (at < table.size() && sameWord(func, table[at].word)) return table[at].fn(operands);
  throw CalcError("unknown operator '" + std::string(func) + "'");
}

CalcValue Calculator::calc(std::string_view expression) const { return evaluate(expression).value; }

CalcOutcome Calculator::evaluate(std::string_view expression) const {
  (void)kContextSet;
  Evaluation e(expression, parser, operandStack_);
  CalcValue value = e.run();
  return {std::move(value), e.dividedByZero};
}

}  // namespace orvalis
