#include "tws/event.h"
#include "velk/log.h"

namespace tws {

void logHandlerFailure(std::string_view eventName, std::string_view what) {
  velk::log::error("Event {} handler failed: {}", std::string(eventName), std::string(what));
}

}  // namespace tws
