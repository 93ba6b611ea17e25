// The cookies of one run of requests: what answers set with Set-Cookie goes
// back as the Cookie header of later requests to the same host family, as a
// browser would. Nothing is written to disk; the jar lives as long as the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "velk/httpclient.h"

namespace velk::http {

class CookieJar {
 public:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;    // lower case, no leading dot
    bool hostOnly = true;  // no Domain attribute: sent to that host alone
  };

  // Takes every Set-Cookie header of an answer to `url`, whatever its status.
  // A Domain attribute that does not cover the answering host is refused; a
  // later cookie of the same name and domain replaces the earlier one.
  void store(std::string_view url, const Response& response);
  void storeHeader(std::string_view host, std::string_view setCookie);
  // "a=1; b=2" for a request to `url`; none when no cookie applies.
  std::optional<std::string> header(std::string_view url) const;

  const std::vector<Cookie>& cookies() const { return cookies_; }

 private:
  std::vector<Cookie> cookies_;
};

// The lower-cased host of an http(s) URL; empty when it has none.
std::string urlHost(std::string_view url);

// Sends the request with the jar's cookies for its URL and stores the
// cookies of the answer.
boost::asio::awaitable<Response> fetchWithCookies(Client& client, CookieJar& jar, Request request);

}  // namespace velk::http
