#include "velk/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>

#include "velk/log.h"

namespace velk::dotenv {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isInlineSpace(char c) { return isSpace(c) && c != '\n' && c != '\r'; }

struct Failed {};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool atEnd() const { return pos_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[pos_]; }
  size_t pos() const { return pos_; }
  int line() const { return line_; }

  void advance(size_t n) {
    for (size_t i = 0; i < n && pos_ < s_.size(); ++i, ++pos_) {
      // "\r\n" counts once: the "\n" of a pair adds nothing.
      if (s_[pos_] == '\n' && !(pos_ > 0 && s_[pos_ - 1] == '\r')) ++line_;
      if (s_[pos_] == '\r') ++line_;
    }
  }
  void skipWhile(bool (*pred)(char)) {
    size_t n = 0;
    while (pos_ + n < s_.size() && pred(s_[pos_ + n])) ++n;
    advance(n);
  }
  bool startsWith(std::string_view t) const { return s_.substr(pos_).starts_with(t); }
  std::string_view rest() const { return s_.substr(pos_); }
  std::string_view restOfLine() const {
    auto r = rest();
    return r.substr(0, r.find_first_of("\r\n"));
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

void readExport(Reader& r) {
  if (!r.startsWith("export")) return;
  auto after = r.rest().substr(6);
  if (after.empty() || !isInlineSpace(after[0])) return;
  r.advance(6);
  r.skipWhile(isInlineSpace);
}

std::optional<std::string> readKey(Reader& r) {
  if (r.peek() == '#') return std::nullopt;
  auto rest = r.rest();
  if (r.peek() == '\'') {
    auto close = rest.find('\'', 1);
    if (close == std::string_view::npos || close == 1) throw Failed{};
    std::string key(rest.substr(1, close - 1));
    r.advance(close + 1);
    return key;
  }
  size_t n = 0;
  while (n < rest.size() && rest[n] != '=' && rest[n] != '#' && !isSpace(rest[n])) ++n;
  if (n == 0) throw Failed{};
  std::string key(rest.substr(0, n));
  r.advance(n);
  return key;
}

// The body of a quoted value: up to the first quote that no backslash pairs
// with; when none closes it, the quote of the last backslash pair does.
std::string_view quotedBody(Reader& r, char quote) {
  auto rest = r.rest();
  size_t i = 1;
  size_t lastPair = std::string_view::npos;
  while (i < rest.size()) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == quote) {
      lastPair = i;
      i += 2;
    } else if (rest[i] == quote) {
      break;
    } else {
      ++i;
    }
  }
  if (i >= rest.size()) {
    if (lastPair == std::string_view::npos) throw Failed{};
    i = lastPair + 1;
  }
  auto body = rest.substr(1, i - 1);
  r.advance(i + 1);
  return body;
}

std::string decodeEscapes(std::string_view body, std::string_view escapable) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && escapable.find(body[i + 1]) != std::string_view::npos) {
      char c = body[++i];
      switch (c) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        default: out += c;
      }
    } else {
      out += body[i];
    }
  }
  return out;
}

std::string readUnquoted(Reader& r) {
  std::string_view part = r.restOfLine();
  r.advance(part.size());
  // A comment starts at white space followed by "#"; "a#b" keeps its "#".
  for (size_t i = 0; i < part.size(); ++i) {
    if (!isSpace(part[i])) continue;
    size_t j = i;
    while (j < part.size() && isSpace(part[j])) ++j;
    if (j < part.size() && part[j] == '#') {
      part = part.substr(0, i);
      break;
    }
    i = j - 1;
  }
  while (!part.empty() && isSpace(part.back())) part.remove_suffix(1);
  return std::string(part);
}

std::string readValue(Reader& r) {
  char c = r.peek();
  if (c == '\'') return decodeEscapes(quotedBody(r, '\''), "\\'");
  if (c == '"') return decodeEscapes(quotedBody(r, '"'), "\\'\"abfnrtv");
  if (c == '\0' || c == '\n' || c == '\r') return "";
  return readUnquoted(r);
}

void readCommentAndEnd(Reader& r) {
  size_t save = 0;
  auto rest = r.rest();
  while (save < rest.size() && isInlineSpace(rest[save])) ++save;
  if (save < rest.size() && rest[save] == '#') {
    r.advance(save);
    r.advance(r.restOfLine().size());
  }
  r.skipWhile(isInlineSpace);
  if (r.atEnd()) return;
  if (r.startsWith("\r\n")) return r.advance(2);
  if (r.peek() == '\n' || r.peek() == '\r') return r.advance(1);
  throw Failed{};
}

void skipBadStatement(Reader& r) {
  r.advance(r.restOfLine().size());
  if (r.peek() == '\r' || r.peek() == '\n') r.advance(1);
}

void put(Entries& out, std::unordered_map<std::string, size_t>& index, std::string key,
         std::optional<std::string> value) {
  auto [it, fresh] = index.try_emplace(key, out.size());
  if (fresh) {
    out.push_back({std::move(key), std::move(value)});
  } else {
    out[it->second].value = std::move(value);
  }
}

// `${NAME}` or `${NAME:-default}`, the name holding no "}" or ":".
struct Reference {
  size_t begin = 0, end = 0;
  std::string name;
  std::optional<std::string> fallback;
};

std::optional<Reference> nextReference(std::string_view v, size_t from) {
  for (size_t start = v.find("${", from); start != std::string_view::npos; start = v.find("${", start + 1)) {
    size_t i = start + 2;
    while (i < v.size() && v[i] != '}' && v[i] != ':') ++i;
    if (i >= v.size()) return std::nullopt;
    Reference ref{start, 0, std::string(v.substr(start + 2, i - start - 2)), std::nullopt};
    if (v[i] == '}') {
      ref.end = i + 1;
      return ref;
    }
    if (i + 1 < v.size() && v[i + 1] == '-') {
      size_t close = v.find('}', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      ref.fallback = std::string(v.substr(i + 2, close - i - 2));
      ref.end = close + 1;
      return ref;
    }
  }
  return std::nullopt;
}

std::string expand(std::string_view v, const Entries& done, const std::unordered_map<std::string, size_t>& index,
                   const Options& o) {
  std::string out;
  size_t cursor = 0;
  while (auto ref = nextReference(v, cursor)) {
    out.append(v.substr(cursor, ref->begin - cursor));
    auto own = [&]() -> std::optional<std::optional<std::string>> {
      auto it = index.find(ref->name);
      if (it == index.end()) return std::nullopt;
      return done[it->second].value;
    };
    std::optional<std::optional<std::string>> found;
    if (o.override) {
      found = own();
      if (!found) {
        if (auto e = o.env(ref->name)) found = e;
      }
    } else {
      if (auto e = o.env(ref->name)) found = e;
      if (!found) found = own();
    }
    if (found) {
      out += found->value_or("");
    } else {
      out += ref->fallback.value_or("");
    }
    cursor = ref->end;
  }
  out.append(v.substr(cursor));
  return out;
}

}  // namespace

std::optional<std::string> processEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

ParseResult parse(std::string_view text) {
  ParseResult result;
  std::unordered_map<std::string, size_t> index;
  Reader r(text);
  while (!r.atEnd()) {
    r.skipWhile(isSpace);
    if (r.atEnd()) break;
    int line = r.line();
    try {
      readExport(r);
      auto key = readKey(r);
      r.skipWhile(isInlineSpace);
      std::optional<std::string> value;
      if (r.peek() == '=') {
        r.advance(1);
        r.skipWhile(isInlineSpace);
        value = readValue(r);
      }
      readCommentAndEnd(r);
      if (key) put(result.entries, index, std::move(*key), std::move(value));
    } catch (const Failed&) {
      skipBadStatement(r);
      result.badLines.push_back(line);
    }
  }
  return result;
}

Entries values(std::string_view text, const Options& options) {
  ParseResult parsed = parse(text);
  for (int line : parsed.badLines) {
    // Formatted here: the message carries the line number and never the text.
    const std::string msg =
        "The settings file could not be read at line " + std::to_string(line) + "; that statement is skipped";
    velk::log::warning(msg);
  }
  if (!options.interpolate) return std::move(parsed.entries);
  Entries out;
  std::unordered_map<std::string, size_t> index;
  for (auto& e : parsed.entries) {
    std::optional<std::string> v;
    if (e.value) v = expand(*e.value, out, index, options);
    put(out, index, e.key, std::move(v));
  }
  return out;
}

Entries readFile(const std::filesystem::path& path, const Options& options) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return values(text.str(), options);
}

std::optional<std::string> get(const Entries& entries, std::string_view key) {
  for (const auto& e : entries) {
    if (e.key == key) return e.value;
  }
  return std::nullopt;
}

std::map<std::string, std::string> toMap(const Entries& entries) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) {
    if (e.value) out[e.key] = *e.value;
  }
  return out;
}

bool load(const std::filesystem::path& path, bool override) {
  Options o;
  o.override = override;
  Entries entries = readFile(path, o);
  for (const auto& e : entries) {
    if (!e.value) continue;
    if (!override && std::getenv(e.key.c_str())) continue;
    ::setenv(e.key.c_str(), e.value->c_str(), 1);
  }
  return !entries.empty();
}

std::optional<std::filesystem::path> find(const std::filesystem::path& start, std::string_view filename) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return std::nullopt;
  while (true) {
    auto candidate = dir / filename;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

}  // namespace velk::dotenv
