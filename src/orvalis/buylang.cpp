#include "orvalis/buylang.h"

#include <charconv>
#include <cstdio>

#include "orvalis/fees.h"
#include "orvalis/parse_error.h"
#include "orvalis/symbol_text.h"
#include "velk/pytext.h"
#include "velk/unicode.h"

namespace orvalis {

std::pair<int, int> lineColumn(const std::string& text, size_t pos) {
  int line = 1, col = 1;
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

const char* sideName(Side s) {
  switch (s) {
    case Side::BTO: return "BTO";
    case Side::STO: return "STO";
    case Side::BTC: return "BTC";
    case Side::STC: return "STC";
    case Side::BUY: return "BUY";
    case Side::SELL: return "SELL";
    case Side::UNSET: return "UNSET";
  }
  return "UNSET";
}

bool looksLikeOrderCommand(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    // Words are separated by runs of white space.
    while (j < text.size()) {
      size_t k = j;
      if (velk::pyIsSpace(velk::utf8Next(text, k))) break;
      j = k;
    }
    auto word = text.substr(i, j - i);
    if (word == "BUY" || word == "SELL") return true;
    if (j >= text.size()) break;
    velk::utf8Next(text, j);
    i = j;
  }
  return false;
}

Order::Order(Side side_, int64_t multiplier_, Symbol symbol_, std::optional<double> limit_)
    : side(side_), multiplier(multiplier_), symbol(std::move(symbol_)), limit(limit_) {
  symbol = velk::pyStrip(velk::pyUpper(symbol));
  size_t blanks = 0;
  for (char c : symbol) blanks += (c == ' ');
  if (blanks >= 2 && looksLikeOrderCommand(symbol)) {
    throw OrderSymbolError(
        "Why does your order symbol look like an order command? Requested order symbol: self.symbol=" +
        velk::Value(symbol).repr() + " but our commands have FORBIDDEN_SYMBOL_PARTS={'BUY', 'SELL'}");
  }
}

Symbol Order::underlying() const {
  // Python's symbol[:-15]: empty for 15 characters or fewer.
  return symbol.size() > 15 ? symbol.substr(0, symbol.size() - 15) : std::string();
}

bool Order::isCall() const { return symbol.size() > 15 && symbol[symbol.size() - 9] == 'C'; }
bool Order::isPut() const { return symbol.size() > 15 && symbol[symbol.size() - 9] == 'P'; }

std::optional<double> Order::strike() const {
  if (symbol.size() <= 15) return std::nullopt;
  std::string_view digits(symbol.data() + symbol.size() - 8, 8);
  // int() accepts surrounding blanks, a sign and underscores between digits.
  std::string clean;
  for (char c : digits) {
    if (c == '_') continue;
    clean += c;
  }
  size_t b = clean.find_first_not_of(' '), e = clean.find_last_not_of(' ');
  int64_t v = 0;
  bool ok = b != std::string::npos;
  if (ok) {
    std::string_view body(clean.data() + b, e - b + 1);
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    ok = ec == std::errc() && p == body.data() + body.size() && !body.empty();
    if (neg) v = -v;
  }
  if (!ok) {
    throw std::invalid_argument("invalid literal for int() with base 10: " + velk::Value(std::string(digits)).repr());
  }
  return static_cast<double>(v) / 1000.0;
}

std::string Order::repr() const {
  std::string s = "Order(side=<Side.";
  s += sideName(side);
  s += ": " + std::to_string(static_cast<int>(side)) + ">, multiplier=" + std::to_string(multiplier) +
       ", symbol=" + velk::Value(symbol).repr() + ", limit=" + (limit ? velk::floatRepr(*limit) : "None") + ")";
  return s;
}

std::vector<Symbol> OrderRequest::symbols() const {
  std::vector<Symbol> out;
  for (const auto& o : orders) out.push_back(o.symbol);
  return out;
}

double OrderRequest::totalQuantity() const {
  int64_t sum = 0;
  for (const auto& o : orders) sum += o.multiplier;
  return static_cast<double>(sum * size);
}

double OrderRequest::fees() const {
  FeeLegs buys, sells;
  for (const auto& o : orders) {
    double price = (o.limit && *o.limit != 0) ? *o.limit : 0.0;
    if (o.isBuy()) buys.emplace_back(o.multiplier * size, price);
  }
  for (const auto& o : orders) {
    double price = (o.limit && *o.limit != 0) ? *o.limit : 0.0;
    if (o.isSell()) sells.emplace_back(o.multiplier * size, price);
  }
  OptionFees f;
  f.legs_buy = std::move(buys);
  f.legs_sell = std::move(sells);
  return f.total();
}

bool OrderRequest::isButterfly() const {
  if (orders.size() != 3) return false;
  std::vector<const Order*> ones, twos;
  for (const auto& o : orders) {
    if (o.multiplier == 1) ones.push_back(&o);
    else if (o.multiplier == 2) twos.push_back(&o);
    else return false;
  }
  if (ones.size() != 2 || twos.size() != 1) return false;
  bool calls = true, puts = true;
  for (const auto& o : orders) {
    calls = calls && o.isCall();
    puts = puts && o.isPut();
  }
  if (!calls && !puts) return false;
  if (ones[0]->isBuy() && ones[1]->isBuy() && twos[0]->isSell()) return true;
  if (ones[0]->isSell() && ones[1]->isSell() && twos[0]->isBuy()) return true;
  return false;
}

std::string OrderRequest::repr() const {
  std::string s = "OrderRequest(orders=[";
  for (size_t i = 0; i < orders.size(); ++i) {
    if (i) s += ", ";
    s += orders[i].repr();
  }
  s += "], size=" + std::to_string(size) + ", start=" + (start ? velk::Value(*start).repr() : "None") +
       ", end=" + (end ? velk::Value(*end).repr() : "None") + ")";
  return s;
}

// ---------------------------------------------------------------------------
// The reader. Which tokens may come next depends on the point reached; the
// candidates are tried in a fixed order and the first that matches is taken.

namespace {

constexpr size_t npos = std::string::npos;

enum Tok { OPTION, DQSTRING, SQSTRING, QTY, STC_P, BTC_P, STO_P, BTO_P, STOCK, SELL_W, BTC_W, BTO_W, BUY_W, STC_W, STO_W, END };

const char* tokName(Tok t) {
  switch (t) {
    case OPTION: return "OPTION";
    case DQSTRING: return "ESCAPED_STRING_DOUBLE";
    case SQSTRING: return "ESCAPED_STRING_SINGLE";
    case QTY: return "QTY";
    case STC_P: case STC_W: return "STC";
    case BTC_P: case BTC_W: return "BTC";
    case STO_P: case STO_W: return "STO";
    case BTO_P: case BTO_W: return "BTO";
    case BUY_W: return "BUY";
    case SELL_W: return "SELL";
    case STOCK: return "STOCK";
    case END: return "$END";
  }
  return "?";
}

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

size_t matchOption(std::string_view s, size_t p) {
  size_t i = p;
  if (i < s.size() && s[i] == '/') ++i;
  size_t letters = 0;
  while (i + letters < s.size() && isUpper(s[i + letters])) ++letters;
  if (letters < 1 || letters > 6) return npos;  // more letters can never be followed by a digit
  i += letters;
  for (int k = 0; k < 6; ++k, ++i)
    if (i >= s.size() || !isDigit(s[i])) return npos;
  if (i >= s.size() || (s[i] != 'P' && s[i] != 'C')) return npos;
  ++i;
  for (int k = 0; k < 8; ++k, ++i)
    if (i >= s.size() || !isDigit(s[i])) return npos;
  if (i + 1 < s.size() && s[i] == '-' && (isUpper(s[i + 1]) || isDigit(s[i + 1]))) {
    ++i;
    while (i < s.size() && (isUpper(s[i]) || isDigit(s[i]))) ++i;
  }
  return i;
}

bool stockChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == ':' || c == '/' || c == '.' ||
         c == '_' || c == '-';
}

size_t matchWord(std::string_view s, size_t p, size_t maxLen) {
  // \/?[class]{1,max}: a leading "/" is taken by the optional part when more follows.
  size_t i = p;
  if (i < s.size() && s[i] == '/' && i + 1 < s.size() && stockChar(s[i + 1])) ++i;
  size_t n = 0;
  while (i + n < s.size() && n < maxLen && stockChar(s[i + n])) ++n;
  if (n == 0) return npos;
  return i + n;
}

}  // namespace

size_t matchQuoted(std::string_view s, size_t p, char quote) {
  if (p >= s.size() || s[p] != quote) return npos;
  size_t backslashes = 0;
  for (size_t i = p + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\n') return npos;
    if (c == quote && backslashes % 2 == 0) return i + 1;
    backslashes = (c == '\\') ? backslashes + 1 : 0;
  }
  return npos;
}

size_t matchStockWord(std::string_view s, size_t p, size_t maxLen) { return matchWord(s, p, maxLen); }

namespace {

size_t matchPhrase(std::string_view s, size_t p, std::string_view phrase) {
  if (p + phrase.size() > s.size()) return npos;
  for (size_t k = 0; k < phrase.size(); ++k)
    if (lower(s[p + k]) != phrase[k]) return npos;
  return p + phrase.size();
}

struct Match {
  Tok tok;
  size_t end;
};

enum class Point { Start, AfterSide, AfterQty, AfterLeg, AfterSingle };

bool sideWordOf(std::string_view word, Tok& tok) {
  std::string w;
  for (char c : word) w += lower(c);
  if (w == "buy") tok = BUY_W;
  else if (w == "sell") tok = SELL_W;
  else if (w == "bto") tok = BTO_W;
  else if (w == "sto") tok = STO_W;
  else if (w == "btc") tok = BTC_W;
  else if (w == "stc") tok = STC_W;
  else return false;
  return true;
}

// Tries the candidates allowed at `point`, in the fixed order.
std::optional<Match> next(std::string_view s, size_t p, Point point, bool all = false) {
  bool symbolOk = all || point == Point::Start || point == Point::AfterSide || point == Point::AfterQty;
  bool qtyOk = all || point == Point::AfterSide;
  bool phraseOk = all || point == Point::Start || point == Point::AfterLeg;
  bool shortOk = phraseOk;
  size_t e;
  if (symbolOk) {
    if ((e = matchOption(s, p)) != npos) return Match{OPTION, e};
    if ((e = matchQuoted(s, p, '"')) != npos) return Match{DQSTRING, e};
    if ((e = matchQuoted(s, p, '\'')) != npos) return Match{SQSTRING, e};
  }
  if (qtyOk && p < s.size() && isDigit(s[p])) {
    e = p;
    while (e < s.size() && isDigit(s[e])) ++e;
    return Match{QTY, e};
  }
  if (phraseOk) {
    if ((e = matchPhrase(s, p, "sell to close")) != npos) return Match{STC_P, e};
    if ((e = matchPhrase(s, p, "buy to close")) != npos) return Match{BTC_P, e};
    if ((e = matchPhrase(s, p, "sell to open")) != npos) return Match{STO_P, e};
    if ((e = matchPhrase(s, p, "buy to open")) != npos) return Match{BTO_P, e};
  }
  if (symbolOk && (e = matchWord(s, p, 15)) != npos) {
    Tok side;
    if ((all || point == Point::Start) && sideWordOf(s.substr(p, e - p), side)) return Match{side, e};
    return Match{STOCK, e};
  }
  if (shortOk) {
    static constexpr std::pair<const char*, Tok> words[] = {
        {"sell", SELL_W}, {"btc", BTC_W}, {"bto", BTO_W}, {"buy", BUY_W}, {"stc", STC_W}, {"sto", STO_W}};
    for (auto [w, t] : words)
      if ((e = matchPhrase(s, p, w)) != npos) return Match{t, e};
  }
  return std::nullopt;
}

std::vector<std::string> expectedAt(Point point) {
  switch (point) {
    case Point::Start:
      return {"OPTION", "ESCAPED_STRING_DOUBLE", "ESCAPED_STRING_SINGLE", "STOCK", "BTO", "STO", "BTC", "STC", "BUY", "SELL"};
    case Point::AfterSide:
      return {"OPTION", "ESCAPED_STRING_DOUBLE", "ESCAPED_STRING_SINGLE", "QTY", "STOCK"};
    case Point::AfterQty:
      return {"OPTION", "ESCAPED_STRING_DOUBLE", "ESCAPED_STRING_SINGLE", "STOCK"};
    case Point::AfterLeg:
      return {"BTO", "STO", "BTC", "STC", "BUY", "SELL", "$END"};
    case Point::AfterSingle:
      return {"$END"};
  }
  return {};
}

std::string expectedText(const std::vector<std::string>& exp) {
  std::string s = "Expected one of: ";
  for (const auto& e : exp) s += "\n\t* " + e;
  return s;
}

size_t skipIgnored(std::string_view s, size_t p) {
  for (;;) {
    size_t q = p;
    while (q < s.size() && (s[q] == ' ' || s[q] == '\t' || s[q] == '\n')) ++q;
    if (q < s.size() && s[q] == '#') {
      while (q < s.size() && s[q] != '\n') ++q;
    }
    if (q == p) return p;
    p = q;
  }
}

Side sideOf(Tok t) {
  switch (t) {
    case BTO_P: case BTO_W: return Side::BTO;
    case STO_P: case STO_W: return Side::STO;
    case BTC_P: case BTC_W: return Side::BTC;
    case STC_P: case STC_W: return Side::STC;
    case BUY_W: return Side::BUY;
    case SELL_W: return Side::SELL;
    default: return Side::UNSET;
  }
}

bool isSide(Tok t) { return t >= STC_P && t <= STO_W && t != STOCK; }

std::string symbolText(std::string_view s, const Match& m, size_t start) {
  std::string_view raw = s.substr(start, m.end - start);
  if (m.tok == DQSTRING || m.tok == SQSTRING) return std::string(raw.substr(1, raw.size() - 2));
  if (m.tok == STOCK) {
    std::string out(raw);
    for (auto& c : out)
      if (c == '_') c = ' ';
    return out;
  }
  return std::string(raw);
}

[[noreturn]] void failAt(const std::string& text, size_t p, Point point) {
  auto [line, col] = lineColumn(text, p);
  auto exp = expectedAt(point);
  if (p >= text.size()) {
    throw ParseError(ParseError::Kind::UnexpectedToken,
                     "Unexpected token Token('$END', '') at line " + std::to_string(line) + ", column " +
                         std::to_string(col) + ".\n" + expectedText(exp),
                     line, col, "$END", "", exp);
  }
  if (auto any = next(text, p, point, true)) {
    std::string tokText = text.substr(p, any->end - p);
    throw ParseError(ParseError::Kind::UnexpectedToken,
                     "Unexpected token Token('" + std::string(tokName(any->tok)) + "', " +
                         velk::Value(tokText).repr() + ") at line " + std::to_string(line) + ", column " +
                         std::to_string(col) + ".\n" + expectedText(exp),
                     line, col, tokName(any->tok), tokText, exp);
  }
  size_t q = p;
  velk::utf8Next(text, q);
  std::string ch = text.substr(p, q - p);
  throw ParseError(ParseError::Kind::UnexpectedCharacters,
                   "No terminal matches " + velk::Value(ch).repr() + " in the current parser context, at line " +
                       std::to_string(line) + " col " + std::to_string(col) + "\n\n" + expectedText(exp),
                   line, col, "", ch, exp);
}

int64_t parseQty(std::string_view digits) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size())
    throw std::invalid_argument("quantity " + std::string(digits) + " is too large");
  return v;
}

}  // namespace

OrderRequest OLang::parse(std::string_view input) const {
  const std::string text = velk::pyStrip(input);
  std::string_view s(text);
  OrderRequest req;
  Point point = Point::Start;
  size_t p = skipIgnored(s, 0);
  Side side = Side::UNSET;
  int64_t qty = 1;
  for (;;) {
    if (p >= s.size()) {
      if (point == Point::AfterLeg || point == Point::AfterSingle) return req;
      failAt(text, p, point);
    }
    auto m = next(s, p, point);
    if (!m) failAt(text, p, point);
    if (isSide(m->tok)) {
      side = sideOf(m->tok);
      qty = 1;
      point = Point::AfterSide;
    } else if (m->tok == QTY) {
      qty = parseQty(s.substr(p, m->end - p));
      point = Point::AfterQty;
    } else if (point == Point::Start) {
      req.orders.emplace_back(Side::UNSET, 1, velk::pyUpper(symbolText(s, *m, p)));
      point = Point::AfterSingle;
    } else {
      req.orders.emplace_back(side, qty, velk::pyUpper(symbolText(s, *m, p)));
      point = Point::AfterLeg;
    }
    p = skipIgnored(s, m->end);
  }
}

OrderRequest OLang::parseDebug(std::string_view text) const {
  OrderRequest r = parse(text);
  std::printf("\tResult as dict:\n%s\n\n\tResult as class:\n%s\n", r.repr().c_str(), r.repr().c_str());
  return r;
}

}  // namespace orvalis
