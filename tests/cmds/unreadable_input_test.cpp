// What a trader is told about a text the trigger or order language could not
// read: where it stopped and what stood there, or, for a text refused as a
// whole, the refusal's own words; and that a symbol, trigger file or template
// its reader refuses is input too.
#include "cmds/base.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

#include "app/contracts/helpers.h"
#include "orvalis/ifthen.h"
#include "orvalis/ifthen_lang.h"
#include "orvalis/ifthen_template_executor.h"
#include "orvalis/ifthen_yaml.h"
#include "orvalis/orderlang.h"
#include "velk/jinja.h"
#include "velk/loop.h"

namespace {

std::string repeat(std::string head, const std::string& part, int n) {
  for (int i = 0; i < n; ++i) head += part;
  return head;
}

// The answer for the failure of reading `text` as a trigger.
std::string triggerAnswer(const std::string& text) {
  try {
    orvalis::IfThen().parse(text);
  } catch (...) {
    return cmds::unreadableInput(std::current_exception()).value_or("(not an input error)");
  }
  return "(read)";
}

TEST(UnreadableInput, ATextRefusedAsAWholeAnswersItsOwnReason) {
  struct Case {
    std::string text;
    const char* answer;  // a part of the answer
  };
  const Case cases[] = {
      {"if " + std::string(700, '(') + "1" + std::string(700, ')') + " > 1: say hi", "is nested too deeply"},
      {repeat("if 1", " + 1", 3000) + ": say hi", "has too many possible readings to choose from"},
      {"if AAPL bid > " + std::string(17000, '1') + ": say hi", "at most 16384 are read"},
      // A parse error at a token keeps saying where and what.
      {"if AAPL bid > 3: ", "The text ends too early"},
      {"if AAPL bid >> 3: say hi", "at column"},
  };
  for (const Case& c : cases) {
    const std::string got = triggerAnswer(c.text);
    EXPECT_NE(got.find(c.answer), std::string::npos) << c.text.substr(0, 40) << " -> " << got;
    EXPECT_EQ(got.find("Cannot read '' at"), std::string::npos) << c.text.substr(0, 40) << " -> " << got;
  }
}

// The order language's refusal of an ambiguous text is input the trader
// mends, said in its own words.
TEST(UnreadableInput, AnOrderWithTooManyReadingsIsInput) {
  std::string run = "XYZXYZ 100 LMT c tickclow=0.";
  while (run.size() < 800) run += "cklow=0.";
  std::optional<std::string> got;
  try {
    orvalis::OrderLang().parse(run);
  } catch (...) {
    got = cmds::unreadableInput(std::current_exception());
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find("too many possible readings"), std::string::npos) << *got;
}

// What a failure of `f` tells the trader, or "(not an input error)".
template <class F>
std::string answerFor(F&& f) {
  try {
    f();
  } catch (...) {
    return cmds::unreadableInput(std::current_exception()).value_or("(not an input error)");
  }
  return "(read)";
}

// The readers of symbols, trigger files and templates refuse what the trader
// typed or wrote as input, in their own words; a failure of the service is
// none.
TEST(UnreadableInput, TheReadersRefusalsAreInputAndTheServicesFailuresAreNot) {
  orvalis::IfThenRuntime runtime;
  struct Case {
    std::function<void()> fail;
    const char* answer;
  };
  const Case cases[] = {
      {[] { app::contractForName("AAPL240119X00190000"); }, "Invalid option format right: X in AAPL240119X00190000"},
      {[] { app::contractForName(std::string(100000, '9')); }, "Contract id is not a whole number: 999"},
      {[&] { orvalis::IfThenConfigLoader(runtime).load("predicates: [1, 2]\n", false); },
       "Predicates must exist and must be a map of names to predicates!"},
      {[] { velk::jinja::Template::compile("{% for i in a %}{{ i }}"); }, "Unexpected end of template"},
      {[&] { orvalis::IfThenRuntimeTemplateExecutor::from_builtin(runtime, "nosuch"); },
       "Built-in template 'nosuch' not found"},
      {[&] {
         orvalis::IfThenRuntimeTemplateExecutor::from_builtin(runtime, "breakout_monitor.dsl")
             ->populate_template(velk::Map{});
       },
       "Missing required template variables"},
      {[] { throw velk::TimeoutError(); }, "(not an input error)"},
      {[] { throw velk::ValueTypeError("OSError", "Cannot write x"); }, "(not an input error)"},
  };
  for (const Case& c : cases) {
    const std::string got = answerFor(c.fail);
    EXPECT_NE(got.find(c.answer), std::string::npos) << c.answer << " -> " << got;
  }
}

}  // namespace
