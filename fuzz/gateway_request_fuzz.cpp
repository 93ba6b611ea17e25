// Requests to the HTTP interface never crash it and always get a well-formed
// answer. The first byte picks the form of the rest: raw request bytes read
// by the server's HTTP parser (a request split into the pieces a socket may
// deliver) and then routed, or an execute body under one of a few content
// types. Every answer has a known status, a JSON body that parses as valid
// UTF-8, and the envelope or framework shape its status calls for.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "gateway/origin.h"
#include "gateway/request_body.h"
#include "gateway/server.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/value.h"

namespace {

namespace http = boost::beast::http;

// Every command answers at once with an empty result; a help request too.
class Runner : public velk::CommandRunner {
 public:
  velk::Awaitable<velk::RunResult> runop(std::string, std::optional<std::string>, velk::OpState*) override {
    co_return velk::RunResult{velk::RunResult::Status::Ran, velk::Map{{"ok", true}}, ""};
  }
};

class Session : public gateway::SessionView {
 public:
  Session() {
    auto t = std::make_shared<velk::OpType>();
    t->doc = "Does a thing.";
    catalogue_.push_back({"Connection", velk::OpGroup{{{"rid", t}, {"reconnect", t}}}});
    catalogue_.push_back({"Portfolio", velk::OpGroup{{{"balance", t}, {"ls", t}, {"evict", t}}}});
  }
  velk::CommandRunner& dispatcher() override { return runner_; }
  velk::OpState* opstate() override { return nullptr; }
  const velk::CommandMap& catalogue() const override { return catalogue_; }
  bool brokerConnected() override { return true; }
  std::optional<std::string> accountId() override { return "DU1"; }

 private:
  velk::CommandMap catalogue_;
  Runner runner_;
};

Session& session() {
  static Session* s = [] {
    velk::log::removeAll();  // the execute route's log lines would drown the fuzzer's output
    return new Session;
  }();
  return *s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void checkReply(const gateway::Reply& r) {
  check(r.status == 200 || r.status == 400 || r.status == 404 || r.status == 405 || r.status == 413 ||
        r.status == 422 || r.status == 500);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(r.body, ec);  // also refuses text that is not UTF-8
  check(!ec && v.is_object());
  const auto& o = v.as_object();
  if (o.contains("detail")) {  // the framework's own answers
    check(r.status != 200);
    return;
  }
  if (!o.contains("success")) {  // the root and health answers
    check(r.status == 200 && (o.contains("name") || o.contains("status")));
    return;
  }
  check(o.at("success").is_bool() && o.at("success").as_bool() == (r.status == 200));
  if (!o.contains("request_id")) {  // the search answer
    check(r.status == 200 && o.contains("data"));
    return;
  }
  if (r.status != 200) check(o.contains("error") && o.at("error").is_object() && o.at("error").as_object().contains("code"));
}

void route(gateway::Incoming in) {
  gateway::Reply r = velk::runUntilComplete(gateway::route(session(), std::move(in)));
  checkReply(r);
}

// Raw bytes through the HTTP parser, fed in the pieces the second byte
// chooses; every complete request is routed as the server routes it.
void rawRequests(std::string_view bytes, size_t piece) {
  boost::beast::flat_buffer buffer;
  size_t at = 0;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(1u << 20);
    for (;;) {
      if (buffer.size() > 0) {
        boost::system::error_code ec;
        buffer.consume(parser.put(buffer.data(), ec));
        if (parser.is_done()) break;
        if (ec && ec != http::error::need_more) {
          // The server answers what it refused, then closes the connection.
          std::optional<gateway::Reply> refusal = gateway::parserRefusal(ec);
          check(refusal.has_value());
          check(refusal->status == 400 || refusal->status == 413 || refusal->status == 431);
          return;
        }
      }
      if (at == bytes.size()) return;  // the bytes end inside a request
      const size_t n = std::min(piece, bytes.size() - at);
      std::memcpy(buffer.prepare(n).data(), bytes.data() + at, n);
      buffer.commit(n);
      at += n;
    }
    auto req = parser.release();
    // A request naming no host (HTTP/1.1) or several is refused before routing.
    if (!gateway::hostFieldsValid(req.count(http::field::host), req.version())) return;
    if (req.count(http::field::host)) {
      // The Host check must take any text without failing.
      (void)gateway::isLoopbackName(req[http::field::host]);
    }
    // A request another site's page sent never reaches a route; the check
    // takes any Origin and Sec-Fetch-Site text without failing.
    gateway::SiteMarks marks;
    if (req.count(http::field::origin)) marks.origin = std::string(req[http::field::origin]);
    if (req.count("sec-fetch-site")) marks.fetchSite = std::string(req["sec-fetch-site"]);
    if (std::optional<std::string> why = gateway::crossSiteReason(marks, "127.0.0.1", 18080)) {
      check(!why->empty() && (marks.origin || marks.fetchSite));
      return;
    }
    gateway::Incoming in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    if (req.count(http::field::content_type)) in.contentType = std::string(req[http::field::content_type]);
    in.body = std::move(req.body());
    route(std::move(in));
  }
}

void executeBody(std::string_view body, uint8_t typeChoice) {
  static const std::optional<std::string> types[] = {
      std::nullopt, "application/json", "application/json; charset=utf-8", "text/plain", "application/x+json"};
  const auto& type = types[typeChoice % std::size(types)];
  auto read = gateway::readExecuteBody(body, type);
  if (auto* reply = std::get_if<gateway::Reply>(&read)) {
    check(reply->status == 400 || reply->status == 422);
    checkReply(*reply);
  } else {
    // The command text is valid UTF-8: it goes into log lines and answers.
    boost::system::error_code ec;
    boost::json::parse(velk::toJson(velk::Value(std::get<std::string>(read))), ec);
    check(!ec);
  }
  route(gateway::Incoming{"POST", "/api/v1/execute", type, std::string(body)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (data[0] & 1) {
    rawRequests(rest, 1 + data[1] % 64);
  } else {
    executeBody(rest, data[1]);
  }
  return 0;
}
