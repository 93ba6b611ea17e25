// The Origin and Sec-Fetch-Site checks of the execute route.
#include "gateway/origin.h"

#include <algorithm>
#include <cctype>

namespace gateway {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host with IPv6 brackets, as an origin writes it.
std::string bracketed(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with("[")) return "[" + std::string(host) + "]";
  return std::string(host);
}

}  // namespace

bool isOwnOrigin(std::string_view origin, std::string_view ownHost, uint16_t ownPort) {
  const std::string o = lower(origin);
  constexpr std::string_view scheme = "http://";
  if (!o.starts_with(scheme)) return false;
  std::string_view rest = std::string_view(o).substr(scheme.size());
  // host: a bracketed IPv6 address or a name without ':'; then an optional ":port"
  size_t hostEnd = rest.starts_with("[") ? rest.find(']') : rest.find(':');
  if (rest.starts_with("[")) {
    if (hostEnd == std::string_view::npos) return false;
    ++hostEnd;
  } else if (hostEnd == std::string_view::npos) {
    hostEnd = rest.size();
  }
  const std::string_view host = rest.substr(0, hostEnd);
  std::string_view portText = rest.substr(hostEnd);
  uint32_t port = 80;
  if (!portText.empty()) {
    if (portText.front() != ':' || portText.size() == 1 || portText.size() > 6) return false;
    portText.remove_prefix(1);
    if (!std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    port = static_cast<uint32_t>(std::stoul(std::string(portText)));
  }
  if (port != ownPort || host.empty()) return false;
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == lower(bracketed(ownHost));
}

std::optional<std::string> crossSiteReason(const SiteMarks& marks, std::string_view ownHost, uint16_t ownPort) {
  if (marks.origin && !isOwnOrigin(*marks.origin, ownHost, ownPort)) return "origin " + *marks.origin;
  if (marks.fetchSite) {
    const std::string site = lower(*marks.fetchSite);
    if (site == "cross-site" || site == "same-site") return "Sec-Fetch-Site " + site;
  }
  return std::nullopt;
}

}  // namespace gateway
