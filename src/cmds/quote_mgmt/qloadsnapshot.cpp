// Command: qloadsnapshot
//
// Category: Quote Management
#include "cmds/quote_mgmt/qloadsnapshot.h"

#include <cctype>
#include <limits>

#include "app/session/cli.h"
#include "app/session/quote_snapshot.h"
#include "velk/log.h"

namespace cmds {

std::optional<int64_t> clientIdWord(std::string_view word) {
  auto blank = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  while (!word.empty() && blank(word.front())) word.remove_prefix(1);
  while (!word.empty() && blank(word.back())) word.remove_suffix(1);
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  int64_t n = 0;
  for (char ch : word) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (n > (std::numeric_limits<int32_t>::max() - (ch - '0')) / 10) return std::nullopt;  // no such client id
    n = n * 10 + (ch - '0');
  }
  return negative ? -n : n;
}

std::vector<velk::DArg> IOpQuoteLoadSnapshot::argmap() const {
  // The session's own id is read when the words are converted, so listing
  // the declarations needs no session.
  auto convert = [this](const velk::Value& words) -> velk::Value {
    const velk::List& list = words.asList();
    if (list.empty()) return velk::Value(session().clientId);
    const auto id = clientIdWord(list.front().asText());
    if (!id) throw velk::ValueError("invalid literal for int() with base 10: " + list.front().repr());
    return velk::Value(*id);
  };
  return {velk::DArg("*otherClientId",
                     {.convert = convert, .desc = "Optional Client ID if loading another client's snapshot"})};
}

// True when a snapshot record was read, every contract of it handed to the
// subscription but those that could not be (each named in a warning); false
// without a record or for a value that is none.
velk::Awaitable<velk::Value> IOpQuoteLoadSnapshot::run() {
  const int64_t otherClientId = get("otherClientId").asInt();
  const std::optional<velk::Value> cons = cache->get(app::clientSnapshotKey(static_cast<int>(otherClientId)));
  if (!cons || !cons->truthy()) co_return velk::Value(false);
  const app::SnapshotRestore restored = app::restoreClientSnapshot(session(), *cons);
  if (!restored.record) co_return velk::Value(false);
  velk::log::info("Restored {} quotes from snapshot", restored.listed);
  co_return velk::Value(true);
}

}  // namespace cmds
