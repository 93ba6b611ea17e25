// The one HTTP(S) client of the program: awaitable requests on the event loop
// with a time limit per phase, pooled keep-alive connections, TLS verified
// against the system CA store or a given CA file, and bounded bodies.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace velk::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Limits per phase of one request; zero means no limit.
struct Timeouts {
  std::chrono::milliseconds resolve{5000};
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds tls{5000};
  std::chrono::milliseconds write{5000};
  std::chrono::milliseconds read{5000};  // from the end of writing to the last body byte
};

struct ClientOptions {
  Timeouts timeouts;
  std::string caFile;                  // PEM bundle; empty: the system CA store
  size_t maxBodyBytes = 64u << 20;     // a longer answer fails the request
  bool keepAlive = true;               // keep idle connections for the next request
};

struct Request {
  std::string method = "GET";
  std::string url;  // http(s)://host[:port][path][?query], used as given
  Fields query;     // appended to the url's own query, form-encoded, in order
  Fields headers;
  std::string body;
};

struct Response {
  int status = 0;
  Fields headers;
  std::string body;
  // First header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class Phase { Address, Resolve, Connect, Tls, Write, Read };

// Every failure of a request: a bad address, a refused or timed-out phase, a
// TLS verification failure, a malformed or oversized answer.
class HttpError : public std::runtime_error {
 public:
  HttpError(Phase phase, bool timedOut, const std::string& what)
      : std::runtime_error(what), phase(phase), timedOut(timedOut) {}
  Phase phase;
  bool timedOut;
};

// An answer longer than the client's body bound: the length it declared when
// it declared one (the read stops at the header then), else nothing (the read
// stopped at the bound).
class AnswerTooLarge : public HttpError {
 public:
  AnswerTooLarge(const std::string& what, size_t limit, std::optional<size_t> declared)
      : HttpError(Phase::Read, false, what), limit(limit), declared(declared) {}
  // "<service>'s answer of 70,000,000 bytes is past its bound of 67,108,864
  // bytes" (or "is longer than ..." without a declared length).
  std::string refusal(std::string_view service) const;
  size_t limit;
  std::optional<size_t> declared;
};

class Client {
 public:
  explicit Client(boost::asio::any_io_executor ex, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and reads the whole answer, whatever its status.
  // Throws HttpError; the client must outlive the returned awaitable. An
  // answer past what the answers in flight can hold (memory_bound.h) is not
  // read: InFlightBoundReached.
  boost::asio::awaitable<Response> fetch(Request request);

  // Closes every pooled idle connection.
  void closeIdle();

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// application/x-www-form-urlencoded text of `fields` ("a=1&b=x+y").
std::string formEncode(const Fields& fields);

}  // namespace velk::http
