// The execute body reader where no peer is needed to know the answer: what
// it refuses that would otherwise hurt the service (nesting deep enough to
// exhaust a stack, text with no UTF-8 form, a `cmd` that is no JSON string)
// and how `cmd` strings turn into command text.
#include "gateway/request_body.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kUnreadable = R"({"detail":"There was an error parsing the body"})";
constexpr const char* kNotText =
    R"({"detail":[{"loc":["body","cmd"],"msg":"str type expected","type":"type_error.str"}]})";
constexpr const char* kNotADict =
    R"({"detail":[{"loc":["body"],"msg":"value is not a valid dict","type":"type_error.dict"}]})";

struct Case {
  std::string what;
  std::string body;
  int status;          // 0: accepted
  std::string answer;  // the command text, or the refusal's body
};

}  // namespace

TEST(GatewayRequestBody, RefusalsAndCommandTexts) {
  const Case cases[] = {
      {"plain text", R"({"cmd":"buy AAPL 100"})", 0, "buy AAPL 100"},
      {"escapes and a surrogate pair", R"({"cmd":"a\tb \u00e9 \ud83d\ude00 \/"})", 0, "a\tb \xc3\xa9 \xf0\x9f\x98\x80 /"},
      {"byte order mark", "\xef\xbb\xbf{\"cmd\":\"rid\"}", 0, "rid"},
      {"UTF-16 big-endian", std::string("\0{\0\"\0c\0m\0d\0\"\0:\0\"\0r\0\"\0}", 22), 0, "r"},
      // Only a JSON string is a command line: a number or a truth value made
      // into text could name a command (1e400 reads "inf", a prefix of "info").
      {"integer", R"({"cmd":-12})", 422, kNotText},
      {"float", R"({"cmd":2.50})", 422, kNotText},
      {"exponent", R"({"cmd":1E5})", 422, kNotText},
      {"tiny float", R"({"cmd":1e-400})", 422, kNotText},
      {"overflowing float", R"({"cmd":1e400})", 422, kNotText},
      {"huge integer", R"({"cmd":123456789012345678901234567890})", 422, kNotText},
      {"negative zero", R"({"cmd":-0})", 422, kNotText},
      {"true", R"({"cmd":true})", 422, kNotText},
      {"false", R"({"cmd":false})", 422, kNotText},
      {"NaN", R"({"cmd":NaN})", 422, kNotText},
      {"Infinity", R"({"cmd":Infinity})", 422, kNotText},
      {"-Infinity", R"({"cmd":-Infinity})", 422, kNotText},
      {"a string after a number", R"({"cmd":5,"cmd":"rid"})", 0, "rid"},
      {"a number after a string", R"({"cmd":"rid","cmd":5})", 422, kNotText},
      // A lone surrogate has no UTF-8 form: it could reach neither a log line
      // nor an answer, so the body counts as unreadable text.
      {"lone surrogate escape", R"({"cmd":"\ud800 x"})", 400, kUnreadable},
      {"encoded surrogate", "{\"cmd\":\"\xed\xa0\x80\"}", 400, kUnreadable},
      {"overlong encoding", "{\"cmd\":\"\xc0\xaf\"}", 400, kUnreadable},
      {"odd UTF-16 length", std::string("\0{\0\"\0x\0", 7), 400, kUnreadable},
      {"a megabyte of brackets", std::string(1 << 20, '['), 400, kUnreadable},
      {"deep but allowed", R"({"cmd":"x","a":)" + std::string(900, '[') + std::string(900, ']') + "}", 0, "x"},
      // Pairs that a lenient model conversion would turn into a command stay
      // what they are: not an object.
      {"array of pairs", R"([["cmd","rid"]])", 422, kNotADict},
      {"empty array", "[]", 422, kNotADict},
  };
  for (const auto& c : cases) {
    auto got = gateway::readExecuteBody(c.body, "application/json");
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.what << ": " << std::get<gateway::Reply>(got).body;
      EXPECT_EQ(std::get<std::string>(got), c.answer) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<gateway::Reply>(got)) << c.what;
      EXPECT_EQ(std::get<gateway::Reply>(got).status, c.status) << c.what;
      EXPECT_EQ(std::get<gateway::Reply>(got).body, c.answer) << c.what;
    }
  }
}

TEST(GatewayRequestBody, OnlyJsonTypesAreReadAsJson) {
  struct TypeCase {
    std::optional<std::string> type;
    bool json;
  } cases[] = {
      {std::nullopt, true},          {"application/json", true}, {" Application/JSON ; charset=utf-8", true},
      {"application/ld+json", true}, {"text/plain", false},      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false}, {"application/jsonp", false}, {"application/a/b+json", false},
      {"", true},  // an empty header counts as none
  };
  for (const auto& c : cases) {
    auto got = gateway::readExecuteBody(R"({"cmd":"rid"})", c.type);
    EXPECT_EQ(std::holds_alternative<std::string>(got), c.json) << c.type.value_or("(none)");
  }
}
