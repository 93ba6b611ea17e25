// alert: switching and showing the level sets of a live quote, filled here as
// the bar-history command would leave them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "cmds/utilities/alert.h"
#include "support/session_fixture.h"
#include "velk/diskcache.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

TEST(Alert, LevelSetText) {
  app::LevelBreacher set(300, {app::LevelLevels("sma", 20, "20", 101.5), app::LevelLevels("close", 1, "open", 99.0)});
  EXPECT_EQ(cmds::levelSetText(set),
            "LevelBreacher(duration=300, levels=[LevelLevels(levelType='sma', lookback=20, lookbackName='20', "
            "level=101.5), LevelLevels(levelType='close', lookback=1, lookbackName='start', level=99.0)], "
            "durationName='5 minutes', enabled=True)");
  EXPECT_EQ(cmds::levelSetText(app::LevelBreacher(86400, {}, false)),
            "LevelBreacher(duration=86400, levels=[], durationName='1 day', enabled=False)");
}

// AAPL live with level sets of 60, 300 and 86400 seconds, all disabled.
struct AlertSession : CommandSession {
  AlertSession() {
    tws::Contract c = live.qualified(tws::Stock("AAPL", "SMART", "USD"));
    session().addQuoteFromContract(c);
    quote = session().quoteState.find(*app::lookupKey(c))->second;
    for (int64_t d : {60, 300, 86400})
      quote->setLevels(d, app::LevelBreacher(d, {app::LevelLevels("sma", 20, "20", 189.0 + d % 7)}, false));
  }
  std::vector<bool> flags() const {
    std::vector<bool> out;
    for (const auto& [d, set] : quote->levels) out.push_back(set.enabled);
    return out;
  }
  std::shared_ptr<app::ITicker> quote;
};

TEST(Alert, ModesOverTheLevelSets) {
  struct Case {
    std::string line;
    std::vector<bool> before, after;  // the 60, 300 and 86400 second sets
    std::vector<std::string> switched;  // "True 60": one "Now enabled=" line each, in order
  };
  const std::vector<bool> off = {false, false, false}, on = {true, true, true};
  const Case cases[] = {
      {"alert aapl on bar", off, on, {"True 60", "True 300", "True 86400"}},
      {"alert AAPL OFF BAR 300 86400", on, {true, false, false}, {"False 300", "False 86400"}},
      {"alert AAPL off bar 120", on, on, {}},
      {"alert AAPL off bar 86400 60", on, {false, true, false}, {"False 86400", "False 60"}},
      {"alert AAPL show last", off, off, {}},
      {"alert AAPL on bid", off, off, {}},
      {"alert AAPL maybe bar", off, on, {"True 60", "True 300", "True 86400"}},
      {"alert AAPL 0 bar", on, off, {"False 60", "False 300", "False 86400"}},
      {"alert AAPL No bar", on, off, {"False 60", "False 300", "False 86400"}},
      {"alert AAPL disable bar 60", on, {false, true, true}, {"False 60"}},
      // No data word: the bar sets, as the help's examples read.
      {"alert AAPL on", off, on, {"True 60", "True 300", "True 86400"}},
      {"alert AAPL off", on, off, {"False 60", "False 300", "False 86400"}},
  };
  AlertSession s;
  for (const auto& c : cases) {
    for (size_t i = 0; i < 3; ++i) s.quote->levels[i].second.enabled = c.before[i];
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_TRUE(r.value.isNone());
    EXPECT_EQ(s.flags(), c.after) << c.line;
    std::vector<std::string> lines = {"INFO|[AAPL] Updating alert settings..."};
    for (const auto& sw : c.switched) {
      const std::string flag = sw.substr(0, sw.find(' ')), duration = sw.substr(sw.find(' ') + 1);
      lines.push_back("INFO|Now enabled=" + flag + " for LevelBreacher(duration=" + duration + ", levels=[");
    }
    const auto texts = cap.texts();
    ASSERT_EQ(texts.size(), lines.size()) << c.line << "\n" << cap.joined();
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(texts[i].rfind(lines[i], 0), 0u) << c.line << ": " << texts[i];
  }
}

TEST(Alert, ShowLogsTheWholeDictionaryOnce) {
  AlertSession s;
  for (const char* line : {"alert AAPL show bar", "alert AAPL show bar 60", "alert AAPL show"}) {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run(line);
    ASSERT_TRUE(r.ran());
    // The answer holds the sets shown, in the quote's order, as records.
    EXPECT_EQ(velk::toJson(r.value),
              R"({"symbol":"AAPL","levels":[)"
              R"({"duration":60,"durationName":"1 minute","enabled":false,"levels":[{"levelType":"sma","lookback":20,"lookbackName":"20","level":193.0}]},)"
              R"({"duration":300,"durationName":"5 minutes","enabled":false,"levels":[{"levelType":"sma","lookback":20,"lookbackName":"20","level":195.0}]},)"
              R"({"duration":86400,"durationName":"1 day","enabled":false,"levels":[{"levelType":"sma","lookback":20,"lookbackName":"20","level":195.0}]}]})")
        << line;
    ASSERT_EQ(cap.texts().size(), 2u) << line << "\n" << cap.joined();
    const std::string shown = cap.texts()[1];
    for (const char* part : {"60: LevelBreacher(duration=60, ", "300: LevelBreacher(duration=300, ",
                             "86400: LevelBreacher(duration=86400, ", "durationName='1 day'", "enabled=False"})
      EXPECT_NE(shown.find(part), std::string::npos) << line << "\n" << shown;
    EXPECT_EQ(s.flags(), (std::vector<bool>{false, false, false}));
  }
}

TEST(Alert, FailuresAndEmptySets) {
  AlertSession s;
  {
    // A bad bar length ends the run; the words before it stay applied.
    velk::log::Capture cap(velk::log::INFO);
    try {
      s.run("alert AAPL on bar 60 x 300");
      ADD_FAILURE() << "ran";
    } catch (const velk::ValueError& e) {
      EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'x'");
    }
    EXPECT_EQ(s.flags(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(countLines(cap, "Now enabled=True for LevelBreacher(duration=60,"), 1u);
  }
  {
    velk::log::Capture cap(velk::log::INFO);
    const velk::RunResult r = s.run("alert NOSUCHSYM on bar");
    ASSERT_TRUE(r.ran());
    EXPECT_TRUE(r.value.isNone());
    EXPECT_EQ(countLines(cap, "ERROR|Symbol not found? Can't update alert state!"), 1u) << cap.joined();
    EXPECT_EQ(countLines(cap, "Updating alert settings"), 0u);
  }
  // MSFT resolves but has no live quote: a lookup error, nothing changed.
  EXPECT_THROW(s.run("alert MSFT on bar"), velk::KeyError);
  EXPECT_EQ(s.flags(), (std::vector<bool>{true, false, false}));

  s.quote->levels.clear();
  velk::log::Capture cap(velk::log::INFO);
  ASSERT_TRUE(s.run("alert AAPL on bar").ran());
  EXPECT_EQ(cap.joined(), "INFO|[AAPL] Updating alert settings...\n");
  // Symbol and setup are both required.
  EXPECT_FALSE(s.run("alert AAPL").ran());
}

}  // namespace
