// The single-trigger command: how its argument becomes the trigger text,
// and what a text that does not parse leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/session/cli.h"
#include "orvalis/ifthen.h"
#include "support/session_fixture.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;

constexpr int kPlaceOrder = 3;

bool logged(const velk::log::Capture& cap, const std::string& line) {
  for (const auto& r : cap.records())
    if (r.level + "|" + r.message == line) return true;
  return false;
}

// The trigger text reaches the runtime joined by single blanks and stripped;
// ten characters or fewer are refused before anything is stored.
TEST(PredicateCreation, ArgumentRules) {
  struct Row {
    std::string args;
    bool accepted;
    std::string text;
  } rows[] = {
      {"", false, ""},
      {"0123456789", false, ""},
      {"\"   12345678   \"", false, ""},
      {"0123456789a", true, "0123456789a"},
      {"  if   AAPL  \"bid > 1\":   say hi  ", true, "if AAPL bid > 1: say hi"},
      {"AAPL bid > 1: say hi", true, "AAPL bid > 1: say hi"},
  };
  for (const auto& row : rows) {
    CommandSession s;
    velk::log::Capture cap(velk::log::INFO);
    velk::RunResult r;
    try {
      r = s.run("ifthen " + row.args);
    } catch (const std::exception&) {
      r.status = velk::RunResult::Status::Ran;  // ran and failed in parsing
    }
    EXPECT_EQ(r.ran(), row.accepted) << row.args;
    if (row.accepted) {
      EXPECT_TRUE(logged(cap, "INFO|[" + row.text + "] Configuring predicate...")) << row.args << "\n" << cap.joined();
    }
    if (!row.accepted) {
      EXPECT_EQ(cap.joined().find("Configuring"), std::string::npos) << row.args;
    }
  }
}

// A text that does not parse stores nothing; hostile texts place nothing.
TEST(PredicateCreation, BadTextStoresNothingAndPlacesNothing) {
  for (const char* text : {"AAPL bid > 1: say hi", "if AAPL bid >: say hi", "if ;;; #: say hi",
                           "if AAPL bid > 'x': buy AAPL 1 MKT"}) {
    CommandSession s;
    EXPECT_ANY_THROW(s.run(std::string("ifthen ") + text)) << text;
    EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << text;
    EXPECT_TRUE(s.live.frames(kPlaceOrder).empty()) << text;
  }
  // Out of reach, however long: stored, and nothing is sent to the broker.
  for (const std::string& text : {"if AAPL bid > " + std::string(10000, '9') + ": buy AAPL 1 MKT",
                                  std::string("if AAPL bid > 100000: \"buy AAPL 1 MKT; buy AAPL 2 MKT # x\"")}) {
    CommandSession s;
    try {
      s.run("ifthen " + text);
    } catch (const std::exception&) {
      EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << text.substr(0, 40);
    }
    EXPECT_TRUE(s.live.frames(kPlaceOrder).empty()) << text.substr(0, 40);
  }
}

}  // namespace
