/*
 * Builds one trading session, runs its background work and answers what the calculator and quote
 * views ask of it. The constructor takes identity from its arguments first and the environment
 * second, then creates the broker object, caches, task groups and helpers, several of which hold
 * references to one another or to the session. Background jobs such as the data feed and speech go
 * through task_create into one task group. The readers near the end turn quoteState,
 * quotesPositional and accountStatus into plain values, so their callers need not touch the live
 * tickers.
 */
#include "app/session/cli.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <stdexcept>

#include <date/date.h>

#include "app/contracts/helpers.h"
#include "orvalis/tradingdays.h"
#include "velk/clock.h"
#include "velk/log.h"
#include "velk/datadir.h"

namespace app {

namespace {

// A variable that is set but empty counts as set: the result is then "" and not the fallback.
std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::move(fallback);
}

// An unset variable means client id 0. stoi reports in `used` how far it read, and the rest of the
// text decides: "7 " reads one character, skips the blank and gives 7, while "7x" stops at the x
// and throws.
int clientIdFromEnv() {
  const char* v = std::getenv("KORVANE_IBKR_CLIENT_ID");
  if (!v) return 0;
  std::string text(v);
  size_t used = 0;
  int id = 0;
  try {
    id = std::stoi(text, &used);
  } catch (const std::exception&) {
    // Nothing counts as read after a failed parse, so "abc" or a number too large for int is still
    // unread at the check below and is refused there.
    used = 0;
  }
  // Blanks around the number are accepted, anything else is not.
  while (used < text.size() && std::isspace(static_cast<unsigned char>(text[used]))) ++used;
  if (used != text.size() || text.empty())
    throw std::invalid_argument("invalid literal for int() with base 10: '" + text + "'");
  return id;
}

// The data directory; construction fails without it.
std::string dataDir() {
  const std::optional<std::string> v = velk::dataDirEnv();
  if (!v) throw std::out_of_range("KORVANE_DATA_DIR");
  return *v;
}

// The caches expand a leading "~" to the home directory.
std::string expandHome(std::string path) {
  // Just "~" or "~/..." is expanded; "~name/x" is returned unchanged, since HOME is not that
  // user's directory.
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/'))
    return envOr("HOME", "") + path.substr(1);
  return path;
}

velk::DateTime wallNow(const std::string& zone) {
  auto t = std::chrono::time_point_cast<std::chrono::microseconds>(velk::wallNow());
  return velk::DateTime{t, zone};
}

}  // namespace

const std::vector<std::string>& LIVE_ACCOUNT_STATUS() {
  // Built at the first call and kept for the program's life, so the returned reference stays
  // valid. The order here is also the order in which the constructor fills accountStatus.
  static const std::vector<std::string> tags = {
      "AvailableFunds", "BuyingPower4", "BuyingPower3", "BuyingPower2", "Cushion", "DailyPnL",
      "DayTradesRemaining", "DayTradesRemainingT+1", "DayTradesRemainingT+2", "DayTradesRemainingT+3",
      "DayTradesRemainingT+4", "ExcessLiquidity", "FuturesPNL", "GrossPositionValue", "MaintMarginReq",
      "OptionMarketValue", "EquityWithLoanValue", "NetLiquidation", "RealizedPnL", "TotalCashValue",
      "UnrealizedPnL", "SMA"};
  return tags;
}

// Throws when the account id is empty, the client id in the environment is malformed or the data
// directory is not set, so a constructed session has all three settled.
DEREVerizadUvo::DEREVerizadUvo(SessionArgs args) {
  if (args.accountId.empty()) throw std::invalid_argument("accountId is required");
  // Money texts follow the environment's monetary conventions. Only those:
  // number reading and printing (strtod, snprintf) must keep the C locale's
  // decimal point under de_DE and the like.
  std::setlocale(LC_MONETARY, "");
  clock_ = args.clock ? args.clock : [] { return velk::wallNow(); };
  today = [] {
    // The machine's local date.
    std::time_t t = std::chrono::system_clock::to_time_t(velk::wallNow());
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 become January 2025.
    return date::sys_days(date::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
  };

  // Fields in declaration order.
  accountId = std::move(args.accountId);
  // An absent argument leaves the member's own default in place.
  if (args.toolbarUpdateInterval) toolbarUpdateInterval = *args.toolbarUpdateInterval;
  if (args.host) host = *args.host;
  if (args.port) port = *args.port;
  // The environment is read just when no id was passed, so a malformed variable cannot stop a
  // session whose id is given.
  clientId = args.clientId ? *args.clientId : clientIdFromEnv();
  customName = args.customName ? *args.customName : envOr("KORVANE_CLIENT_NAME", "");
  isSandbox = args.isSandbox;
  // The order from here on matters: what is dereferenced must already exist. ib comes before
  // cancels and contractsBroker, ifthenRuntime before ifthenTemplates, conIdCache and
  // contractsBroker before contracts, and contracts before idb.
  ib = std::make_unique<tws::IB>(velk::ioContext());
  cancels = std::make_unique<PendingCancels>(*ib);
  now_ = wallNow("US/Eastern");
  nowpy = wallNow("US/Eastern");
  dispatch = args.makeDispatch ? args.makeDispatch() : std::make_unique<velk::Dispatch>(velk::CommandMap{});
  cache = std::make_unique<velk::DiskCache>(expandHome(dataDir() + "/cache-multipurpose"));
  localvars = {{"exchange", "SMART"}};
  ol = std::make_unique<orvalis::OLang>();
  requestlang = std::make_unique<orvalis::OrderLang>();
  ifthenRuntime = std::make_unique<orvalis::IfThenRuntime>();
  // This callback and the next capture the session's address, so the session must stay where it
  // was built for as long as they can be called.
  ifthenRuntime->stopped = [this] { releaseStoppedClaims(); };
  tickerHooks.ifthenCheck = [this](const LookupKey& key) { return ifthenCheck(key); };
  duplicateMessageHandler = std::make_unique<DuplicateMessageHandler>();
  checkFailureLog = std::make_unique<DuplicateMessageHandler>(60.0);
  speak = std::make_unique<UlvoxClient>(velk::ioContext().get_executor());
  // Every tag gets an entry at 0.0 up front, so the list has its full set and order before any
  // figure arrives.
  for (const auto& tag : LIVE_ACCOUNT_STATUS()) accountStatus.emplace_back(tag, 0.0);
  conIdCache = std::make_unique<velk::DiskCache>(expandHome(dataDir() + "/cache-contracts"));
  conIdCache->rememberReads(true);  // qualify is its only writer; every buy reads it
  toolbarStyle = {{"bottom-toolbar", "fg:default bg:default"}};

  // Completion.
  opstate = this;
  setupLogging();
  // The cancels an earlier run kept, judged after the first connection's
  // replay; logged here, in the run log.
  cancels->keepIn(expandHome(dataDir() + "/cancels-pending"), clientId);
  ifthenTemplates = std::make_unique<orvalis::IfThenMultiTemplateManager>(*ifthenRuntime);
  // The group names carry the client id, which therefore has to be settled before this point.
  tasks = std::make_unique<velk::BGTasks>("zent client " + std::to_string(clientId) + " internal");
  ordermgr = std::make_unique<orvalis::OrderMgr>("Executed Positions");
  scheduler = std::make_unique<velk::BGTasks>("zent client " + std::to_string(clientId) + " scheduler");
  calc = std::make_unique<orvalis::Calculator>(*this);
  contractsBroker = std::make_unique<IBContractsBroker>(*ib);
  contracts = std::make_unique<ContractQualifier>(*conIdCache, *contractsBroker);
  idb = std::make_unique<IInstrumentDatabase>(*contracts);
}

// Defined here because the unique_ptr members need the complete types they own in order to delete
// them.
DEREVerizadUvo::~DEREVerizadUvo() = default;

velk::Awaitable<void> DEREVerizadUvo::setup() { co_return; }

void DEREVerizadUvo::stop() {
  // Set before disconnecting, so a handler that runs during the disconnect or on the event below
  // already sees that the session is ending.
  exiting = true;
  ib->disconnect();
  connectionStateEvent.emit();
}

// isSandbox has three states. Unset must be tested first: it means neither paper nor live, and
// reading the value then would be undefined.
std::string DEREVerizadUvo::levelName() const {
  if (!isSandbox) return "undecided";
  return *isSandbox ? "paper" : "live";
}

// Returns true when this call started the feed and false when one is already held. The client is
// created once and reused by later starts; quorreltask alone marks the feed as running.
bool DEREVerizadUvo::quorrelStart() {
  if (!quorrel) quorrel = std::make_unique<Quorrel>(velk::ioContext().get_executor());
  if (quorreltask) return false;
  velk::log::info("Starting quorrel task...");
  quorreltask = task_create("Quorrel Data Receiver", velk::BGWork(quorrel->datafeed()));
  return true;
}

bool DEREVerizadUvo::quorrelStop() {
  if (!quorreltask) return false;
  velk::log::info("Stopping quorrel task...");
  quorreltask->stop();
  // Without this reset the next quorrelStart would take the feed for running and refuse.
  quorreltask.reset();
  return true;
}

// ---- tasks --------------------------------------------------------------------

std::shared_ptr<velk::BGTask> DEREVerizadUvo::task_create(std::string name, velk::BGWork coroutine,
                                                          velk::BGTaskInit init) {
  // A caller's own schedule is kept as it is; only a missing one is filled in, with Eastern time
  // as its zone.
  if (!init.schedule) {
    velk::BGScheduleInit si;
    si.tz = "US/Eastern";
    init.schedule = velk::BGSchedule(si);
  }
  return tasks->create(std::move(name), std::move(coroutine), std::move(init));
}

bool DEREVerizadUvo::task_stop(velk::BGTask& task) { return tasks->stop(task); }
bool DEREVerizadUvo::task_stop_id(const std::string& taskId) { return tasks->stopId(std::string_view(taskId)); }
bool DEREVerizadUvo::task_stop_id(int64_t taskId) { return tasks->stopId(taskId); }
void DEREVerizadUvo::task_report() { tasks->report(); }

// ---- session variables ------------------------------------------------------------

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decimal digits only; other numeric characters (non-ASCII) are bytes >= 0x80
// that the caller passes through unchanged as "numeric" when they decode to a
// Unicode number; for the texts the commands pass, digits are what matters.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

}  // namespace

// Case is ignored: "Th" gives 3 and "T" gives 1. Weekend days and spellings outside the table,
// such as "tue", give none.
std::optional<int> dteWeekday(std::string_view word) {
  static const std::map<std::string, int, std::less<>> table = {
      {"monday", 0}, {"mon", 0}, {"m", 0},      {"tuesday", 1},  {"tues", 1}, {"t", 1},
      {"wednesday", 2}, {"wed", 2}, {"w", 2},   {"thursday", 3}, {"thurs", 3}, {"th", 3},
      {"friday", 4}, {"fri", 4}, {"f", 4}};
  auto it = table.find(lower(std::string(word)));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// No value lists the settings and changes nothing, an empty value removes the key, and any other
// value is stored.
void DEREVerizadUvo::updateGlobalStateVariable(const std::string& key, const std::optional<std::string>& val) {
  if (!val) {
    velk::log::info("No value provided, so printing current settings:");
    for (const auto& [k, v] : localvars) velk::log::info("SET: {} = {}", k, v);
    return;
  }
  // Copied before the change, because the erase or assignment below destroys the old text that the
  // log line still needs.
  std::optional<std::string> previous;
  if (auto it = localvars.find(key); it != localvars.end()) previous = it->second;
  std::string value = *val;
  if (value.empty()) {
    localvars.erase(key);
  } else {
    // For this key "5" is stored as given, "Fri" becomes "fri", and "soon" is refused with the
    // earlier setting left in place.
    if (lower(key) == "dte" && !allDigits(value)) {
      if (!dteWeekday(value)) {
        velk::log::error("DTE values are weekdays only!");
        return;
      }
      // The weekday is kept as a word: a day count taken now would be
      // counted from the wrong date (the machine's, not the market's) and
      // would be stale tomorrow. Its reader turns it into days each time.
      value = lower(value);
    }
    localvars[key] = value;
  }
  if (previous && !value.empty())
    velk::log::info("SET: {} = {} (previously: {})", key, value, *previous);
  else if (previous)
    velk::log::info("UNSET: {} (previously: {})", key, *previous);
  else
    velk::log::info("SET: {} = {}", key, value);
}

// ---- what quotes and the calculator read ------------------------------------------------

// The contract's symbol text; a spread names its legs through the contract cache.
std::string DEREVerizadUvo::nameForContract(const tws::Contract& contract) {
  // The app:: prefix is required: inside this member the plain name would find the member itself
  // and hide the free function.
  return app::nameForContract(contract, contracts.get());
}

void DEREVerizadUvo::announce(const std::string& task, Announcement what) {
  // Without a speech client or its address, announcements are dropped silently. Otherwise the
  // speech runs as a background task and the caller does not wait for it.
  if (!speak || !speak->url) return;
  auto* client = speak.get();
  std::string say = what.say;
  task_create(task, velk::BGWork(client->say(say)));
}

namespace {
orvalis::CalcQuote calcQuoteOf(const ITicker& t) {
  orvalis::CalcQuote q;
  // A row without a ticker yields a default CalcQuote rather than an error.
  if (!t.ticker) return q;
  q.bid = t.ticker->bid;
  q.ask = t.ticker->ask;
  q.bidSize = t.ticker->bidSize;
  q.askSize = t.ticker->askSize;
  q.last = t.ticker->last;
  q.close = t.ticker->close;
  if (t.ticker->contract) q.localSymbol = t.ticker->contract->localSymbol;
  return q;
}
}  // namespace

std::optional<orvalis::CalcQuote> DEREVerizadUvo::quote(const std::string& key) const {
  auto it = quoteState.find(key);
  // A key whose entry holds no quote is answered like an unknown key.
  if (it == quoteState.end() || !it->second) return std::nullopt;
  return calcQuoteOf(*it->second);
}

size_t DEREVerizadUvo::rowCount() const { return quotesPositional.size(); }

orvalis::CalcQuote DEREVerizadUvo::row(size_t index) const {
  // at() throws std::out_of_range for an index past the last row. The empty-row case below throws
  // the same type, so a caller can handle both alike.
  const auto& entry = quotesPositional.at(index);
  if (!entry.second) throw std::out_of_range("quote row " + std::to_string(index) + " has no quote");
  return calcQuoteOf(*entry.second);
}

// An unknown tag gives 0.0, the same as a tag whose figure has not arrived, so the result cannot
// tell the two apart.
double DEREVerizadUvo::accountValue(const std::string& tag) const {
  for (const auto& [k, v] : accountStatus)
    if (k == tag) return v;
  return 0.0;
}

int64_t DEREVerizadUvo::dim() const { return orvalis::cal::tradingDaysRemainingInMonth(); }

int64_t DEREVerizadUvo::diy() const { return orvalis::cal::tradingDaysRemainingInYear(); }

// The count goes to the calendar library unchanged; the session's own clock_ and today are not
// passed along.
std::vector<orvalis::cal::Timestamp> DEREVerizadUvo::tradingDays(int64_t days) const {
  return orvalis::cal::tradingDaysNextN(days);
}

// ---- broker event handlers: filled in by the market-data subsystem ------------------------


}  // namespace app
