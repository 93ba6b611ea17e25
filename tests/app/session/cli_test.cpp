// The session object: construction, run logs, session variables, tasks.
#include "app/session/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "orvalis/ifthen.h"
#include "orvalis/ifthen_templates.h"
#include "tws/event.h"
#include "velk/log.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("korvane-cli-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("KORVANE_DATA_DIR", dir.c_str(), 1);
    ::unsetenv("KORVANE_LOGDIR");
    ::unsetenv("KORVANE_IBKR_CLIENT_ID");
    ::unsetenv("KORVANE_TIMEZONE");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    session.reset();
    velk::log::removeAll();
    velk::log::addStderr();
    fs::remove_all(dir);
  }
  app::DEREVerizadUvo& make(app::SessionArgs a = {}) {
    if (a.accountId.empty()) a.accountId = "DU123";
    if (!a.clock) a.clock = [this] { return fixed; };
    session = std::make_unique<app::DEREVerizadUvo>(std::move(a));
    return *session;
  }
  fs::path dir;
  // 2024-03-05 14:30:00 UTC: 09:30 in New York, winter time.
  system_clock::time_point fixed = sys_days(year(2024) / 3 / 5) + hours(14) + minutes(30);
  std::unique_ptr<app::DEREVerizadUvo> session;
};

TEST_F(SessionTest, DefaultsAndCompletion) {
  auto& s = make();
  EXPECT_EQ(s.accountId, "DU123");
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 4001);
  EXPECT_DOUBLE_EQ(s.toolbarUpdateInterval, 2.22);
  EXPECT_EQ(s.clientId, 0);
  EXPECT_EQ(s.customName, "");
  EXPECT_FALSE(s.isSandbox.has_value());
  EXPECT_EQ(s.levelName(), "undecided");
  EXPECT_EQ(s.opstate, static_cast<velk::OpState*>(&s));
  EXPECT_EQ(s.localvars, (std::map<std::string, std::string>{{"exchange", "SMART"}}));
  ASSERT_EQ(s.accountStatus.size(), 22u);
  EXPECT_EQ(s.accountStatus.front().first, "AvailableFunds");
  EXPECT_EQ(s.accountStatus.back().first, "SMA");
  for (auto& [tag, v] : s.accountStatus) EXPECT_EQ(v, 0.0) << tag;
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.exiting);
  EXPECT_FALSE(s.ib->isConnected());
  EXPECT_TRUE(fs::is_directory(dir / "cache-multipurpose"));
  EXPECT_TRUE(fs::is_directory(dir / "cache-contracts"));
  EXPECT_EQ(s.tasks->size(), 0u);
  EXPECT_EQ(s.toolbarStyle.at("bottom-toolbar"), "fg:default bg:default");
}

TEST_F(SessionTest, ClientIdFromArgumentOrEnvironment) {
  ::setenv("KORVANE_IBKR_CLIENT_ID", "12", 1);
  EXPECT_EQ(make().clientId, 12);
  app::SessionArgs a;
  a.clientId = 7;
  auto& s = make(a);
  EXPECT_EQ(s.clientId, 7);
  EXPECT_EQ(s.tasks->name, "zent client 7 internal");
  EXPECT_EQ(s.scheduler->name, "zent client 7 scheduler");
}

TEST_F(SessionTest, ConstructionFailures) {
  ::setenv("KORVANE_IBKR_CLIENT_ID", "seven", 1);
  EXPECT_ANY_THROW(make());
  ::unsetenv("KORVANE_IBKR_CLIENT_ID");
  ::unsetenv("KORVANE_DATA_DIR");
  EXPECT_ANY_THROW(make());
  // Set but empty counts as unset: no run log in the working directory.
  ::setenv("KORVANE_DATA_DIR", "", 1);
  EXPECT_THROW(make(), std::out_of_range);
  EXPECT_FALSE(fs::exists(dir / "runlogs"));
}

TEST_F(SessionTest, ZonedStampTable) {
  struct Case {
    system_clock::time_point tp;
    std::string zone, want;
  };
  auto base = sys_days(year(2024) / 3 / 5) + hours(14) + minutes(30);
  auto summer = sys_days(year(2024) / 7 / 1) + hours(13) + minutes(5) + seconds(9);
  const Case cases[] = {
      {base, "US/Eastern", "2024-03-05 09:30:00-05:00"},
      {base + microseconds(42), "US/Eastern", "2024-03-05 09:30:00.000042-05:00"},
      {summer, "US/Eastern", "2024-07-01 09:05:09-04:00"},
      {summer, "Asia/Kolkata", "2024-07-01 18:35:09+05:30"},
      {summer, "UTC", "2024-07-01 13:05:09+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::zonedStamp(c.tp, c.zone), c.want) << c.zone;
}

TEST_F(SessionTest, RunLogFilesAndLayout) {
  app::SessionArgs a;
  a.clientId = 7;
  auto& s = make(a);
  fs::path month = dir / "runlogs" / "2024" / "03";
  EXPECT_EQ(s.logFileTemplate, (month / "kx-id=7-2024-03-05_09:30:00-05:00").string());
  for (const char* suffix : {"-ibkr.log", "-app.log", "-app-color.log"})
    EXPECT_TRUE(fs::exists(s.logFileTemplate + suffix)) << suffix;

  velk::log::trace("deep detail {}", 1);
  velk::log::info("hello {}", "there");
  velk::log::write("FRAME", "a table", {});
  tws::logHandlerFailure("pnlEvent", "boom");

  std::string plain = slurp(s.logFileTemplate + "-app.log");
  std::string color = slurp(s.logFileTemplate + "-app-color.log");
  std::string ibkr = slurp(s.logFileTemplate + "-ibkr.log");
  EXPECT_EQ(plain.find("Logging session with prefix"), std::string::npos);
  EXPECT_NE(plain.find("deep detail 1"), std::string::npos);
  EXPECT_NE(color.find("deep detail 1"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      plain, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| INFO     \| [\w.]+:\w+:\d+ - hello there\n)")))
      << plain;
  EXPECT_NE(plain.find("| FRAME    |"), std::string::npos);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(color.find('\x1b'), std::string::npos);
  // The broker library's records go to their own file only, in its layout.
  EXPECT_EQ(plain.find("boom"), std::string::npos);
  EXPECT_TRUE(std::regex_search(ibkr, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} Event pnlEvent handler failed: boom\n)")))
      << ibkr;
  EXPECT_EQ(ibkr.find("deep detail"), std::string::npos);
  EXPECT_EQ(velk::log::level("ARGS").no, 40);
  EXPECT_EQ(velk::log::level("FRAME").no, 25);

  // A second run in the same month adds its own three files.
  session.reset();
  fixed += microseconds(5);
  make(a);
  size_t n = 0;
  for (auto& e : fs::directory_iterator(month)) n += e.is_regular_file();
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(session->logFileTemplate, (month / "kx-id=7-2024-03-05_09:30:00.000005-05:00").string());
}

TEST_F(SessionTest, RunLogDirectorySetting) {
  ::setenv("KORVANE_LOGDIR", "logs", 1);
  auto& s = make();
  EXPECT_EQ(fs::path(s.logFileTemplate).parent_path(), dir / "logs" / "2024" / "03");
  ::unsetenv("KORVANE_LOGDIR");
}

// ---- session variables ----------------------------------------------------------

class VariablesTest : public SessionTest {
 protected:
  // Runs one update and returns the lines it logged.
  std::vector<std::string> update(const std::string& key, std::optional<std::string> val) {
    velk::log::Capture cap(velk::log::TRACE);
    session->updateGlobalStateVariable(key, val);
    return cap.texts();
  }
  void setToday(date::sys_days d) {
    session->today = [d] { return d; };
  }
};

TEST_F(VariablesTest, ListingInKeyOrder) {
  make();
  EXPECT_EQ(update("", std::nullopt),
            (std::vector<std::string>{"INFO|No value provided, so printing current settings:\n",
                                      "INFO|SET: exchange = SMART\n"}));
  update("bigerror", "yes");
  update("DTE", "3");
  auto lines = update("anything", std::nullopt);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "INFO|SET: DTE = 3\n");
  EXPECT_EQ(lines[2], "INFO|SET: bigerror = yes\n");
  EXPECT_EQ(lines[3], "INFO|SET: exchange = SMART\n");
}

TEST_F(VariablesTest, SetReplaceRemove) {
  make();
  EXPECT_EQ(update("hide", "1"), std::vector<std::string>{"INFO|SET: hide = 1\n"});
  EXPECT_EQ(update("hide", "2"), std::vector<std::string>{"INFO|SET: hide = 2 (previously: 1)\n"});
  EXPECT_EQ(update("hide", ""), std::vector<std::string>{"INFO|UNSET: hide (previously: 2)\n"});
  EXPECT_EQ(session->localvars.count("hide"), 0u);
  EXPECT_EQ(update("hide", ""), std::vector<std::string>{"INFO|SET: hide = \n"});
  update("roundto", "fri");
  EXPECT_EQ(session->localvars.at("roundto"), "fri");
}

// A weekday is stored as the lower-cased word, whatever the date: the day
// count is worked out when it is read, from the market's date.
TEST_F(VariablesTest, DteWeekdaysStoredAsWords) {
  make();
  auto wed = date::sys_days(date::year(2024) / 3 / 6);
  auto sun = date::sys_days(date::year(2024) / 3 / 10);
  struct Case {
    std::string key, word, want;
  };
  const Case cases[] = {
      {"dte", "Fri", "fri"}, {"dte", "FRIDAY", "friday"}, {"dte", "m", "m"},  {"DTE", "th", "th"},
      {"dte", "T", "t"},     {"dte", "12", "12"},         {"dte", "0", "0"},
  };
  for (date::sys_days today : {wed, sun}) {
    setToday(today);
    for (const auto& c : cases) {
      session->localvars.erase(c.key);
      update(c.key, c.word);
      EXPECT_EQ(session->localvars.at(c.key), c.want) << c.key << " " << c.word;
    }
  }
  session->localvars.erase("dte");
  update("dte", "3");
  EXPECT_EQ(update("dte", "Fri"), std::vector<std::string>{"INFO|SET: dte = fri (previously: 3)\n"});
  for (const char* bad : {"sat", "-1", "2.5", "3.5", "thu", "tue", "tu", "sunday"})
    EXPECT_EQ(update("dte", bad), std::vector<std::string>{"ERROR|DTE values are weekdays only!\n"}) << bad;
  EXPECT_EQ(session->localvars.at("dte"), "fri");
  EXPECT_EQ(update("dte", ""), std::vector<std::string>{"INFO|UNSET: dte (previously: fri)\n"});
}

// ---- tasks -------------------------------------------------------------------

velk::Awaitable<void> waitForever() { co_await velk::sleep(3600); }
velk::Awaitable<void> noop() { co_return; }

TEST_F(SessionTest, TasksRunInTheSessionGroup) {
  auto& s = make();
  auto a = s.task_create("same", velk::BGWork(velk::BGFactory(&waitForever)));
  auto b = s.task_create("same", velk::BGWork(velk::BGFactory(&waitForever)));
  EXPECT_EQ(a->schedule.tz, "US/Eastern");
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(s.tasks->size(), 2u);
  velk::runUntilComplete(velk::yieldNow());
  EXPECT_TRUE(s.task_stop_id(a->id));
  EXPECT_FALSE(s.task_stop_id(std::string("zzzzzzzz")));
  velk::runUntilComplete(velk::sleep(0.01));
  EXPECT_EQ(s.tasks->size(), 1u);
  EXPECT_FALSE(b->task.done());

  velk::BGScheduleInit own;
  own.tz = "UTC";
  own.runtimes = 2;
  velk::BGTaskInit init;
  init.schedule = velk::BGSchedule(own);
  auto c = s.task_create("own", velk::BGWork(velk::BGFactory(&noop)), init);
  EXPECT_EQ(c->schedule.tz, "UTC");
  EXPECT_EQ(c->schedule.runtimes, 2);
  EXPECT_TRUE(s.task_stop(*b));
  velk::runUntilComplete(velk::sleep(0.01));
  EXPECT_FALSE(s.task_stop(*b));
  EXPECT_EQ(s.tasks->size(), 0u);
}

TEST_F(SessionTest, InstrumentDatabaseSharesTheSessionsClientAndCache) {
  auto& s = make();
  ASSERT_TRUE(s.idb);
  EXPECT_EQ(&s.idb->state, s.contracts.get());
  EXPECT_EQ(&s.contracts->conIdCache, s.conIdCache.get());
  EXPECT_EQ(&s.idb->ib, static_cast<app::ContractsBroker*>(s.contractsBroker.get()));
}

// Quotes are named by the toolkit's symbol text, not the bare local symbol.
TEST_F(SessionTest, QuoteNamesAreTheToolkitsSymbolTexts) {
  auto& s = make();
  tws::Contract option = tws::Option("AAPL", "20241220", 150, "C");
  option.localSymbol = "AAPL  241220C00150000";
  tws::Contract future = tws::Future("ES");
  future.localSymbol = "ESZ4";
  EXPECT_EQ(s.nameForContract(option), "AAPL241220C00150000");
  EXPECT_EQ(s.nameForContract(future), "/ESZ4");
  tws::Contract stock = tws::Stock("AAPL", "SMART", "USD");
  stock.localSymbol = "AAPL";
  EXPECT_EQ(s.nameForContract(stock), "AAPL");
}

TEST_F(SessionTest, TemplateManagerWorksOnTheSessionsTriggerRuntime) {
  auto& s = make();
  ASSERT_TRUE(s.ifthenRuntime);
  ASSERT_TRUE(s.ifthenTemplates);
  EXPECT_EQ(&s.ifthenTemplates->ifthen_runtime, s.ifthenRuntime.get());
  EXPECT_TRUE(s.ifthenRuntime->predicates.empty());
  EXPECT_TRUE(s.ifthenRuntime->active.empty());
  EXPECT_TRUE(s.ifthenTemplates->get_template_names().empty());

  // An instance loads into the session's runtime and leaves it again whole.
  s.ifthenTemplates->from_builtin("simple_flipper.dsl");
  velk::Map args{{"buy_condition", "AAPL mid > 1"},
                 {"sell_condition", "AAPL mid < 1"},
                 {"action_buy", "say up"},
                 {"action_sell", "say down"}};
  auto loaded = s.ifthenTemplates->activate("simple_flipper", "aapl", args, false);
  EXPECT_EQ(loaded.created_count, 4);
  EXPECT_EQ(s.ifthenRuntime->predicates.size(), 4u);  // two triggers, their group, the loop tree
  EXPECT_TRUE(s.ifthenRuntime->active.empty());
  EXPECT_EQ(s.ifthenTemplates->list_all_active(), (std::vector<std::string>{"simple_flipper.aapl"}));
  EXPECT_TRUE(s.ifthenTemplates->deactivate("simple_flipper", "aapl"));
  EXPECT_TRUE(s.ifthenRuntime->predicates.empty());
}

TEST_F(SessionTest, QuorrelReceiverStartStop) {
  auto& s = make();
  velk::log::Capture cap(velk::log::TRACE);
  EXPECT_FALSE(s.quorrelStop());
  EXPECT_TRUE(cap.texts().empty());
  // A feed address nobody listens on: the receiver just keeps retrying.
  s.quorrel = std::make_unique<app::Quorrel>(velk::ioContext().get_executor());
  s.quorrel->url = "ws://127.0.0.1:1/bars";
  auto* client = s.quorrel.get();
  EXPECT_TRUE(s.quorrelStart());
  EXPECT_EQ(cap.texts(), std::vector<std::string>{"INFO|Starting quorrel task...\n"});
  ASSERT_TRUE(s.quorreltask);
  EXPECT_EQ(s.quorreltask->name, "Quorrel Data Receiver");
  EXPECT_EQ(s.tasks->size(), 1u);
  cap.clear();
  EXPECT_FALSE(s.quorrelStart());
  EXPECT_TRUE(cap.texts().empty());
  velk::runUntilComplete(velk::sleep(0.01));
  cap.clear();
  EXPECT_TRUE(s.quorrelStop());
  EXPECT_EQ(cap.texts(), std::vector<std::string>{"INFO|Stopping quorrel task...\n"});
  EXPECT_FALSE(s.quorreltask);
  velk::runUntilComplete(velk::sleep(0.01));
  EXPECT_EQ(s.tasks->size(), 0u);
  EXPECT_TRUE(s.quorrelStart());
  EXPECT_EQ(s.quorrel.get(), client);
  EXPECT_TRUE(s.quorrelStop());
  velk::runUntilComplete(velk::sleep(0.01));
}

TEST_F(SessionTest, StopSetsExitingBeforeDisconnecting) {
  auto& s = make();
  s.stop();
  s.stop();
  EXPECT_TRUE(s.exiting);
}

}  // namespace
