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
// ten characters or fewer are refused before anything is stored. Quotes in
// the condition are the trigger language's and reach it; quotes around the
// action fall away.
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
      {"if AAPL bid is 'long': say x", true, "if AAPL bid is 'long': say x"},
      {"if 'x' == \"x\": \"say y; say z\"", true, "if 'x' == \"x\": say y; say z"},
      {"if 'AAPL' bid > \"a \\\" b\": 'say' hi", true, "if 'AAPL' bid > \"a \\\" b\": say hi"},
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

// A quoted text is a value wherever it is not a symbol: right of an
// operator, before the action's colon, at the start. Their quotes once fell
// away in the dispatcher's words, and each text was refused.
TEST(PredicateCreation, QuotedTextsInTheConditionAreValues) {
  struct Row {
    std::string text, condition, action;
  } rows[] = {
      {"if AAPL bid is 'long': say x", "AAPL.bid|EQ|'long'", "say x"},
      {"if AAPL bid > 'long': say x", "AAPL.bid|GT|'long'", "say x"},
      {"if 'x' == 'x': say y", "'x'|EQ|'x'", "say y"},
      {"if 'AAPL' bid < \"ask\": \"say a; say b\"", "AAPL.bid|LT|'ask'", "say a; say b"},
  };
  auto side = [](const orvalis::ResolvablePtr& n) -> std::string {
    if (n->kind == orvalis::NodeKind::String) return "'" + static_cast<const orvalis::DataString&>(*n).content + "'";
    return n->symbol.value_or("") + "." + n->datafield.value_or("");
  };
  for (const auto& row : rows) {
    CommandSession s;
    velk::RunResult r = s.run("ifthen " + row.text);
    ASSERT_EQ(r.status, velk::RunResult::Status::Ran) << row.text << ": " << r.message;
    auto& rt = *s.session().ifthenRuntime;
    auto entry = rt[r.value.asMap().findText("id")->asInt()];
    ASSERT_TRUE(entry) << row.text;
    auto intent = entry->actives().at(0);
    auto tree = intent->packed ? intent->packed->unpack() : intent->conditions;
    ASSERT_EQ(tree->kind, orvalis::NodeKind::Condition) << row.text;
    const auto& c = static_cast<const orvalis::DataCondition&>(*tree);
    EXPECT_EQ(side(c.lval) + "|" + orvalis::operatorName(c.condition.op) + "|" + side(c.rval), row.condition)
        << row.text;
    EXPECT_EQ(intent->cmd, row.action) << row.text;
  }
}

// A text that does not parse stores nothing; hostile texts place nothing.
TEST(PredicateCreation, BadTextStoresNothingAndPlacesNothing) {
  for (const char* text : {"AAPL bid > 1: say hi", "if AAPL bid >: say hi", "if ;;; #: say hi"}) {
    CommandSession s;
    EXPECT_ANY_THROW(s.run(std::string("ifthen ") + text)) << text;
    EXPECT_TRUE(s.session().ifthenRuntime->predicates.empty()) << text;
    EXPECT_TRUE(s.live.frames(kPlaceOrder).empty()) << text;
  }
  // Out of reach, however long: stored, and nothing is sent to the broker.
  // A bid compared with a text fails its every check.
  for (const std::string& text : {"if AAPL bid > " + std::string(10000, '9') + ": buy AAPL 1 MKT",
                                  std::string("if AAPL bid > 'x': buy AAPL 1 MKT"),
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
