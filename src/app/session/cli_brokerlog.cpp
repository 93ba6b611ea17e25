// Broker errors, status notices and news as log lines: known status notices
// at info level, other errors at error level with repeats throttled, news
// bulletins and news ticks at warning level.
#include <set>
#include <string>

#include "app/session/cli.h"
#include "app/terminal/htmltext.h"
#include "velk/log.h"

namespace app {

namespace {

// Notices the broker sends through its error channel.
bool isStatusNotice(int code) {
  static const std::set<int> codes = {2119, 2152, 2158, 1102, 2104, 2106, 2107, 2108};
  return codes.count(code) != 0;
}

// General errors, even when they carry a request id.
bool isGeneralError(int code) { return code == 321 || code == 366; }

std::string newsTickText(const tws::NewsTick& n) {
  return "NewsTick(timeStamp=" + std::to_string(n.timeStamp) + ", providerCode=" + tws::pyRepr(n.providerCode) +
         ", articleId=" + tws::pyRepr(n.articleId) + ", headline=" + tws::pyRepr(n.headline) +
         ", extraData=" + tws::pyRepr(n.extraData) + ")";
}

}  // namespace

void DEREVerizadUvo::errorHandler(int reqId, int errorCode, const std::string& errorString,
                                  const tws::Contract* contract) {
  if (isStatusNotice(errorCode)) {
    velk::log::info("API Status [code {}]: {}", errorCode, errorString);
    return;
  }

  std::string heading = reqId > 0 && !isGeneralError(errorCode)
                            ? "Order Error [orderId " + std::to_string(reqId) + "]"
                            : std::string("API Error");
  std::string suffix = contract ? " for " + contract->repr() : std::string();
  std::string msg = heading + " [code " + std::to_string(errorCode) + "]: " + readableHTML(errorString) + suffix;

  // The whole line is the key: errors that differ in id, code, text or
  // contract are throttled separately.
  duplicateMessageHandler->handle_message(msg, std::nullopt, [](const std::string& line) {
    velk::log::error("{}", line);
  });
}

void DEREVerizadUvo::newsBHandler(tws::NewsBulletin& n) {
  velk::log::warning("News Bulletin: {}", readableHTML(n.message));
}

void DEREVerizadUvo::newsTHandler(tws::NewsTick& n) { velk::log::warning("News Tick: {}", newsTickText(n)); }

}  // namespace app
