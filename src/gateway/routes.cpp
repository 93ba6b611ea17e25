// The routes of the HTTP interface, independent of the transport.
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <random>
#include <variant>

#include "cmds/base.h"
#include "gateway/jsonable.h"
#include "gateway/request_body.h"
#include "gateway/server.h"
#include "velk/clip.h"
#include "velk/dispatch.h"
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
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };  // isspace's, without the locale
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

// The command line of an execute request's body, or the answer refusing it.
std::variant<CommandLine, Reply> readCommandLine(std::string_view body, const std::optional<std::string>& type) {
  std::variant<std::string, Reply> parsed = readExecuteBody(body, type);
  if (Reply* refusal = std::get_if<Reply>(&parsed)) return std::move(*refusal);
  return splitLine(std::get<std::string>(parsed));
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

  // The answers in flight cannot hold a line's result: the request's
  // answer is then a refusal, and its share goes back at once, so that the
  // other requests' answers go on to theirs.
  std::optional<velk::LineBudget::Kept> refuse() {
    refused = true;
    hold.release();
    return std::nullopt;
  }
};

// A line's result written as its text, its first stretch on the loop and
// the rest of a large one on a worker, held within the answers in flight
// as it grows; none when they cannot hold it.
velk::Awaitable<std::optional<velk::LineBudget::Kept>> keepLine(std::shared_ptr<KeptLines> kept,
                                                                velk::Value result) {
  if (kept->refused) co_return std::nullopt;
  // No text past the answer bound is written: the line's result alone
  // passes it, and the request is refused for it.
  auto writer = std::make_shared<JsonableWriter>(std::move(result), std::string(), velk::kMostAnswerBytes);
  Stop stop = Stop::Done;
  bool unencodable = false;
  try {
    velk::Awaitable<Stop> writing = writeWhole(writer);
    stop = co_await std::move(writing);
  } catch (const EncodeError&) {
    // Left as it is: written with the answer, it fails the request there.
    unencodable = true;
  }
  if (kept->refused || stop == Stop::Refused) co_return kept->refuse();
  velk::LineBudget::Kept out;
  if (stop == Stop::PastBound) {
    out.bytes = velk::kMostAnswerBytes + 1;
    co_return out;
  }
  if (unencodable) {
    out.result = writer->takeResult();
    out.bytes = velk::jsonSizeOf(out.result);
  } else {
    out.bytes = writer->text().size();
    out.result = keptAnswer(std::move(writer->text()));
  }
  kept->hold.absorb(std::move(writer->hold()));
  kept->bytes += out.bytes + 1;  // and the comma before the next
  if (!kept->hold.holdFor(kept->bytes)) co_return kept->refuse();
  co_return out;
}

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

// Why a request is not answered with its result. Every such answer is built
// in one place, refused(), from one of these.
struct Refusal {
  enum class Kind {
    Unknown,       // the dispatcher found no such command (404)
    CommandError,  // the command refused or failed with `message` (400)
    Unreadable,    // input the command could not read: `message`'s text (400)
    Failed,        // an error out of the command: `message`'s text (500)
    InFlight,      // large work the answers in flight could not hold
    PastBound,     // the answer grew past the answer bound (400)
    Unencodable,   // the result cannot be written as JSON: `message`'s text (500)
  };
  Kind kind;
  velk::Value message;
};

// What one request's run is answered from: the request's own, the command's
// result, or why there is none.
struct Request {
  std::string rid;
  std::string word;  // the command's name as typed, for the log
  std::chrono::steady_clock::time_point start;
  std::shared_ptr<velk::LineBudget> budget;
  std::shared_ptr<KeptLines> kept;
  int64_t elapsed = 0;  // once the command is over
};

struct Ran {
  std::optional<velk::Value> result;  // the command's result, unless refused
  std::optional<Refusal> refusal;
  int64_t elapsed = 0;  // once the command is over
};

// `value` written between `head` and `tail` as the body of an answer of
// `status`, its text bounded by `bound`. The lines of the request kept their
// results within the answers in flight already: their answer leaves whatever
// the bound now. A refusal when the result cannot be written or held.
velk::Awaitable<std::variant<Reply, Refusal>> written(int status, std::string head, velk::Value value,
                                                      std::string tail, size_t bound,
                                                      std::shared_ptr<KeptLines> kept, size_t linesRan) {
  using Out = std::variant<Reply, Refusal>;
  auto writer = std::make_shared<JsonableWriter>(std::move(value), std::move(head), bound);
  if (kept && kept->bytes > 0) writer->text().reserve(writer->text().size() + kept->bytes + tail.size() + 64);
  if (kept) writer->hold().absorb(std::move(kept->hold));
  if (linesRan > 0) writer->mayPassTheBound();
  Stop stop = Stop::Done;
  std::optional<std::string> unencodable;
  try {
    velk::Awaitable<Stop> writing = writeWhole(writer);
    stop = co_await std::move(writing);
  } catch (const std::exception& e) {
    if (velk::isCancellation(std::current_exception())) throw;
    unencodable = e.what();
  }
  if (unencodable) co_return Out(Refusal{Refusal::Kind::Unencodable, velk::Value(std::move(*unencodable))});
  if (stop == Stop::Refused) co_return Out(Refusal{Refusal::Kind::InFlight, velk::Value()});
  if (stop == Stop::PastBound) co_return Out(Refusal{Refusal::Kind::PastBound, velk::Value()});
  writer->text() += tail;
  Reply reply = json(status, std::move(writer->text()));
  if (writer->hold().bytes() > 0) reply.held = std::make_shared<velk::InFlightHold>(std::move(writer->hold()));
  co_return Out(std::move(reply));
}

// The answer to a request refused for `why`, logged where the refusal is
// the service's own. A refusal past the memory bound answers 503 with an
// invitation to try again only while no line of the request started: once
// one did, it may have acted (an order placed), and the answer is the
// command's error, naming how many lines ran.
velk::Awaitable<Reply> refused(Request r, Refusal why) {
  using K = Refusal::Kind;
  const size_t linesRan = r.budget->linesStarted();
  switch (why.kind) {
    case K::CommandError: {
      // A message of megabytes (a list of every contract it lacked) is
      // written as a result is, and may itself find the bound reached.
      velk::Awaitable<std::variant<Reply, Refusal>> writing =
          written(400, errorHead(r.rid, "COMMAND_ERROR"), std::move(why.message), errorTail(r.elapsed), SIZE_MAX,
                  nullptr, linesRan);
      std::variant<Reply, Refusal> out = co_await std::move(writing);
      if (Reply* reply = std::get_if<Reply>(&out)) co_return std::move(*reply);
      velk::Awaitable<Reply> refusing = refused(r, std::get<Refusal>(std::move(out)));
      co_return co_await std::move(refusing);
    }
    case K::Unknown:
      co_return errorEnvelope(404, r.rid, "INVALID_COMMAND", jsonText("Unknown command: " + velk::echoedWord(r.word)));
    case K::Unreadable:
      // Text the command could not read is the caller's to mend, not a fault
      // of the service.
      co_return errorEnvelope(400, r.rid, "COMMAND_ERROR", jsonText(why.message.asText()), r.elapsed);
    case K::Failed:
      co_return errorEnvelope(500, r.rid, "EXECUTION_ERROR", jsonText(why.message.asText()));
    case K::Unencodable:
      velk::log::error("[{}] Result could not be encoded: {}, error: {}", r.rid, r.word, why.message.asText());
      co_return Reply{500, "Internal Server Error", "text/plain; charset=utf-8", {}};
    case K::InFlight: {
      const std::string text = velk::inFlightRefusalText(linesRan);
      velk::log::error("[{}] Command refused: {}, error: {}", r.rid, r.word, text);
      if (linesRan == 0) co_return detail(503, text);
      co_return errorEnvelope(400, r.rid, "COMMAND_ERROR", jsonText(text), r.elapsed);
    }
    case K::PastBound: {
      std::string text = velk::answerBoundText();
      if (linesRan > 0) text += ": " + velk::linesRanText(linesRan);
      velk::log::error("[{}] Command refused: {}, error: {}", r.rid, r.word, text);
      co_return errorEnvelope(400, r.rid, "COMMAND_ERROR", jsonText(text), r.elapsed);
    }
  }
  co_return errorEnvelope(500, r.rid, "EXECUTION_ERROR", jsonText(""));
}

// The value of a mapping's key, moved out of it.
std::optional<velk::Value> takeKey(velk::Value& v, std::string_view key) {
  if (v.kind() != velk::Value::Kind::Map) return std::nullopt;
  velk::Value* found = v.asMap().findText(key);
  if (!found) return std::nullopt;
  return std::move(*found);
}

// The run's outcome as an answer's: a help request answers the help's text,
// a mapping whose only key is "result" that key's value, one that holds an
// "error" key the command's error.
Ran outcomeOf(velk::RunResult out) {
  using S = velk::RunResult::Status;
  Ran ran;
  // A run that could not do what it was asked, and arguments the command
  // refused, answer with the reason.
  if (out.status == S::Invalid || out.status == S::Failed) {
    ran.refusal = Refusal{Refusal::Kind::CommandError, velk::Value(std::move(out.message))};
    return ran;
  }
  velk::Value result = out.status == S::Ran || out.status == S::Help ? std::move(out.value) : velk::Value();
  if (result.kind() == velk::Value::Kind::Map && result.asMap().size() == 1) {
    if (std::optional<velk::Value> inner = takeKey(result, "result")) result = std::move(*inner);
  }
  if (result.kind() == velk::Value::Kind::Map && result.asMap().findText("error")) {
    ran.refusal = Refusal{Refusal::Kind::CommandError, *takeKey(result, "error")};
    return ran;
  }
  ran.result = std::move(result);
  return ran;
}

// Runs the command with the request's line budget; what it failed with
// becomes the refusal it is answered with.
velk::Awaitable<Ran> run(SessionView& session, std::string name, std::string args, Request r) {
  Ran ran;
  std::string failure;
  std::optional<std::string> unreadable;  // input the command could not read
  try {
    // Taken by the command the run starts, before anything else runs.
    velk::handLineBudget(r.budget);
    velk::Awaitable<velk::RunResult> running = session.dispatcher().runop(name, args, session.opstate());
    velk::RunResult out = co_await std::move(running);
    // A runner that starts no command (one that refuses them all) leaves it
    // for no other run.
    if (std::shared_ptr<velk::LineBudget> left = velk::takeHandedLineBudget(); left && left != r.budget)
      velk::handLineBudget(std::move(left));
    const int64_t elapsed = elapsedMs(r.start);
    velk::log::info("[{}] Command completed: {}, time: {}ms", r.rid, r.word, elapsed);
    using S = velk::RunResult::Status;
    if (out.status == S::Unknown || out.status == S::Ambiguous || out.status == S::NoImplementation)
      ran.refusal = Refusal{Refusal::Kind::Unknown, velk::Value()};
    else
      ran = outcomeOf(std::move(out));
    ran.elapsed = elapsed;
    co_return ran;
  } catch (...) {
    if (velk::isCancellation(std::current_exception())) throw;
    ran.elapsed = elapsedMs(r.start);
    unreadable = cmds::unreadableInput(std::current_exception());
    try {
      throw;
    } catch (const velk::InFlightBoundReached&) {
      ran.refusal = Refusal{Refusal::Kind::InFlight, velk::Value()};
    } catch (const velk::ValueTypeError& e) {
      failure = e.what();
      // A broken precondition often carries no text: the answer still says
      // what failed where.
      if (failure.empty()) failure = e.pyType + " while running " + r.word;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "";
    }
  }
  if (ran.refusal) co_return ran;
  if (failure.empty()) failure = "An internal error while running " + r.word;
  velk::log::error("[{}] Command failed: {}, error: {}", r.rid, r.word, velk::clipped(failure));
  if (unreadable)
    ran.refusal = Refusal{Refusal::Kind::Unreadable, velk::Value(std::move(*unreadable))};
  else
    ran.refusal = Refusal{Refusal::Kind::Failed, velk::Value(std::move(failure))};
  co_return ran;
}

velk::Awaitable<Reply> execute(SessionView& session, Incoming req) {
  // A body of hundreds of kilobytes is read on a worker, off the loop.
  const std::size_t bodyBytes = req.body.size();
  velk::Awaitable<std::variant<CommandLine, Reply>> reading = velk::runOnWorkerWhenLarge(
      bodyBytes,
      [body = std::move(req.body), type = std::move(req.contentType)] { return readCommandLine(body, type); },
      velk::kWorkerInputBytes);
  std::variant<CommandLine, Reply> parsed = co_await std::move(reading);
  if (auto* r = std::get_if<Reply>(&parsed)) co_return std::move(*r);
  CommandLine& line = std::get<CommandLine>(parsed);

  const std::string rid = makeRequestId();
  const auto start = std::chrono::steady_clock::now();
  if (line.word.empty()) co_return errorEnvelope(400, rid, "EMPTY_COMMAND", jsonText("Empty command"));

  std::string word = line.word;
  const bool help = word.ends_with('?');
  if (help) word.pop_back();
  Lookup found = find_command(session.catalogue(), word);
  if (!found.name) {
    std::string message = "Unknown command: " + velk::echoedWord(word);
    if (!found.matches.empty()) {
      message = "Ambiguous command: " + velk::echoedWord(word) + " (matches: ";
      for (size_t i = 0; i < found.matches.size(); ++i) message += (i ? ", " : "") + found.matches[i];
      message += ")";
    }
    co_return errorEnvelope(404, rid, "INVALID_COMMAND", jsonText(message));
  }
  std::string args = std::move(line.args);
  std::string name = *found.name + (help ? "?" : "");
  velk::log::info("[{}] Executing command: {}, args: {}", rid, name, velk::clipped(args));

  // The request's lines keep their results for this answer as they end.
  Request r{rid, word, start, std::make_shared<velk::LineBudget>(), std::make_shared<KeptLines>()};
  r.budget->keepAnswersWith([kept = r.kept](velk::Value result) { return keepLine(kept, std::move(result)); });

  // Run.
  velk::Awaitable<Ran> running = run(session, std::move(name), std::move(args), r);
  Ran ran = co_await std::move(running);
  r.elapsed = ran.elapsed;

  // Write: the success envelope once the command is over, the result
  // straight into it. No answer leaves larger than the bound a run of lines
  // keeps to.
  if (!ran.refusal) {
    velk::Awaitable<std::variant<Reply, Refusal>> writing =
        written(200, successHead(rid), std::move(*ran.result), successTail(r.elapsed), velk::kMostAnswerBytes,
                r.kept, r.budget->linesStarted());
    std::variant<Reply, Refusal> out = co_await std::move(writing);
    if (Reply* reply = std::get_if<Reply>(&out)) co_return std::move(*reply);
    ran.refusal = std::get<Refusal>(std::move(out));
  }

  // Refuse.
  velk::Awaitable<Reply> refusing = refused(r, std::move(*ran.refusal));
  co_return co_await std::move(refusing);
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
  const std::optional<std::string> warning = session.accountWarning();
  return json(200, std::string("{\"status\":\"ok\",\"ib_connected\":") + (connected ? "true" : "false") +
                       ",\"account_id\":" + (account ? jsonText(*account) : "null") +
                       (warning ? ",\"account_warning\":" + jsonText(*warning) : "") + "}");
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
