/*
 * Runs a table of message snippets through app::readableHTML and compares each result exactly,
 * covering tag removal, entity decoding and white-space collapsing.
 */
#include "app/terminal/htmltext.h"

#include <gtest/gtest.h>

TEST(ReadableHTML, CleansBrokerMessages) {
  struct Case {
    const char* html;
    // White space after a line break is dropped with further breaks, but blanks before it stay: "a
    // \n \t\n  b" gives "a  \nb". A decoded &nbsp; counts as white space here.
    const char* text;
  } cases[] = {
      {"<p>one</p>\n\n\n<p>two</p>", "one\ntwo"},
      {"a  \n \t\n  b", "a  \nb"},
      {"one<br>two", "onetwo"},
      {"\n&nbsp;&nbsp;word", "\nword"},
      {"\n\n  word\n  ", "\nword\n"},
      {"\r\n\r\n", "\r\n"},
      {"plain text", "plain text"},
      {"", ""},
      {"A &amp; B", "A & B"},
      {"<b>Order <i>rejected</b>: price &lt; 0", "Order rejected: price < 0"},
      {"a < b and c > d", "a < b and c > d"},
      {"<a href=\"x>y\">link</a>", "link"},
      {"<!-- note -->kept", "kept"},
      {"&#39;quoted&#x27; &unknown; &", "'quoted' &unknown; &"},
      {"unclosed <tag", "unclosed <tag"},
  };
  // A mismatch does not stop the loop, so later rows still run.
  for (const auto& c : cases) EXPECT_EQ(app::readableHTML(c.html), c.text) << c.html;
}
