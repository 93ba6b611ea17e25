// Restoring a group into the live list, and pruning its expired options.
#include "cmds/quote_mgmt/qclean.h"

#include <gtest/gtest.h>

#include <date/tz.h>

#include <string>
#include <vector>

#include "app/session/cli.h"
#include "cmds/quote_mgmt/groups.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

// Groups may be stored as a list as well as a set; the tests below use this form to show that both
// commands read it.
Value textList(std::vector<std::string> texts) {
  velk::List l;
  for (auto& t : texts) l.emplace_back(t);
  return Value(std::move(l));
}

// A US/Eastern wall-clock time as the system clock's instant.
velk::WallTime eastern(int y, unsigned m, unsigned d, int hh, int mm) {
  // The zone's own rules pick the offset: 16:15 on 7 March 2025 is 21:15 UTC, while 16:20 on 9
  // March, after the clocks changed, is 20:20 UTC. A local time that the change skips or repeats
  // would make the conversion throw, so the table holds none.
  const auto local = date::local_days{date::year(y) / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm);
  return date::zoned_time<std::chrono::system_clock::duration>(date::locate_zone("US/Eastern"), local).get_sys_time();
}

// The day itself becomes the cut-off from 16:15 Eastern; until then it is the day before. Midnight
// on 1 March therefore gives 250228, going back over the end of the month.
TEST(QuoteGroupClean, CutOffs) {
  struct Case {
    velk::WallTime at;
    const char* cutoff;
  } cases[] = {
      {eastern(2025, 3, 7, 16, 14), "250306"}, {eastern(2025, 3, 7, 16, 15), "250307"},
      {eastern(2025, 3, 10, 9, 30), "250309"},  // a Monday morning: the Sunday
      {eastern(2025, 3, 1, 0, 0), "250228"},    {eastern(2026, 1, 1, 23, 59), "260101"},
      {eastern(2025, 3, 9, 16, 20), "250309"},  // the day clocks go forward
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::expiryCutoff(c.at), c.cutoff) << c.cutoff;
}

TEST(QuoteGroupClean, WhichMembersExpired) {
  struct Case {
    const char* member;
    // An option expires when its date is on or before the cut-off, so 250307 has expired at 250307
    // but not at 250306. The cut-off 991231 lies after every date in the table, so a row that is
    // false there was rejected for its shape and not for its date.
    const char* cutoff;
    // A dash may end the option, as in "-ES", or belong to the root, as in "TICK-NYSE"; the date
    // must be found in both.
    bool expired;
  } cases[] = {
      {"AAPL", "250307", false},
      {"TICK-NYSE", "250307", false},
      {"AAPL250307", "250307", false},  // ten characters
      {"/ESZ5", "991231", false},
      {"/ES2503", "991231", false},
      {"/ESH5C600", "991231", false},
      {"/ESH25C6000", "991231", false},     // 11 to 14 characters are no options
      {"ABCDEFGHIJKLMN", "991231", false},
      {"SPY250307C00500000", "250307", true},
      {"SPY250307C00500000", "250306", false},
      {"SPY250306P00500000", "250306", true},
      {"AAPL  250307C00190000", "250307", true},  // a padded root
      {"SPY250307X00500000", "991231", false},     // no right
      {"SPY2503O7C00500000", "991231", false},     // no date
      {"/ES251219C06000000-ES", "251218", false},
      {"/ES251219C06000000-ES", "251219", true},
      {"/ES251219C06000000", "251219", true},
      {"BUY 1 AAPL250307C00190000 SELL 1 AAPL250321C00195000", "250307", false},  // judged by the last leg
      {"BUY 1 AAPL250307C00190000 SELL 1 AAPL250321C00195000", "250321", true},
      {"TICK-NYSE250307C00500000", "250307", true},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::expiredMember(c.member, c.cutoff), c.expired) << c.member << " " << c.cutoff;
}

TEST(QuoteGroupClean, HasQremoveDropTheExpired) {
  CommandSession s;
  auto& cache = *s.session().cache;
  // The option dated 991231 has the right shape but lies in the future, and "/ESH25C6000" is too
  // short to be judged an option. Both must survive.
  cache.set(cmds::groupKey("my group"),
            textList({"AAPL", "SPY250306P00500000", "/ES251219C06000000-ES", "SPY991231C00500000", "/ESH25C6000"}));
  velk::log::Capture cap;
  // The name holds a blank, so it has to stay one word on its way through qclean to qremove.
  const velk::RunResult r = s.run("qclean \"my group\"");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  // Run today (after 2025-12-19): both dated options have gone.
  EXPECT_EQ(korvane::testing::countLines(cap, "Removing expired quote: SPY250306P00500000"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Removing expired quote: /ES251219C06000000-ES"), 1u);
  // Counting by the common prefix shows that nothing was removed beyond the two named above.
  EXPECT_EQ(korvane::testing::countLines(cap, "Removing expired quote"), 2u);
  // The group went in as a list and comes back as a set once members have been removed.
  velk::Set left;
  for (const char* m : {"AAPL", "SPY991231C00500000", "/ESH25C6000"}) left.insert(Value(m));
  EXPECT_EQ(*cache.get(cmds::groupKey("my group")), Value(std::move(left)));

  // Nothing expired: qremove still runs, with the group alone.
  velk::log::Capture again;
  s.run("qclean \"my group\"");
  EXPECT_EQ(korvane::testing::countLines(again, "Removing expired quote"), 0u);
  EXPECT_EQ(korvane::testing::countLines(again, "No matching symbols found?"), 1u);

  // A group that does not exist ends the command before qremove is run, so the message about
  // matching symbols must not appear.
  velk::log::Capture missing;
  EXPECT_TRUE(s.run("qclean nothing").value.isNone());
  EXPECT_EQ(korvane::testing::countLines(missing, "No quote group found for name: nothing"), 1u);
  EXPECT_EQ(korvane::testing::countLines(missing, "No matching symbols found?"), 0u);
}

TEST(QuoteGroupRestore, HandsEveryMemberToAdd) {
  CommandSession s;
  auto& cache = *s.session().cache;
  // NOPE does not resolve, yet the restore still answers true and the good members go live.
  cache.set(cmds::groupKey("global"), textList({"MSFT", "AAPL", "NOPE", "BUY 1 AAPL240119C00190000 SELL 1 AAPL240119C00195000"}));
  cache.set(cmds::groupKey("empty"), Value(velk::Set{}));
  cache.set(cmds::groupKey("number"), Value(7));
  const velk::RunResult r = s.run("qrestore global");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(r.value, Value(true));
  std::vector<std::string> live;
  for (const auto& [key, quote] : s.session().quoteState) live.push_back(app::keyText(key));
  // Only a lower bound is checked: the outcome for the spread is left open, while AAPL and MSFT
  // are required by key.
  ASSERT_GE(live.size(), 2u);
  EXPECT_TRUE(s.session().quoteState.count(app::LookupKey(std::string("MSFT"))));
  EXPECT_TRUE(s.session().quoteState.count(app::LookupKey(std::string("AAPL"))));

  // A missing group, an empty one and a value that is no collection are answered alike: one
  // message, false, and no new quotes.
  for (const char* line : {"qrestore nothing", "qrestore empty", "qrestore number"}) {
    velk::log::Capture cap;
    // The session still holds the quotes restored above, so the size is compared with the one just
    // before and not with zero.
    const size_t before = s.session().quoteState.size();
    const velk::RunResult none = s.run(line);
    EXPECT_EQ(none.value, Value(false)) << line;
    EXPECT_EQ(korvane::testing::countLines(cap, "No quote group found for name: "), 1u) << line;
    EXPECT_EQ(s.session().quoteState.size(), before) << line;
  }
}

// The result is a word that a command line reads back as one argument. Quotes and backslashes
// inside get a backslash in front, so the five characters a"b\c become nine, outer quotes
// included.
TEST(QuotedWord, KeepsBlanksAndQuotes) {
  EXPECT_EQ(cmds::quotedWord("AAPL"), "\"AAPL\"");
  EXPECT_EQ(cmds::quotedWord("BUY 1 A"), "\"BUY 1 A\"");
  EXPECT_EQ(cmds::quotedWord("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

}  // namespace
