// The strike list around the money of an underlying.
#include "cmds/quotes/range.h"

#include <gtest/gtest.h>

#include <date/tz.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/session/cli.h"
#include "support/session_fixture.h"
#include "velk/clock.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

// Checks how a chain of expirations and strikes becomes put and call symbols and a strikes file.
// The first tests call the functions directly and pass today's date as an argument; the later ones
// run the range command in a scripted session. Those seed the session's cache with a chain under
// ("chains", symbol), so the expirations and strikes are known in advance. The command writes its
// file to the working directory, so every session test first moves into the session's scratch
// directory and looks for the file there.
Value strikes(std::vector<double> s) {
  velk::List l;
  for (double d : s) l.emplace_back(d);
  return Value(std::move(l));
}

TEST(StrikeRange, TheWorkedExample) {
  const velk::Map chain{{"20240412", strikes({175.0, 177.5, 180.0, 182.5, 185.0, 187.5, 190.0})},
                        {"20240405", strikes({180.0, 182.5})}};
  velk::log::Capture cap;
  // The band is 177.40 to 187.40, so 177.5 is in while 175 and 187.5 are out. Four strikes remain,
  // each giving its put and then its call, in rising order.
  const auto got = cmds::strikeRange("AAPL", chain, 182.40 - 5, 182.40 + 5, "20240408");
  EXPECT_EQ(cmds::strikeFileText(got),
            "AAPL240412P00177500\nAAPL240412C00177500\nAAPL240412P00180000\nAAPL240412C00180000\n"
            "AAPL240412P00182500\nAAPL240412C00182500\nAAPL240412P00185000\nAAPL240412C00185000\n");
  EXPECT_EQ(korvane::testing::countLines(cap, "[20240405] Skipping date because it's in the past..."), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[20240412] Using date as basis for strike generation..."), 1u);
}

// Both band edges are exclusive: 180 to 190 leaves only 185. An expiration equal to today still
// counts. The earliest date that is not past is the only one read: 20240412 has just 50, so the
// answer is empty although 20240419 has a 100 inside the band.
TEST(StrikeRange, BandEdgesAndExpirations) {
  struct Case {
    const char* name;
    velk::Map chain;
    double low, high;
    std::vector<std::string> want;
  } cases[] = {
      {"edges are outside", {{"20240412", strikes({180, 185, 190})}}, 180, 190, {"X240412P00185000", "X240412C00185000"}},
      {"today is used", {{"20240408", strikes({100})}}, 99, 101, {"X240408P00100000", "X240408C00100000"}},
      {"only the first usable date", {{"20240419", strikes({100})}, {"20240412", strikes({50})}}, 99, 101, {}},
      {"all in the past", {{"20240405", strikes({100})}}, 99, 101, {}},
      {"no dates", {}, 99, 101, {}},
      {"an empty band", {{"20240412", strikes({100})}}, 101, 99, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cmds::strikeRange("X", c.chain, c.low, c.high, "20240408"), c.want) << c.name;
  // An empty list still gives one newline, which is what the command's file holds when no strike
  // fits.
  EXPECT_EQ(cmds::strikeFileText({}), "\n");
}

// The strike is written in thousandths, padded to eight digits: 182.5 becomes 182500 and then
// 00182500. A larger one grows to nine digits instead of being cut, as 123456 shows. 32.55 has no
// exact binary form and must still come out as 32550.
TEST(StrikeRange, StrikeDigits) {
  struct Case {
    double strike;
    const char* want;
  } cases[] = {{182.5, "AAPL240412P00182500"}, {5100, "AAPL240412P05100000"}, {123456, "AAPL240412P123456000"},
               {32.55, "AAPL240412P00032550"}, {0.5, "AAPL240412P00000500"}};
  for (const auto& c : cases) EXPECT_EQ(cmds::occSymbol("AAPL", "20240412", 'P', c.strike), c.want) << c.strike;
}

// The commands' working directory for one test.
struct InDirectory {
  // The old directory is saved in the initializer, before the body changes it. The working
  // directory belongs to the whole process, so later tests depend on the destructor putting it
  // back.
  explicit InDirectory(const std::filesystem::path& p) : before(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~InDirectory() { std::filesystem::current_path(before); }
  std::filesystem::path before;
};

// A file that cannot be opened reads as "", which differs from the "\n" of a file that lists no
// strikes. Binary mode keeps line endings as they were written.
std::string fileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Turns an hour on the US/Eastern wall clock into system time with daylight saving applied: 12:00
// on 8 April 2024 is 16:00 UTC.
velk::WallTime eastern(int y, unsigned m, unsigned d, int hh) {
  const auto local = date::local_days{date::year(y) / m / d} + std::chrono::hours(hh);
  return date::zoned_time<std::chrono::system_clock::duration>(date::locate_zone("US/Eastern"), local).get_sys_time();
}

TEST(StrikeRange, EndToEndWritesTheFile) {
  CommandSession s;
  // Declared after the session, so it is destroyed first and the process has left the scratch
  // directory before the session goes.
  InDirectory here(s.live.scratch.path);
  s.session().cache->set(Value(velk::Tuple{{Value("chains"), Value("AAPL")}}),
                         Value(velk::Map{{"20240405", strikes({185.0})},
                                         {"20240412", strikes({180.0, 184.5, 187.5, 190.0, 195.0})}}));
  // Noon on 8 April 2024 puts 20240405 in the past and 20240412 ahead, whatever day the test runs.
  velk::TestClock clock(eastern(2024, 4, 8, 12));
  velk::log::Capture cap;
  // Price and chain come from AAPL, while the third argument names the root used in the symbols
  // and the file name. Lower case is accepted and the extra word changes nothing.
  const velk::RunResult r = s.run("range aapl 5 spxw extra");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  // The price is AAPL's last, 189.51: the band is (184.51, 194.51).
  EXPECT_EQ(fileText("strikes-SPXW.txt"),
            "SPXW240412P00187500\nSPXW240412C00187500\nSPXW240412P00190000\nSPXW240412C00190000\n");
  EXPECT_EQ(korvane::testing::countLines(
                cap, "[AAPL :: 5.0] Providing option chain range between [184.51, 194.51] using current price 189.51"),
            1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[AAPL :: 5.0] Saved strikes to: strikes-SPXW.txt"), 1u);
  EXPECT_EQ(korvane::testing::countLines(cap, "Got: SPXW240412"), 4u);
  // The underlying stays on the live list after the command ends.
  EXPECT_TRUE(s.session().quoteState.count(app::LookupKey(std::string("AAPL"))));
}

TEST(StrikeRange, RefusedRootsRunNothing) {
  CommandSession s;
  InDirectory here(s.live.scratch.path);
  for (const char* line : {"range AAPL 5 ../X", "range AAPL 5 A\\\\B", "range ../AAPL 5"}) {
    // Taken before the command, so an unchanged mark afterwards means it sent nothing.
    const size_t from = s.live.mark();
    const velk::RunResult r = s.run(line);
    ASSERT_TRUE(r.ran()) << line;
    // A refused root is a run that completed and answered a map with "error"; a missing or
    // non-numeric width, further down, does not run at all.
    ASSERT_EQ(r.value.kind(), Value::Kind::Map) << line;
    EXPECT_TRUE(r.value.asMap().contains(Value("error"))) << line;
    EXPECT_EQ(s.live.mark(), from) << line;  // nothing reached the broker
    EXPECT_TRUE(s.session().quoteState.empty()) << line;
  }
  // The explicit length keeps the embedded null in the string; without it the text would end at
  // "A".
  EXPECT_TRUE(cmds::unsafeRoot(std::string("A\0B", 3)));
  EXPECT_FALSE(cmds::unsafeRoot("SPXW"));
  EXPECT_FALSE(s.run("range AAPL").ran());
  EXPECT_FALSE(s.run("range AAPL wide").ran());
}

TEST(StrikeRange, APriceThatNeverArrivesEndsTheWait) {
  CommandSession s;
  InDirectory here(s.live.scratch.path);
  s.session().cache->set(Value(velk::Tuple{{Value("chains"), Value("MSFT")}}),
                         Value(velk::Map{{"20990412", strikes({370.0})}}));
  velk::TestClock clock;
  velk::log::Capture cap;
  const velk::RunResult r = s.run("range MSFT 5", 120);  // MSFT never sends a close
  ASSERT_TRUE(r.ran());
  // The caller is told the run failed, not handed the empty answer of a run that worked.
  ASSERT_EQ(r.value.kind(), Value::Kind::Map);
  const Value* error = r.value.asMap().find(Value("error"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->asText(), "[MSFT] No price arrived in 30 seconds; no strikes written");
  // 120 waits over 30 seconds is one every quarter of a second.
  EXPECT_EQ(korvane::testing::countLines(cap, "[MSFT] Waiting for price to populate..."), 120u);
  EXPECT_EQ(korvane::testing::countLines(cap, "[MSFT] No price arrived in 30 seconds; no strikes written"), 1u);
  EXPECT_FALSE(std::filesystem::exists("strikes-MSFT.txt"));
}

// A symbol nothing knows, and a chain without strikes in the band: refused
// with the reason; the empty file is written only when there was a chain to
// read.
TEST(StrikeRange, NothingToListIsARefusal) {
  // Unlike a refused root, both cases here end with status Failed and carry the reason in the
  // message.
  CommandSession s;
  InDirectory here(s.live.scratch.path);
  const velk::RunResult nope = s.run("range NOPE 5");
  EXPECT_EQ(nope.status, velk::RunResult::Status::Failed);
  EXPECT_NE(nope.message.find("[NOPE] "), std::string::npos) << nope.message;
  EXPECT_FALSE(std::filesystem::exists("strikes-NOPE.txt"));

  // 100 and 300 lie on either side of the band from 184.51 to 194.51, so the chain is read but no
  // strike fits.
  s.session().cache->set(Value(velk::Tuple{{Value("chains"), Value("AAPL")}}),
                         Value(velk::Map{{"20990412", strikes({100.0, 300.0})}}));
  const velk::RunResult none = s.run("range AAPL 5");
  EXPECT_EQ(none.status, velk::RunResult::Status::Failed);
  EXPECT_EQ(none.message, "[AAPL] No strikes found between 184.51 and 194.51; strikes-AAPL.txt lists none");
  EXPECT_EQ(fileText("strikes-AAPL.txt"), "\n");
}

}  // namespace
