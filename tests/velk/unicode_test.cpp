#include "velk/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "velk/ourjson.h"

namespace {

// Well-formed UTF-8 as Python's strict bytes.decode("utf-8") judges it. The
// JSON reader leans on the same judgement: a text found well-formed is
// parsed without the parser's own check, so a sequence wrongly passed here
// would reach the program as text.
TEST(Utf8Valid, AsPythonDecodes) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii text longer than eight", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xed\x9f\xbf", true},      // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},      // U+E000, just above them
      {"\xc2\x80", true},
      {"abcdefgh\xe2\x82\xac" "ijklmnop", true},
      {"\xff", false},
      {"\xc3", false},
      {"\xc0\x80", false},  // overlong forms
      {"\xc1\xbf", false},
      {"\xe0\x80\x80", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x80\x80\x80", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xed\xa0\x80", false},  // surrogates
      {"\xed\xbf\xbf", false},
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},
      {"\xe2\x82", false},  // cut short
      {"\xe2(\xa1", false},
      {"abcdefg\xc3", false},
      {"\xf0\x9f\x98", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(velk::utf8Valid(c.text), c.valid);
    const std::string json = "[\"" + c.text + "\"]";
    if (c.valid)
      EXPECT_EQ(velk::ourjson::loads(json).asList().at(0).asText(), c.text);
    else
      EXPECT_THROW(velk::ourjson::loads(json), velk::ourjson::JSONDecodeError);
  }
}

}  // namespace
