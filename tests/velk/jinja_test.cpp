// The template engine against python3-jinja2 over a table of templates and
// variables (output byte for byte, undeclared names as jinja2.meta finds
// them), and its own errors for constructs outside the subset.
#include "velk/jinja.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/python_oracle.h"

using velk::List;
using velk::Map;
using velk::Value;
using velk::jinja::Template;

namespace {

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string chain(const std::string& first, const std::string& link, int n) {
  std::string out = "{{ " + first;
  for (int i = 0; i < n; ++i) out += link;
  return out + " }}";
}

struct Case {
  std::string text;
  Map vars;
};

std::vector<Case> cases() {
  Map cfg{{"name", "MNQ"}, {"qty", 2}, {"none", Value()}};
  Map flipper{{"algo_symbol", "MNQ"}, {"timeframe", 35}, {"algo", "x-vwap"}, {"offset", 0.5}};
  List symbols{Value(Map{{"name", "A"}}), Value(Map{{"name", "B"}, {"qty", 3}})};
  return {
      {"plain text", {}},
      {"line\n", {}},
      {"two\n\n", {}},
      {"crlf\r\nand cr\rend\r\n", {}},
      {"{{ x }}", {{"x", 1}}},
      {"{{ x }}|{{ y }}|{{ z }}|{{ w }}|{{ n }}", {{"x", 0.5}, {"y", 4.0}, {"z", true}, {"w", false}, {"n", Value()}}},
      {"{{ missing }}[{{ m.nokey }}]", {{"m", Map{}}}},
      {"{{ l }} {{ m }}", {{"l", List{1, "a", 2.5}}, {"m", Map{{"k", "v"}, {"n", List{}}}}}},
      {"{{ 'a' + \"b\" + 'c' }} {{ 1 + 2 }} {{ 1 + 2.5 }} {{ true + 1 }} {{ 'x' 'y' }}", {}},
      {"{{ 1_000 }} {{ 1.5e3 }} {{ 2E-2 }} {{ 0 }} {{ 00 }}", {}},
      {"{{ 'it''s' }} {{ \"q\\\"t\" }} {{ 'tab\\there' }} {{ '\\u00e9\\x41' }} {{ 'é' }}", {}},
      {"{{ x|string + 'y' }} {{ n|string }} {{ u|string }}|{{ f|string() }}", {{"x", 35}, {"n", Value()}, {"f", 1.0}}},
      {"{% set a = algo_symbol + '.' + timeframe|string + '.algos.' + algo %}{{ a }}", flipper},
      {"{% if offset %}(+ live {{ offset }}){% else %}live{% endif %}", flipper},
      {"{% if offset %}yes{% else %}no{% endif %}", {{"offset", 0}}},
      {"{% if offset %}yes{% else %}no{% endif %}", {{"offset", "0"}}},
      {"{% if offset %}yes{% else %}no{% endif %}", {{"offset", 0.0}}},
      {"{% if offset %}yes{% else %}no{% endif %}", {{"offset", Value()}}},
      {"{% if offset %}yes{% else %}no{% endif %}", {{"offset", List{}}}},
      {"{% if s == 'short' or s == 'both' %}S{% endif %}{% if not s == 'long' %}!L{% endif %}", {{"s", "both"}}},
      {"{% if s == 'short' or s == 'both' %}S{% endif %}{% if not s == 'long' %}!L{% endif %}", {{"s", "long"}}},
      {"{% if a %}1{% elif b %}2{% elif c %}3{% else %}4{% endif %}", {{"b", 1}}},
      {"{% if a %}1{% elif b %}2{% elif c %}3{% else %}4{% endif %}", {{"c", 1}}},
      {"{{ 1 == 1.0 == true }} {{ 'a' == 'b' }} {{ u == v }} {{ u == 0 }} {{ x or 'dflt' }} {{ not u }}", {}},
      {"{{ a or b }}|{{ (a or b) + 'z' }}", {{"b", "B"}}},
      {"{% set block -%}\n  inner {{ x }}  \n{%- endset %}[{{ block }}]", {{"x", 7}}},
      {"a  \n  {%- if true -%}  \n  b  \n  {%- endif -%}\n  c", {}},
      {"a {{- ' b ' -}} c\n{{+ 'd' }}\n{%+ if 1 +%}e{% endif %}", {}},
      {"x {#- note -#} y {# another #}z", {}},
      {"{% for s in symbols %}{{ s.name }}{{ s.get('qty', 9) }}{% if not loop.last %}, {% endif %}{% endfor %}",
       {{"symbols", symbols}}},
      {"{% for c in 'ab' %}{{ loop.index }}{{ loop.index0 }}{{ loop.first }}{{ loop.length }}{{ loop.revindex }}{{ c }};{% endfor %}",
       {}},
      {"{% for k in m %}{{ k }}={{ m.get(k) }};{% endfor %}", {{"m", Map{{"a", 1}, {"b", Value()}}}}},
      {"{% for x in missing %}never{% else %}empty{% endfor %}", {}},
      {"{% for x in l %}{{ x }}{% else %}empty{% endfor %}", {{"l", List{}}}},
      // scoping: loop-local sets reset every pass and do not leak out
      {"{% set x = 1 %}{% for a in l %}{{ x }}{% set x = x + 1 %}{{ x }}{% endfor %}{{ x }}", {{"l", List{1, 2}}}},
      {"{% for i in y %}{{ z }}{% endfor %}{% set z = 1 %}{{ z }}", {{"y", List{1}}, {"z", 5}}},
      {"{% if a %}{% set x = 1 %}{% else %}{% set x = 2 %}{% endif %}{{ x }}", {{"a", 1}, {"x", 9}}},
      {"{% if a %}{% set x = 1 %}{% endif %}{{ x }}", {{"x", 9}}},
      {"{{ x }}{% set x = 3 %}{{ x }}", {{"x", 1}}},
      {"{% set x = x + 1 %}{{ x }}", {{"x", 1}}},
      {"{% set b %}{{ q }}{% set q = 1 %}{{ q }}{% endset %}{{ b }}", {{"q", 5}}},
      {"{% for a in l %}{% for b in l %}{{ loop.index }}{% endfor %}{{ loop.index }}{% endfor %}", {{"l", List{1, 2}}}},
      {"{% for a in l %}{% set loop = 5 %}{{ loop }}{% endfor %}{{ loop }}", {{"l", List{1}}, {"loop", 3}}},
      {"{% for a in l %}{{ loop }}{% endfor %}", {{"l", List{1, 2}}}},
      {"{% set m = cfg %}{{ m.name }} {{ m.qty + 1 }} {{ m.none }} {{ m.get('absent') }} {{ cfg.get('qty') }}", {{"cfg", cfg}}},
      {"{{ x.y }}", {{"x", Value()}}},
      // errors while rendering
      {"{{ missing.name }}", {}},
      {"{{ m.a.b }}", {{"m", Map{}}}},
      {"{{ a + 1 }}", {{"a", "x"}}},
      {"{{ 1 + a }}", {{"a", "x"}}},
      {"{{ missing + 'x' }}", {}},
      {"{{ 'x' + missing }}", {}},
      {"{{ n + 1 }}", {{"n", Value()}}},
      {"{% for x in 5 %}{% endfor %}", {}},
      {"{{ s.get('a') }}", {{"s", "text"}}},
      {"{{ missing.get('a') }}", {}},
      // syntax errors that Jinja reports as well
      {"{% for x in y %}", {}},
      {"{% if x %}{% endfor %}", {}},
      {"{% endif %}", {}},
      {"{{ x ", {}},
      {"{# open", {}},
      {"{{ }}", {}},
      {"{% set x %}no end", {}},
      // long operator chains that Jinja still renders
      {chain("1", " + 1", 150), {}},
      {chain("x", " or x", 150), {{"x", Value()}}},
      {chain("x", "|string", 150), {{"x", 5}}},
      {chain("m", ".k", 150), {{"m", Map{{"k", Map{}}}}}},
      {chain("m.get", "('k')", 1) + chain("x", " + 'y'", 100), {{"x", "x"}, {"m", Map{}}}},
  };
}

TEST(Jinja, MatchesPythonJinja2) {
  if (!korvane::testing::havePythonModule("jinja2")) GTEST_SKIP() << "python3-jinja2 missing";
  auto table = cases();
  std::vector<std::string> lines;
  for (const auto& c : table)
    lines.push_back("{\"t\": " + korvane::testing::jsonString(c.text) + ", \"v\": " + velk::toJson(Value(c.vars)) + "}");
  auto answers = korvane::testing::runPythonLines("velk/oracle/jinja_oracle.py", lines);
  ASSERT_EQ(answers.size(), 2 * table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& c = table[i];
    std::string out, names;
    try {
      Template t = Template::compile(c.text);
      for (const auto& n : t.undeclared()) names += (names.empty() ? "" : ",") + n;
      try {
        out = hex(t.render(c.vars));
      } catch (const velk::jinja::RenderError& e) {
        out = "ERR:" + e.pyType;
      }
    } catch (const velk::jinja::SyntaxError&) {
      out = names = "ERR:TemplateSyntaxError";
    }
    EXPECT_EQ(out, answers[2 * i]) << "render of " << c.text;
    EXPECT_EQ(names, answers[2 * i + 1]) << "names of " << c.text;
  }
}

// Random nestings of set, if and for over a few names, so that Jinja's
// scoping rules meet each other in ways no table lists.
std::string randomBody(std::mt19937& rng, int depth) {
  static const char* const names[] = {"a", "b", "x", "l", "loop", "m"};
  static const char* const exprs[] = {"a", "b", "x", "x + 'y'", "a == 1", "not b", "b or x", "m.k", "m.get('z', a)",
                                      "loop.index", "loop.last", "l", "a|string + b", "1", "'q'", "none"};
  auto name = [&] { return std::string(names[rng() % 4]); };
  auto expr = [&] { return std::string(exprs[rng() % std::size(exprs)]); };
  std::string out;
  int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    switch (depth > 2 ? rng() % 3 : rng() % 7) {
      case 0: out += "{{ " + expr() + " }}"; break;
      case 1: out += "{% set " + name() + " = " + expr() + " %}"; break;
      case 2: out += rng() % 2 ? " \n" : "|"; break;
      case 3: out += "{% if " + expr() + " %}" + randomBody(rng, depth + 1) + (rng() % 2 ? "{% else %}" + randomBody(rng, depth + 1) : "") + "{% endif %}"; break;
      case 4: out += "{% for " + name() + " in " + (rng() % 2 ? "l" : "m") + " %}" + randomBody(rng, depth + 1) + "{% endfor %}"; break;
      case 5: out += "{% set " + name() + " -%} " + randomBody(rng, depth + 1) + " {%- endset %}"; break;
      default: out += "{% if " + expr() + " %}" + randomBody(rng, depth + 1) + "{% elif " + expr() + " %}" + randomBody(rng, depth + 1) + "{% endif %}";
    }
  }
  return out;
}

TEST(Jinja, RandomScopesMatchPythonJinja2) {
  if (!korvane::testing::havePythonModule("jinja2")) GTEST_SKIP() << "python3-jinja2 missing";
  std::mt19937 rng(20261219);
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) texts.push_back(randomBody(rng, 0));
  const Map vars{{"a", 1}, {"b", "s"}, {"l", List{1, "two"}}, {"m", Map{{"k", "v"}}}};
  std::vector<std::string> lines;
  for (const auto& t : texts)
    lines.push_back("{\"t\": " + korvane::testing::jsonString(t) + ", \"v\": " + velk::toJson(Value(vars)) + "}");
  auto answers = korvane::testing::runPythonLines("velk/oracle/jinja_oracle.py", lines);
  ASSERT_EQ(answers.size(), 2 * texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string out, names;
    try {
      Template t = Template::compile(texts[i]);
      for (const auto& n : t.undeclared()) names += (names.empty() ? "" : ",") + n;
      try {
        out = hex(t.render(vars));
      } catch (const velk::jinja::RenderError& e) {
        out = "ERR:" + e.pyType;
      }
    } catch (const velk::jinja::SyntaxError&) {
      out = names = "ERR:TemplateSyntaxError";
    }
    EXPECT_EQ(out, answers[2 * i]) << "render of " << texts[i];
    EXPECT_EQ(names, answers[2 * i + 1]) << "names of " << texts[i];
  }
}

TEST(Jinja, ConstructsOutsideTheSubsetAreSyntaxErrorsNamingThem) {
  const std::pair<const char*, const char*> table[] = {
      {"{% macro m() %}{% endmacro %}", "'macro'"},
      {"{% include 'x' %}", "'include'"},
      {"{% raw %}{% endraw %}", "'raw'"},
      {"{% frobnicate %}", "unknown tag 'frobnicate'"},
      {"{{ x|upper }}", "filter 'upper'"},
      {"{{ x - 1 }}", "'-'"},
      {"{{ x * 2 }}", "'*'"},
      {"{{ x != 1 }}", "'!='"},
      {"{{ x < 1 }}", "'<'"},
      {"{{ a and b }}", "'and'"},
      {"{{ x in y }}", "'in'"},
      {"{{ x is defined }}", "tests"},
      {"{{ x[0] }}", "subscripts"},
      {"{{ [1, 2] }}", "list literals"},
      {"{{ {'a': 1} }}", "dict literals"},
      {"{{ a if b else c }}", "conditional"},
      {"{{ f(x=1) }}", "keyword arguments"},
      {"{% set a, b = 1, 2 %}", "several names"},
      {"{% set ns.x = 1 %}", "attribute"},
      {"{% for k, v in m %}{% endfor %}", "several names"},
      {"{% for x in l if x %}{% endfor %}", "'x if y else z'"},
      {"{% for x in l recursive %}{% endfor %}", "recursive"},
      {"{% set x | upper %}{% endset %}", "filters on a set block"},
      {"{{ -x }}", "unary"},
      {"{{ 'a' ~ 'b' }}", "'~'"},
      {"{{ x $ y }}", "unexpected char '$'"},
      {"{{ 'unterminated }}", "unexpected char"},
      {"{% for loop in x %}{% endfor %}", "special loop variable"},
      {"{{ 99999999999999999999 }}", "too large"},
  };
  for (const auto& [text, needle] : table) {
    try {
      Template::compile(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const velk::jinja::SyntaxError& e) {
      EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << text << " -> " << e.what();
    }
  }
}

TEST(Jinja, ErrorsCarryTheLineAndTheOpenBlock) {
  try {
    Template::compile("a\nb\n{% for x in y %}\n{% if x %}\n");
    FAIL();
  } catch (const velk::jinja::SyntaxError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unexpected end of template. Jinja was looking for the following tags: 'elif' or 'else' or 'endif'. "
              "The innermost block that needs to be closed is 'if'.");
  }
  try {
    Template::compile("x\n\n{% if a %}{% endfor %}");
    FAIL();
  } catch (const velk::jinja::SyntaxError& e) {
    EXPECT_EQ(e.line, 3);
    EXPECT_NE(std::string(e.what()).find("Encountered unknown tag 'endfor'."), std::string::npos);
  }
}

TEST(Jinja, DeepNestingIsRefusedNotACrash) {
  std::string parens(100000, '(');
  EXPECT_THROW(Template::compile("{{ " + parens + "1 }}"), velk::jinja::SyntaxError);
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "not ";
  EXPECT_THROW(Template::compile("{{ " + nots + "1 }}"), velk::jinja::SyntaxError);
  std::string ifs;
  for (int i = 0; i < 50000; ++i) ifs += "{% if 1 %}";
  EXPECT_THROW(Template::compile(ifs), velk::jinja::SyntaxError);
  // Operator chains build one tree level per link: past the nesting limit they
  // are refused at compile time instead of overflowing the stack.
  for (const char* link : {" + 1", " or x", "|string", ".a", "()", "|string()"}) {
    try {
      Template::compile(chain("x", link, 20000));
      ADD_FAILURE() << "compiled a chain of " << link;
    } catch (const velk::jinja::SyntaxError& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
  }
  std::string ok = "{{ " + std::string(50, '(') + "1" + std::string(50, ')') + " }}";
  EXPECT_EQ(Template::compile(ok).render({}), "1");
}

TEST(Jinja, RunawayOutputIsARenderingError) {
  // Each set doubles the text: 2^30 bytes unless the limit stops it.
  std::string t = "{% set x = 'xxxxxxxxxxxxxxxx' %}";
  for (int i = 0; i < 30; ++i) t += "{% set x = x + x %}";
  t += "{{ x }}";
  try {
    Template::compile(t).render({});
    FAIL();
  } catch (const velk::jinja::RenderError& e) {
    EXPECT_EQ(e.pyType, "TemplateRuntimeError");
  }
  List many(5000, Value(std::string(1000, 'y')));
  try {
    Template::compile("{% for a in l %}{{ a }}{% endfor %}").render({{"l", many}});
    FAIL();
  } catch (const velk::jinja::RenderError& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds"), std::string::npos);
  }
}

TEST(Jinja, RunawayLoopsAndBuildingAreRenderingErrors) {
  // Ten nested loops over ten items: 10^10 passes that write nothing.
  std::string t;
  for (int i = 0; i < 10; ++i) t += "{% for a" + std::to_string(i) + " in l %}";
  for (int i = 0; i < 10; ++i) t += "{% endfor %}";
  List ten(10, Value(1));
  EXPECT_THROW(Template::compile(t).render({{"l", ten}}), velk::jinja::RenderError);
  // Many texts of 4 MiB kept in separate names.
  std::string keep = "{% set x = 'xxxxxxxxxxxxxxxx' %}";
  for (int i = 0; i < 18; ++i) keep += "{% set x = x + x %}";
  for (int i = 0; i < 40; ++i) keep += "{% set k" + std::to_string(i) + " = x + '' %}";
  EXPECT_THROW(Template::compile(keep).render({}), velk::jinja::RenderError);
  List small(1000, Value(1));
  std::string lists = "{% set l = l + l %}";
  for (int i = 0; i < 12; ++i) lists += "{% set l = l + l %}";
  EXPECT_THROW(Template::compile(lists).render({{"l", small}}), velk::jinja::RenderError);
}

TEST(Jinja, UndefinedMessagesAreJinjas) {
  const std::pair<const char*, const char*> table[] = {
      {"{{ missing.name }}", "'missing' is undefined"},
      {"{{ m.a.b }}", "'dict object' has no attribute 'a'"},
      {"{{ n.a + 1 }}", "'None' has no attribute 'a'"},
      {"{{ a + 1 }}", "can only concatenate str (not \"int\") to str"},
      {"{{ 1 + a }}", "unsupported operand type(s) for +: 'int' and 'str'"},
  };
  for (const auto& [text, msg] : table) {
    try {
      Template::compile(text).render({{"m", Map{}}, {"n", Value()}, {"a", "x"}});
      ADD_FAILURE() << text;
    } catch (const velk::jinja::RenderError& e) {
      EXPECT_EQ(std::string(e.what()), msg) << text;
    }
  }
}

TEST(Jinja, UnicodeEscapesAsPythonDecodesThem) {
  using velk::jinja::decodeUnicodeEscape;
  EXPECT_EQ(decodeUnicodeEscape(R"(a\\b\'\"\a\b\f\n\r\t\v)"), "a\\b'\"\a\b\f\n\r\t\v");
  EXPECT_EQ(decodeUnicodeEscape(R"(\101\0\x41\u00e9\U0001F600\d\é)"),
            std::string("A\0A", 3) + "\xC3\xA9\xF0\x9F\x98\x80\\d\\\xC3\xA9");
  auto lookup = [](std::string_view n) -> std::optional<char32_t> {
    if (n == "BULLET") return U'\u2022';
    return std::nullopt;
  };
  EXPECT_EQ(decodeUnicodeEscape(R"(\N{BULLET})", lookup), "\xE2\x80\xA2");
  const std::pair<const char*, const char*> errors[] = {
      {R"(\x4)", "'unicodeescape' codec can't decode bytes in position 0-2: truncated \\xXX escape"},
      {R"(\x)", "'unicodeescape' codec can't decode bytes in position 0-1: truncated \\xXX escape"},
      {R"(\u12)", "'unicodeescape' codec can't decode bytes in position 0-3: truncated \\uXXXX escape"},
      {R"(\U00110000)", "'unicodeescape' codec can't decode bytes in position 0-9: illegal Unicode character"},
      {R"(\N{foo})", "'unicodeescape' codec can't decode bytes in position 0-6: unknown Unicode character name"},
      {R"(\N)", "'unicodeescape' codec can't decode bytes in position 0-1: malformed \\N character escape"},
      {R"(ab\N{x)", "'unicodeescape' codec can't decode bytes in position 2-5: malformed \\N character escape"},
      {R"(\N{})", "'unicodeescape' codec can't decode bytes in position 0-2: malformed \\N character escape"},
      {"\\", "'unicodeescape' codec can't decode byte 0x5c in position 0: \\ at end of string"},
  };
  for (const auto& [text, msg] : errors) {
    try {
      decodeUnicodeEscape(text, lookup);
      ADD_FAILURE() << text;
    } catch (const velk::ValueTypeError& e) {
      EXPECT_EQ(e.pyType, "UnicodeDecodeError");
      EXPECT_EQ(std::string(e.what()), msg) << text;
    }
  }
}

}  // namespace
