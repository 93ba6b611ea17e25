/*
 * Keeps the cookies that responses set and sends them back on later requests to matching hosts.
 * fetchWithCookies() ties it together: header() builds the Cookie text for the URL, the client
 * fetches, and store() passes each Set-Cookie value to storeHeader(). Hosts are compared in lower
 * case, and Domain is the one attribute acted on.
 */
#include "velk/cookiejar.h"

#include <cctype>

namespace velk::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower() is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether `host` is `domain` or lies below it.
bool domainMatch(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The character before the suffix must be a dot: "api.shop.test" matches "shop.test",
  // "myshop.test" does not. Both arguments must already be lower case.
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// A cookie text must not break the header it is sent in.
bool plainCookieText(std::string_view s) {
  for (char c : s)
    if (c == ';' || c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

std::string urlHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // A bracketed host contains colons, so it ends at ']' and keeps its brackets. Without a ']' npos
  // + 1 wraps to 0 and the host is empty, which store() ignores.
  if (rest.starts_with("[")) return lower(rest.substr(0, rest.find(']') + 1));
  return lower(rest.substr(0, rest.find(':')));
}

void CookieJar::storeHeader(std::string_view host, std::string_view setCookie) {
  const size_t semi = setCookie.find(';');
  const std::string_view pair = trim(setCookie.substr(0, semi));
  // Splits at the first '=', so "k=a=b" has the value "a=b". A pair without '=' or with nothing
  // before it is ignored.
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  Cookie c{std::string(trim(pair.substr(0, eq))), std::string(trim(pair.substr(eq + 1))), lower(host), true};
  if (!plainCookieText(c.name) || !plainCookieText(c.value)) return;
  std::string_view attrs = semi == std::string_view::npos ? std::string_view() : setCookie.substr(semi + 1);
  while (!attrs.empty()) {
    const size_t next = attrs.find(';');
    const std::string_view attr = trim(attrs.substr(0, next));
    attrs = next == std::string_view::npos ? std::string_view() : attrs.substr(next + 1);
    const size_t aeq = attr.find('=');
    if (lower(trim(attr.substr(0, aeq))) != "domain" || aeq == std::string_view::npos) continue;
    std::string domain = lower(trim(attr.substr(aeq + 1)));
    while (domain.starts_with(".")) domain.erase(0, 1);
    // An empty Domain leaves the cookie bound to the exact host that set it.
    if (domain.empty()) continue;
    if (!domainMatch(c.domain, domain)) return;  // a host may not set cookies for others
    c.domain = std::move(domain);
    c.hostOnly = false;
  }
  // Name and domain identify a cookie; a newer one takes the old one's place and so its position
  // in the header.
  for (auto& old : cookies_) {
    if (old.name == c.name && old.domain == c.domain) {
      old = std::move(c);
      return;
    }
  }
  cookies_.push_back(std::move(c));
}

void CookieJar::store(std::string_view url, const Response& response) {
  const std::string host = urlHost(url);
  if (host.empty()) return;
  for (const auto& [name, value] : response.headers)
    if (lower(name) == "set-cookie") storeHeader(host, value);
}

std::optional<std::string> CookieJar::header(std::string_view url) const {
  const std::string host = urlHost(url);
  std::string out;
  for (const auto& c : cookies_) {
    const bool applies = c.hostOnly ? host == c.domain : domainMatch(host, c.domain);
    if (!applies) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  // Nothing to send gives nullopt, so the caller adds no Cookie header.
  if (out.empty()) return std::nullopt;
  return out;
}

boost::asio::awaitable<Response> fetchWithCookies(Client& client, CookieJar& jar, Request request) {
  // Copied because the request is moved into fetch() and store() needs the URL afterwards. A fetch
  // that throws stores nothing.
  const std::string url = request.url;
  if (auto cookie = jar.header(url)) request.headers.emplace_back("Cookie", std::move(*cookie));
  Response res = co_await client.fetch(std::move(request));
  jar.store(url, res);
  co_return res;
}

}  // namespace velk::http
