// The routes of the HTTP interface, independent of the transport.
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>

#include "gateway/server.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/value.h"

namespace gateway {
namespace {

std::string jsonText(std::string_view s) { return velk::toJson(velk::Value(s)); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Visits every name of the catalogue in order with its category.
template <class F>
void eachName(const velk::CommandMap& catalogue, F&& f) {
  for (const auto& entry : catalogue) {
    if (entry.isGroup()) {
      for (const auto& [name, type] : std::get<velk::OpGroup>(entry.value).names) f(entry.key, name, type);
    } else {
      f(std::string(), entry.key, std::get<velk::OpTypePtr>(entry.value));
    }
  }
}

Reply json(int status, std::string body) { return Reply{status, std::move(body)}; }

Reply detail(int status, std::string_view text) { return json(status, "{\"detail\":" + jsonText(text) + "}"); }

// One validation error in the request framework's shape.
std::string fieldError(std::string_view loc, std::string_view msg, std::string_view type) {
  return "{\"loc\":" + std::string(loc) + ",\"msg\":" + jsonText(msg) + ",\"type\":" + jsonText(type) + "}";
}

Reply invalid(const std::string& error) { return json(422, "{\"detail\":[" + error + "]}"); }

Reply errorEnvelope(int status, const std::string& rid, std::string_view code, const std::string& messageJson,
                    std::optional<int64_t> elapsed = std::nullopt) {
  std::string body = "{\"success\":false,\"request_id\":" + jsonText(rid) + ",\"error\":{\"code\":" +
                     jsonText(code) + ",\"message\":" + messageJson + "}";
  if (elapsed) body += ",\"execution_time_ms\":" + std::to_string(*elapsed);
  return json(status, body + "}");
}

// Whether the body is to be read as JSON: no type, application/json or application/*+json.
bool isJsonType(const std::optional<std::string>& type) {
  if (!type) return true;
  std::string t = lower(*type);
  t = t.substr(0, t.find(';'));
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t b = t.find_first_not_of(" \t");
  t = b == std::string::npos ? std::string() : t.substr(b);
  if (!t.starts_with("application/")) return false;
  std::string sub = t.substr(12);
  return sub == "json" || sub.ends_with("+json");
}

// Where and why Python's json module refuses a text (the framework reads
// bodies with it), or nothing when it reads the text. Offsets are bytes.
struct JsonFault {
  std::string msg;
  size_t pos = 0;
};

class PyJsonCheck {
 public:
  explicit PyJsonCheck(std::string_view s) : s_(s) {}

  std::optional<JsonFault> run() {
    try {
      size_t end = value(ws(0));
      end = ws(end);
      if (end != s_.size()) fail("Extra data", end);
    } catch (const JsonFault& f) {
      return f;
    }
    return std::nullopt;
  }

 private:
  [[noreturn]] void fail(const char* msg, size_t pos) { throw JsonFault{msg, pos}; }
  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool more(size_t i) const { return i < s_.size(); }
  size_t ws(size_t i) const {
    while (more(i) && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\n' || s_[i] == '\r')) ++i;
    return i;
  }
  bool word(size_t i, std::string_view w) const { return s_.substr(std::min(i, s_.size())).starts_with(w); }

  size_t value(size_t i) {
    if (!more(i)) fail("Expecting value", i);
    char c = s_[i];
    if (c == '"') return string(i);
    if (c == '{') return object(i);
    if (c == '[') return array(i);
    for (std::string_view w : {"null", "true", "false", "NaN", "Infinity", "-Infinity"})
      if (word(i, w)) return i + w.size();
    size_t j = i;
    if (at(j) == '-') ++j;
    if (at(j) == '0') {
      ++j;
    } else if (at(j) >= '1' && at(j) <= '9') {
      while (std::isdigit(static_cast<unsigned char>(at(j)))) ++j;
    } else {
      fail("Expecting value", i);
    }
    if (at(j) == '.' && std::isdigit(static_cast<unsigned char>(at(j + 1)))) {
      j += 2;
      while (std::isdigit(static_cast<unsigned char>(at(j)))) ++j;
    }
    if (at(j) == 'e' || at(j) == 'E') {
      size_t k = j + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (std::isdigit(static_cast<unsigned char>(at(k)))) {
        while (std::isdigit(static_cast<unsigned char>(at(k)))) ++k;
        j = k;
      }
    }
    return j;
  }

  size_t string(size_t begin) {
    size_t i = begin + 1;
    for (;;) {
      if (!more(i)) fail("Unterminated string starting at", begin);
      unsigned char c = static_cast<unsigned char>(s_[i]);
      if (c == '"') return i + 1;
      if (c < 0x20) fail("Invalid control character at", i);
      if (c != '\\') {
        ++i;
        continue;
      }
      if (!more(i + 1)) fail("Unterminated string starting at", begin);
      char e = s_[i + 1];
      if (e == 'u') {
        for (size_t k = i + 2; k < i + 6; ++k)
          if (!std::isxdigit(static_cast<unsigned char>(at(k)))) fail("Invalid \\uXXXX escape", i + 1);
        i += 6;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) fail("Invalid \\escape", i);
      i += 2;
    }
  }

  size_t object(size_t i) {
    i = ws(i + 1);
    if (at(i) == '}' && more(i)) return i + 1;
    for (;;) {
      if (at(i) != '"' || !more(i)) fail("Expecting property name enclosed in double quotes", i);
      i = ws(string(i));
      if (at(i) != ':' || !more(i)) fail("Expecting ':' delimiter", i);
      i = ws(value(ws(i + 1)));
      if (more(i) && at(i) == '}') return i + 1;
      if (!more(i) || at(i) != ',') fail("Expecting ',' delimiter", i);
      i = ws(i + 1);
    }
  }

  size_t array(size_t i) {
    i = ws(i + 1);
    if (more(i) && at(i) == ']') return i + 1;
    for (;;) {
      i = ws(value(i));
      if (more(i) && at(i) == ']') return i + 1;
      if (!more(i) || at(i) != ',') fail("Expecting ',' delimiter", i);
      i = ws(i + 1);
    }
  }

  std::string_view s_;
};

// The character offset of a byte offset in UTF-8 text.
size_t charOffset(std::string_view doc, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes && i < doc.size(); ++i)
    if ((static_cast<unsigned char>(doc[i]) & 0xC0) != 0x80) ++n;
  return n;
}

Reply jsonDecodeError(std::string_view doc, const JsonFault& fault) {
  const size_t pos = charOffset(doc, fault.pos);
  const size_t line = 1 + static_cast<size_t>(std::count(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(std::min(fault.pos, doc.size())), '\n'));
  const size_t nl = fault.pos == 0 ? std::string_view::npos : doc.rfind('\n', fault.pos - 1);
  const size_t col = nl == std::string_view::npos ? pos + 1 : pos - charOffset(doc, nl);
  const std::string full = fault.msg + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                           " (char " + std::to_string(pos) + ")";
  const std::string err = "{\"loc\":[\"body\"," + std::to_string(pos) + "],\"msg\":" + jsonText(full) +
                          ",\"type\":\"value_error.jsondecode\",\"ctx\":{\"msg\":" + jsonText(fault.msg) +
                          ",\"doc\":" + jsonText(doc) + ",\"pos\":" + std::to_string(pos) +
                          ",\"lineno\":" + std::to_string(line) + ",\"colno\":" + std::to_string(col) + "}}";
  return invalid(err);
}

// The `cmd` text of an execute body, or the 422 answer.
std::variant<std::string, Reply> readCommand(const Incoming& req) {
  if (req.body.empty()) return invalid(fieldError("[\"body\"]", "field required", "value_error.missing"));
  if (!isJsonType(req.contentType)) {
    return invalid(fieldError("[\"body\"]", "value is not a valid dict", "type_error.dict"));
  }
  if (auto fault = PyJsonCheck(req.body).run()) return jsonDecodeError(req.body, *fault);
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  parser.write(req.body.data(), req.body.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    // Read by Python's rules but not by ours: NaN or Infinity, or a number
    // out of range. Such a body holds no usable command.
    return invalid(fieldError("[\"body\"]", "value is not a valid dict", "type_error.dict"));
  }
  boost::json::value doc = parser.release();
  if (!doc.is_object()) return invalid(fieldError("[\"body\"]", "value is not a valid dict", "type_error.dict"));
  const auto& obj = doc.as_object();
  const boost::json::value* cmd = nullptr;
  for (const auto& kv : obj)
    if (kv.key() == "cmd") cmd = &kv.value();  // a repeated key: the last one counts
  const std::string_view loc = "[\"body\",\"cmd\"]";
  if (!cmd) return invalid(fieldError(loc, "field required", "value_error.missing"));
  switch (cmd->kind()) {
    case boost::json::kind::string: return std::string(cmd->as_string());
    case boost::json::kind::int64: return std::to_string(cmd->as_int64());
    case boost::json::kind::uint64: return std::to_string(cmd->as_uint64());
    case boost::json::kind::double_: return velk::floatRepr(cmd->as_double());
    case boost::json::kind::bool_: return std::string(cmd->as_bool() ? "True" : "False");
    case boost::json::kind::null:
      return invalid(fieldError(loc, "none is not an allowed value", "type_error.none.not_allowed"));
    default: return invalid(fieldError(loc, "str type expected", "type_error.str"));
  }
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t b = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > b) words.emplace_back(text.substr(b, i - b));
  }
  return words;
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  auto d = std::chrono::steady_clock::now() - since;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

velk::Awaitable<Reply> execute(SessionView& session, Incoming req) {
  auto parsed = readCommand(req);
  if (auto* r = std::get_if<Reply>(&parsed)) co_return std::move(*r);
  const std::string& cmd = std::get<std::string>(parsed);

  const std::string rid = makeRequestId();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> words = splitWords(cmd);
  if (words.empty()) co_return errorEnvelope(400, rid, "EMPTY_COMMAND", jsonText("Empty command"));

  std::string word = words[0];
  const bool help = word.ends_with('?');
  if (help) word.pop_back();
  Lookup found = find_command(session.catalogue(), word);
  if (!found.name) {
    std::string message = "Unknown command: " + word;
    if (!found.matches.empty()) {
      message = "Ambiguous command: " + word + " (matches: ";
      for (size_t i = 0; i < found.matches.size(); ++i) message += (i ? ", " : "") + found.matches[i];
      message += ")";
    }
    co_return errorEnvelope(404, rid, "INVALID_COMMAND", jsonText(message));
  }
  std::string args;
  for (size_t i = 1; i < words.size(); ++i) args += (i > 1 ? " " : "") + words[i];
  std::string name = *found.name + (help ? "?" : "");
  velk::log::info("[{}] Executing command: {}, args: {}", rid, name, args);

  std::string failure;
  try {
    velk::RunResult out = co_await session.dispatcher().runop(name, args, session.opstate());
    const int64_t ms = elapsedMs(start);
    velk::log::info("[{}] Command completed: {}, time: {}ms", rid, word, ms);
    using S = velk::RunResult::Status;
    if (out.status == S::Invalid) {
      co_return errorEnvelope(400, rid, "COMMAND_ERROR", jsonText(out.message), ms);
    }
    if (out.status == S::Unknown || out.status == S::Ambiguous || out.status == S::NoImplementation) {
      co_return errorEnvelope(404, rid, "INVALID_COMMAND", jsonText("Unknown command: " + word));
    }
    velk::Value result = out.status == S::Ran ? std::move(out.value) : velk::Value();
    if (result.kind() == velk::Value::Kind::Map && result.asMap().size() == 1) {
      if (const velk::Value* inner = result.asMap().findText("result")) {
        velk::Value v = *inner;
        result = std::move(v);
      }
    }
    if (result.kind() == velk::Value::Kind::Map) {
      if (const velk::Value* err = result.asMap().findText("error")) {
        co_return errorEnvelope(400, rid, "COMMAND_ERROR", velk::toJson(*err), ms);
      }
    }
    std::string encoded = velk::toJson(result);
    co_return json(200, "{\"success\":true,\"request_id\":" + jsonText(rid) + ",\"result\":" + encoded +
                            ",\"execution_time_ms\":" + std::to_string(ms) + "}");
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
    try {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "";
    }
  }
  velk::log::error("[{}] Command failed: {}, error: {}", rid, word, failure);
  co_return errorEnvelope(500, rid, "EXECUTION_ERROR", jsonText(failure));
}

Reply search(const SessionView& session, const boost::urls::url_view& url) {
  std::optional<std::string> category, query;
  for (auto p : url.params()) {
    if (p.key == "category") category = p.has_value ? std::string(p.value) : std::string();
    if (p.key == "query") query = p.has_value ? std::string(p.value) : std::string();
  }
  const std::string q = query ? lower(*query) : std::string();
  std::string items;
  eachName(session.catalogue(), [&](const std::string& cat, const std::string& name, const velk::OpTypePtr& type) {
    if (category && !category->empty() && cat != *category) return;
    if (!q.empty() && lower(name).find(q) == std::string::npos) return;
    if (!items.empty()) items += ",";
    items += "{\"name\":" + jsonText(name) + ",\"category\":" + jsonText(cat) +
             ",\"description\":" + jsonText(type ? type->doc : std::string()) + "}";
  });
  return json(200, "{\"success\":true,\"data\":{\"commands\":[" + items + "]}}");
}

Reply health(SessionView& session) {
  bool connected = false;
  try {
    connected = session.brokerConnected();
  } catch (const std::exception&) {
  }
  std::optional<std::string> account;
  try {
    account = session.accountId();
  } catch (const std::exception&) {
  }
  return json(200, std::string("{\"status\":\"ok\",\"ib_connected\":") + (connected ? "true" : "false") +
                       ",\"account_id\":" + (account ? jsonText(*account) : "null") + "}");
}

Reply root() {
  return json(200,
              "{\"name\":\"Korvane Gateway API\",\"version\":\"1.0.0\",\"endpoints\":"
              "{\"search\":\"/api/v1/search\",\"execute\":\"/api/v1/execute\"}}");
}

Reply notAllowed(std::string_view allow) {
  Reply r = detail(405, "Method Not Allowed");
  r.headers.emplace_back("allow", std::string(allow));
  return r;
}

}  // namespace

Lookup find_command(const velk::CommandMap& catalogue, std::string_view word) {
  Lookup out;
  bool exact = false;
  eachName(catalogue, [&](const std::string&, const std::string& name, const velk::OpTypePtr&) {
    if (name == word) exact = true;
    if (name.starts_with(word)) out.matches.push_back(name);
  });
  if (exact) {
    out.name = std::string(word);
    out.matches.clear();
  } else if (out.matches.size() == 1) {
    out.name = out.matches.front();
    out.matches.clear();
  }
  return out;
}

std::string makeRequestId() {
  static std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  uint64_t bits = rng();
  std::string id = "req-";
  for (int i = 0; i < 8; ++i) id += hex[(bits >> (4 * (7 - i))) & 0xf];
  return id;
}

velk::Awaitable<Reply> route(SessionView& session, Incoming req) {
  auto parsed = boost::urls::parse_origin_form(req.target);
  if (!parsed) co_return detail(404, "Not Found");
  const boost::urls::url_view url = *parsed;
  const std::string path = url.path();
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (path == "/api/v1/search") {
    if (!get) co_return notAllowed("GET, HEAD");
    co_return search(session, url);
  }
  if (path == "/api/v1/execute") {
    if (req.method != "POST") co_return notAllowed("POST");
    Reply r = co_await execute(session, std::move(req));
    co_return r;
  }
  if (path == "/") {
    if (!get) co_return notAllowed("GET, HEAD");
    co_return root();
  }
  if (path == "/health") {
    if (!get) co_return notAllowed("GET, HEAD");
    co_return health(session);
  }
  co_return detail(404, "Not Found");
}

bool isLoopbackName(std::string_view host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace gateway
