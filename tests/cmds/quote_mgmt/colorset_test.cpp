// Toolbar colours per client: recorded, applied, and applied again at start-up.
#include "cmds/quote_mgmt/colorset.h"

#include <gtest/gtest.h>

#include <string>

#include "app/session/cli.h"
#include "cmds/quote_mgmt/startup.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

// The style of a session to which no stored or typed style has been applied; a refused load must
// leave exactly this.
const std::map<std::string, std::string> kInitial{{"bottom-toolbar", "fg:default bg:default"}};
// What the name "solar1" resolves to. The cache keeps the name, the session keeps these colours.
const std::map<std::string, std::string> kSolar{{"bottom-toolbar", "fg:#002B36 bg:#839496"}};

// Takes a Value rather than a string so that a test can also store a style of the wrong kind, such
// as the number 7.
Value colorsRecord(Value style) { return Value(velk::Map{{"colors", Value(velk::Map{{"toolbar", std::move(style)}})}}); }

TEST(ToolbarColours, SetRecordsAndApplies) {
  CommandSession s;
  auto& session = s.session();
  EXPECT_EQ(session.toolbarStyle, kInitial);
  velk::RunResult r = s.run("colorset solar1");
  ASSERT_TRUE(r.ran());
  EXPECT_TRUE(r.value.isNone());
  EXPECT_EQ(session.toolbarStyle, kSolar);
  // The fixture's session is client 3, so its own record lies under that key.
  EXPECT_EQ(*session.cache->get(cmds::colorsKey(3)), colorsRecord(Value("solar1")));

  // Refused styles: an error, nothing written, the style as it was.
  for (const char* line : {"colorset dark", "colorset Solar1", "colorset DEFAULT"}) {
    // A refused style throws, unlike a missing argument, which only makes ran() false. Names are
    // case-sensitive: "Solar1" is refused although "solar1" was just accepted.
    EXPECT_ANY_THROW(s.run(line)) << line;
    EXPECT_EQ(session.toolbarStyle, kSolar) << line;
    EXPECT_EQ(*session.cache->get(cmds::colorsKey(3)), colorsRecord(Value("solar1"))) << line;
  }
  // A colour given directly is stored as typed, like a name.
  s.run("colorset fg:#112233");
  EXPECT_EQ(*session.cache->get(cmds::colorsKey(3)), colorsRecord(Value("fg:#112233")));
  EXPECT_FALSE(s.run("colorset").ran());
}

// A missing record or an empty map means nothing was stored: false, without a warning. A record
// that holds something unusable also gives false, but with one warning. "02" reads as client 2,
// and a second word is ignored.
TEST(ToolbarColours, LoadOwnOrAnotherClients) {
  struct Case {
    const char* line;
    std::optional<Value> stored;  // under client 2
    Value result;
    std::map<std::string, std::string> style;
    size_t warnings;
  } cases[] = {
      {"colorsload 2", std::nullopt, Value(false), kInitial, 0},
      {"colorsload 2", Value(velk::Map{}), Value(false), kInitial, 0},
      {"colorsload 02", colorsRecord(Value("solar1")), Value(true), kSolar, 0},
      {"colorsload 2 5", colorsRecord(Value("solar1")), Value(true), kSolar, 0},
      {"colorsload 2", colorsRecord(Value("dark")), Value(false), kInitial, 1},
      {"colorsload 2", colorsRecord(Value(7)), Value(false), kInitial, 1},
      {"colorsload 2", Value("solar1"), Value(false), kInitial, 1},
      {"colorsload 2", Value(velk::Map{{"colors", Value(velk::Map{})}}), Value(false), kInitial, 1},
  };
  for (const auto& c : cases) {
    CommandSession s;
    if (c.stored) s.session().cache->set(cmds::colorsKey(2), *c.stored);
    velk::log::Capture cap;
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line;
    EXPECT_EQ(r.value, c.result) << c.line;
    EXPECT_EQ(s.session().toolbarStyle, c.style) << c.line;
    EXPECT_EQ(korvane::testing::countLines(cap, "Stored toolbar colours not applied"), c.warnings) << c.line;
    // Loading another client's colours applies them to this session without recording them as its
    // own.
    EXPECT_FALSE(s.session().cache->get(cmds::colorsKey(3))) << c.line;
  }
  CommandSession s;
  // Without a number the command loads the session's own record.
  s.session().cache->set(cmds::colorsKey(3), colorsRecord(Value("solar1")));
  EXPECT_EQ(s.run("colorsload").value, Value(true));
  EXPECT_EQ(s.session().toolbarStyle, kSolar);
  EXPECT_FALSE(s.run("colorsload two").ran());
}

TEST(ToolbarColours, AStoredStyleThatDoesNotApplyLetsStartUpGoOn) {
  for (const char* style : {"dark", "solar1"}) {
    velk::log::Capture cap;
    // The callback fills the cache that the start-up then reads, so the stored style is there
    // before the session applies it.
    korvane::testing::Startup s([&](velk::DiskCache& cache) { cache.set(cmds::colorsKey(3), colorsRecord(Value(style))); });
    EXPECT_TRUE(s.live.session->connected) << style;
    EXPECT_EQ(s.live.session->toolbarStyle, std::string(style) == "dark" ? kInitial : kSolar) << style;
  }
}

}  // namespace
