#include "app/terminal/cmdsplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Parts = std::vector<std::string>;

struct Case {
  const char* text;
  Parts parts;
};

const Case kCases[] = {
    {"", {}},
    {"   # note", {}},
    {"#note", {"#note"}},
    {"add AAPL; add MSFT", {"add AAPL", "add MSFT"}},
    {"a;;b", {"a", "", "b"}},
    {";a", {"", "a"}},
    {"a;", {"a"}},
    {"a; ", {"a"}},
    {"a #x; b", {"a"}},
    {"a#x; b", {"a#x", "b"}},
    {"say \"one; two\"; add X", {"say \"one; two\"", "add X"}},
    // A white-space-led "#" inside quotes still starts a comment.
    {"say \"a #b\"; c", {"say \"a"}},
    {"a\\;b", {"a\\;b"}},
    {"a \\\"b; c", {"a \\\"b", "c"}},
    {"a 'b;c'", {"a 'b", "c'"}},
    {"a\nb; c", {"a\nb", "c"}},
    {"a # x\nb; c", {"a\nb", "c"}},
    // Each line loses its own comment; a run of blank lines before "#" goes too.
    {"a # x\n  # y\nb", {"a\nb"}},
    {"a\n\n#y\nb", {"a\nb"}},
    // An unclosed quote keeps the rest of the line in one part.
    {"a \"b; c; d", {"a \"b; c; d"}},
    // A trailing backslash stays at the end of the last part.
    {"a; b\\", {"a", "b\\"}},
    // Tabs and Unicode spaces trim and lead comments like blanks.
    {"\t a ;\xC2\xA0 b \xE2\x80\x83", {"a", "b"}},
    {"a\xE3\x80\x80#c; d", {"a"}},
    // Multi-byte text passes through untouched.
    {"say \xC3\xA9t\xC3\xA9; b", {"say \xC3\xA9t\xC3\xA9", "b"}},
};

TEST(SplitCommands, Table) {
  for (const Case& c : kCases) EXPECT_EQ(app::split_commands(c.text), c.parts) << "input: " << c.text;
}

}  // namespace
