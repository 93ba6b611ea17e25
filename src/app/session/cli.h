// The trading session: the one object that holds all live state of the
// broker session (client, quotes, account values, caches, task groups,
// languages, calculator, speech client), its run logs, the broker connection
// with its reconnect loop, the command-line runner and the session variables.
#pragma once

#include "app/session/exit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>

#include "orvalis/cal.h"
#include "orvalis/calc.h"
#include "app/contracts/contracts_broker.h"
#include "app/contracts/contracts_qualify.h"
#include "app/session/cli_quotes.h"
#include "app/contracts/contracts_lookup.h"
#include "app/contracts/instrumentdb.h"
#include "app/services/quorrel.h"
#include "app/quotes/iticker.h"
#include "app/quotes/quote_order.h"
#include "app/quotes/quote_tables.h"
#include "app/terminal/lineedit.h"
#include "app/orders/orderrecords.h"
#include "app/orders/pending_cancels.h"
#include "app/orders/placement.h"
#include "app/orders/scalein.h"
#include "app/terminal/prompts.h"
#include "app/services/ulvox.h"
#include "app/terminal/message_throttle.h"
#include "orvalis/buylang.h"
#include "orvalis/orderlang.h"
#include "orvalis/ordermgr.h"
#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "tws/ib.h"
#include "velk/bgtask.h"
#include "velk/clock.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/loop.h"
#include "velk/ordered_map.h"
#include "velk/log.h"
#include "velk/value.h"

namespace app {

// The account tags of accountStatus, in order.
const std::vector<std::string>& LIVE_ACCOUNT_STATUS();


using Clock = std::function<std::chrono::system_clock::time_point()>;

// Named construction arguments; an absent one takes its default.
struct SessionArgs {
  std::string accountId;  // required
  std::optional<double> toolbarUpdateInterval;
  std::optional<std::string> host;
  std::optional<int> port;
  std::optional<int> clientId;  // default: KORVANE_IBKR_CLIENT_ID, 0 when unset
  std::optional<std::string> customName;  // default: KORVANE_CLIENT_NAME, "" when unset
  std::optional<bool> isSandbox;
  // The command table: the service passes the dispatcher over the whole
  // registry (the commands live a layer above); default: an empty table.
  std::function<std::unique_ptr<velk::CommandRunner>()> makeDispatch;
  // Wall clock of the run-log names (tests fix it); default: the system clock.
  Clock clock;
};

// One question of qask: a single choice or free text, or check boxes.
using Question = std::variant<Q, CB>;
// Answers by question name, in asking order.
using Answers = std::vector<std::pair<std::string, velk::Value>>;

// Reads one line at the interactive prompt: none at end of input; throws
// PromptInterrupt on the interrupt key.
using LineReader = std::function<velk::Awaitable<std::optional<std::string>>(std::string prompt)>;

// A deferred run of one part of a command line.
struct Runnable {
  std::string description;
  std::function<velk::Awaitable<void>()> run;
};

// One part of a concurrent group: name, argument list (zero or one text), part text.
using GroupEntry = std::tuple<std::string, std::vector<std::string>, std::string>;

// A price offset of the scale-in automation: a number typed in a request, or
// the default as a plain double.
using TickOffset = std::variant<double, orvalis::NamedDecimal>;

// One vertical spread asked of the straddle command.
struct VerticalSpreadRequest {
  std::string symbol;
  double overrideATM = 0.0;
  std::vector<std::string> widths;  // "v", "p" or "c", "0", the distance
};

// Whether `name` (any case) is a function predicates may call.
bool isPredicateFunctionName(std::string_view name);
// velk::ValueError "[pid] Unknown function in predicate: NAME (known: ...)".
[[noreturn]] void unknownPredicateFunction(orvalis::PredicateId pid, const std::string& name);

class DEREVerizadUvo : public velk::OpState, public QuoteHost, public orvalis::CalcSession, public OrderHost {
 public:
  explicit DEREVerizadUvo(SessionArgs args);
  ~DEREVerizadUvo() override;
  DEREVerizadUvo(const DEREVerizadUvo&) = delete;
  DEREVerizadUvo& operator=(const DEREVerizadUvo&) = delete;

  // ---- fields, in construction order ---------------------------------------
  std::string accountId;
  double toolbarUpdateInterval = 2.22;
  std::string host = "127.0.0.1";
  int port = 4001;
  int clientId = 0;
  std::string customName;
  std::optional<bool> isSandbox;
  std::unique_ptr<tws::IB> ib;
  // Raised when a connect loop ends, when a load of the executions ends and
  // when the session stops connecting: whoever waits for the session to be
  // back after a drop looks again then, rather than polling. (Declared
  // before the tasks, whose runs raise it as they end.)
  tws::Event<> connectionStateEvent{"connectionStateEvent"};
  int64_t updates = 0;
  int64_t updatesReconnect = 0;
  velk::DateTime now_;    // `now`: the zoned clock of the toolbar
  velk::DateTime nowpy;
  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> quotesPositional;
  std::unique_ptr<velk::CommandRunner> dispatch;
  std::unique_ptr<velk::BGTasks> tasks;  // completion
  std::unique_ptr<orvalis::OrderMgr> ordermgr;  // completion: "Executed Positions"
  std::unique_ptr<velk::BGTasks> scheduler;  // completion
  std::unique_ptr<orvalis::Calculator> calc;          // completion
  std::unique_ptr<velk::DiskCache> cache;
  std::map<std::string, std::string> localvars;
  // Live quotes by lookup key, in the order they were added.
  QuoteState quoteState;
  std::map<int64_t, LookupKey> contractIdsToQuoteKeysMappings;
  std::unordered_map<tws::Contract, std::shared_ptr<tws::Ticker>, tws::ContractHash> depthState;  // market depth by contract
  // Account-summary rows as delivered (text); the three P&L figures as numbers
  // (NaN until the broker has sent one). Keys keep the order of first storage.
  velk::OrderedMap<std::string, velk::Value> summary;
  std::map<int64_t, std::shared_ptr<tws::PnLSingle>> pnlSingle;
  bool exiting = false;
  // Raised with `exiting` by `reconnect stop`: the broker connection was
  // stopped while the service runs on.
  bool connectionStopped = false;
  std::unique_ptr<orvalis::OLang> ol;
  std::unique_ptr<orvalis::OrderLang> requestlang;
  std::unique_ptr<orvalis::IfThenRuntime> ifthenRuntime;
  std::unique_ptr<orvalis::IfThenMultiTemplateManager> ifthenTemplates;  // completion
  std::unique_ptr<DuplicateMessageHandler> duplicateMessageHandler;
  // A trigger's failing check is logged once, then once a minute with the
  // failures counted since, per quote key and trigger id, whether or not
  // checks that passed came between.
  std::unique_ptr<DuplicateMessageHandler> checkFailureLog;
  PaperLogs paperLog;  // symbol -> paper log, created on first access
  IPositions iposition;  // contract id -> position (a spread's legs share one)
  Fillers fillers;  // contract -> completion notice, created on first access
  std::unique_ptr<IInstrumentDatabase> idb;  // completion
  std::unique_ptr<Quorrel> quorrel;          // created by the first quorrelStart()
  std::shared_ptr<velk::BGTask> quorreltask;
  std::unique_ptr<UlvoxClient> speak;
  std::vector<std::pair<std::string, double>> accountStatus;
  std::unique_ptr<velk::DiskCache> conIdCache;
  bool connected = false;
  bool disableClientQuoteSnapshotting = false;
  bool loadingCommissions = false;
  std::map<std::string, std::string> toolbarStyle;
  velk::OpState* opstate = nullptr;  // completion: the session itself

  // The broker client and contract cache as contract resolution uses them
  // (built with idb).
  std::unique_ptr<IBContractsBroker> contractsBroker;
  std::unique_ptr<ContractQualifier> contracts;

  // Where the run logs of this session go ("" before set-up).
  std::string logFileTemplate;

  // ---- run logs ------------------------------------------------------------
  void setupLogging();

  // ---- connection ----------------------------------------------------------
  velk::Awaitable<void> setup();
  // Loads colours, attaches the broker handlers, connects (every 3 seconds
  // until it succeeds), titles the terminal, then reconnects on every loss.
  velk::Awaitable<void> prepare();
  // The connect loop; at most one runs at a time.
  velk::Awaitable<void> reconnect();
  // The "restoring quotes" mark of one start-up market-data run: set when the
  // run is made, cleared when its quotes are back or when the run goes (also
  // one stopped before it started). Each run owns its own and the session
  // reads the newest, so an older run that ends clears only its own; shared,
  // as a run torn down after the session still writes to memory it owns.
  struct RestoreMark {
    std::shared_ptr<bool> flag = std::make_shared<bool>(true);
    RestoreMark() = default;
    RestoreMark(RestoreMark&& other) noexcept : flag(std::move(other.flag)) {}
    RestoreMark(const RestoreMark&) = delete;
    RestoreMark& operator=(const RestoreMark&) = delete;
    ~RestoreMark() {
      if (flag) *flag = false;
    }
  };
  velk::Awaitable<void> requestMarketData(RestoreMark restoring);
  // Subscribes again each of `contracts` that has no quote (the quotes live
  // before a reconnect) and logs once what came back. Those that failed
  // because the connection is down are kept for the next restore.
  void resubscribeQuotes(const std::vector<tws::Contract>& contracts);
  // Binds a stored trigger entry to live data: resolves each symbol its
  // intents read (row references and spread texts included), subscribes the
  // quotes, rewrites the intents' symbols to the quotes' keys and attaches
  // fetchers and functions. Returns the symbols, as written, that resolved
  // to no quote (those intents are never checked for them); a failure
  // reaches the caller with what was written before it left in place.
  velk::Awaitable<std::vector<std::string>> predicateSetup(std::shared_ptr<orvalis::CheckableRuntime> prepredicate,
                                                           bool quiet = false);
  // A reader of one data field of a live quote: a bar-feed path (a name with
  // "."; starts the feed receiver once), a named field (any case; the
  // timeframe selects ATR/RSI windows and average spans) or an EMA name
  // ("p:ema", "vol:rms"); none after a warning for a name it does not know.
  // Raises for an EMA name with an unknown sub-field, cost/qty of a quote
  // without a contract, and a feed path when no feed client exists.
  std::optional<std::function<velk::Value()>> dataExtractorForTicker(std::shared_ptr<ITicker> iticker,
                                                                     std::string field, int64_t timeframe);
  // The functions predicates call, bound by name (any case): verticalput/vp
  // and verticalcall/vc run once in the background and answer through the
  // function's mailbox; position/pos/p and abs answer on every resolve. Each
  // gets a scheduler naming its task "[pid] predicate executor for NAME".
  // velk::ValueError naming the function for any other name.
  void bindPredicateFunction(orvalis::DataFunction& function, orvalis::PredicateId pid);
  // Adds live quotes for one vertical spread ("v", side, "0", distance) with
  // `startStrike` as the at-the-money price, then records the spread and its
  // bought and sold legs in the mailbox, all seven keys at once.
  velk::Awaitable<void> ifthenExtensionVerticalSpread(std::string side, std::shared_ptr<velk::Map> mailbox,
                                                      std::string symbol, double startStrike, double distance);
  // The signed quantity held of the contract `symbol` names (contract id
  // digits, or the display name of a live quote); 0 when none.
  double ifthenQuantityForContract(const velk::Value& symbol);
  double ifthenAbs(const velk::Value& content);
  // What the spread functions ask of the straddle command: quotes for one
  // vertical spread of `symbol` and its legs, returning the contracts added.
  // The command layer installs it; a bare session has none.
  std::function<velk::Awaitable<std::vector<tws::Contract>>(VerticalSpreadRequest)> verticalSpreadQuotes;
  void stop();
  // Seconds between connection attempts (tests shorten it).
  double reconnectPause = 3.0;
  // How many times the connect loop has connected (for callers that wait on it).
  int64_t connections = 0;
  // Set at each connection while the configured account is not among the
  // broker's accounts for the login: what the session logged then.
  std::optional<std::string> accountWarning;
  bool reconnecting() const { return reconnecting_; }
  // True from the start of the start-up market data until the quotes live
  // before it are subscribed again: a quote missing then is on its way back.
  bool restoringQuotes() const { return *restoringQuotes_; }
  std::string terminalTitle() const;

  // Broker event handlers (their bodies come with the market-data subsystem).
  void updateSummary(tws::AccountValue& v);
  void updatePNL(tws::PnL& v);
  void updateOrder(tws::Trade& t);
  // A completed order of this session's placing learned from the broker's
  // replay after a reconnect (completes what waits on it, once).
  void replayedOrder(tws::Trade& t);
  void errorHandler(int reqId, int errorCode, const std::string& errorString, const tws::Contract* contract);
  void cancelHandler(tws::Trade& t);
  void commissionHandler(tws::Trade& t, tws::Fill& f, tws::CommissionReport& r);
  void newsBHandler(tws::NewsBulletin& n);
  void newsTHandler(tws::NewsTick& n);
  void tickersUpdate(const std::vector<tws::Ticker*>& tickers);
  void orderExecuteHandler(tws::Trade& t, tws::Fill& f);
  // Gives a scale run's book the fill (or, without one, the status) of an
  // order the run placed.
  void feedScaleBooks(tws::Trade& t, const tws::Fill* f);
  // The books of the scale runs going on (each run its own).
  ScaleBooks scaleBooks;
  void positionEventHandler(tws::Position& p);
  // One load of the executions (the executions command's refresh): counted
  // as below, then one try of the reload.
  velk::Awaitable<void> loadExecutions();
  // The "load executions" task of each connection: a load, then, while the
  // broker has answered none, tries again in a "retry executions" task.
  velk::Awaitable<void> reloadExecutions();
  // Whether the broker has answered a whole list of the executions on this
  // connection (a late answer to a try that gave up counts): until then the
  // fills held may lack those of other clients and of before the connection.
  bool executionsReloaded() const;
  // When the reload of this connection started (the wall clock).
  velk::WallTime reloadFrom{};
  // reloadFrom as HH:MM:SS on the display zone's clock.
  std::string reloadFromClock() const;
  // Seconds between tries of a reload the broker has not answered; the last
  // repeats. Each try waits executionsTimeout.
  std::vector<double> executionsRetryPauses{7, 15, 30, 60};
  // The "load executions" runs: how many have started, and the latest
  // started one that has ended (its number, 1 for the first). Whoever
  // judges an order after a drop waits for a load started after it.
  int64_t executionLoadsStarted = 0;
  int64_t executionsLoaded = 0;
  // The cancels the trader sent that the broker has not answered, kept
  // across reconnects (sent again after one) for the walk and `modify`.
  std::unique_ptr<PendingCancels> cancels;
  // Account figures: the P&L percentages, one position's P&L record.
  void updateURPLPercentages();
  void updatePNLSingle(tws::PnLSingle& v);
  // "commission": records the fill as a trade of `ordermgr` (execId: the
  // broker execution it came from, so a replay is never counted twice);
  // other categories change nothing.
  void updateAgentAccountStatus(const std::string& category, const FillReport& update,
                                const std::string& execId = "");
  // Seconds loadExecutions waits for the executions (tests shorten it).
  double executionsTimeout = 7.0;

  // Price places of the contract for display: the instrument database's,
  // 2 while it knows none or says 1.
  int decimals(const tws::Contract& contract);

  // ---- live quotes (cli_quotes.cpp) ------------------------------------------
  // One result per contract, in order, through the contract cache and the
  // broker, whose lookups wait in `lane`: an order path names Orders (a
  // spread's legs are asked ahead of data requests), a bulk command Bulk.
  velk::Awaitable<std::vector<tws::Contract>> qualify(std::vector<tws::Contract> contracts,
                                                      tws::Lane lane = tws::Lane::Requests);
  // Subscribes a qualified contract's quote once and returns its key; an
  // empty exchange becomes "SMART" (on the caller's object in the first form).
  // velk::AssertionError for an unqualified contract or bag.
  LookupKey addQuoteFromContract(tws::Contract& contract);
  LookupKey addQuoteFromContract(const tws::Contract& contract);
  // Symbols, row references and spread texts (with every leg) subscribed:
  // the contracts resolved, then those of quotes held already. Their lookups
  // wait in `lane`.
  velk::Awaitable<std::vector<tws::Contract>> addQuotes(std::vector<std::string> symbols,
                                                        tws::Lane lane = tws::Lane::Requests);
  bool quoteExists(const tws::Contract& contract) const;
  // Rebuilds every spread quote's legs and width and every quote's bags.
  void complyITickersSharedState();
  // A row reference, spread text or plain symbol -> (symbol text, qualified
  // contract), or two nothings.
  velk::Awaitable<QuoteRef> positionalQuoteRepopulate(std::string sym,
                                                      std::optional<std::string> exchange = std::string("SMART"),
                                                      tws::Lane lane = tws::Lane::Requests);
  std::string scanStringReplacePositionsWithSymbols(const std::string& query) const;
  // (bid, ask), else (last, last), else nothing; with `show` a report line
  // attributed to the caller. velk::AssertionError for a key without a quote.
  std::pair<std::optional<double>, std::optional<double>> currentQuote(
      const LookupKey& sym, bool show = true, velk::log::Location loc = velk::log::Location::current());
  // What tickersUpdate calls per changed quote (analytics, trigger checks);
  // the session fills the trigger check with ifthenCheck when it is built.
  TickerHooks tickerHooks;
  // One pass of the trigger runtime for an update of `key`: completions with
  // the entry's readable text, failures with the error's text.
  std::vector<TriggerResult> ifthenCheck(const LookupKey& key);
  // One changed ticker of tickersUpdate; the quote dump of one event.
  void tickerUpdate(tws::Ticker& t);
  // One failed check, through checkFailureLog.
  void logCheckFailure(const std::string& keyName, const TriggerFailed& failed);
  void dumpTickers(const std::vector<tws::Ticker*>& tickers);

  // ---- command-line runner ---------------------------------------------------
  velk::Awaitable<void> buildAndRun(std::string text1);
  std::vector<Runnable> buildRunnablesFromCommandRequest(const std::string& text1);
  velk::Awaitable<void> runSingleCommand(std::string cmd, std::vector<std::string> rest);
  // runSingleCommand, answering the command's result (none when it failed).
  velk::Awaitable<velk::Value> runSingleCommandAnswer(std::string cmd, std::vector<std::string> rest);
  // A line of one command ("if ..." a trigger's) run for its result; a line
  // of several runs as buildAndRun runs it and answers none.
  velk::Awaitable<velk::Value> runLineForAnswer(std::string text1);
  // Triggers whose purchase's answer someone waits for (a scale run's
  // armed slice), by predicate id: the answer is handed over when the
  // trigger fires; `gone` hears instead when the trigger is removed or
  // stopped before it fires, so nobody waits on it for good.
  struct TriggerClaim {
    std::function<void(velk::Value)> answered;
    std::function<void(std::string why)> gone;
  };
  std::map<int64_t, TriggerClaim> predicateClaims;
  // Claims on triggers that are no longer stored or active: taken out and
  // told why. Run whenever the trigger runtime drops or stops entries.
  void releaseStoppedClaims();
  // Runs a claimed trigger's command and hands its answer over. A run cut
  // short (its task cancelled) has no answer to hand: whether it placed an
  // order is not known, so the claim hears `gone` instead.
  velk::Awaitable<void> runClaimedCommand(std::string text1, TriggerClaim claim);
  velk::Awaitable<void> runCollective(std::vector<GroupEntry> concurrentCmds);

  // ---- scale-in automation ---------------------------------------------------
  // Buys `target`'s quantity of `contract` in steps as the price moves by
  // the offsets, then arms its exit. Runs as a background task; its failures
  // end that task.
  velk::Awaitable<void> positionActiveLifecycleDoctrine(tws::Contract contract, orvalis::OrderIntent target,
                                                        TickOffset upTick = 0.25, TickOffset downTick = 0.25);

  // ---- session variables, tasks, names ---------------------------------------
  void updateGlobalStateVariable(const std::string& key, const std::optional<std::string>& val);
  std::shared_ptr<velk::BGTask> task_create(std::string name, velk::BGWork coroutine, velk::BGTaskInit init = {});
  bool task_stop(velk::BGTask& task);
  bool task_stop_id(const std::string& taskId);
  bool task_stop_id(int64_t taskId);
  void task_report();
  std::string levelName() const;
  // The bar-feed receiver: started once, until stopped.
  bool quorrelStart();
  bool quorrelStop();

  // ---- questions and the interactive prompt ------------------------------------
  // Asks each question in turn (none entries skipped); none as soon as one
  // gets no answer.
  velk::Awaitable<std::optional<Answers>> qask(std::vector<std::optional<Question>> terms);
  // The prompt options of free-text questions: the toolbar, its refresh, the style.
  PromptOptions promptOptions();
  // The status toolbar under prompts, in the toolbar markup: the header
  // (client, clock, margin warnings, counters, SPX levels, counts, market
  // clock), one row per quote in toolbar order, the account values packed to
  // the terminal's width. "No data yet..." when any of it fails.
  std::string bottomToolbar();
  // Sets the style later prompts draw the toolbar in: a scheme name
  // ("default", "solar1") or a style text. A value that is not text, or a
  // style word or colour that cannot be read, fails and the old style stays.
  void updateToolbarStyle(const velk::Value& val);
  // Every entry of quoteState in toolbar order (equal keys in the order they
  // were added), also stored as quotesPositional unless a pin holds it.
  std::vector<std::pair<std::string, std::shared_ptr<ITicker>>> quoteStateSorted();
  // While above 0, quoteStateSorted leaves quotesPositional as it is (a
  // command walking the rows by position takes it and gives it back).
  int quotesPositionalPins = 0;
  // The contract cache as the quote order and rows read it.
  const ContractsById& contractsById();
  // Where questions read and draw (tests give a pipe).
  Terminal terminal;
  // Connects, greets, then runs prompt sessions until exiting.
  velk::Awaitable<void> runall();
  // One prompt session: reads lines until the input ends and runs each.
  velk::Awaitable<void> dorepl();
  // The interactive line source; default: a free-text question on the terminal.
  LineReader readLine;
  // "~/.mirskcli_ibkr_history." + the level name, with "~" expanded.
  std::string historyFile() const;

  // ---- what a live quote and the calculator need ------------------------------
  std::string nameForContract(const tws::Contract& contract) override;
  void announce(const std::string& task, Announcement what) override;
  std::optional<orvalis::CalcQuote> quote(const std::string& key) const override;
  size_t rowCount() const override;
  orvalis::CalcQuote row(size_t index) const override;
  double accountValue(const std::string& tag) const override;
  // Trading sessions left in the month (full ones) and in the year, each
  // less one; the opens of the sessions in the next `days` calendar days.
  int64_t dim() const override;
  int64_t diy() const override;
  std::vector<orvalis::cal::Timestamp> tradingDays(int64_t days) const;

  // ---- what order placement needs (cli_placement.cpp) --------------------------
  const std::string& hostAccountId() const override { return accountId; }
  tws::IB& hostBroker() override;
  IInstrumentDatabase& hostInstruments() override;
  ContractQualifier& hostContracts() override;
  LookupKey hostSubscribe(const tws::Contract& contract) override;
  std::pair<std::optional<double>, std::optional<double>> hostQuote(const LookupKey& key, bool show) override;
  const ITicker* hostTicker(const LookupKey& key) const override;
  double hostAccountValue(const std::string& tag) const override { return accountValue(tag); }

  // The machine's local date (tests fix it).
  std::function<date::sys_days()> today;

 private:
  Clock clock_;
  bool reconnecting_ = false;
  // The newest restore run's mark (RestoreMark).
  std::shared_ptr<bool> restoringQuotes_ = std::make_shared<bool>(false);
  std::vector<tws::Contract> quotesToRestore_;  // live before the running start-up market data
  bool handlersAttached_ = false;
  std::shared_ptr<velk::BGTask> mktDataTask_;
  std::set<std::string> commissionsRecorded_;  // execution ids whose commission was counted
  std::set<std::pair<int, int>> completionNoticed_;  // (client id, order id) whose filled notice was given
  int executionLoads_ = 0;                     // loadExecutions runs under way
  // The reload's tries: one connection's, ended by its drop or an answer.
  velk::Awaitable<void> askExecutions();
  velk::Awaitable<void> retryExecutions(int64_t connection);
  bool reloadGoesOn(int64_t connection) const;
  int64_t executionReloads_ = 0;  // reloads started, one per connection
  bool reloadHooked_ = false;
  std::shared_ptr<velk::Event> reloadWake_;  // the running retry's, raised by a drop or an answer
  QuoteOrder quoteOrder_;
  std::unique_ptr<ContractsById> contractsById_;
};

// An account value: null and 0 as 0.00; above 999,999.99 without decimals;
// "," groups; at least 10 wide.
std::string fmtPrice2(std::optional<double> n);
// spxd as a percentage of spxIn.
double undX(double spxd, double spxIn);
// The weekday a stored `dte` word names (Monday 0 to Friday 4: "monday",
// "mon", "m", ... "friday", "fri", "f", any case); none for any other text.
std::optional<int> dteWeekday(std::string_view word);

// Python's "%Y-%m-%d %H:%M:%S[.ffffff]+HH:MM" of `tp` in `zone`.
std::string zonedStamp(std::chrono::system_clock::time_point tp, const std::string& zone);

}  // namespace app
