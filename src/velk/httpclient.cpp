#include "velk/httpclient.h"

#include <cctype>
#include <charconv>
#include <map>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "velk/memory_bound.h"

namespace velk::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string path;  // path and query as sent
  std::string key() const { return (tls ? "https://" : "http://") + host + ":" + port; }
};

bool isUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void encodeComponent(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

Target parseTarget(const Request& req) {
  auto parsed = boost::urls::parse_uri(req.url);
  if (!parsed) throw HttpError(Phase::Address, false, "malformed address '" + req.url + "'");
  const auto& u = *parsed;
  Target t;
  std::string scheme(u.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https")
    t.tls = true;
  else if (scheme != "http")
    throw HttpError(Phase::Address, false, "unsupported scheme in address '" + req.url + "'");
  t.host = u.host_address();
  if (t.host.empty()) throw HttpError(Phase::Address, false, "no host in address '" + req.url + "'");
  t.port = u.has_port() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.hostHeader = std::string(u.encoded_host());
  if (u.has_port()) t.hostHeader += ":" + t.port;
  t.path = std::string(u.encoded_path());
  if (t.path.empty()) t.path = "/";
  std::string query = u.has_query() ? std::string(u.encoded_query()) : std::string();
  std::string extra = formEncode(req.query);
  if (!extra.empty()) query += (query.empty() ? "" : "&") + extra;
  if (u.has_query() || !extra.empty()) t.path += "?" + query;
  return t;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool isIpLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// The endpoint of a target whose host is an address and whose port is a
// number: such a target needs no resolver (nor a trip to its thread).
std::optional<tcp::resolver::results_type> literalEndpoints(const std::string& host, const std::string& port) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  unsigned number = 0;
  const char* end = port.data() + port.size();
  const auto [stop, err] = std::from_chars(port.data(), end, number);
  if (err != std::errc() || stop != end || number > 65535) return std::nullopt;
  return tcp::resolver::results_type::create(tcp::endpoint(address, static_cast<unsigned short>(number)), host, port);
}

// One open connection, plain or TLS.
struct Connection {
  explicit Connection(asio::any_io_executor ex) : tcp(ex) {}
  beast::tcp_stream tcp;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream&>> tls;
  beast::flat_buffer buffer;
  beast::tcp_stream& lowest() { return tcp; }
  void close() {
    error_code ec;
    tcp.socket().shutdown(tcp::socket::shutdown_both, ec);
    tcp.close();
  }
};

void setLimit(beast::tcp_stream& s, std::chrono::milliseconds limit) {
  if (limit.count() > 0)
    s.expires_after(limit);
  else
    s.expires_never();
}

std::string describe(const error_code& ec) { return lower(ec.message()); }

// Cancellation of the calling task is not a failure of the request: it
// leaves as the operation_aborted error it is.
void passCancellation(const error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
}

}  // namespace

namespace {
std::string grouped(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}
}  // namespace

std::string AnswerTooLarge::refusal(std::string_view service) const {
  const std::string bound = "its bound of " + grouped(limit) + " bytes";
  if (declared) return std::string(service) + "'s answer of " + grouped(*declared) + " bytes is past " + bound;
  return std::string(service) + "'s answer is longer than " + bound;
}

std::string formEncode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encodeComponent(out, name);
    out += '=';
    encodeComponent(out, value);
  }
  return out;
}

std::optional<std::string> Response::header(std::string_view name) const {
  std::string want = lower(std::string(name));
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return std::nullopt;
}

struct Client::Impl {
  Impl(asio::any_io_executor ex, ClientOptions opts)
      : executor(ex), options(std::move(opts)), ssl(asio::ssl::context::tls_client) {}

  asio::any_io_executor executor;
  ClientOptions options;
  asio::ssl::context ssl;
  bool sslReady = false;
  std::string sslError;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle;

  void prepareTls() {
    if (sslReady) return;
    error_code ec;
    ssl.set_verify_mode(asio::ssl::verify_peer, ec);
    if (options.caFile.empty())
      ssl.set_default_verify_paths(ec);
    else
      ssl.load_verify_file(options.caFile, ec);
    if (ec) throw HttpError(Phase::Tls, false, "cannot load CA file '" + options.caFile + "': " + describe(ec));
    sslReady = true;
  }

  std::unique_ptr<Connection> takeIdle(const std::string& key) {
    auto it = idle.find(key);
    if (it == idle.end() || it->second.empty()) return nullptr;
    auto conn = std::move(it->second.back());
    it->second.pop_back();
    return conn;
  }

  asio::awaitable<std::unique_ptr<Connection>> open(Target t);
  asio::awaitable<Response> exchange(Connection& conn, const Target& t, const Request& req, bool& reusable,
                                     bool& nothingRead);
};

asio::awaitable<std::unique_ptr<Connection>> Client::Impl::open(Target t) {
  const Timeouts& lim = options.timeouts;

  tcp::resolver::results_type endpoints;
  if (std::optional<tcp::resolver::results_type> literal = literalEndpoints(t.host, t.port)) {
    endpoints = std::move(*literal);
  } else {
    // Resolve, bounded by a timer that cancels the resolver.
    struct ResolveState {
      explicit ResolveState(asio::any_io_executor ex) : resolver(ex), timer(ex) {}
      tcp::resolver resolver;
      asio::steady_timer timer;
      bool timedOut = false;
    };
    auto rs = std::make_shared<ResolveState>(executor);
    if (lim.resolve.count() > 0) {
      rs->timer.expires_after(lim.resolve);
      rs->timer.async_wait([rs](error_code ec) {
        if (ec) return;
        rs->timedOut = true;
        rs->resolver.cancel();
      });
    }
    auto [rec, found] = co_await rs->resolver.async_resolve(t.host, t.port, kTuple);
    rs->timer.cancel();
    if (rs->timedOut) throw HttpError(Phase::Resolve, true, "timed out resolving " + t.host);
    passCancellation(rec);
    if (rec) throw HttpError(Phase::Resolve, false, "cannot resolve " + t.host + ": " + describe(rec));
    endpoints = std::move(found);
  }

  auto conn = std::make_unique<Connection>(executor);
  setLimit(conn->tcp, lim.connect);
  auto [cec, endpoint] = co_await conn->tcp.async_connect(endpoints, kTuple);
  (void)endpoint;
  if (cec == beast::error::timeout)
    throw HttpError(Phase::Connect, true, "timed out connecting to " + t.host + ":" + t.port);
  passCancellation(cec);
  if (cec) throw HttpError(Phase::Connect, false, "connecting to " + t.host + ":" + t.port + " failed: " + describe(cec));
  conn->tcp.socket().set_option(tcp::no_delay(true));

  if (t.tls) {
    prepareTls();
    conn->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream&>>(conn->tcp, ssl);
    SSL* handle = conn->tls->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    if (isIpLiteral(t.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str());
    } else {
      SSL_set_tlsext_host_name(handle, t.host.c_str());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), 0);
    }
    setLimit(conn->tcp, lim.tls);
    auto [hec] = co_await conn->tls->async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec == beast::error::timeout)
      throw HttpError(Phase::Tls, true, "timed out in the TLS handshake with " + t.host + ":" + t.port);
    passCancellation(hec);
    if (hec) throw HttpError(Phase::Tls, false, "TLS handshake with " + t.host + ":" + t.port + " failed: " + describe(hec));
  }
  co_return conn;
}

template <class Stream>
asio::awaitable<error_code> writeRequest(Stream& s, bhttp::request<bhttp::string_body>& msg) {
  auto [ec, n] = co_await bhttp::async_write(s, msg, kTuple);
  (void)n;
  co_return ec;
}

// Reads an answer's header, then its body within the answers in flight: a
// declared length is held before the body is read, an undeclared one as it
// comes. Past the bound the body is not read (`refused`).
template <class Stream>
asio::awaitable<error_code> readResponse(Stream& s, beast::flat_buffer& buf,
                                         bhttp::response_parser<bhttp::string_body>& parser, InFlightHold& hold,
                                         bool& refused) {
  auto [hec, hn] = co_await bhttp::async_read_header(s, buf, parser, kTuple);
  (void)hn;
  if (hec) co_return hec;
  if (const auto length = parser.content_length(); length && !hold.holdFor(static_cast<size_t>(*length))) {
    refused = true;
    co_return error_code();
  }
  while (!parser.is_done()) {
    auto [ec, n] = co_await bhttp::async_read_some(s, buf, parser, kTuple);
    (void)n;
    if (ec) co_return ec;
    if (!hold.holdFor(parser.get().body().size())) {
      refused = true;
      co_return error_code();
    }
  }
  co_return error_code();
}

asio::awaitable<Response> Client::Impl::exchange(Connection& conn, const Target& t, const Request& req,
                                                 bool& reusable, bool& nothingRead) {
  const Timeouts& lim = options.timeouts;
  bhttp::request<bhttp::string_body> msg;
  msg.method_string(req.method);
  msg.target(t.path);
  msg.version(11);
  msg.set(bhttp::field::host, t.hostHeader);
  msg.set(bhttp::field::user_agent, "korvane");
  for (const auto& [name, value] : req.headers) msg.set(name, value);
  msg.keep_alive(options.keepAlive);
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    msg.body() = req.body;
    msg.prepare_payload();
  }

  setLimit(conn.tcp, lim.write);
  error_code wec = conn.tls ? co_await writeRequest(*conn.tls, msg) : co_await writeRequest(conn.tcp, msg);
  if (wec == beast::error::timeout)
    throw HttpError(Phase::Write, true, "timed out writing the request to " + t.host + ":" + t.port);
  passCancellation(wec);
  if (wec) throw HttpError(Phase::Write, false, "writing the request to " + t.host + ":" + t.port + " failed: " + describe(wec));

  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(options.maxBodyBytes);
  setLimit(conn.tcp, lim.read);
  // The stream's read does not end at a cancellation: one that came while
  // the answer was read (tens of MB take a while) ends the request once the
  // read is done, instead of being lost to the run.
  const asio::cancellation_state cancelling = co_await asio::this_coro::cancellation_state;
  const bool cancelledBefore = cancelling.cancelled() != asio::cancellation_type::none;
  // An outside answer being read is large work of the request that asked
  // for it: its body is held within the answers in flight until it is read.
  InFlightHold hold;
  bool refused = false;
  error_code rec = conn.tls ? co_await readResponse(*conn.tls, conn.buffer, parser, hold, refused)
                            : co_await readResponse(conn.tcp, conn.buffer, parser, hold, refused);
  if (!cancelledBefore && cancelling.cancelled() != asio::cancellation_type::none) rec = asio::error::operation_aborted;
  nothingRead = !parser.got_some();
  if (refused && !rec) {
    conn.close();
    throw InFlightBoundReached{};
  }
  if (rec == beast::error::timeout)
    throw HttpError(Phase::Read, true, "timed out reading the answer from " + t.host + ":" + t.port);
  passCancellation(rec);
  if (rec == bhttp::error::body_limit) {
    std::optional<size_t> declared;
    if (auto length = parser.content_length()) declared = static_cast<size_t>(*length);
    throw AnswerTooLarge("the answer from " + t.host + ":" + t.port + " exceeds " +
                             std::to_string(options.maxBodyBytes) + " bytes",
                         options.maxBodyBytes, declared);
  }
  if (rec) throw HttpError(Phase::Read, false, "reading the answer from " + t.host + ":" + t.port + " failed: " + describe(rec));

  auto res = parser.release();
  Response out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = std::move(res.body());
  reusable = options.keepAlive && res.keep_alive();
  co_return out;
}

Client::Client(asio::any_io_executor ex, ClientOptions options)
    : impl_(std::make_unique<Impl>(ex, std::move(options))) {}

Client::~Client() = default;

const ClientOptions& Client::options() const { return impl_->options; }

void Client::closeIdle() {
  for (auto& [key, conns] : impl_->idle)
    for (auto& c : conns) c->close();
  impl_->idle.clear();
}

asio::awaitable<Response> Client::fetch(Request request) {
  Target t = parseTarget(request);
  Impl& impl = *impl_;
  // A pooled connection the server has since closed fails before any byte of
  // an answer arrives; such a request is sent once more on a new connection.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn = attempt == 0 ? impl.takeIdle(t.key()) : nullptr;
    bool pooled = conn != nullptr;
    if (!conn) conn = co_await impl.open(t);
    bool reusable = false;
    bool nothingRead = false;
    try {
      Response res = co_await impl.exchange(*conn, t, request, reusable, nothingRead);
      if (reusable)
        impl.idle[t.key()].push_back(std::move(conn));
      else
        conn->close();
      co_return res;
    } catch (const HttpError& e) {
      conn->close();
      bool retry = pooled && !e.timedOut && (e.phase == Phase::Write || (e.phase == Phase::Read && nothingRead));
      if (!retry) throw;
    }
  }
}

}  // namespace velk::http
