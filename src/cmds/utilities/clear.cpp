// Command: clear
//
// Category: Utilities
#include "cmds/utilities/clear.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "app/session/cli.h"
#include "tws/contract.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/unicode.h"

namespace cmds {

namespace {

using Rows = std::vector<std::pair<std::string, std::shared_ptr<app::ITicker>>>;

velk::Value lowerWord(const velk::Value& word) { return velk::Value(velk::pyLower(word.asText())); }

constexpr std::string_view kNothingFound = "No quotes found to remove!";

const tws::Contract* contractOf(const app::ITicker* q) {
  return q && q->ticker && q->ticker->contract ? &*q->ticker->contract : nullptr;
}

bool isOption(const tws::Contract* c) {
  return c && (c->kind == tws::ContractKind::Option || c->kind == tws::ContractKind::FuturesOption);
}
bool isSpread(const tws::Contract* c) { return c && c->kind == tws::ContractKind::Bag; }

// The positional list stays as scanned while the pin lives: a toolbar drawn
// meanwhile sorts without replacing it, so the row references the removal
// command resolves still name the rows chosen here.
class RowsPin {
 public:
  explicit RowsPin(app::DEREVerizadUvo& s) : s_(s) { ++s_.quotesPositionalPins; }
  ~RowsPin() { --s_.quotesPositionalPins; }
  RowsPin(const RowsPin&) = delete;
  RowsPin& operator=(const RowsPin&) = delete;

 private:
  app::DEREVerizadUvo& s_;
};

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

void clearHighLow(app::DEREVerizadUvo& s) {
  velk::log::info("Clearing all High/Low values for spreads...");
  for (const auto& [key, quote] : s.quotesPositional) {
    if (!isSpread(contractOf(quote.get()))) continue;
    quote->ticker->high.reset();
    quote->ticker->low.reset();
  }
}

void clearPnl(app::DEREVerizadUvo& s) {
  velk::log::info("Clearing PnL account status fields...");
  std::erase_if(s.accountStatus,
                [](const auto& entry) { return velk::pyLower(entry.first).find("pnl") != std::string::npos; });
}

std::vector<std::string> rowsWithoutQuote(const Rows& rows) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const app::ITicker* q = rows[i].second.get();
    const tws::Contract* c = contractOf(q);
    if ((isOption(c) || isSpread(c)) && (!q->ticker->bid || !q->ticker->ask)) out.push_back(":" + std::to_string(i));
  }
  return out;
}

std::vector<std::string> optionRows(const Rows& rows) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const tws::Contract* c = contractOf(rows[i].second.get());
    if (isOption(c) || isSpread(c)) out.push_back(":" + std::to_string(i));
  }
  return out;
}

// A spread counts as expired when one dated leg is; its legs are qualified
// one spread at a time, in row order.
velk::Awaitable<std::vector<std::string>> expiredRows(app::DEREVerizadUvo* s, Rows rows, std::string cutoff) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    const tws::Contract* c = contractOf(rows[i].second.get());
    if (isOption(c)) {
      if (c->lastTradeDateOrContractMonth < cutoff) out.push_back(":" + std::to_string(i));
      continue;
    }
    if (!isSpread(c)) continue;
    std::vector<tws::Contract> legs;
    for (const auto& leg : c->comboLegs) {
      tws::Contract byId;
      byId.conId = leg.conId;
      legs.push_back(byId);
    }
    const std::vector<tws::Contract> qualified = co_await s->qualify(std::move(legs));
    const bool expired = std::any_of(qualified.begin(), qualified.end(), [&](const tws::Contract& leg) {
      return !leg.lastTradeDateOrContractMonth.empty() && leg.lastTradeDateOrContractMonth < cutoff;
    });
    if (expired) out.push_back(":" + std::to_string(i));
  }
  co_return out;
}

// The ids of single option quotes that no spread quote holds as a leg, as
// the removal command's words.
std::vector<std::string> unusedContracts(const Rows& rows) {
  std::set<int64_t> singles, legs;
  for (const auto& [key, quote] : rows) {
    const tws::Contract* c = contractOf(quote.get());
    if (isOption(c)) singles.insert(c->conId);
    if (isSpread(c))
      for (const auto& leg : c->comboLegs) legs.insert(leg.conId);
  }
  std::vector<std::string> out;
  for (int64_t id : singles)
    if (!legs.contains(id)) out.push_back(std::to_string(id));
  return out;
}

}  // namespace

std::string expiryCutoff(velk::WallTime now, std::string_view extra) {
  static const date::time_zone* eastern = date::locate_zone("US/Eastern");
  const auto local = eastern->to_local(std::chrono::time_point_cast<std::chrono::seconds>(now));
  const auto day = date::floor<date::days>(local);
  const int booster = extra == "tomorrow" ? 1 : 0;
  // "tomorrow" reads as "today" moved on by a day; any other word keeps the
  // close rule, so a plain run before the close keeps today's expirations.
  const bool afterClose = local - day >= std::chrono::hours(16);
  const bool moveOn = afterClose || extra == "today" || extra == "tomorrow";
  const date::local_days cut = day + date::days(moveOn ? booster + 1 : 0);
  return date::format("%Y%m%d", cut);
}

std::vector<velk::DArg> IOpClearDetails::argmap() const {
  return {
      velk::DArg("what", {.convert = lowerWord}),
      velk::DArg("extra", {.convert = lowerWord, .default_ = velk::Value("")}),
  };
}

// Removals go through the quote-removal command, by row reference (or by
// contract id for unused options), in one run of it.
velk::Awaitable<velk::Value> IOpClearDetails::run() {
  app::DEREVerizadUvo& s = session();
  const std::string what = get("what").asText();
  const std::string extra = get("extra").asText();

  if (what == "highlow") {
    clearHighLow(s);
    co_return velk::Value();
  }
  if (what == "pnl") {
    clearPnl(s);
    co_return velk::Value();
  }

  RowsPin pin(s);
  std::vector<std::string> found;
  if (what == "noquote") {
    velk::log::info("Clearing quotes without bids...");
    found = rowsWithoutQuote(s.quotesPositional);
  } else if (what == "opt" || what == "options") {
    if (!extra.empty()) {
      co_return refuseAt("WARNING", "[clear {}] No arguments needed here. Did you mean `clear expire {}` instead?",
                         velk::echoedWord(what), velk::echoedWord(extra));
    }
    velk::log::info("Removing ALL option quotes...");
    found = optionRows(s.quotesPositional);
  } else if (what == "exp" || what == "expired" || what == "expire") {
    const std::string cutoff = expiryCutoff(velk::wallNow(), extra);
    velk::log::info("Removing EXPIRED option quotes OLDER than {}...", cutoff);
    found = co_await expiredRows(&s, s.quotesPositional, cutoff);
  } else if (what == "unused") {
    velk::log::info("[{}] Removing option quotes not used by spreads...", what);
    const std::vector<std::string> ids = unusedContracts(s.quotesPositional);
    if (ids.empty()) co_return refuseAt("INFO", kNothingFound);
    const std::string idText = joined(ids);
    velk::log::info("Found single contracts not used by spreads: {}", idText);
    velk::RunResult removed = co_await runoplive("rm", idText);
    (void)removed;
    co_return velk::Value();
  } else {
    co_return refuse("[clear {}] Nothing to clear by that name; use highlow, pnl, noquote, opt, expired or unused",
                     velk::echoedWord(what));
  }

  // Nothing to remove is a run that did nothing of what was asked (over
  // HTTP the rows are always empty: only the terminal draws them).
  if (found.empty()) co_return refuseAt("INFO", kNothingFound);
  const std::string text = joined(found);
  velk::log::info("Found for removal: {}", text);
  velk::RunResult removed = co_await runoplive("rm", text);
  (void)removed;
  co_return velk::Value();
}

}  // namespace cmds
