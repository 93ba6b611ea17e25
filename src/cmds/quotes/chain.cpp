// Command: chain
//
// Category: Live Market Quotes
#include "cmds/quotes/chain.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>

#include "app/contracts/contracts_lookup.h"
#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "tws/client.h"
#include "cmds/utils.h"
#include "velk/diskcache.h"
#include "velk/log.h"
#include "velk/loop.h"
#include "velk/pformat.h"
#include "velk/unicode.h"
#include "velk/clip.h"
#include "velk/workers.h"
#include "velk/dispatch.h"

namespace cmds {

namespace {

using velk::Value;

bool allDigits(std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; }

Value upperWords(const Value& words) {
  velk::List out;
  if (words.kind() == Value::Kind::Text) {
    out.emplace_back(velk::pyUpper(words.asText()));
    return out;
  }
  for (const Value& w : words.asList()) out.emplace_back(velk::pyUpper(w.asText()));
  return out;
}

Value cacheKey(const std::string& symbol) { return Value(velk::Tuple{{Value("chains"), Value(symbol)}}); }

Value chainValue(const app::StrikeChain& chain) {
  velk::Map out;
  for (const auto& [date, strikes] : chain) {
    velk::List list;
    for (double s : strikes) list.emplace_back(s);
    out.set(Value(date), Value(std::move(list)));
  }
  return out;
}

// A stored chain: dates to lists of numbers. Anything else is not one.
bool isChain(const Value& v) {
  if (v.kind() != Value::Kind::Map) return false;
  for (const auto& [date, strikes] : v.asMap()) {
    if (date.kind() != Value::Kind::Text || strikes.kind() != Value::Kind::List) return false;
    for (const Value& s : strikes.asList())
      if (s.kind() != Value::Kind::Float && s.kind() != Value::Kind::Int) return false;
  }
  return true;
}

bool complete(const app::StrikeChain& chain) {
  if (chain.empty()) return false;
  return std::all_of(chain.begin(), chain.end(), [](const auto& e) { return !e.second.empty(); });
}

// A date of "" is no expiration (an index's own details, filed as an option
// by an earlier fetch): the chain is read without it.
Value withoutUndated(Value chain) {
  const velk::Map& dates = chain.asMap();
  if (std::none_of(dates.begin(), dates.end(), [](const auto& e) { return e.first.asText().empty(); }))
    return chain;
  velk::Map dated;
  for (const auto& [date, strikes] : dates)
    if (!date.asText().empty()) dated.set(date, strikes);
  return Value(std::move(dated));
}

// A stored entry read: the chain, or why it is none.
struct StoredChain {
  bool found = false;
  std::optional<Value> chain;
  std::optional<std::string> undecodable;  // the decoder's text
  std::optional<std::string> notChain;     // the entry's repr
};

StoredChain readStored(const std::optional<std::string>& raw) {
  StoredChain out;
  if (!raw) return out;
  out.found = true;
  try {
    Value got = velk::decodeValue(*raw);
    if (isChain(got))
      out.chain = withoutUndated(std::move(got));
    else
      out.notChain = got.repr();
  } catch (const velk::CacheEntryError& e) {
    out.undecodable = e.what();
  }
  return out;
}

// An entry or a chain past this many bytes is read, built or written out on
// a worker: a long chain's values hold the loop for seconds.
constexpr size_t kWorkerBytes = velk::kWorkerInputBytes;

// The most of a chain's listing one log line keeps.
constexpr size_t kListedBytes = size_t{64} << 10;

// The cached chain, or nothing. An entry that no longer decodes or is no
// chain would fail every later run: it is dropped and fetched anew.
velk::Awaitable<std::optional<Value>> cachedChain(velk::DiskCache* cache, std::string symbol) {
  const Value key = cacheKey(symbol);
  const std::string rawKey = velk::encodeValue(key);
  // Read through a connection of the worker's own: a long chain's entry takes
  // the disk a while to give.
  auto reading = velk::runOnWorker([directory = cache->directory(), rawKey] {
    velk::DiskCache store(directory);
    return readStored(store.getRaw(rawKey));
  });
  StoredChain got = co_await std::move(reading);
  if (!got.found) co_return std::nullopt;
  if (got.undecodable) {
    const std::string what = *got.undecodable + " (key " + key.repr() + " in " + cache->databasePath() + ")";
    velk::log::warning("[{}] Dropping an option chain entry that no longer reads: {}", symbol, what);
    cache->removeRaw(rawKey);
    co_return std::nullopt;
  }
  if (got.notChain) {
    velk::log::warning("[{}] Dropping an option chain entry that is no chain: {}", symbol, velk::clipped(*got.notChain, kListedBytes));
    cache->del(key);
    co_return std::nullopt;
  }
  if (got.chain->asMap().empty()) {
    velk::log::warning("[{}] Dropping an option chain entry without an expiration", symbol);
    cache->del(key);
    co_return std::nullopt;
  }
  co_return std::move(got.chain);
}

size_t strikeCount(const app::StrikeChain& chain) {
  size_t n = 0;
  for (const auto& [date, strikes] : chain) n += strikes.size() + 1;
  return n;
}

// The most strikes a chain's listing in the log shows: laying out millions
// of them would take a worker seconds, for a line cut at kListedBytes.
constexpr size_t kListedStrikes = 8192;

// The log's listing of `chain` as `shape` holds it: the whole of it as
// pformat lays it out, or, for a chain of more strikes than a line shows, its
// first expirations and how many more there are.
template <class Shape>
std::string chainListing(const Value& chain, Shape shape) {
  const velk::Map& dates = chain.asMap();
  velk::Map shown;
  size_t strikes = 0, kept = 0;
  for (const auto& [date, list] : dates) {
    const size_t n = list.kind() == Value::Kind::List ? list.asList().size() + 1 : 1;
    if (kept > 0 && strikes + n > kListedStrikes) break;
    strikes += n;
    shown.set(date, list);
    ++kept;
  }
  std::string text = velk::clipped(velk::pformat(shape(Value(std::move(shown)))), kListedBytes);
  if (kept < dates.size()) text += fmt::format(" ... ({} more expirations)", dates.size() - kept);
  return text;
}

// A fetched chain as the answer holds it, its stored form when it is
// complete, and its listing for the log.
struct MadeChain {
  Value value;
  std::optional<std::string> stored;
  std::string listing;
};

MadeChain madeChain(const app::StrikeChain& chain, const std::string& symbol) {
  MadeChain out;
  out.value = chainValue(chain);
  if (complete(chain)) out.stored = velk::encodeValue(out.value);
  out.listing = chainListing(out.value, [&symbol](Value shown) {
    velk::Map got;
    got.set(Value(symbol), std::move(shown));
    return Value(std::move(got));
  });
  return out;
}

// The chain's (date, strikes) pairs, as the preview shows them.
Value chainPairs(const Value& chain) {
  velk::List out;
  for (const auto& [date, strikes] : chain.asMap()) out.emplace_back(velk::Tuple{{date, strikes}});
  return out;
}

std::string listText(const std::vector<std::string>& items) {
  velk::List l;
  for (const auto& s : items) l.emplace_back(s);
  return Value(std::move(l)).repr();
}

// The month texts (YYYYMM) to ask for: the option's own month, or the
// months of the coming 40 calendar days' trading sessions.
std::vector<std::string> fetchMonths(app::DEREVerizadUvo& session, tws::Contract& contract, const std::string& symbol) {
  std::set<std::string> months;
  if (contract.kind == tws::ContractKind::Option || contract.kind == tws::ContractKind::FuturesOption) {
    contract.strike = 0.0;
    if (symbol.size() < 15) throw velk::ValueError("no option date in " + symbol);
    const std::string date = "20" + symbol.substr(symbol.size() - 15, 6);
    const bool digits = allDigits(date);
    const date::year_month_day ymd{date::year{digits ? std::stoi(date.substr(0, 4)) : 0},
                                   date::month{digits ? static_cast<unsigned>(std::stoi(date.substr(4, 2))) : 0u},
                                   date::day{digits ? static_cast<unsigned>(std::stoi(date.substr(6, 2))) : 0u}};
    if (!digits || !ymd.ok())
      throw velk::ValueError("time data '" + velk::echoedWord(date) + "' does not match format '%Y%m%d'");
    months.insert(date.substr(0, 6));
  } else {
    for (const auto& ts : session.tradingDays(40)) {
      const date::year_month_day ymd{date::floor<date::days>(ts.get_local_time())};
      months.insert(fmt::format("{:04}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())));
    }
  }
  return {months.begin(), months.end()};
}

// What went wrong with a fetch, for the trader: a time limit's own text is
// empty or names a request number.
std::string fetchFailureText(const std::exception& e) {
  if (dynamic_cast<const velk::TimeoutError*>(&e))
    return fmt::format("no answer within {:g} seconds", IOpOptionChain::kFetchLimit);
  if (dynamic_cast<const tws::TimeoutError*>(&e)) return "the broker did not answer in time";
  const std::string what = e.what();
  return what.empty() ? "the fetch failed" : what;
}

}  // namespace

app::ExpirationSource& IOpOptionChain::expirationSource() {
  static app::ExpirationSource source = app::tradierExpirations();
  return source;
}

std::optional<std::string> chainExpirationFilter(std::string_view word, velk::WallTime now) {
  std::string exp;
  for (char c : word)
    if (c != '-') exp += c;
  if (exp.size() == 4) return std::to_string(yearForMonthDay(exp, now)) + exp;
  if (exp.size() == 6 && allDigits(exp)) return "20" + exp;
  if (exp.size() == 8 && allDigits(exp)) return exp;
  return std::nullopt;
}

double chainExpireSeconds(velk::WallTime now) {
  const date::time_zone* eastern = date::locate_zone("US/Eastern");
  const auto local = eastern->to_local(now);
  const auto day = date::floor<date::days>(local);
  const auto secondOfMinute = local - date::floor<std::chrono::minutes>(local);
  const auto expiresLocal = day + date::days{10} + std::chrono::hours(17) + secondOfMinute;
  const auto expires = eastern->to_sys(expiresLocal, date::choose::earliest);
  return std::chrono::duration<double>(expires - now).count();
}

std::vector<velk::DArg> IOpOptionChain::argmap() const {
  return {velk::DArg("*args", {.convert = upperWords})};
}

velk::Awaitable<velk::Value> IOpOptionChain::run() {
  std::vector<std::string> words;
  for (const Value& w : get("args").asList()) words.push_back(w.asText());
  const bool preview = !words.empty() && words.back() == "PREVIEW";
  const bool refresh = !words.empty() && words.back() == "REFRESH";
  std::erase_if(words, [](const std::string& w) { return w == "PREVIEW" || w == "REFRESH"; });
  if (words.empty()) {
    velk::Map usage;
    usage.set(Value("error"), Value(std::string(kUsage)));
    co_return Value(std::move(usage));
  }

  std::string symbol = words[0];
  std::optional<std::string> filter;
  if (words.size() > 1 && !words[1].empty()) filter = chainExpirationFilter(words[1]);
  if (symbol == "SPXW") symbol = "SPX";

  app::DEREVerizadUvo& s = session();
  std::optional<tws::Contract> contract;
  if (symbol.starts_with(":")) {
    auto [name, found] = app::quoteResolve(symbol, s.quotesPositional);
    if (!name || name->empty() || !found) throw velk::ValueError("No quote row for " + symbol);
    symbol = *name;
    contract = *found;  // a copy: the live quote's contract stays as it is
  }

  velk::Map got;
  std::optional<std::string> fetchFailure;  // why the fetch gave no answer
  std::optional<std::string> listed;        // the fetched chain's listing
  std::optional<Value> cached;
  if (!refresh) {
    auto reading = cachedChain(cache, symbol);
    cached = co_await std::move(reading);
  }
  if (cached && !cached->asMap().empty()) {
    if (preview) {
      // Shared with the worker: a cut run does not wait for the job, which
      // goes on reading the chain.
      auto shown = std::make_shared<Value>(std::move(*cached));
      auto listing = velk::runOnWorkerWhenLarge(
          shown->asMap().size() * 16, [shown] { return chainListing(*shown, [](Value v) { return chainPairs(v); }); },
          kWorkerBytes);
      const std::string listed = co_await std::move(listing);
      velk::log::info("[{}] Already cached: {}", symbol, listed);
      *cached = std::move(*shown);  // the job has ended: its answer came
    }
    got.set(Value(symbol), std::move(*cached));
  } else {
    if (!contract) contract = app::contractForName(symbol);
    switch (contract->kind) {
      case tws::ContractKind::Stock:
        contract->secType = "OPT";
        contract->conId = 0;
        break;
      case tws::ContractKind::Future:
        contract->secType = "FOP";
        contract->conId = 0;
        break;
      case tws::ContractKind::Index: {
        auto qualifying = s.qualify({*contract});
        std::vector<tws::Contract> qualified = co_await std::move(qualifying);
        contract = qualified.at(0);
        break;
      }
      default: velk::log::error("Unknown contract type requested for chain? Got: {}", contract->repr());
    }
    velk::log::info("[chains] Fetching for {} using {}", symbol, contract->repr());
    const std::vector<std::string> months = fetchMonths(s, *contract, symbol);
    velk::log::info("Fetching for dates: {}", listText(months));
    velk::log::info("[{}{}] Fetching strikes...", symbol, listText(months));
    try {
      auto fetching = velk::withTimeout(
          app::fetchContractExpirations(*s.contractsBroker, *contract, months, expirationSource()), kFetchLimit);
      app::StrikeChain chain = co_await std::move(fetching);
      const size_t bytes = strikeCount(chain) * sizeof(double);
      auto making = velk::runOnWorkerWhenLarge(
          bytes, [chain = std::move(chain), symbol] { return madeChain(chain, symbol); }, kWorkerBytes);
      MadeChain made = co_await std::move(making);
      if (made.stored) {
        // Written as it was read: through the worker's own connection.
        auto storing = velk::runOnWorker([directory = cache->directory(), rawKey = velk::encodeValue(cacheKey(symbol)),
                                          stored = std::move(*made.stored), expires = chainExpireSeconds()] {
          velk::DiskCache store(directory);
          store.setRaw(rawKey, stored, expires);
          return true;
        });
        co_await std::move(storing);
      }
      listed = std::move(made.listing);
      got.set(Value(symbol), std::move(made.value));
    } catch (const std::exception& e) {
      if (velk::isCancellation(std::current_exception())) throw;  // a cancelled run ends, it does not fail here
      velk::log::opt().withTrace().error("[{}] Error while fetching contract details...", symbol);
      fetchFailure = fetchFailureText(e);
      got.clear();
    }
    velk::log::info("Strikes: {}", listed ? *listed : velk::pformat(Value(got)));
  }

  if (filter) {
    if (Value* entry = got.find(Value(symbol))) {
      velk::Map narrowed;
      for (const auto& [date, strikes] : entry->asMap()) {
        std::string d = date.asText();
        std::erase(d, '-');
        if (d == *filter) narrowed.set(date, strikes);
      }
      *entry = Value(std::move(narrowed));
    }
  }
  // A fetch that failed says so; no strikes at all for the symbol: nothing
  // by that name has options.
  if (fetchFailure)
    fail("Could not fetch the option chain for " + symbol + ": " + *fetchFailure);
  else if (const Value* entry = got.find(Value(symbol)); !entry || !entry->truthy())
    fail("No option chain found for: " + symbol + (filter ? " " + *filter : std::string()));
  co_return Value(std::move(got));
}

}  // namespace cmds
