// Reading purchase-intent texts. The grammar is ambiguous; the reading taken
// is the one whose alternative comes first at the outermost rule where two
// readings differ (optional items present before absent, one repetition
// before several; repetitions compare element by element from the left).
// The reader enumerates complete readings by backtracking over the
// alternatives in that order and keeps the first that covers the whole text,
// then walks its tree to fill the record.
#include <algorithm>
#include <array>
#include <memory>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "orvalis/orderlang.h"
#include "orvalis/parse_error.h"
#include "orvalis/symbol_text.h"
#include "velk/dispatch.h"
#include "velk/unicode.h"
#include "velk/value.h"

namespace orvalis {


namespace {

using velk::Decimal;
constexpr size_t npos = std::string::npos;

// ---------------------------------------------------------------- terminals
enum Term : uint16_t {
  T_SYMBOL, T_DQ, T_SQ, T_MINUS, T_DOLLAR, T_MINUS_DOLLAR, T_DOLLAR_MINUS, T_ALL, T_WORD, T_AT, T_LIVE,
  T_CREDIT, T_ON, T_EXCH, T_NUMBER, T_LPAREN, T_RPAREN, T_FUNC, T_CALCARG, T_PERCENT, T_PLUS, T_PLUSMINUS,
  T_PREVIEW, T_PREV, T_PRE, T_PR, T_P, T_CONFIG, T_CONF, T_C, T_EQ, T_KEY, T_SCALE, T_STEPS, T_GROW, T_PT,
  T_PTS, T_POINT, T_POINTS, T_COUNT
};

const char* termName(uint16_t t) {
  static const char* names[] = {
      "SYMBOL", "ESCAPED_STRING_DOUBLE", "ESCAPED_STRING_SINGLE", "MINUS", "DOLLAR", "MINUS_DOLLAR",
      "DOLLAR_MINUS", "ALL", "ALGO", "AT", "LIVE", "CREDIT", "ON", "EXCHANGE", "NUMBER", "LPAR", "RPAR", "FUNC",
      "CALC_ARG", "PERCENT", "PLUS", "PLUSMINUS", "PREVIEW", "PREV", "PRE", "PR", "P", "CONFIG", "CONF", "C",
      "EQUAL", "ALLOWED_KEY_CHARS", "SCALE", "STEPS", "GROW", "PT", "PTS", "POINT", "POINTS"};
  return t < T_COUNT ? names[t] : "?";
}

// Terminals whose text reaches the rule operations (named terminals and
// unnamed patterns); literal words and signs are dropped.
bool keptTerm(uint16_t t) {
  switch (t) {
    case T_SYMBOL: case T_DQ: case T_SQ: case T_WORD: case T_EXCH: case T_NUMBER: case T_FUNC:
    case T_CALCARG: case T_KEY:
      return true;
    default:
      return false;
  }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

size_t literal(std::string_view s, size_t p, std::string_view lit, bool nocase) {
  if (p + lit.size() > s.size()) return npos;
  for (size_t k = 0; k < lit.size(); ++k) {
    char c = s[p + k];
    if (nocase ? lower(c) != lit[k] : c != lit[k]) return npos;
  }
  return p + lit.size();
}

size_t number(std::string_view s, size_t p) {
  size_t i = p;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return npos;
  ++i;
  auto run = [&] {
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_' || s[i] == ',')) ++i;
  };
  run();
  if (i < s.size() && s[i] == '.') ++i;
  run();
  return i;
}

bool pySpaceAt(std::string_view s, size_t i, size_t* next = nullptr) {
  size_t j = i;
  bool sp = velk::pyIsSpace(velk::utf8Next(s, j));
  if (next) *next = j;
  return sp;
}

size_t keyChars(std::string_view s, size_t p) {
  if (p >= s.size()) return npos;
  char c = s[p];
  if (c == '=' || isDigit(c) || c == '-' || c == '"' || c == '\'' || pySpaceAt(s, p)) return npos;
  size_t i = p;
  velk::utf8Next(s, i);
  while (i < s.size() && s[i] != '=') {
    size_t j;
    if (pySpaceAt(s, i, &j)) break;
    i = j;
  }
  return i;
}

size_t matchTerm(std::string_view s, size_t p, uint16_t t) {
  switch (t) {
    case T_SYMBOL: return matchStockWord(s, p, 22);
    case T_DQ: return matchQuoted(s, p, '"');
    case T_SQ: return matchQuoted(s, p, '\'');
    case T_MINUS: return literal(s, p, "-", false);
    case T_DOLLAR: return literal(s, p, "$", false);
    case T_MINUS_DOLLAR: return literal(s, p, "-$", false);
    case T_DOLLAR_MINUS: return literal(s, p, "$-", false);
    case T_ALL: return literal(s, p, "all", true);
    case T_WORD: {
      size_t i = p;
      while (i < s.size() && (isAlpha(s[i]) || s[i] == '_')) ++i;
      return i == p ? npos : i;
    }
    case T_EXCH: {
      size_t i = p;
      while (i < s.size() && isAlpha(s[i])) ++i;
      return i == p ? npos : i;
    }
    case T_AT: return literal(s, p, "@", false);
    case T_LIVE: return literal(s, p, "live", true);
    case T_CREDIT: return literal(s, p, "credit", true);
    case T_ON: return literal(s, p, "on", true);
    case T_NUMBER: return number(s, p);
    case T_LPAREN: return literal(s, p, "(", false);
    case T_RPAREN: return literal(s, p, ")", false);
    case T_FUNC:
      return (p < s.size() && (s[p] == '+' || s[p] == '-' || s[p] == '*' || s[p] == '/')) ? p + 1 : npos;
    case T_CALCARG: {
      size_t i = p;
      while (i < s.size() && s[i] != '(' && s[i] != ')' && s[i] != ' ') ++i;
      return i == p ? npos : i;
    }
    case T_PERCENT: return literal(s, p, "%", false);
    case T_PLUS: return literal(s, p, "+", false);
    case T_PLUSMINUS: return literal(s, p, "\xC2\xB1", false);
    case T_PREVIEW: return literal(s, p, "preview", true);
    case T_PREV: return literal(s, p, "prev", true);
    case T_PRE: return literal(s, p, "pre", true);
    case T_PR: return literal(s, p, "pr", true);
    case T_P: return literal(s, p, "p", true);
    case T_CONFIG: return literal(s, p, "config", true);
    case T_CONF: return literal(s, p, "conf", true);
    case T_C: return literal(s, p, "c", true);
    case T_EQ: return literal(s, p, "=", false);
    case T_KEY: return keyChars(s, p);
    case T_SCALE: return literal(s, p, "scale", false);
    case T_STEPS: return literal(s, p, "steps", false);
    case T_GROW: return literal(s, p, "grow", false);
    case T_PT: return literal(s, p, "pt", true);
    case T_PTS: return literal(s, p, "pts", true);
    case T_POINT: return literal(s, p, "point", true);
    case T_POINTS: return literal(s, p, "points", true);
    default: return npos;
  }
}

// ---------------------------------------------------------------- grammar
enum Rule : uint16_t {
  R_CMD = T_COUNT, R_TAILS, R_TAIL, R_SCALE_GROWTH, R_SCALE_SAME, R_SCALE_GROW, R_SCALE_STEPS, R_SCALE_PTS,
  R_SCALE_PCT, R_SYMBOL, R_QUANTITY, R_SHARES_SHORT, R_SHARES_LONG, R_CASH_LONG, R_CASH_SHORT, R_QTY_ALL,
  R_ORDERALGO, R_ALGO, R_LIMIT, R_EXITS, R_EXIT, R_CREDIT, R_EXCHANGE, R_PRICE, R_CALCULATION, R_CALCARGS,
  R_CALCARG, R_IS_PERCENTAGE, R_PROFIT, R_LOSS, R_BRACKET, R_PREVIEW, R_CONFIG, R_CONFIG_ITEMS, R_CONFIG_ITEM,
  R_KVPAIR, R_CONFIG_TRUTH, R_STRING, R_END
};

using Seq = std::vector<uint16_t>;
struct RuleDef {
  std::vector<Seq> alts;  // in the order that wins
  uint16_t repeats = 0;   // for a repetition: the repeated symbol (one or more)
};

const std::vector<RuleDef>& grammar() {
  static const std::vector<RuleDef> g = [] {
    std::vector<RuleDef> r(R_END - R_CMD);
    auto def = [&](uint16_t rule, std::vector<Seq> alts) { r[rule - R_CMD].alts = std::move(alts); };
    auto rep = [&](uint16_t rule, uint16_t sym) { r[rule - R_CMD].repeats = sym; };
    def(R_CMD, {{R_SYMBOL, R_QUANTITY, R_ORDERALGO, R_EXCHANGE, R_TAILS},
                {R_SYMBOL, R_QUANTITY, R_ORDERALGO, R_EXCHANGE},
                {R_SYMBOL, R_QUANTITY, R_ORDERALGO, R_TAILS},
                {R_SYMBOL, R_QUANTITY, R_ORDERALGO}});
    rep(R_TAILS, R_TAIL);
    // preview? (scale_growth | scale_same | limit | config)? preview?, expanded
    // with the leftmost choice varying slowest; the empty reading is left out
    // because it adds nothing.
    {
      std::vector<Seq> alts;
      const uint16_t middles[] = {R_SCALE_GROWTH, R_SCALE_SAME, R_LIMIT, R_CONFIG};
      for (int pre = 1; pre >= 0; --pre) {
        for (int m = 0; m <= 4; ++m) {
          for (int post = 1; post >= 0; --post) {
            Seq seq;
            if (pre) seq.push_back(R_PREVIEW);
            if (m < 4) seq.push_back(middles[m]);
            if (post) seq.push_back(R_PREVIEW);
            if (!seq.empty()) alts.push_back(seq);
          }
        }
      }
      def(R_TAIL, alts);
    }
    def(R_SCALE_GROWTH, {{T_SCALE, R_SCALE_STEPS, R_SCALE_GROW, R_SCALE_PTS}, {T_SCALE, R_SCALE_STEPS, R_SCALE_GROW, R_SCALE_PCT}});
    def(R_SCALE_SAME, {{T_SCALE, R_SCALE_STEPS, R_SCALE_PTS}, {T_SCALE, R_SCALE_STEPS, R_SCALE_PCT}});
    def(R_SCALE_GROW, {{T_GROW, R_PRICE}});
    def(R_SCALE_STEPS, {{T_STEPS, R_PRICE}});
    def(R_SCALE_PTS, {{T_PT, R_PRICE}, {T_PTS, R_PRICE}, {T_POINT, R_PRICE}, {T_POINTS, R_PRICE}, {R_PRICE}});
    def(R_SCALE_PCT, {{R_PRICE, T_PERCENT}});
    def(R_SYMBOL, {{T_SYMBOL}, {R_STRING}});
    // "$-500" reads both as "$" with -500 and as "$-" with 500; the short
    // money amount wins, so that alternative is tried before the long one.
    def(R_QUANTITY, {{R_SHARES_SHORT}, {R_SHARES_LONG}, {R_CASH_SHORT}, {R_CASH_LONG}, {R_QTY_ALL}});
    def(R_SHARES_SHORT, {{T_MINUS, R_PRICE}});
    def(R_SHARES_LONG, {{R_PRICE}});
    def(R_CASH_LONG, {{T_DOLLAR, R_PRICE}});
    def(R_CASH_SHORT, {{T_MINUS_DOLLAR, R_PRICE}, {T_DOLLAR_MINUS, R_PRICE}});
    def(R_QTY_ALL, {{T_ALL}});
    def(R_ORDERALGO, {{T_WORD}});
    def(R_ALGO, {{T_WORD}});
    def(R_LIMIT, {{T_AT, R_PRICE, R_EXITS}, {T_AT, R_PRICE}, {T_AT, T_LIVE, R_EXITS}, {T_AT, T_LIVE},
                  {T_AT, R_CREDIT, R_EXITS}, {T_AT, R_CREDIT}});
    rep(R_EXITS, R_EXIT);
    def(R_EXIT, {{R_PROFIT}, {R_LOSS}, {R_BRACKET}});
    def(R_CREDIT, {{T_CREDIT, T_MINUS, R_PRICE}});
    def(R_EXCHANGE, {{T_ON, T_EXCH}});
    def(R_PRICE, {{T_NUMBER}, {R_CALCULATION}});
    def(R_CALCULATION, {{T_LPAREN, T_FUNC, R_CALCARGS, T_RPAREN}});
    rep(R_CALCARGS, R_CALCARG);
    def(R_CALCARG, {{T_CALCARG}, {R_CALCULATION}});
    def(R_IS_PERCENTAGE, {{T_PERCENT}});
    def(R_PROFIT, {{T_PLUS, R_PRICE, R_IS_PERCENTAGE, R_ALGO}, {T_PLUS, R_PRICE, R_IS_PERCENTAGE},
                   {T_PLUS, R_PRICE, R_ALGO}, {T_PLUS, R_PRICE}});
    def(R_LOSS, {{T_MINUS, R_PRICE, R_IS_PERCENTAGE, R_ALGO}, {T_MINUS, R_PRICE, R_IS_PERCENTAGE},
                 {T_MINUS, R_PRICE, R_ALGO}, {T_MINUS, R_PRICE}});
    def(R_BRACKET, {{T_PLUSMINUS, R_PRICE, R_ALGO, R_ALGO}, {T_PLUSMINUS, R_PRICE}});
    def(R_PREVIEW, {{T_PREVIEW}, {T_PREV}, {T_PRE}, {T_PR}, {T_P}});
    def(R_CONFIG, {{T_CONFIG, R_CONFIG_ITEMS}, {T_CONF, R_CONFIG_ITEMS}, {T_C, R_CONFIG_ITEMS}});
    rep(R_CONFIG_ITEMS, R_CONFIG_ITEM);
    def(R_CONFIG_ITEM, {{R_CONFIG_TRUTH}, {R_KVPAIR}});
    def(R_KVPAIR, {{T_KEY, T_EQ, R_STRING}, {T_KEY, T_EQ, R_PRICE}, {T_KEY, T_EQ, T_KEY}});
    def(R_CONFIG_TRUTH, {{T_KEY}});
    def(R_STRING, {{T_DQ}, {T_SQ}});
    return r;
  }();
  return g;
}

// The terminals that can begin each alternative (no rule derives the empty
// text), so an alternative whose first terminal cannot match is skipped.
const std::vector<std::vector<uint64_t>>& firstSets() {
  static const std::vector<std::vector<uint64_t>> sets = [] {
    const auto& g = grammar();
    std::vector<uint64_t> ruleFirst(g.size(), 0);
    auto firstOf = [&](uint16_t sym) -> uint64_t {
      return sym < T_COUNT ? (uint64_t{1} << sym) : ruleFirst[sym - R_CMD];
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t r = 0; r < g.size(); ++r) {
        uint64_t m = ruleFirst[r];
        if (g[r].repeats) m |= firstOf(g[r].repeats);
        for (const Seq& alt : g[r].alts) m |= firstOf(alt[0]);
        if (m != ruleFirst[r]) {
          ruleFirst[r] = m;
          changed = true;
        }
      }
    }
    std::vector<std::vector<uint64_t>> out(g.size());
    for (size_t r = 0; r < g.size(); ++r) {
      for (const Seq& alt : g[r].alts) out[r].push_back(firstOf(alt[0]));
      if (g[r].repeats) out[r].push_back(firstOf(g[r].repeats));
    }
    return out;
  }();
  return sets;
}

// ---------------------------------------------------------------- readings
struct Node {
  uint16_t sym;
  uint32_t start, end;     // text span (terminals: the token itself)
  const Node* kids;        // last child first
  const Node* next;        // previous sibling
};

// A non-owning callable reference, so the backtracking stays allocation-free.
template <class F>
struct Ref;
template <class R, class... A>
struct Ref<R(A...)> {
  void* obj;
  R (*fn)(void*, A...);
  template <class L>
  Ref(L& l) : obj(&l), fn([](void* o, A... a) -> R { return (*static_cast<L*>(o))(a...); }) {}
  R operator()(A... a) const { return fn(obj, a...); }
};
using Cont = Ref<bool(size_t, const Node*)>;

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {
    // Buffers are kept per thread and reused, and a table entry counts only
    // when it carries this parse's stamp, so a parse neither allocates nor
    // clears much.
    static thread_local Buffers buffers;
    b_ = &buffers;
    if (++b_->stamp == 0) {  // the stamp wrapped: forget every entry
      std::fill(b_->memo.begin(), b_->memo.end(), Stamped{});
      std::fill(b_->ends.begin(), b_->ends.end(), StampedRange{});
      b_->stamp = 1;
    }
    size_t n = s.size() + 1;
    if (b_->memo.size() < n * T_COUNT) b_->memo.resize(n * T_COUNT);
    if (b_->ends.size() < n * (R_END - R_CMD)) b_->ends.resize(n * (R_END - R_CMD));
    fillIgnoredTable(s, b_->skip);
    b_->flat.clear();
    b_->used = 0;
    skip_ = b_->skip.data();
  }

  const Node* read() {
    const Node* found = nullptr;
    auto done = [&](size_t end, const Node* n) {
      size_t q = skip_[end];
      if (q != s_.size()) {
        fail(q, -1);
        return false;
      }
      found = n;
      return true;
    };
    Cont k(done);
    sym(R_CMD, 0, k);
    return found;
  }

  [[noreturn]] void raise(const std::string& text) const {
    failure_.raise(text, T_COUNT, termName);
  }

 private:
  // Rule steps and readings handed on, together. An order a trader types
  // takes a few hundred, one with a hundred settings about 15,000. Past the
  // budget the text is refused as too ambiguous: 250,000 hold the event loop
  // for about 40 ms.
  static constexpr size_t kBudget = 250'000;
  // Said as input the trader mends (a shorter or plainer order), not a fault.
  static constexpr const char* kTooManyReadings = "purchase text has too many possible readings to choose from";
  static constexpr int32_t kNoMatch = -1;

  void fail(size_t at, int term) { failure_.note(at, term); }

  // The match of terminal `t` at `q`, computed once per position.
  size_t matchAt(uint16_t t, size_t q) {
    Stamped& m = b_->memo[q * T_COUNT + t];
    if (m.stamp != b_->stamp) {
      size_t e = matchTerm(s_, q, t);
      m = {b_->stamp, e == npos ? kNoMatch : static_cast<int32_t>(e)};
    }
    return m.value == kNoMatch ? npos : static_cast<size_t>(m.value);
  }

  Node* alloc() {
    constexpr size_t kBlock = 4096;
    size_t block = b_->used / kBlock, slot = b_->used % kBlock;
    if (block == b_->blocks.size()) b_->blocks.push_back(std::make_unique<Node[]>(kBlock));
    ++b_->used;
    return &b_->blocks[block][slot];
  }
  const Node* node(uint16_t sym, size_t start, size_t end, const Node* kids) {
    Node* n = alloc();
    *n = Node{sym, static_cast<uint32_t>(start), static_cast<uint32_t>(end), kids, nullptr};
    return n;
  }
  const Node* cons(const Node* n, const Node* list) {
    Node* c = alloc();
    *c = *n;
    c->next = list;
    return c;
  }

  // Readings of a rule at a position, as the distinct end positions in the
  // order their first reading appears, each with that first reading. A later
  // reading with the same end can never complete where the first could not,
  // so the continuation is tried once per end: the choice among readings is
  // the same as trying every reading in order, at polynomial cost.
  using End = std::pair<size_t, const Node*>;

  bool sym(uint16_t s, size_t p, Cont k) {
    if (++steps_ > kBudget) throw velk::InputError(kTooManyReadings);
    if (s < T_COUNT) {
      size_t q = skip_[p];
      size_t e = matchAt(s, q);
      if (e == npos) {
        fail(q, s);
        return false;
      }
      return k(e, node(s, q, e, nullptr));
    }
    auto [first, count] = readings(s, p);
    for (size_t i = 0; i < count; ++i) {
      // Each reading handed on counts against the budget too: an ambiguous
      // run (a long value that may end at many places) hands on many
      // readings per position without a new rule step.
      if (i > 0 && ++steps_ > kBudget) throw velk::InputError(kTooManyReadings);
      // The flat store may grow while the continuation runs: read by index.
      auto [e, n] = b_->flat[first + i];
      if (k(e, n)) return true;
    }
    return false;
  }

  // (first index into the flat store, count) of a rule's readings at `p`.
  std::pair<size_t, size_t> readings(uint16_t s, size_t p) {
    size_t slot = static_cast<size_t>(s - R_CMD) * (s_.size() + 1) + p;
    const StampedRange& at = b_->ends[slot];
    if (at.stamp == b_->stamp) return {at.first, at.count};
    boost::container::small_vector<End, 8> found;
    // The ends seen so far; past a few, a set answers in one probe where the
    // list would be scanned once per reading.
    constexpr size_t kScanned = 16;
    boost::unordered_flat_set<size_t> seen;
    auto collect = [&](size_t e, const Node* n) {
      if (found.size() < kScanned) {
        for (const auto& f : found)
          if (f.first == e) return false;
        found.emplace_back(e, n);
        if (found.size() == kScanned)
          for (const auto& f : found) seen.insert(f.first);
        return false;
      }
      if (seen.insert(e).second) found.emplace_back(e, n);
      return false;
    };
    Cont c(collect);
    const RuleDef& r = grammar()[s - R_CMD];
    const auto& firsts = firstSets()[s - R_CMD];
    if (r.repeats) {
      if (canStart(firsts[0], p)) repeat(s, r.repeats, p, c);
    } else {
      for (size_t a = 0; a < r.alts.size(); ++a)
        if (canStart(firsts[a], p)) seq(s, r.alts[a], 0, p, nullptr, npos, c);
    }
    uint32_t first = static_cast<uint32_t>(b_->flat.size());
    for (const auto& f : found) b_->flat.push_back(f);
    b_->ends[slot] = {b_->stamp, first, static_cast<uint32_t>(found.size())};
    return {first, found.size()};
  }

  // Whether any terminal of `mask` matches at `p` (after ignored text); the
  // ones that do not are recorded as expected there.
  bool canStart(uint64_t mask, size_t p) {
    size_t q = skip_[p];
    bool any = false;
    for (uint64_t m = mask; m; m &= m - 1) {
      auto t = static_cast<uint16_t>(__builtin_ctzll(m));
      if (matchAt(t, q) != npos) any = true;
      else fail(q, t);
    }
    return any;
  }

  // One or more occurrences: an element, then either the end of the
  // repetition or more of it (ending first), so a shorter first element wins.
  // The node of a longer repetition holds its first element and the node of
  // the rest, which the walk flattens.
  bool repeat(uint16_t rule, uint16_t elem, size_t p, Cont k) {
    auto step = [&](size_t e, const Node* child) {
      if (k(e, node(rule, child->start, e, cons(child, nullptr)))) return true;
      auto more = [&](size_t e2, const Node* rest) {
        return k(e2, node(rule, child->start, e2, cons(rest, cons(child, nullptr))));
      };
      Cont m(more);
      return e > p && sym(rule, e, m);
    };
    Cont c(step);
    return sym(elem, p, c);
  }

  bool seq(uint16_t rule, const Seq& alt, size_t i, size_t p, const Node* kids, size_t start, Cont k) {
    if (i == alt.size()) return k(p, node(rule, start == npos ? p : start, p, kids));
    auto step = [&](size_t e, const Node* child) {
      return seq(rule, alt, i + 1, e, cons(child, kids), start == npos ? child->start : start, k);
    };
    Cont c(step);
    return sym(alt[i], p, c);
  }

  struct Stamped {
    uint32_t stamp = 0;
    int32_t value = 0;
  };
  struct StampedRange {
    uint32_t stamp = 0;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  struct Buffers {
    uint32_t stamp = 0;
    std::vector<Stamped> memo;
    std::vector<StampedRange> ends;
    std::vector<uint32_t> skip;
    std::vector<End> flat;
    std::vector<std::unique_ptr<Node[]>> blocks;
    size_t used = 0;
  };

  std::string_view s_;
  Buffers* b_;
  uint32_t* skip_;
  size_t steps_ = 0;
  FurthestFailure failure_;
};

// ---------------------------------------------------------------- the walk
// What a rule operation gives its parent.
struct Val {
  enum Kind { None, Number, Calc, Text, Word, Mark, Map } kind = None;
  NamedDecimal number;
  std::string text;
  ConfigMap map;

  static Val none() { return {}; }
  static Val num(NamedDecimal d) { Val v; v.kind = Number; v.number = std::move(d); return v; }
  static Val calc(std::string t) { Val v; v.kind = Calc; v.text = std::move(t); return v; }
  static Val str(std::string t, Kind k = Text) { Val v; v.kind = k; v.text = std::move(t); return v; }
  static Val mark() { Val v; v.kind = Mark; return v; }
  static Val entry(std::string key, ConfigValue value) {
    Val v; v.kind = Map; v.map.emplace_back(std::move(key), std::move(value)); return v;
  }
};

const char* ruleName(uint16_t r) {
  switch (r) {
    case R_CMD: return "cmd"; case R_TAIL: return "tail"; case R_SCALE_GROWTH: return "scale_growth";
    case R_SCALE_SAME: return "scale_same"; case R_SCALE_GROW: return "scale_grow";
    case R_SCALE_STEPS: return "scale_steps"; case R_SCALE_PTS: return "scale_pts";
    case R_SCALE_PCT: return "scale_pct"; case R_SYMBOL: return "symbol"; case R_QUANTITY: return "quantity";
    case R_SHARES_SHORT: return "shares_short"; case R_SHARES_LONG: return "shares_long";
    case R_CASH_LONG: return "cash_amount_long"; case R_CASH_SHORT: return "cash_amount_short";
    case R_QTY_ALL: return "qty_all"; case R_ORDERALGO: return "orderalgo"; case R_ALGO: return "algo";
    case R_LIMIT: return "limit"; case R_CREDIT: return "credit"; case R_EXCHANGE: return "exchange";
    case R_PRICE: return "price"; case R_CALCULATION: return "calculation";
    case R_IS_PERCENTAGE: return "is_percentage"; case R_PROFIT: return "profit"; case R_LOSS: return "loss";
    case R_BRACKET: return "bracket"; case R_PREVIEW: return "preview"; case R_CONFIG: return "config";
    case R_CONFIG_ITEM: return "config_item"; case R_KVPAIR: return "kvpair";
    case R_CONFIG_TRUTH: return "config_truth"; case R_STRING: return "string";
    default: return "rule";
  }
}

PriceOrCalculation priceOf(const Val& v) {
  if (v.kind == Val::Calc) return Calculation{v.text};
  return v.number;
}

const NamedDecimal& decimalOf(const Val& v) {
  if (v.kind != Val::Number) throw std::invalid_argument("a calculation is not a decimal number: " + v.text);
  return v.number;
}

std::string underscoresToBlanks(std::string s) {
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

ConfigValue settingValue(const Val& v) {
  if (v.kind == Val::Number) return v.number;
  if (v.kind == Val::Calc) return Calculation{v.text};
  std::string text = v.kind == Val::Word ? velk::pyStrip(v.text) : v.text;
  std::string low = velk::pyLower(text);
  if (low == "yes" || low == "true" || low == "t" || low == "on") return true;
  if (low == "false" || low == "f" || low == "off" || low == "no") return false;
  if (low == "none") return std::monostate{};
  return text;
}

class Walk {
 public:
  Walk(std::string_view s, const BuyLang& buylang) : s_(s), buylang_(buylang) {}

  OrderIntent run(const Node* root) {
    eval(root);
    return std::move(b_);
  }

  // The limit part as written: "@" up to the end of its price, "live" or
  // credit, without the exits after it; empty when there is none.
  const std::string& limitText() const { return limitText_; }

 private:
  // A rule's operands; most rules have a few, so they stay on the stack.
  using Vals = boost::container::small_vector<Val, 4>;

  // Appends the values of n's children to `out`, in text order.
  void children(const Node* n, Vals& out) {
    boost::container::small_vector<const Node*, 16> kids;
    for (const Node* k = n->kids; k; k = k->next) kids.push_back(k);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const Node* k = *it;
      if (k->sym < T_COUNT) {
        if (keptTerm(k->sym)) out.push_back(Val::str(std::string(s_.substr(k->start, k->end - k->start)), Val::Word));
        continue;
      }
      // Repetitions and the exit choice are inlined into their parent.
      if (k->sym == R_TAILS || k->sym == R_EXITS || k->sym == R_CALCARGS || k->sym == R_CONFIG_ITEMS ||
          k->sym == R_EXIT || k->sym == R_CALCARG) {
        children(k, out);
        continue;
      }
      out.push_back(eval(k));
    }
  }

  Val eval(const Node* n) {
    if (n->sym == R_LIMIT) noteLimitText(n);
    Vals args;
    children(n, args);
    try {
      return apply(n->sym, args);
    } catch (const RuleError&) {
      throw;
    } catch (const std::exception& e) {
      throw RuleError(std::string("Error trying to process rule \"") + ruleName(n->sym) + "\":\n\n" + e.what());
    }
  }

  Val apply(uint16_t rule, Vals& a) {
    switch (rule) {
      case R_CMD:
      case R_TAIL:
        return Val::none();
      case R_SYMBOL: {
        b_ = OrderIntent{};
        // One pass of str.replace("  ", " "): three blanks become two.
        std::string raw = underscoresToBlanks(a.at(0).text), sym;
        for (size_t i = 0; i < raw.size(); ++i) {
          sym += raw[i];
          if (raw[i] == ' ' && i + 1 < raw.size() && raw[i + 1] == ' ') ++i;
        }
        sym = velk::pyStrip(velk::pyUpper(sym));
        b_.symbol = sym;
        size_t blanks = 0;
        for (char c : sym) blanks += (c == ' ');
        if (blanks >= 2 && looksLikeOrderCommand(sym)) b_.spread = buylang_.parse(sym);
        return Val::none();
      }
      case R_STRING: {
        const std::string& t = a.at(0).text;
        return Val::str(t.substr(1, t.size() - 2));
      }
      case R_PRICE: {
        if (a.at(0).kind == Val::Calc) return a[0];
        std::string digits;
        for (char c : a[0].text)
          if (c != '_' && c != ',') digits += c;
        return Val::num(DecimalPrice(Decimal::fromString(digits)));
      }
      case R_CALCULATION: {
        std::string t = "(" + a.at(0).text + " ";
        for (size_t i = 1; i < a.size(); ++i) {
          if (i > 1) t += " ";
          t += a[i].text;
        }
        return Val::calc(t + ")");
      }
      case R_SHARES_LONG: return Val::num(DecimalLongShares(decimalOf(a.at(0)).value));
      case R_SHARES_SHORT: return Val::num(DecimalShortShares(decimalOf(a.at(0)).value));
      case R_CASH_LONG: return Val::num(DecimalLongCash(decimalOf(a.at(0)).value));
      case R_CASH_SHORT: return Val::num(DecimalShortCash(decimalOf(a.at(0)).value));
      case R_QTY_ALL: return Val::none();
      case R_QUANTITY:
        if (a.at(0).kind == Val::Number) b_.qty = a[0].number;
        else b_.qty.reset();
        return Val::none();
      case R_ORDERALGO: b_.algo = velk::pyUpper(a.at(0).text); return Val::none();
      case R_ALGO: return Val::str(velk::pyUpper(a.at(0).text));
      case R_EXCHANGE: b_.exchange = velk::pyUpper(a.at(0).text); return Val::none();
      case R_CREDIT: {
        const NamedDecimal& d = decimalOf(a.at(0));
        // "credit -" already says the money is received; a second minus would
        // silently turn the credit into a debit.
        if (d.value.isSigned() && !d.value.isZero())
          throw std::invalid_argument("a credit takes a positive price after \"credit -\": got -" +
                                      (-d.value).toString());
        b_.limit = plainDecimal(-d.value);
        return Val::none();
      }
      case R_LIMIT:
        if (!a.empty() && a[0].kind != Val::None) b_.limit = priceOf(a[0]);
        return Val::none();
      case R_IS_PERCENTAGE: return Val::mark();
      case R_PROFIT:
      case R_LOSS: {
        auto& dist = rule == R_PROFIT ? b_.bracketProfit : b_.bracketLoss;
        auto& algo = rule == R_PROFIT ? b_.bracketProfitAlgo : b_.bracketLossAlgo;
        dist = priceOf(a.at(0));
        size_t i = 1;
        if (i < a.size() && a[i].kind == Val::Mark) {
          dist = DecimalPercent(decimalOf(a[0]).value);
          ++i;
        }
        if (i < a.size()) algo = underscoresToBlanks(a[i].text);
        return Val::none();
      }
      case R_BRACKET:
        b_.bracketProfit = priceOf(a.at(0));
        b_.bracketLoss = priceOf(a.at(0));
        if (a.size() == 3) {
          b_.bracketProfitAlgo = a[1].text;
          b_.bracketLossAlgo = a[2].text;
        }
        return Val::none();
      case R_PREVIEW: b_.preview = true; return Val::none();
      case R_SCALE_STEPS: return Val::entry("steps", toConfig(a.at(0)));
      case R_SCALE_GROW: return Val::entry("growth", toConfig(a.at(0)));
      case R_SCALE_PTS: return Val::entry("points", toConfig(a.at(0)));
      case R_SCALE_PCT: return Val::entry("percent", plainDecimal(decimalOf(a.at(0)).value / D100));
      case R_SCALE_SAME:
      case R_SCALE_GROWTH: {
        ScaleDesc desc;
        for (auto& v : a)
          for (auto& [k, cv] : v.map) desc.emplace_back(k, scaleValue(cv));
        b_.scaleDesc = std::move(desc);
        return Val::none();
      }
      case R_CONFIG_TRUTH: return Val::entry(velk::pyLower(a.at(0).text), true);
      case R_KVPAIR: return Val::entry(velk::pyLower(a.at(0).text), settingValue(a.at(1)));
      case R_CONFIG_ITEM: return a.at(0);
      case R_CONFIG:
        for (auto& v : a) {
          for (auto& [k, cv] : v.map) {
            bool replaced = false;
            for (auto& [ek, ev] : b_.config) {
              if (ek == k) {
                ev = cv;
                replaced = true;
              }
            }
            if (!replaced) b_.config.emplace_back(k, cv);
          }
        }
        return Val::none();
      default:
        return Val::none();
    }
  }

  // The kids are listed last first: the price is the one just after "@".
  void noteLimitText(const Node* limit) {
    const Node* price = nullptr;
    const Node* at = nullptr;
    for (const Node* k = limit->kids; k; k = k->next) {
      price = at;
      at = k;
    }
    if (at && price) limitText_ = std::string(s_.substr(at->start, price->end - at->start));
  }

  static ConfigValue toConfig(const Val& v) {
    if (v.kind == Val::Calc) return Calculation{v.text};
    return v.number;
  }
  static PriceOrCalculation scaleValue(const ConfigValue& v) {
    if (auto* c = std::get_if<Calculation>(&v)) return *c;
    return std::get<NamedDecimal>(v);
  }

  std::string_view s_;
  const BuyLang& buylang_;
  OrderIntent b_;
  std::string limitText_;
};

}  // namespace

OrderIntent OrderLang::parse(std::string_view input) const { return read(input).intent; }

WrittenOrder OrderLang::read(std::string_view input) const {
  const std::string text = velk::pyStrip(input);
  // An order is a line a trader types: a text far longer is refused unread,
  // since reading it could hold the event loop for seconds.
  if (text.size() > kMaxOrderText)
    throw velk::InputError("The order text is " + std::to_string(text.size()) + " characters long; at most " +
                           std::to_string(kMaxOrderText) + " are read");
  Reader reader(text);
  const Node* root = reader.read();
  if (!root) reader.raise(text);
  Walk walk(text, buylang_);
  WrittenOrder out;
  out.intent = walk.run(root);
  out.limitText = walk.limitText();
  return out;
}

}  // namespace orvalis
