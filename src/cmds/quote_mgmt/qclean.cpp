// Command: qclean
//
// Category: Quote Management
#include "cmds/quote_mgmt/qclean.h"

#include <date/tz.h>

#include "cmds/quote_mgmt/groups.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

namespace {

bool digits(std::string_view s) {
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// YYMMDD, "C" or "P", eight digits at the end.
bool endsInOptionTail(std::string_view s) {
  if (s.size() < 15) return false;
  const std::string_view tail = s.substr(s.size() - 15);
  return digits(tail.substr(0, 6)) && (tail[6] == 'C' || tail[6] == 'P') && digits(tail.substr(7));
}

}  // namespace

std::string expiryCutoff(velk::WallTime now) {
  static const date::time_zone* eastern = date::locate_zone("US/Eastern");
  const auto local = date::zoned_time<std::chrono::system_clock::duration>(eastern, now).get_local_time();
  auto day = date::floor<date::days>(local);
  const auto clock = date::make_time(local - day);
  if (clock.hours().count() < 16 || (clock.hours().count() == 16 && clock.minutes().count() < 15))
    day -= date::days(1);
  const date::year_month_day ymd(day);
  char out[16];
  std::snprintf(out, sizeof out, "%d%02u%02u", static_cast<int>(ymd.year()) - 2000, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return out;
}

bool expiredMember(std::string_view member, std::string_view cutoff) {
  if (const size_t dash = member.rfind('-'); dash != std::string_view::npos && endsInOptionTail(member.substr(0, dash)))
    member = member.substr(0, dash);
  if (!endsInOptionTail(member)) return false;
  return member.substr(member.size() - 15, 6) <= cutoff;
}

// Has qremove drop the group's members whose options have expired.
velk::Awaitable<velk::Value> IOpQuoteClean::run() {
  const std::string group = get("group").asText();
  const std::optional<velk::Value> record = cache->get(groupKey(group));
  const std::vector<std::string> members = noGroup(record) ? std::vector<std::string>{} : memberTexts(*record);
  if (members.empty()) {
    co_return refuse("No quote group found for name: {}", velk::echoedWord(group));
  }
  const std::string cutoff = expiryCutoff(velk::wallNow());
  std::string args = quotedWord(group);
  for (const auto& m : members) {
    if (!expiredMember(m, cutoff)) continue;
    velk::log::info("Removing expired quote: {}", m);
    args += " " + quotedWord(m);
  }
  velk::RunResult removed = co_await runoplive("qremove", args);
  (void)removed;
  co_return velk::Value();
}

}  // namespace cmds
