// Whether a browser marks a request as sent by a page of another site: the
// execute route runs trading commands, so a web page the trader happens to
// have open must not be able to reach it (cross-site request forgery).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// The two request fields a browser sets on its own: Origin on cross-origin
// and on every POST, Sec-Fetch-Site on every request of a current browser.
struct SiteMarks {
  std::optional<std::string> origin;
  std::optional<std::string> fetchSite;
};

// True when `origin` is this service's own: "http://" with the host it
// listens on (`ownHost`) or a loopback spelling ("localhost", "127.0.0.1",
// "[::1]"), and the port it listens on (80 when none is written). Scheme and
// host compare without regard to case.
bool isOwnOrigin(std::string_view origin, std::string_view ownHost, uint16_t ownPort);

// The reason to refuse a request carrying `marks`, or none: an Origin other
// than the service's own ("null" included), or Sec-Fetch-Site "cross-site"
// or "same-site". A request with neither field (curl, scripts, the korvane
// program) is never refused.
std::optional<std::string> crossSiteReason(const SiteMarks& marks, std::string_view ownHost, uint16_t ownPort);

}  // namespace gateway
