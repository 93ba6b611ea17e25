// The routes of the HTTP interface, independent of the transport.
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>

#include "cmds/base.h"
#include "gateway/jsonable.h"
#include "gateway/request_body.h"
#include "gateway/server.h"
#include "velk/clip.h"
#include "velk/line_budget.h"
#include "velk/log.h"
#include "velk/pytext.h"
#include "velk/value.h"
#include "velk/workers.h"

namespace gateway {

// Every name of a catalogue with its answer item already written, and the
// answer that lists them all.
struct SearchIndex {
  struct Item {
    std::string category;
    std::string lowerName;  // what a query is looked for in
    std::string json;       // {"name":...,"category":...,"description":...}
  };
  std::vector<Item> items;
  std::string everything;
};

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

constexpr std::string_view kSearchHead = "{\"success\":true,\"data\":{\"commands\":[";
constexpr std::string_view kSearchTail = "]}}";

Reply json(int status, std::string body) { return Reply{status, std::move(body)}; }

Reply detail(int status, std::string_view text) { return json(status, "{\"detail\":" + jsonText(text) + "}"); }

Reply errorEnvelope(int status, const std::string& rid, std::string_view code, const std::string& messageJson,
                    std::optional<int64_t> elapsed = std::nullopt) {
  std::string body = "{\"success\":false,\"request_id\":" + jsonText(rid) + ",\"error\":{\"code\":" +
                     jsonText(code) + ",\"message\":" + messageJson + "}";
  if (elapsed) body += ",\"execution_time_ms\":" + std::to_string(*elapsed);
  return json(status, body + "}");
}

// The first word of a command line and the words after it joined by single
// blanks, in one pass: a line of half a million words is never held as
// half a million texts here.
struct CommandLine {
  std::string word;
  std::string args;
};
CommandLine splitLine(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  CommandLine out;
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const size_t b = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i == b) break;
    if (first) {
      out.word.assign(text.substr(b, i - b));
      first = false;
      continue;
    }
    if (!out.args.empty()) out.args += ' ';
    out.args.append(text.substr(b, i - b));
  }
  return out;
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  auto d = std::chrono::steady_clock::now() - since;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// A result of more values than this, or of more bytes of text (a few long
// texts: a listing of large triggers), is encoded on a worker.
constexpr size_t kWorkerEncodeValues = 20'000;
constexpr size_t kWorkerEncodeTextBytes = size_t{1} << 20;

// Whether a result is to be encoded on a worker: a large one of plain values.
// A record is read through its fields from objects the loop owns, so a result
// holding one is encoded here.
bool encodeOnWorker(const velk::Value& result) {
  using K = velk::Value::Kind;
  std::vector<const velk::Value*> todo{&result};
  size_t seen = 0, textBytes = 0;
  while (!todo.empty()) {
    const velk::Value* v = todo.back();
    todo.pop_back();
    ++seen;
    switch (v->kind()) {
      case K::Object: return false;
      case K::Text: textBytes += v->asText().size(); break;
      case K::List:
        for (const velk::Value& x : v->asList()) todo.push_back(&x);
        break;
      case K::Tuple:
        for (const velk::Value& x : v->asTuple().items) todo.push_back(&x);
        break;
      case K::Set:
        for (const velk::Value& x : v->asSet().items()) todo.push_back(&x);
        break;
      case K::Map:
        for (const auto& [k, x] : v->asMap()) {
          todo.push_back(&k);
          todo.push_back(&x);
        }
        break;
      default: break;
    }
  }
  return seen > kWorkerEncodeValues || textBytes > kWorkerEncodeTextBytes;
}

velk::Awaitable<std::string> encoded(velk::Value result) {
  if (!encodeOnWorker(result)) co_return velk::toJson(jsonable(result));
  velk::Awaitable<std::string> encoding =
      velk::runOnWorker([v = std::move(result)] { return velk::toJson(jsonable(v)); });
  co_return co_await std::move(encoding);
}

velk::Awaitable<Reply> execute(SessionView& session, Incoming req) {
  auto parsed = readExecuteBody(req.body, req.contentType);
  if (auto* r = std::get_if<Reply>(&parsed)) co_return std::move(*r);
  const std::string& cmd = std::get<std::string>(parsed);

  const std::string rid = makeRequestId();
  const auto start = std::chrono::steady_clock::now();
  CommandLine line = splitLine(cmd);
  if (line.word.empty()) co_return errorEnvelope(400, rid, "EMPTY_COMMAND", jsonText("Empty command"));

  std::string word = line.word;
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
  std::string args = std::move(line.args);
  std::string name = *found.name + (help ? "?" : "");
  velk::log::info("[{}] Executing command: {}, args: {}", rid, name, velk::clipped(args));

  std::string failure;
  std::optional<std::string> unreadable;  // input the command could not read
  std::optional<velk::Value> answer;      // the result of a command that succeeded
  int64_t elapsed = 0;
  try {
    velk::RunResult out = co_await session.dispatcher().runop(name, args, session.opstate());
    const int64_t ms = elapsedMs(start);
    velk::log::info("[{}] Command completed: {}, time: {}ms", rid, word, ms);
    using S = velk::RunResult::Status;
    // A run that could not do what it was asked, and arguments the command
    // refused, answer with the reason.
    if (out.status == S::Invalid || out.status == S::Failed) {
      co_return errorEnvelope(400, rid, "COMMAND_ERROR", jsonText(out.message), ms);
    }
    if (out.status == S::Unknown || out.status == S::Ambiguous || out.status == S::NoImplementation) {
      co_return errorEnvelope(404, rid, "INVALID_COMMAND", jsonText("Unknown command: " + word));
    }
    // A help request answers the help's text.
    velk::Value result = out.status == S::Ran || out.status == S::Help ? std::move(out.value) : velk::Value();
    if (result.kind() == velk::Value::Kind::Map && result.asMap().size() == 1) {
      if (const velk::Value* inner = result.asMap().findText("result")) {
        velk::Value v = *inner;
        result = std::move(v);
      }
    }
    if (result.kind() == velk::Value::Kind::Map) {
      if (const velk::Value* err = result.asMap().findText("error")) {
        co_return errorEnvelope(400, rid, "COMMAND_ERROR", velk::toJson(jsonable(*err)), ms);
      }
    }
    answer = std::move(result);
    elapsed = ms;
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
    unreadable = cmds::unreadableInput(std::current_exception());
    try {
      throw;
    } catch (const velk::ValueTypeError& e) {
      failure = e.what();
      // A broken precondition often carries no text: the answer still says
      // what failed where.
      if (failure.empty()) failure = e.pyType + " while running " + word;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "";
    }
    if (failure.empty()) failure = "An internal error while running " + word;
  }
  if (unreadable) {
    // Text the command could not read is the caller's to mend, not a fault
    // of the service.
    const int64_t ms = elapsedMs(start);
    velk::log::error("[{}] Command failed: {}, error: {}", rid, word, velk::clipped(failure));
    co_return errorEnvelope(400, rid, "COMMAND_ERROR", jsonText(*unreadable), ms);
  }
  if (!answer) {
    velk::log::error("[{}] Command failed: {}, error: {}", rid, word, velk::clipped(failure));
    co_return errorEnvelope(500, rid, "EXECUTION_ERROR", jsonText(failure));
  }
  // The success envelope is encoded once the command is over: a result that
  // cannot be written as JSON is the server's plain error, with no envelope.
  std::string text;
  std::optional<std::string> encodeFailure;
  try {
    velk::Awaitable<std::string> encoding = encoded(std::move(*answer));
    text = co_await std::move(encoding);
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    encodeFailure = e.what();
  }
  if (encodeFailure) {
    velk::log::error("[{}] Result could not be encoded: {}, error: {}", rid, word, *encodeFailure);
    co_return Reply{500, "Internal Server Error", "text/plain; charset=utf-8", {}};
  }
  // No answer leaves larger than the bound a run of lines keeps to.
  if (text.size() > velk::kMostAnswerBytes) {
    const std::string why = velk::answerBoundText() + " (" + std::to_string(text.size()) + " bytes)";
    text = std::string();
    velk::log::error("[{}] Command refused: {}, error: {}", rid, word, why);
    co_return errorEnvelope(400, rid, "COMMAND_ERROR", jsonText(why), elapsed);
  }
  co_return json(200, "{\"success\":true,\"request_id\":" + jsonText(rid) + ",\"result\":" + text +
                          ",\"execution_time_ms\":" + std::to_string(elapsed) + "}");
}

Reply search(const SessionView& session, const boost::urls::url_view& url) {
  std::optional<std::string> category, query;
  for (auto p : url.params()) {
    if (p.key == "category") category = p.has_value ? std::string(p.value) : std::string();
    if (p.key == "query") query = p.has_value ? std::string(p.value) : std::string();
  }
  const SearchIndex& index = session.searchIndex();
  const bool byCategory = category && !category->empty();
  const std::string q = query ? lower(*query) : std::string();
  if (!byCategory && q.empty()) return json(200, index.everything);
  std::string body(kSearchHead);
  bool first = true;
  for (const SearchIndex::Item& item : index.items) {
    if (byCategory && item.category != *category) continue;
    if (!q.empty() && item.lowerName.find(q) == std::string::npos) continue;
    if (!first) body += ',';
    first = false;
    body += item.json;
  }
  body += kSearchTail;
  return json(200, std::move(body));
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

const SearchIndex& SessionView::searchIndex() const {
  if (searchIndex_) return *searchIndex_;
  auto index = std::make_shared<SearchIndex>();
  eachName(catalogue(), [&](const std::string& cat, const std::string& name, const velk::OpTypePtr& type) {
    index->items.push_back({cat, lower(name),
                            "{\"name\":" + jsonText(name) + ",\"category\":" + jsonText(cat) +
                                ",\"description\":" + jsonText(type ? type->doc : std::string()) + "}"});
  });
  std::string all(kSearchHead);
  for (size_t i = 0; i < index->items.size(); ++i) {
    if (i) all += ',';
    all += index->items[i].json;
  }
  all += kSearchTail;
  index->everything = std::move(all);
  searchIndex_ = std::move(index);
  return *searchIndex_;
}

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
  // As the request framework routes: a GET route takes no HEAD.
  const bool get = req.method == "GET";
  if (path == "/api/v1/search") {
    if (!get) co_return notAllowed("GET");
    co_return search(session, url);
  }
  if (path == "/api/v1/execute") {
    if (req.method != "POST") co_return notAllowed("POST");
    Reply r = co_await execute(session, std::move(req));
    co_return r;
  }
  if (path == "/") {
    if (!get) co_return notAllowed("GET");
    co_return root();
  }
  if (path == "/health") {
    if (!get) co_return notAllowed("GET");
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
