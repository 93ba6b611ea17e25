// Row references end to end: ":N" names a row of the toolbar's order, so
// it names a quote only where a toolbar is drawn. Over HTTP (the daemon
// draws none) "rm :0" removes nothing; at the interactive prompt under a
// pseudo-terminal it removes the first row drawn.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/session/cli_quotes.h"
#include "support/pseudo_terminal.h"
#include "support/service_harness.h"
#include "support/session_fixture.h"
#include "velk/loop.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::LiveSessionOptions;
using korvane::testing::ServiceHarness;
namespace json = boost::json;

// The futures scenario: ES March 2024, a call and a put on it (both with
// model greeks), and a spread of the two.
constexpr const char* kAddFuture = "add 495512563";
constexpr const char* kAddOptions = "add 682004041 682004055";
constexpr const char* kAddSpread = "add \"bto 1 682004041 sto 1 682004055\"";

std::vector<std::string> texts(const json::value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& t : v->as_array())
    out.push_back(t.is_string() ? std::string(t.as_string()) : json::serialize(t));
  return out;
}

const json::value* removed(const korvane::testing::e2e::Answer& a) {
  const json::object* o = a.json.if_object();
  if (!o || !o->if_contains("result") || !o->at("result").is_object()) return nullptr;
  return o->at("result").as_object().if_contains("removed");
}

TEST(ToolbarRowsOverHttp, ARowReferenceRemovesNothingWithoutAToolbar) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "futures.json";
  o.account = "DU7654321";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  for (const char* cmd : {kAddFuture, kAddOptions}) {
    auto a = svc.execute(cmd);
    ASSERT_EQ(a.status, 200) << cmd << ": " << a.body;
    ASSERT_FALSE(texts(a.json.at("result").as_object().if_contains("added")).empty()) << cmd << ": " << a.body;
  }
  // Nothing removed: the run is refused naming the references.
  for (const char* cmd : {"rm :0", "rm :1", "rm :0 :2"}) {
    auto r = svc.execute(cmd);
    ASSERT_EQ(r.status, 400) << cmd << ": " << r.body;
    EXPECT_NE(r.body.find("No quote found to remove for: "), std::string::npos) << cmd << ": " << r.body;
  }
  // Every quote is still live: each goes by its key.
  for (const char* key : {"ESH4", "ESH4C4800", "ESH4P4700"}) {
    auto r = svc.execute(std::string("rm ") + key);
    ASSERT_EQ(r.status, 200) << key << ": " << r.body;
    EXPECT_EQ(texts(removed(r)), std::vector<std::string>{key}) << r.body;
  }
  svc.stopService();
}

// The terminal as an emulator reads it: a thread drains it all the time, so
// no redraw of the toolbar ever waits for the test.
class DrawnScreen {
 public:
  explicit DrawnScreen(PseudoTerminal& pty) : pty_(pty), reader_([this] { read(); }) {}
  ~DrawnScreen() {
    stop_ = true;
    reader_.join();
  }
  DrawnScreen(const DrawnScreen&) = delete;
  DrawnScreen& operator=(const DrawnScreen&) = delete;

  // Everything drawn since the last mark.
  std::string sinceMark() {
    std::lock_guard<std::mutex> lock(mu_);
    return drawn_.substr(mark_);
  }
  void mark() {
    std::lock_guard<std::mutex> lock(mu_);
    mark_ = drawn_.size();
  }

 private:
  void read() {
    char buf[4096];
    while (!stop_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      drawn_.append(buf, static_cast<size_t>(n));
    }
  }

  PseudoTerminal& pty_;
  std::mutex mu_;
  std::string drawn_;
  size_t mark_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

velk::Awaitable<void> replOf(app::DEREVerizadUvo* s) { co_await s->dorepl(); }

// Whether a live quote has the key text `key` (a spread's is its legs' list).
bool live(app::DEREVerizadUvo& s, const std::string& key) {
  for (const auto& [k, quote] : s.quoteState)
    if (app::keyText(k) == key) return true;
  return false;
}

// Until `done` holds, with a generous cap for a busy machine.
bool until(const std::function<bool()>& done) { return korvane::testing::pumpUntil(done, 60); }

TEST(ToolbarRowsAtThePrompt, TypedRowReferenceRemovesTheFirstRowDrawn) {
  LiveSessionOptions o = CommandSession::commandOptions();
  o.scenario = "futures.json";
  o.accountId = "DU7654321";
  o.prepare = true;  // the start-up the interactive program runs, ticker updates and all
  CommandSession s(o);
  ::setenv("HOME", s.live.scratch.path.c_str(), 1);  // the prompt's history file
  PseudoTerminal pty;
  winsize ws{};
  ws.ws_col = 400;  // every row whole
  ws.ws_row = 40;
  ASSERT_EQ(::ioctl(pty.slave, TIOCSWINSZ, &ws), 0);
  DrawnScreen screen(pty);
  app::DEREVerizadUvo& session = s.session();
  session.terminal = pty.terminal();
  session.toolbarUpdateInterval = 0.05;
  auto task = velk::spawn("repl", replOf(&session));

  pty.type(std::string(kAddFuture) + "\r");
  ASSERT_TRUE(until([&] { return live(session, "ESH4"); }));
  pty.type(std::string(kAddOptions) + "\r");
  ASSERT_TRUE(until([&] { return live(session, "ESH4C4800") && live(session, "ESH4P4700"); }));
  pty.type(std::string(kAddSpread) + "\r");
  ASSERT_TRUE(until([&] { return session.quoteState.size() == 4; }));

  // The drawn toolbar: four rows, the future first, the options and the
  // spread with the greeks the broker computed (the spread is long the call
  // and short the put: delta 0.46 + 0.32, theta -1.33 + 1.12).
  screen.mark();
  const std::vector<std::string> wanted = {" 0) ESH4 ", " 1) ES 4 4800 C", " 2) ES 4 4700 P", " 3) ",
                                           "[iv 0.12] [d  0.46]", "[iv 0.14] [d -0.32]",
                                           "[iv -0.02] [d  0.78] [t  -0.21]"};
  const bool drawn = until([&] {
    const std::string text = screen.sinceMark();
    for (const auto& w : wanted)
      if (text.find(w) == std::string::npos) return false;
    return true;
  });
  EXPECT_TRUE(drawn) << screen.sinceMark();
  ASSERT_EQ(session.quotesPositional.size(), 4u);
  const std::string first = session.quotesPositional[0].first;
  std::vector<std::string> rest;
  for (size_t i = 1; i < 4; ++i) rest.push_back(session.quotesPositional[i].first);

  pty.type("rm :0\r");
  ASSERT_TRUE(until([&] { return session.quoteState.size() == 3; })) << first;
  EXPECT_EQ(first, "ESH4");
  EXPECT_FALSE(live(session, first));
  // The rows left are drawn again, renumbered in the same order: the last
  // toolbar drawn ends at row 2.
  const auto lastToolbar = [&] {
    const std::string text = screen.sinceMark();
    const size_t at = text.rfind(" 0) ");
    return at == std::string::npos ? std::string() : text.substr(at);
  };
  EXPECT_TRUE(until([&] {
    const std::string last = lastToolbar();
    return last.starts_with(" 0) ES 4 4800 C") && last.find(" 2) ") != std::string::npos &&
           last.find(" 3) ") == std::string::npos;
  })) << lastToolbar();
  std::vector<std::string> now;
  for (const auto& [key, quote] : session.quotesPositional) now.push_back(key);
  EXPECT_EQ(now, rest);

  pty.type("\x04");  // the end of input on an empty line
  EXPECT_TRUE(until([&] { return task.done(); }));
}

}  // namespace
