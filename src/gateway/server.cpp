// The HTTP server: one coroutine per connection on the process's event loop,
// keep-alive, bounded bodies, header and idle time limits, a bound on open
// connections, answers dropped when their client reads below a floor rate,
// and a shutdown bounded in time.
#include "gateway/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <list>
#include <set>
#include <sstream>
#include <string_view>

#include "gateway/origin.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/workers.h"

namespace gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Conn {
  // Where the connection is: waiting for a request, reading one (a later
  // request from the first byte of its head), routing it (its command
  // running) or writing its answer.
  enum class Phase { Waiting, Reading, Routing, Writing };
  beast::tcp_stream* stream = nullptr;
  Phase phase = Phase::Waiting;
  velk::Task running;  // the request being routed, while there is one
  size_t answered = 0;  // requests answered on it so far
  bool closedForRoom = false;  // closed to make room; its coroutine has not ended yet
  // Which list of connections that may be closed to make room holds it, and where.
  enum class Room { None, Reading, Idle };
  Room room = Room::None;
  std::list<Conn*>::iterator at;

  // Whether closing it loses nobody's work: it is reading a request (its
  // first from its accept, a later one from the first byte of its head), or
  // it waits between requests.
  bool readingRequest() const { return phase == Phase::Reading || (answered == 0 && phase == Phase::Waiting); }
  bool idleBetweenRequests() const { return answered > 0 && phase == Phase::Waiting; }
};

// Past this many open HTTP connections, a new one closes an old one that is
// idle: the service's descriptors are shared with the broker session, the
// outside services, the logs and the caches, and one client that opens
// thousands must not lock every other out.
constexpr size_t kDefaultConnections = 1024;

// 503s to connections that found no room, written at once; past this many
// at the same time a new one is closed unanswered (each holds a descriptor
// until its client has read its answer).
constexpr size_t kRefusalsInFlight = 64;

// What is read of a later request's head while waiting for it to begin (the
// parser reads on from there).
constexpr size_t kFirstReadBytes = 4096;

// Once the service stops, a write that makes no progress for this long is
// cut, and no write goes on past kStopWrites after the stop, whatever its
// client does: the process must end by itself, well before the stop command
// would kill it.
constexpr double kStopStalledSeconds = 0.5;
constexpr auto kStopWrites = std::chrono::milliseconds(1500);

// How much of an answer its client must take in how long to keep it.
struct ReadingFloor {
  double seconds;
  size_t bytes;
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(SessionView& s, ServerOptions o, asio::io_context& io) : session(s), options(std::move(o)), io(io), acceptor(io) {}

  SessionView& session;
  ServerOptions options;
  asio::io_context& io;
  tcp::acceptor acceptor;
  bool stopping = false;
  std::chrono::steady_clock::time_point stoppedAt;
  bool loopback = true;
  uint16_t boundPort = 0;
  std::set<Conn*> conns;
  size_t bound = kDefaultConnections;  // the most open at once (listen() sets it)
  size_t starting = 0;                 // accepted, their coroutines not yet begun
  size_t closing = 0;                  // of conns, those closed to make room
  size_t refusing = 0;                 // 503s for want of room being written
  bool atBound = false;                // in an episode of connections at the bound
  size_t closedInEpisode = 0;
  velk::Event allClosed;
  std::set<std::string> refusedSites;  // each logged once (bounded: a page can make up origins)

  // A refused cross-site request is logged the first time its reason is seen.
  void noteRefused(const std::string& reason) {
    if (refusedSites.size() >= 256 || !refusedSites.insert(reason).second) return;
    velk::log::warning("Refused a cross-site request to /api/v1/execute ({}): no command runs for another site's page",
                       reason);
  }

  void beginStop() {
    if (stopping) return;
    stopping = true;
    stoppedAt = std::chrono::steady_clock::now();
  }
  // An answer of `bytes` is dropped when its client takes less than a
  // floor's bytes of it in a window of the floor: one nobody reads (or reads
  // a byte a minute) must not hold the service's memory, one read slowly
  // but steadily is kept. A large one must be read fast enough besides that
  // what it holds of the memory bound is free within minutes, not hours.
  std::vector<ReadingFloor> readingFloors(size_t bytes) const {
    std::vector<ReadingFloor> floors{{options.slowReaderWindowSeconds, options.slowReaderFloorBytes}};
    if (bytes > options.largeAnswerBytes)
      floors.push_back({options.largeReaderWindowSeconds, options.largeReaderFloorBytes});
    return floors;
  }
  // A connection waiting for a request is closed; one reading a request is
  // cut (a request read now would only be refused).
  void closeIdle() {
    for (Conn* c : conns) {
      if (c->closedForRoom) continue;
      if (c->phase == Conn::Phase::Waiting) c->stream->socket().close();
      if (c->phase == Conn::Phase::Reading) c->stream->cancel();
    }
  }
  // A stop does not wait for requests to end of themselves: each is
  // cancelled at its wait and answers what it has.
  void cancelRunning() {
    for (Conn* c : conns)
      if (c->running.valid()) c->running.cancel();
  }
  // The write in progress was timed for a client the service waits on; it is
  // cancelled, and goes on timed by the stop's limits.
  void retimeWrites() {
    for (Conn* c : conns)
      if (c->phase == Conn::Phase::Writing) c->stream->cancel();
  }
  void forget(Conn* c) {
    unlist(c);
    if (c->closedForRoom) --closing;
    conns.erase(c);
    if (stopping && conns.empty()) allClosed.set();
  }

  size_t open() const { return conns.size() + starting - closing; }

  // The connections that may be closed to make room, each list oldest first:
  // those reading a request, by when its read began (the first request's at
  // the accept, a later one's at the first byte of its head), and those idle
  // between requests, by when their last answer was sent.
  std::list<Conn*> reading, idle;

  void unlist(Conn* c) {
    if (c->room == Conn::Room::Reading) reading.erase(c->at);
    if (c->room == Conn::Room::Idle) idle.erase(c->at);
    c->room = Conn::Room::None;
  }
  // Moves `c` to the list its phase puts it in, at the young end.
  void setPhase(Conn& c, Conn::Phase phase) {
    c.phase = phase;
    const Conn::Room room = c.closedForRoom          ? Conn::Room::None
                            : c.readingRequest()      ? Conn::Room::Reading
                            : c.idleBetweenRequests() ? Conn::Room::Idle
                                                      : Conn::Room::None;
    if (room == c.room) return;
    unlist(&c);
    if (room == Conn::Room::Reading) c.at = reading.insert(reading.end(), &c);
    if (room == Conn::Room::Idle) c.at = idle.insert(idle.end(), &c);
    c.room = room;
  }

  // Closes one connection to make room for a new one: the one reading a
  // request the longest, else the one idle the longest between requests;
  // never one whose request runs or whose answer is being written. False
  // when every connection is busy so.
  bool makeRoom() {
    Conn* chosen = !reading.empty() ? reading.front() : !idle.empty() ? idle.front() : nullptr;
    if (!chosen) return false;
    unlist(chosen);
    chosen->closedForRoom = true;
    ++closing;
    ++closedInEpisode;
    boost::system::error_code ec;
    chosen->stream->socket().close(ec);  // its read ends, and its coroutine with it
    return true;
  }

  // Whether a connection just accepted may be served: below the bound, or
  // once an idle one made room. An episode at the bound is logged once as
  // it begins and once as it ends.
  bool roomForOneMore() {
    if (open() < bound) {
      if (atBound && open() < bound / 2) {
        velk::log::info("HTTP connections below their bound again ({} open; {} idle ones were closed to make room)",
                        open(), closedInEpisode);
        atBound = false;
      }
      return true;
    }
    if (!atBound) {
      velk::log::warning("HTTP connections at their bound of {}: a new one closes the oldest idle one", bound);
      atBound = true;
      closedInEpisode = 0;
    }
    return makeRoom();
  }
};

namespace {

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

http::response<http::string_body> toResponse(Reply r, unsigned version, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  res.set(http::field::server, "korvane");
  res.set(http::field::content_type, r.contentType);
  for (const auto& [k, v] : r.headers) res.set(k, v);
  res.body() = std::move(r.body);
  res.prepare_payload();
  if (head) res.body().clear();
  return res;
}

Reply plain(int status, std::string text) { return Reply{status, std::move(text), "text/plain; charset=utf-8", {}}; }

// A Host header value without its port.
std::string hostName(std::string_view h) {
  if (h.starts_with("[")) {
    size_t e = h.find(']');
    return std::string(h.substr(0, e == std::string_view::npos ? h.size() : e + 1));
  }
  return std::string(h.substr(0, h.find(':')));
}

Reply tooLarge() { return Reply{413, "{\"detail\":\"Request Entity Too Large\"}"}; }
Reply crossSite() { return Reply{403, "{\"detail\":\"Cross-site requests are refused\"}"}; }

// The execute route refuses what a browser marks as sent by another site's page.
std::optional<std::string> crossSiteRequest(const http::request<http::string_body>& req, const Server::Impl& impl,
                                            uint16_t port) {
  // A request with neither mark is never refused: its target need not be read.
  const bool hasOrigin = req.count(http::field::origin) != 0;
  const bool hasFetchSite = req.count("sec-fetch-site") != 0;
  if (!hasOrigin && !hasFetchSite) return std::nullopt;
  // The path as the routes read it (percent-decoded), so no spelling of it slips past.
  auto url = boost::urls::parse_origin_form(req.target());
  if (!url || url->path() != "/api/v1/execute") return std::nullopt;
  SiteMarks marks;
  if (hasOrigin) marks.origin = std::string(req[http::field::origin]);
  if (hasFetchSite) marks.fetchSite = std::string(req["sec-fetch-site"]);
  return crossSiteReason(marks, impl.options.host, port);
}
Reply invalidRequest() { return plain(400, "Invalid HTTP request received."); }

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// One transfer coding of a Transfer-Encoding list: its name in lower case,
// and whether parameters followed it.
struct Coding {
  std::string name;
  bool parameters = false;
};

// The codings of a Transfer-Encoding value (a comma list of tokens, each with
// optional ";name=value" parameters; empty elements are allowed and skipped),
// or nothing when the value is no such list.
std::optional<std::vector<Coding>> transferCodings(std::string_view v) {
  std::vector<Coding> out;
  size_t i = 0;
  auto ows = [&] {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  };
  auto token = [&](std::string* into) {
    const size_t from = i;
    while (i < v.size() && isTokenChar(v[i])) ++i;
    if (into)
      for (size_t k = from; k < i; ++k) *into += static_cast<char>(std::tolower(static_cast<unsigned char>(v[k])));
    return i > from;
  };
  auto quoted = [&] {
    if (i >= v.size() || v[i] != '"') return false;
    for (++i; i < v.size(); ++i) {
      if (v[i] == '\\') {
        ++i;
      } else if (v[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  };
  for (;;) {
    ows();
    if (i == v.size()) break;
    if (v[i] == ',') {
      ++i;
      continue;
    }
    Coding c;
    if (!token(&c.name)) return std::nullopt;
    ows();
    while (i < v.size() && v[i] == ';') {
      ++i;
      ows();
      if (!token(nullptr)) return std::nullopt;
      ows();
      if (i == v.size() || v[i] != '=') return std::nullopt;
      ++i;
      ows();
      if (!token(nullptr) && !quoted()) return std::nullopt;
      ows();
      c.parameters = true;
    }
    if (i < v.size() && v[i] != ',') return std::nullopt;
    out.push_back(std::move(c));
  }
  return out;
}

// A request body is read only when it is framed by its length or by the
// chunked coding alone: a request naming another transfer coding answers
// 501 (its body cannot be read, and reading it by its length would take
// the coded bytes as the body), one whose Transfer-Encoding is no list of
// codings, or names chunked twice or with parameters, 400. Both close the
// connection: where the next request starts is not known.
std::optional<Reply> transferCodingRefusal(const http::fields& head) {
  auto [first, last] = head.equal_range(http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  std::string all;
  for (auto it = first; it != last; ++it) {
    if (it != first) all += ',';
    all += it->value();
  }
  const std::optional<std::vector<Coding>> codings = transferCodings(all);
  if (!codings || codings->empty()) return invalidRequest();
  for (const Coding& c : *codings)
    if (c.name != "chunked") return plain(501, "Not Implemented: the only transfer coding read is chunked");
  if (codings->size() > 1 || codings->front().parameters) return invalidRequest();
  return std::nullopt;
}

// The answer of a request a stop cancelled before its command could answer.
Reply cancelledByStop() {
  return Reply{503, "{\"detail\":\"The service is stopping: the request was cancelled before it ended\"}"};
}

// The route of one request, run as a task of its own so that a stop can
// cancel it; its answer is left in `out`. The cancellation ends the wait it
// reaches; a command that catches it to answer what it has goes on to that
// answer (later waits are not refused for it).
asio::awaitable<void> routeInto(SessionView* session, Incoming in, std::shared_ptr<std::optional<Reply>> out) {
  co_await asio::this_coro::throw_if_cancelled(false);
  Reply r = co_await route(*session, std::move(in));
  out->emplace(std::move(r));
}

// A request body or an answer past this size makes the server give free
// memory back once the answer is sent.
constexpr size_t kLargeBytes = size_t{256} << 10;

// A request that ran this long has the allocator's held memory looked at
// afterwards; a quicker one (a /health, a small command) cannot have built
// enough to matter.
constexpr auto kWorkWorthALook = std::chrono::milliseconds(2);

// "10" for 10.0, "2.5" for 2.5.
std::string secondsText(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

// The bytes handed to `socket` that its client has not taken yet (unsent,
// or sent and not acknowledged).
size_t untaken(tcp::socket& socket) {
  int queued = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

// Writes `res` whole unless its client reads too slowly: each window of one
// of the server's floors for it in which the client takes less than the
// floor's bytes (counted from what left the socket's queue, not from the
// pieces written) drops it, with the error timeout and that floor in
// `missed`. Once the service stops, the floor is one byte in half a second
// and no write goes on past 1.5 s after the stop.
asio::awaitable<boost::system::error_code> writeWatched(beast::tcp_stream& stream,
                                                        http::response<http::string_body>& res,
                                                        const Server::Impl& impl, ReadingFloor* missed = nullptr) {
  using Clock = std::chrono::steady_clock;
  http::response_serializer<http::string_body> sr{res};
  tcp::socket& socket = stream.socket();
  asio::steady_timer window(socket.get_executor());
  size_t handed = 0;
  auto taken = [&] { return handed - std::min(handed, untaken(socket)); };
  // Each floor's window now: when it began, and what had been taken then.
  struct Watch {
    ReadingFloor floor;
    Clock::time_point start;
    size_t takenAtStart = 0;
    Clock::time_point end() const { return start + seconds(floor.seconds); }
  };
  std::vector<Watch> watches;
  for (const ReadingFloor& f : impl.readingFloors(res.body().size())) watches.push_back({f, Clock::now()});
  bool timedForStop = false;
  boost::system::error_code ec;
  std::vector<asio::const_buffer> pieces;
  while (!sr.is_done()) {
    if (impl.stopping && !timedForStop) {
      timedForStop = true;
      watches = {{ReadingFloor{kStopStalledSeconds, 1}, Clock::now(), taken()}};
    }
    Clock::time_point windowEnd = Clock::time_point::max();
    for (const Watch& w : watches) windowEnd = std::min(windowEnd, w.end());
    if (timedForStop) windowEnd = std::min(windowEnd, impl.stoppedAt + kStopWrites);
    if (const Clock::time_point now = Clock::now(); windowEnd <= now) {
      if (timedForStop && now >= impl.stoppedAt + kStopWrites) co_return beast::error::timeout;
      for (Watch& w : watches) {
        if (w.end() > now) continue;
        if (taken() - w.takenAtStart < w.floor.bytes) {
          if (missed) *missed = w.floor;
          co_return beast::error::timeout;
        }
        w.start = now;
        w.takenAtStart = taken();
      }
      continue;
    }
    sr.next(ec, [&pieces](boost::system::error_code&, const auto& buffers) {
      pieces.clear();
      for (asio::const_buffer b : beast::buffers_range_ref(buffers)) pieces.push_back(b);
    });
    if (ec) break;
    window.expires_at(windowEnd);
    auto [order, writeCode, written, windowCode] =
        co_await asio::experimental::make_parallel_group(socket.async_write_some(pieces, asio::deferred),
                                                         window.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)windowCode;
    sr.consume(written);
    handed += written;
    // The window's end, or the stop cancelling the write to time it anew
    // (nothing of it was sent): the loop's top weighs what was taken.
    if (order[0] == 1 || (writeCode == asio::error::operation_aborted && impl.stopping)) continue;
    if (writeCode) {
      ec = writeCode;
      break;
    }
  }
  co_return ec;
}

// Sends `reply` marked as closing the connection; the caller then closes it.
asio::awaitable<void> sendAndClose(beast::tcp_stream& stream, Reply reply, const Server::Impl& impl) {
  auto res = toResponse(std::move(reply), 11, false);
  res.keep_alive(false);
  co_await writeWatched(stream, res, impl);
}

// What a request logged is in the run logs before its answer leaves. The
// records the run logs hold back are written at the end of the loop's turn,
// once for every request answered in it: the answer waits for that.
asio::awaitable<void> recordsWritten() {
  const uint64_t mark = velk::log::heldMark();
  for (int turn = 0; !velk::log::written(mark); ++turn) {
    if (turn == 2) {  // the end-of-turn write did not come (the loop is being torn down)
      velk::log::flush();
      break;
    }
    co_await velk::yieldNow();
  }
}

asio::awaitable<void> connection(tcp::socket socket, std::shared_ptr<Server::Impl> impl) {
  beast::tcp_stream stream(std::move(socket));
  Conn conn{&stream};
  impl->conns.insert(&conn);
  impl->setPhase(conn, Conn::Phase::Waiting);
  --impl->starting;
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    if (impl->stopping) break;
    http::request_parser<http::string_body> parser;
    parser.body_limit(impl->options.maxBodyBytes);
    stream.expires_after(seconds(impl->options.headerTimeoutSeconds));
    if (conn.answered > 0) {
      // A later request is being read from its first byte on: from then it is
      // closed to make room before the connections idle between requests.
      if (buffer.size() == 0) {
        const size_t n = co_await stream.async_read_some(buffer.prepare(kFirstReadBytes),
                                                         asio::redirect_error(asio::use_awaitable, ec));
        buffer.commit(n);
        if (ec) break;
      }
      impl->setPhase(conn, Conn::Phase::Reading);
    }
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (std::optional<Reply> refusal = parserRefusal(ec)) {
      // A request the parser refuses: say why, then close without reading on.
      impl->setPhase(conn, Conn::Phase::Writing);
      co_await sendAndClose(stream, std::move(*refusal), *impl);
      break;
    }
    if (ec) break;
    if (std::optional<Reply> refusal = transferCodingRefusal(parser.get())) {
      impl->setPhase(conn, Conn::Phase::Writing);
      co_await sendAndClose(stream, std::move(*refusal), *impl);
      break;
    }
    impl->setPhase(conn, Conn::Phase::Reading);
    stream.expires_after(seconds(impl->options.idleTimeoutSeconds));
    auto& head = parser.get();
    const unsigned version = head.version();
    bool keepAlive = head.keep_alive();
    std::optional<Reply> early;
    if (head[http::field::content_length].size() &&
        parser.content_length() && *parser.content_length() > impl->options.maxBodyBytes) {
      early = tooLarge();
      keepAlive = false;
    }
    if (!early && !hostFieldsValid(head.count(http::field::host), head.version())) {
      // HTTP/1.1 names exactly one host; a request naming none or several is refused whole.
      impl->setPhase(conn, Conn::Phase::Writing);
      co_await sendAndClose(stream, invalidRequest(), *impl);
      break;
    }
    if (!early) {
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::body_limit) {
        early = tooLarge();
        keepAlive = false;
      } else if (std::optional<Reply> refusal = parserRefusal(ec)) {
        impl->setPhase(conn, Conn::Phase::Writing);
        co_await sendAndClose(stream, std::move(*refusal), *impl);  // a malformed body (a bad chunk)
        break;
      } else if (ec) {
        break;
      }
    }
    stream.expires_never();
    impl->setPhase(conn, Conn::Phase::Routing);
    auto req = parser.release();
    const auto began = std::chrono::steady_clock::now();
    const bool large = req.body().size() > kLargeBytes;
    const bool isHead = req.method() == http::verb::head;
    Reply reply;
    if (early) {
      reply = std::move(*early);
    } else if (impl->loopback && req.count(http::field::host) &&
               !isLoopbackName(hostName(req[http::field::host]))) {
      reply = plain(400, "Invalid host header");
    } else if (std::optional<std::string> why =
                   crossSiteRequest(req, *impl, impl->boundPort)) {
      impl->noteRefused(*why);
      reply = crossSite();
    } else {
      Incoming in;
      in.method = std::string(req.method_string());
      in.target = std::string(req.target());
      if (req.count(http::field::content_type)) in.contentType = std::string(req[http::field::content_type]);
      in.body = std::move(req.body());
      auto out = std::make_shared<std::optional<Reply>>();
      conn.running = velk::spawn("request", routeInto(&impl->session, std::move(in), out));
      if (impl->stopping) conn.running.cancel();  // a request read while the stop began
      try {
        co_await conn.running.join();
        reply = std::move(**out);
      } catch (...) {
        reply = velk::isCancellation(std::current_exception()) ? cancelledByStop()
                                                               : plain(500, "Internal Server Error");
      }
      conn.running = velk::Task();
    }
    if (impl->stopping) keepAlive = false;
    std::shared_ptr<velk::InFlightHold> held = std::move(reply.held);  // until the answer is sent
    auto res = toResponse(std::move(reply), version, isHead);
    res.keep_alive(keepAlive);
    co_await recordsWritten();
    impl->setPhase(conn, Conn::Phase::Writing);
    ReadingFloor missed{};
    ec = co_await writeWatched(stream, res, *impl, &missed);
    ++conn.answered;
    impl->setPhase(conn, Conn::Phase::Waiting);
    if (ec == beast::error::timeout && impl->stopping) {
      velk::log::warning("An answer of {} bytes was cut by the stop: its client was not taking it", res.body().size());
    } else if (ec == beast::error::timeout) {
      velk::log::warning("An answer of {} bytes was dropped: its client took less than {} KB of it in {} s",
                         res.body().size(), missed.bytes >> 10, secondsText(missed.seconds));
      held.reset();  // what it held of the memory bound is free for others at once
    }
    if (large || res.body().size() > kLargeBytes) {
      // What a large request or answer took (the body, the value, the text)
      // is free once the answer is sent: the connection's buffer shrinks and
      // the allocator gives the memory back to the system instead of keeping
      // it as the process's high-water mark.
      velk::releaseTextOffLoop(std::move(res.body()));
      res = {};
      held.reset();
      buffer.shrink_to_fit();
      velk::trimMemorySoon();
    } else if (std::chrono::steady_clock::now() - began >= kWorkWorthALook) {
      // A request that ran a while may have built much and answered little
      // (a table written to a file, triggers removed): what it left free is
      // given back when it is much.
      velk::giveBackMemorySoon();
    }
    if (ec || !keepAlive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.socket().close(ec);
  impl->forget(&conn);
}

// Accepting fails for want of resources (descriptors, buffers, memory)
// until some are released; retrying at once would only spin.
bool outOfResources(const boost::system::error_code& ec) {
  using E = boost::system::errc::errc_t;
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::make_error_code(E::too_many_files_open_in_system) ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// A connection that found every other busy: 503 at once, then closed. What
// its client sent is read and dropped meanwhile (for a second and a half at
// most), so that closing with it unread does not reset the connection
// before the answer is read.
asio::awaitable<void> answerNoRoom(tcp::socket socket, std::shared_ptr<Server::Impl> impl) {
  beast::tcp_stream stream(std::move(socket));
  Reply reply{503, "{\"detail\":\"Every connection the service holds is busy; try again\"}"};
  auto res = toResponse(std::move(reply), 11, false);
  res.keep_alive(false);
  boost::system::error_code ec;
  stream.expires_after(std::chrono::milliseconds(1500));
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  for (size_t taken = 0; !ec && taken < (size_t{64} << 10);) {
    const size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    taken += n;
  }
  stream.socket().close(ec);
  --impl->refusing;
}

void refuseForWantOfRoom(tcp::socket socket, const std::shared_ptr<Server::Impl>& impl) {
  if (impl->refusing >= kRefusalsInFlight) {
    boost::system::error_code ec;
    socket.close(ec);
    return;
  }
  ++impl->refusing;
  asio::co_spawn(impl->io, answerNoRoom(std::move(socket), impl), asio::detached);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<Server::Impl> impl) {
  bool starved = false;  // in an episode of accept failing for want of resources
  asio::steady_timer pause(impl->io);
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await impl->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (impl->stopping || !impl->acceptor.is_open()) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (!outOfResources(ec)) continue;  // a client that went away before it was accepted
      // New clients wait in the listen queue while the open connections are
      // served; accepting resumes once something has been released.
      if (!starved) {
        velk::log::warning("Cannot accept connections: {}; pausing new connections, serving the {} open",
                           ec.message(), impl->conns.size());
        starved = true;
      }
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (starved) {
      velk::log::info("Accepting connections again ({} open)", impl->conns.size() + 1);
      starved = false;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (!impl->roomForOneMore()) {
      refuseForWantOfRoom(std::move(socket), impl);
      continue;
    }
    ++impl->starting;
    asio::co_spawn(impl->io, connection(std::move(socket), impl), asio::detached);
  }
}

}  // namespace

std::optional<Reply> parserRefusal(const boost::system::error_code& ec) {
  if (!ec || ec.category() != http::make_error_code(http::error::end_of_stream).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec == http::error::body_limit) return tooLarge();
  if (ec == http::error::header_limit) return plain(431, "Request Header Fields Too Large");
  return invalidRequest();
}

std::optional<size_t> connectionCeiling() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return std::max<size_t>(static_cast<size_t>(lim.rlim_cur / 2), 1);
}

size_t defaultConnectionBound() { return std::min(connectionCeiling().value_or(kDefaultConnections), kDefaultConnections); }

bool hostFieldsValid(size_t hostFields, unsigned version) {
  return hostFields == 1 || (hostFields == 0 && version < 11);
}

Server::Server(SessionView& session, ServerOptions options, asio::io_context& io)
    : impl_(std::make_shared<Impl>(session, std::move(options), io)) {}

Server::~Server() {
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

void Server::listen() {
  boost::system::error_code ec;
  asio::ip::address addr = asio::ip::make_address(impl_->options.host, ec);
  if (ec) {  // a host name: its first address
    tcp::resolver resolver(impl_->io);
    auto found = resolver.resolve(impl_->options.host, "");
    addr = found.begin()->endpoint().address();
  }
  impl_->loopback = addr.is_loopback();
  tcp::endpoint ep(addr, impl_->options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->boundPort = impl_->acceptor.local_endpoint().port();
  impl_->bound = impl_->options.maxConnections ? *impl_->options.maxConnections : defaultConnectionBound();
  if (!impl_->loopback) {
    velk::log::warning("Serving on {}: trading commands are reachable without authentication",
                       impl_->options.host);
  }
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

size_t Server::openConnections() const { return impl_->open(); }

size_t Server::connectionBound() const { return impl_->bound; }

velk::Awaitable<void> Server::serve() {
  std::shared_ptr<Impl> impl = impl_;
  co_await acceptLoop(impl);
  impl->beginStop();
  impl->closeIdle();
  if (!impl->conns.empty()) co_await impl->allClosed.wait();
}

void Server::shutdown() {
  impl_->beginStop();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  impl_->closeIdle();
  impl_->cancelRunning();
  impl_->retimeWrites();
}

}  // namespace gateway
