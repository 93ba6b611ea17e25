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

// A result's first stretch is written on the loop, where most answers end;
// past this many values, or bytes of text (a few long texts), the rest is
// written on a worker.
constexpr size_t kLoopStretchValues = 20'000;
constexpr size_t kLoopStretchBytes = size_t{1} << 20;

using Stop = JsonableWriter::Stop;

// Writes the writer's result whole: its first stretch here, the rest on a
// worker, which comes back to the loop for each record it meets. No walk
// over the result decides where: the text's size is known as it grows.
velk::Awaitable<Stop> writeWhole(std::shared_ptr<JsonableWriter> writer) {
  Stop stop = writer->write(kLoopStretchValues, kLoopStretchBytes, true);
  while (stop == Stop::Spent) {
    velk::Awaitable<Stop> onWorker =
        velk::runOnWorker([writer] { return writer->write(SIZE_MAX, SIZE_MAX, false); });
    stop = co_await std::move(onWorker);
    if (stop == Stop::AtRecord) stop = writer->write(kLoopStretchValues, kLoopStretchBytes, true);
  }
  co_return stop;
}

// The results of a request's lines (expand, alias) kept as their JSON text
// as each line ends, within the answers in flight: values cost ten times
// their text, and four 62 MB answers built at once took 2.7 GB.
struct KeptLines {
  velk::InFlightHold hold;
  size_t bytes = 0;
  bool refused = false;

  // A result one stretch on the loop writes becomes its text; a larger one
  // stays a value, counted by its size. None when the answers in flight
  // cannot hold it: the request's answer is then a refusal, and its share
  // goes back at once, so that the other requests' answers go on to theirs.
  std::optional<size_t> keep(velk::Value& result) {
    if (refused) return std::nullopt;
    JsonableWriter writer(std::move(result), std::string());
    Stop stop = Stop::Spent;
    try {
      stop = writer.write(kLoopStretchValues, kLoopStretchBytes, true);
    } catch (const EncodeError&) {
      // Left as it is: written with the answer, it fails the request there.
    }
    if (stop == Stop::Refused) return refuse();
    size_t size = 0;
    if (stop == Stop::Done) {
      size = writer.text().size();
      result = keptAnswer(std::move(writer.text()));
    } else {
      result = writer.takeResult();
      size = velk::jsonSizeOf(result);
    }
    bytes += size + 1;  // and the comma before the next
    if (!hold.holdFor(bytes)) return refuse();
    return size;
  }

  std::optional<size_t> refuse() {
    refused = true;
    hold.release();
    return std::nullopt;
  }
};

// What precedes and follows the value an envelope carries.
std::string successHead(const std::string& rid) {
  return "{\"success\":true,\"request_id\":" + jsonText(rid) + ",\"result\":";
}
std::string successTail(int64_t elapsed) { return ",\"execution_time_ms\":" + std::to_string(elapsed) + "}"; }
std::string errorHead(const std::string& rid, std::string_view code) {
  return "{\"success\":false,\"request_id\":" + jsonText(rid) + ",\"error\":{\"code\":" + jsonText(code) +
         ",\"message\":";
}
std::string errorTail(std::optional<int64_t> elapsed) {
  return elapsed ? "},\"execution_time_ms\":" + std::to_string(*elapsed) + "}" : std::string("}}");
}

// The 503 of large work the answers in flight could not hold, shaped as a
// stop's; with the lines that ran before it, when some did.
Reply inFlightRefusal(size_t linesRan) {
  std::string why = velk::inFlightBoundText();
  if (linesRan > 0) why += " (" + velk::linesRanText(linesRan) + ")";
  return detail(503, why);
}

// What a request's command answered, once written.
struct Written {
  Stop stop = Stop::Done;
  Reply reply;
};

// `value` written between `head` and `tail` as the body of an answer of
// `status`, its text bounded by `bound`. The lines of the request kept their
// results within the answers in flight already: their answer leaves whatever
// the bound now.
velk::Awaitable<Written> written(int status, std::string head, velk::Value value, std::string tail, size_t bound,
                                 std::shared_ptr<KeptLines> kept, size_t linesRan) {
  auto writer = std::make_shared<JsonableWriter>(std::move(value), std::move(head), bound);
  if (kept && kept->bytes > 0) writer->text().reserve(writer->text().size() + kept->bytes + tail.size() + 64);
  if (kept) writer->hold().absorb(std::move(kept->hold));
  if (linesRan > 0) writer->mayPassTheBound();
  velk::Awaitable<Stop> writing = writeWhole(writer);
  Written out;
  out.stop = co_await std::move(writing);
  if (out.stop != Stop::Done) co_return out;
  writer->text() += tail;
  out.reply = json(status, std::move(writer->text()));
  if (writer->hold().bytes() > 0) out.reply.held = std::make_shared<velk::InFlightHold>(std::move(writer->hold()));
  co_return out;
}

// An answer whose value may be large (a command's error text of megabytes,
// a list of every contract it lacked), written as a result is.
velk::Awaitable<Reply> errorAnswer(int status, const std::string& rid, std::string_view code, velk::Value message,
                                   std::optional<int64_t> elapsed, size_t linesRan) {
  velk::Awaitable<Written> writing =
      written(status, errorHead(rid, code), std::move(message), errorTail(elapsed), SIZE_MAX, nullptr, linesRan);
  Written out = co_await std::move(writing);
  if (out.stop == Stop::Refused) co_return inFlightRefusal(linesRan);
  co_return std::move(out.reply);
}

// The value of a mapping's key, moved out of it.
std::optional<velk::Value> takeKey(velk::Value& v, std::string_view key) {
  if (v.kind() != velk::Value::Kind::Map) return std::nullopt;
  velk::Value* found = v.asMap().findText(key);
  if (!found) return std::nullopt;
  return std::move(*found);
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

  // The request's lines keep their results for this answer as they end.
  auto kept = std::make_shared<KeptLines>();
  auto budget = std::make_shared<velk::LineBudget>();
  budget->keepAnswersWith([kept](velk::Value& result) { return kept->keep(result); });

  std::string failure;
  bool inFlightFull = false;              // large work the answers in flight could not hold
  std::optional<std::string> unreadable;  // input the command could not read
  std::optional<velk::Value> answer;      // the result of a command that succeeded
  int64_t elapsed = 0;
  try {
    // Taken by the command the run starts, before anything else runs.
    velk::handLineBudget(budget);
    velk::Awaitable<velk::RunResult> running = session.dispatcher().runop(name, args, session.opstate());
    velk::RunResult out = co_await std::move(running);
    // A runner that starts no command (one that refuses them all) leaves it
    // for no other run.
    if (std::shared_ptr<velk::LineBudget> left = velk::takeHandedLineBudget(); left && left != budget)
      velk::handLineBudget(std::move(left));
    const int64_t ms = elapsedMs(start);
    velk::log::info("[{}] Command completed: {}, time: {}ms", rid, word, ms);
    using S = velk::RunResult::Status;
    // A run that could not do what it was asked, and arguments the command
    // refused, answer with the reason.
    if (out.status == S::Invalid || out.status == S::Failed) {
      velk::Awaitable<Reply> refusing = errorAnswer(400, rid, "COMMAND_ERROR", velk::Value(std::move(out.message)),
                                                    ms, budget->linesStarted());
      co_return co_await std::move(refusing);
    }
    if (out.status == S::Unknown || out.status == S::Ambiguous || out.status == S::NoImplementation) {
      co_return errorEnvelope(404, rid, "INVALID_COMMAND", jsonText("Unknown command: " + word));
    }
    // A help request answers the help's text.
    velk::Value result = out.status == S::Ran || out.status == S::Help ? std::move(out.value) : velk::Value();
    if (result.kind() == velk::Value::Kind::Map && result.asMap().size() == 1) {
      if (std::optional<velk::Value> inner = takeKey(result, "result")) result = std::move(*inner);
    }
    if (result.kind() == velk::Value::Kind::Map && result.asMap().findText("error")) {
      velk::Awaitable<Reply> refusing =
          errorAnswer(400, rid, "COMMAND_ERROR", *takeKey(result, "error"), ms, budget->linesStarted());
      co_return co_await std::move(refusing);
    }
    answer = std::move(result);
    elapsed = ms;
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
    unreadable = cmds::unreadableInput(std::current_exception());
    try {
      throw;
    } catch (const velk::InFlightBoundReached&) {
      inFlightFull = true;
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
  if (inFlightFull) {
    velk::log::error("[{}] Command refused: {}, error: {}", rid, word, velk::inFlightBoundText());
    co_return inFlightRefusal(budget->linesStarted());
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
  // The success envelope is written once the command is over, the result
  // straight into it: a result that cannot be written as JSON is the
  // server's plain error, with no envelope. No answer leaves larger than
  // the bound a run of lines keeps to.
  const size_t linesRan = budget->linesStarted();
  Written out;
  std::optional<std::string> encodeFailure;
  try {
    velk::Awaitable<Written> writing = written(200, successHead(rid), std::move(*answer), successTail(elapsed),
                                               velk::kMostAnswerBytes, kept, linesRan);
    out = co_await std::move(writing);
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    encodeFailure = e.what();
  }
  if (encodeFailure) {
    velk::log::error("[{}] Result could not be encoded: {}, error: {}", rid, word, *encodeFailure);
    co_return Reply{500, "Internal Server Error", "text/plain; charset=utf-8", {}};
  }
  if (out.stop == Stop::Refused) {
    velk::log::error("[{}] Command refused: {}, error: {}", rid, word, velk::inFlightBoundText());
    co_return inFlightRefusal(linesRan);
  }
  if (out.stop == Stop::PastBound) {
    std::string why = velk::answerBoundText();
    if (linesRan > 0) why += ": " + velk::linesRanText(linesRan);
    velk::log::error("[{}] Command refused: {}, error: {}", rid, word, why);
    co_return errorEnvelope(400, rid, "COMMAND_ERROR", jsonText(why), elapsed);
  }
  co_return std::move(out.reply);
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
