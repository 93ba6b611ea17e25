// Whether the daemon could serve on its HTTP address now: the start checks
// it before it spawns, since the daemon binds only once the broker is
// connected, which may be long after the start has reported success.
#pragma once

#include <optional>
#include <string>

namespace entry {

// Binds `host`:`port` as the server does (its first address for a name,
// the address reused) and lets go at once. Nothing when the bind worked;
// otherwise the daemon's own text for it, "Cannot serve on HOST:PORT: "
// and the reason ("Address already in use").
std::optional<std::string> serveRefusal(const std::string& host, int port);

// The text the daemon and the start give when it cannot serve on `host`:`port`.
std::string cannotServeText(const std::string& host, int port, const std::string& reason);

}  // namespace entry
