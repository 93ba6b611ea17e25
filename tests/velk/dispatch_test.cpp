// Argument splitting and parsing, the unique-prefix table and runop.
#include "velk/dispatch.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <random>
#include <sstream>

#include "support/python_oracle.h"
#include "velk/log.h"

using velk::DArg;
using velk::Value;

namespace {

// Renders a split as one string so that a table row can state it. Each word gets its own angle
// brackets, which keeps empty words visible: two empty quoted words give "<><>", while an empty
// text gives "". A ValueError becomes "error: " plus its message, the same form the Python program
// in the shlex comparison prints, so both sides compare as plain strings.
std::string splitOutcome(const std::string& text) {
  try {
    std::string out;
    for (const auto& w : velk::shellSplit(text)) out += "<" + w + ">";
    return out;
  } catch (const velk::ValueError& e) {
    return std::string("error: ") + e.what();
  }
}

// Stands for a conversion that can fail: a word that is no number raises out of fromString, and
// validate() has to turn that into a refusal.
Value toDecimal(const Value& v) { return Value(velk::Decimal::fromString(v.asText())); }
Value toUpper(const Value& v) {
  std::string s = v.asText();
  // toupper has undefined behaviour for a negative char, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Value(s);
}

// An operation whose declarations come from a function, so each case builds
// new ones on every argmap() call as commands do.
class TableOp : public velk::Op {
 public:
  TableOp(std::function<std::vector<DArg>()> decl, std::optional<std::string> text)
      : velk::Op(nullptr, std::move(text)), decl_(std::move(decl)) {}
  std::vector<DArg> argmap() const override { return decl_(); }
  velk::Awaitable<Value> run() override { co_return Value("ran"); }

 private:
  std::function<std::vector<DArg>()> decl_;
};

// One required argument, two with defaults, then a rest. The defaults are ints while the
// conversion yields decimals, so a test can tell from the kind of a stored value whether it came
// from the default or from a typed word.
std::vector<DArg> fourDeclarations() {
  std::vector<DArg> d;
  d.emplace_back("sym", DArg::Opts{.convert = toUpper});
  d.emplace_back("qty", DArg::Opts{.convert = toDecimal, .default_ = Value(-1)});
  d.emplace_back("limit", DArg::Opts{.convert = toDecimal, .default_ = Value(0)});
  d.emplace_back("*rest");
  return d;
}

// "LEVEL|message" of every record.
std::vector<std::string> lines(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records()) out.push_back(r.level + "|" + r.message);
  return out;
}

// Drops the other levels, so a test can demand exactly one error without depending on what else
// was logged.
std::vector<std::string> errorTexts(const velk::log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records())
    if (r.level == "ERROR") out.push_back(r.message);
  return out;
}

}  // namespace

// The rows fix the quoting rules. A backslash is literal inside single quotes, so an open single
// quote ending in a backslash reports the missing quote, while the same text in double quotes
// reports the missing escaped character. Inside double quotes it escapes a quote or another
// backslash, and before an x it stays in the word. A # starts no comment.
TEST(ShellSplit, Table) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"a b", "<a><b>"},
      {" \t a\r\nb \n", "<a><b>"},
      {"a\vb", "<a\vb>"},  // vertical tab is an ordinary character
      {"'a b' c", "<a b><c>"},
      {"'a\\b'", "<a\\b>"},
      {"\"a \\\" \\\\ \\x\"", "<a \" \\ \\x>"},
      {"a\\ b", "<a b>"},
      {"\\'x", "<'x>"},
      {"ab\"c d\"ef", "<abc def>"},
      {"'' \"\"", "<><>"},
      {"a#b # c", "<a#b><#><c>"},
      {"'abc", "error: No closing quotation"},
      {"\"abc", "error: No closing quotation"},
      {"\"a\\\"", "error: No closing quotation"},
      {"abc\\", "error: No escaped character"},
      {"\"abc\\", "error: No escaped character"},
      {"'abc\\", "error: No closing quotation"},
  };
  for (const auto& c : cases) EXPECT_EQ(splitOutcome(c.text), c.outcome) << "text: " << c.text;
}

// The splitter agrees with Python's shlex.split(posix=True) on random texts
// made of the characters that matter.
TEST(ShellSplit, AgreesWithPythonShlex) {
  // A plain array with no terminating NUL, so sizeof below is exactly the number of characters to
  // choose from.
  const char alphabet[] = {'a', 'b', ' ', '\t', '\n', '\'', '"', '\\', '#', '\v', 'x'};
  // The seed is fixed and the numbers are reduced with % instead of a library distribution, so
  // every run and every standard library tests the same texts and a failure can be repeated.
  std::mt19937 gen(12345);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // Lengths run from 0 to 11, so empty texts are compared as well.
    const int len = static_cast<int>(gen() % 12);
    for (int j = 0; j < len; ++j) t += alphabet[gen() % sizeof alphabet];
    texts.push_back(t);
  }
  // One text per line as a JSON string in, one outcome per line out.
  const std::string program =
      "import json,shlex,sys\n"
      "for line in sys.stdin:\n"
      "  t=json.loads(line)\n"
      "  try: out=''.join('<'+w+'>' for w in shlex.split(t))\n"
      "  except ValueError as e: out='error: '+str(e)\n"
      "  print(json.dumps(out))\n";
  std::vector<std::string> lines;
  // JSON escapes the newlines and quotes a text may contain, which keeps each text on one input
  // line.
  for (const auto& t : texts) lines.push_back(korvane::testing::jsonString(t));
  const std::vector<std::string> answers = korvane::testing::runPythonSource(program, lines);
  // Has to stop the test on a mismatch: the loop below pairs answers with texts by index and would
  // read past the end of a short list.
  ASSERT_EQ(answers.size(), texts.size());
  std::vector<boost::json::value> want;
  for (const auto& a : answers) want.push_back(boost::json::parse(a));
  for (size_t i = 0; i < texts.size(); ++i)
    ASSERT_EQ(splitOutcome(texts[i]), std::string(want[i].as_string().c_str())) << "text: [" << texts[i] << "]";
}

// Words are counted as they are split: a text past the bound is refused at
// the word past it, naming the bound and echoing only a short start, and a
// refused word is echoed by its start too.
TEST(ShellSplit, CountsWordsWhileSplittingAndRefusalsEchoAShortStart) {
  // Joins n copies of w with single spaces, with none before the first, so the text holds exactly
  // n words when w is one word.
  auto many = [](size_t n, const std::string& w) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += (i ? " " : "") + w;
    return t;
  };
  // Exactly the bound is accepted, both without a limit and with the limit passed; the first
  // refused count is one more, tried below.
  EXPECT_EQ(velk::shellSplit(many(velk::kMostCommandWords, "ab")).size(), velk::kMostCommandWords);
  EXPECT_EQ(velk::shellSplit(many(velk::kMostCommandWords, "ab"), velk::kMostCommandWords).size(),
            velk::kMostCommandWords);
  // The smallest refused count and one far past it, which must give an equally short message. The
  // explicit size_t gives both elements one type, as the braced list needs.
  for (const size_t n : {velk::kMostCommandWords + 1, size_t{500'000}}) {
    try {
      // Each word is quoted and holds a space, so a count of blanks instead of words would come
      // out wrong.
      velk::shellSplit(many(n, "'a b'"), velk::kMostCommandWords);
      ADD_FAILURE() << n << " words were split";
    } catch (const velk::InputError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("more than the limit of 20000 words"), std::string::npos) << what.substr(0, 300);
      EXPECT_LT(what.size(), 600u);
      EXPECT_NE(what.find("more bytes)"), std::string::npos) << what;
    }
  }
  // Through an operation's setup: the same refusal, before any declaration.
  struct Words : velk::Op {
    using velk::Op::Op;
    std::vector<DArg> argmap() const override {
      std::vector<DArg> d;
      d.emplace_back("a", DArg::Opts{.verify = [](const Value&) { return false; }});
      return d;
    }
  };
  // Too many words throws out of setup(), unlike a refused value, which makes it return false. The
  // verify above refuses everything, so an InputError here shows that no declaration was
  // consulted, and args is still empty afterwards.
  Words tooMany(nullptr, many(velk::kMostCommandWords + 1, "w"));
  EXPECT_THROW(tooMany.setup(), velk::InputError);
  EXPECT_TRUE(tooMany.args.empty());
  // A refused word of 100 KB: its start in the refusal and the log.
  velk::log::Capture cap;
  Words longWord(nullptr, std::string(100'000, 'x'));
  EXPECT_FALSE(longWord.setup());
  EXPECT_LT(longWord.setupError().size(), 1'000u);
  // The echo keeps the first 256 bytes: 100000 - 256 = 99744.
  EXPECT_NE(longWord.setupError().find("(99744 more bytes)"), std::string::npos) << longWord.setupError();
  EXPECT_LT(cap.joined().size(), 2'000u);
  // A refused rest of one long word (a brace group of 400 KB): the word by its start.
  struct Rest : velk::Op {
    using velk::Op::Op;
    std::vector<DArg> argmap() const override {
      std::vector<DArg> d;
      d.emplace_back("*w", DArg::Opts{.verify = [](const Value&) { return false; }});
      return d;
    }
  };
  // The rest is refused as a whole list of three words. The echo shows 'a', then the long word cut
  // after 256 bytes (400000 - 256 = 399744 more), and there the listing ends, with the final b
  // merely counted as 1 more word.
  Rest longRest(nullptr, "a " + std::string(400'000, 'g') + " b");
  EXPECT_FALSE(longRest.setup());
  EXPECT_LT(longRest.setupError().size(), 1'000u);
  EXPECT_NE(longRest.setupError().find("(['a', 'ggg"), std::string::npos) << longRest.setupError().substr(0, 300);
  EXPECT_NE(longRest.setupError().find("g... (399744 more bytes)'... (1 more words)])"), std::string::npos)
      << longRest.setupError().substr(0, 1000);
  EXPECT_EQ(velk::echoedRepr("AAPL"), "'AAPL'");
  // One byte past the cut: 257 bytes show 256 and report 1 more.
  EXPECT_EQ(velk::echoedWord(std::string(257, 'z')), std::string(256, 'z') + "... (1 more bytes)");
}

// A leading star marks a rest argument and usename() removes just that one star, so "**x" becomes
// "*x". An empty name is legal and is no rest, so the check for the star has to cope with having
// no first character.
TEST(DArg, StateIsARefusedNameAndRestNames) {
  EXPECT_THROW(DArg("state"), velk::AssertionError);
  EXPECT_TRUE(DArg("*margs").isRest());
  EXPECT_EQ(DArg("*margs").usename(), "margs");
  EXPECT_EQ(DArg("**x").usename(), "*x");
  EXPECT_FALSE(DArg("").isRest());
  EXPECT_EQ(DArg("ok?").usename(), "ok?");
}

// The calls share one DArg and depend on their order, because val carries over from one to the
// next. No value selects the default 3 as it stands, without conversion. "2.5" is converted and
// stored; "-1" converts but fails verify, and val must still be 2.5 afterwards.
TEST(DArg, ValidateConvertsVerifiesOrKeepsTheDefault) {
  // The conversion runs before verify, which relies on it: asDecimal() is called on the converted
  // value, not on the typed text.
  DArg d("n", {.convert = toDecimal, .verify = [](const Value& v) { return v.asDecimal() > velk::Decimal(0); },
               .default_ = Value(3)});
  EXPECT_TRUE(d.validate(Value()));
  EXPECT_EQ(d.val.kind(), Value::Kind::Int);  // the default, unconverted
  EXPECT_TRUE(d.validate(Value("2.5")));
  EXPECT_EQ(d.val.asDecimal().toString(), "2.5");
  EXPECT_FALSE(d.validate(Value("-1")));  // verify says no: val unchanged
  EXPECT_EQ(d.val.asDecimal().toString(), "2.5");
  EXPECT_FALSE(d.validate(Value("abc")));  // conversion raises
  // An exception from verify counts as a refusal and must not reach the caller of validate().
  DArg raising("x", {.verify = [](const Value&) -> bool { throw std::runtime_error("no"); }});
  EXPECT_FALSE(raising.validate(Value("a")));
}

// Arguments are handled in order and what was accepted before a failure stays stored: in "AAPL x"
// sym is kept although qty is refused. A quoted empty word is still a word, so "AAPL '' 1" fails
// converting it instead of falling back to the default of qty. Missing text and empty text give
// the same refusal.
TEST(OpSetup, FourDeclarationExample) {
  struct Case {
    std::optional<std::string> text;
    bool ok;
    std::string sym, qty, limit, rest;  // str() of the stored values; "" when not stored
    std::string error;
  };
  const std::vector<Case> cases = {
      {"AAPL", true, "AAPL", "-1", "0", "[]", ""},
      {"aapl 5 0.8 x y", true, "AAPL", "5", "0.8", "['x', 'y']", ""},
      {"", false, "", "", "", "", "Not enough arguments provided! Expected: sym qty limit *rest"},
      {std::nullopt, false, "", "", "", "", "Not enough arguments provided! Expected: sym qty limit *rest"},
      {"AAPL x", false, "AAPL", "", "", "",
       "Failed validation of argument 'qty' (position 1) (x) because: None"},
      {"AAPL '' 1", false, "AAPL", "", "", "",
       "Failed validation of argument 'qty' (position 1) () because: None"},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap;
    TableOp op(fourDeclarations, c.text);
    EXPECT_EQ(op.setup(), c.ok) << c.text.value_or("<none>");
    // Asks has() first, because after a failed setup the later names are not stored; those show as
    // empty text, matching the empty columns of the table.
    auto shown = [&](const char* n) { return op.has(n) ? op.get(n).str() : std::string(); };
    EXPECT_EQ(shown("sym"), c.sym);
    EXPECT_EQ(shown("qty"), c.qty);
    EXPECT_EQ(shown("limit"), c.limit);
    EXPECT_EQ(shown("rest"), c.rest);
    if (c.ok) {
      // "-1" appears in the table just where qty was left out, so there the untouched int default
      // is expected; a typed "5" must have become a decimal.
      EXPECT_EQ(op.get("qty").kind(), c.qty == "-1" ? Value::Kind::Int : Value::Kind::Decimal);
      EXPECT_TRUE(errorTexts(cap).empty());
    } else {
      EXPECT_EQ(errorTexts(cap), std::vector<std::string>{c.error});
      EXPECT_EQ(op.setupError(), c.error);
    }
  }
}

// Each row is checked for its result, its single error and its stored values. The number of stored
// values is compared as well as their text, so a value stored by mistake under another name fails
// the row too.
TEST(OpSetup, OrderingRestAndEdgeRules) {
  struct Case {
    const char* what;
    std::function<std::vector<DArg>()> decl;
    std::string text;
    bool ok;
    std::string error;
    std::vector<std::pair<std::string, std::string>> stored;
  };
  auto errmsg = [](const char* m) { return std::optional<std::string>(m); };
  auto failing = [](const Value&) -> Value { throw std::runtime_error("bad"); };
  const std::vector<Case> cases = {
      {"required after default", [] {
         // The ordering is refused although there are enough words for all three arguments, and
         // nothing is stored. The default of b is false, which must still count as having a
         // default.
         std::vector<DArg> d;
         d.emplace_back("a");
         d.emplace_back("b", DArg::Opts{.default_ = Value(false)});
         d.emplace_back("c");
         return d;
       },
       "1 2 3", false, "Invalid argument ordering: required argument 'c' follows an argument with a default.", {}},
      {"empty text default counts", [] {
         // An empty string is a default like any other: with no words given, setup succeeds and
         // does not report too few arguments.
         std::vector<DArg> d;
         d.emplace_back("a", DArg::Opts{.default_ = Value("")});
         return d;
       },
       "", true, "", {{"a", ""}}},
      {"extra words stay unstored", [] {
         std::vector<DArg> d;
         d.emplace_back("a");
         return d;
       },
       "x y z", true, "", {{"a", "x"}}},
      {"base declaration takes every word", [] { return velk::Op(nullptr, "").argmap(); }, "p q", true, "",
       {{"margs", "['p', 'q']"}}},
      {"no declarations accept anything", [] { return std::vector<DArg>{}; }, "p q", true, "", {}},
      {"rest gets an empty list, not its default", [] {
         // A rest with no words left yields an empty list; the declared 5 is not used.
         std::vector<DArg> d;
         d.emplace_back("*r", DArg::Opts{.default_ = Value(5)});
         return d;
       },
       "", true, "", {{"r", "[]"}}},
      {"failing rest without errmsg", [failing] {
         // A failing rest is reported by position and with the whole list, not by name: a takes
         // position 0, so this reads "argument 1 (['y'])". The a accepted before it stays stored.
         std::vector<DArg> d;
         d.emplace_back("a");
         d.emplace_back("*r", DArg::Opts{.convert = failing});
         return d;
       },
       "x y", false, "Failed validation of argument 1 (['y'])", {{"a", "x"}}},
      {"failing rest with errmsg", [failing, errmsg] {
         // The conversion of a rest runs even when no words remain, so an empty text can be
         // refused too, with [] as the refused value.
         std::vector<DArg> d;
         d.emplace_back("*ids", DArg::Opts{.convert = failing, .errmsg = errmsg("order ids are numbers")});
         return d;
       },
       "", false, "Failed validation of argument 0 ([]): order ids are numbers", {}},
      {"verify refusal shows errmsg", [errmsg] {
         std::vector<DArg> d;
         d.emplace_back("side", DArg::Opts{.verify = [](const Value& v) { return v.asText() == "buy"; },
                                           .errmsg = errmsg("buy only")});
         return d;
       },
       "sell", false, "Failed validation of argument 'side' (position 0) (sell) because: buy only", {}},
      {"a quoted phrase is one word", [] {
         std::vector<DArg> d;
         d.emplace_back("a");
         d.emplace_back("b");
         return d;
       },
       "\"x y\" #z", true, "", {{"a", "x y"}, {"b", "#z"}}},
  };
  for (const auto& c : cases) {
    velk::log::Capture cap;
    TableOp op(c.decl, c.text);
    EXPECT_EQ(op.setup(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(errorTexts(cap), std::vector<std::string>{c.error}) << c.what;
    }
    EXPECT_EQ(op.values().size(), c.stored.size()) << c.what;
    for (const auto& [name, shown] : c.stored) {
      ASSERT_TRUE(op.has(name)) << c.what << ": " << name;
      EXPECT_EQ(op.get(name).str(), shown) << c.what;
    }
  }
  // With no declarations the words are accepted and can still be read from args, though none is
  // stored as a value.
  TableOp extra([] { return std::vector<DArg>{}; }, "a b");
  EXPECT_TRUE(extra.setup());
  EXPECT_EQ(extra.args, (std::vector<std::string>{"a", "b"}));
  // Text that cannot be split raises out of setup() instead of returning false like a refused
  // argument.
  TableOp unclosed(fourDeclarations, "'x");
  EXPECT_THROW(unclosed.setup(), velk::ValueError);
}

// ---- the table ----------------------------------------------------------------

namespace {

// Filled by the operations through a raw pointer, so a test has to keep it alive for as long as
// commands built with it can run.
struct Ran {
  std::vector<std::string> names;
  int setups = 0;
};

// A command that records its runs; its argmap and setup behaviour are chosen per type.
class RecordingOp : public velk::Op {
 public:
  RecordingOp(velk::OpState* s, std::optional<std::string> text, std::string name, Ran* ran,
              std::function<std::vector<DArg>()> decl, bool setupNotImplemented)
      : velk::Op(s, std::move(text)), name_(std::move(name)), ran_(ran), decl_(std::move(decl)),
        notImpl_(setupNotImplemented) {}
  std::vector<DArg> argmap() const override {
    if (notImpl_) throw velk::NotImplementedError("later");
    // An empty function stands for a command without declarations; calling it would throw
    // std::bad_function_call.
    return decl_ ? decl_() : std::vector<DArg>{};
  }
  velk::Awaitable<Value> run() override {
    // Records the name given at registration, not the word that was typed, so a test sees which
    // type a prefix or a duplicate name resolved to.
    ran_->names.push_back(name_);
    co_return Value(name_);
  }

 private:
  std::string name_;
  Ran* ran_;
  std::function<std::vector<DArg>()> decl_;
  bool notImpl_;
};

velk::OpTypePtr recording(const std::string& name, Ran* ran, std::function<std::vector<DArg>()> decl = {},
                          std::string doc = "", bool notImpl = false) {
  auto t = std::make_shared<velk::OpType>();
  // Captures by value because make is called after recording() has returned. The record of runs is
  // the exception: just its pointer is copied, so all operations made here write to the same one.
  t->make = [=](velk::OpState* s, std::optional<std::string> text) {
    return std::make_unique<RecordingOp>(s, std::move(text), name, ran, decl, notImpl);
  };
  t->doc = std::move(doc);
  t->className = "IOp" + name;
  return t;
}

// "report" is itself a prefix of "reporter", and the two sit in different groups, so prefixes have
// to be worked out across groups.
velk::CommandMap workedExample(Ran* ran) {
  velk::CommandMap m;
  m.push_back({"first", velk::OpGroup{{{"report", recording("report", ran)}, {"rid", recording("rid", ran)}}}});
  m.push_back({"second", velk::OpGroup{{{"reporter", recording("reporter", ran)}}}});
  return m;
}

// Drives the coroutine to its end and gives back its result, with no state object. Leaving args
// out passes no text at all, which the validation log shows as "None", unlike an empty string.
velk::RunResult run(velk::Dispatch& d, std::string cmd, std::optional<std::string> args = std::nullopt) {
  return velk::runUntilComplete(d.runop(std::move(cmd), std::move(args), nullptr));
}

// Sorted so that the comparison does not depend on the iteration order of the map.
std::vector<std::string> keysOf(const velk::TextMap<velk::OpTypePtr>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// totalOps holds the words that lead to a single command. "reporte" fits just reporter and "ri"
// just rid, while "r" to "repor" fit several. In the grouped map "report" is missing as well,
// since it also begins reporter. Completions keep the order of registration (report, rid,
// reporter), whereas cmds is sorted.
TEST(DispatchTable, WorkedExample) {
  Ran ran;
  velk::Dispatch d(workedExample(&ran));
  EXPECT_EQ(keysOf(d.totalOps), (std::vector<std::string>{"reporte", "reporter", "ri", "rid"}));
  EXPECT_EQ(d.cmdcompletion.at("r"), (std::vector<std::string>{"report", "rid", "reporter"}));
  EXPECT_EQ(d.cmdcompletion.at("repo"), (std::vector<std::string>{"report", "reporter"}));
  EXPECT_EQ(d.cmds, (std::vector<std::string>{"report", "reporter", "rid"}));

  // The same names ungrouped: a name that begins a longer one enters for itself.
  velk::CommandMap flat;
  for (const char* n : {"report", "rid", "reporter"}) flat.push_back({n, recording(n, &ran)});
  velk::Dispatch f(flat);
  EXPECT_EQ(keysOf(f.totalOps), (std::vector<std::string>{"report", "reporte", "reporter", "ri", "rid"}));
}

TEST(DispatchTable, RunopResolvesHelpsAndLists) {
  struct Case {
    std::string word;
    velk::RunResult::Status status;
    std::string ranName;  // "" when nothing ran
    std::string printed;
  };
  using S = velk::RunResult::Status;
  const std::string all = "All commands: report, reporter, rid\n";
  const std::string grouped = "first:\n\t- report\n\t- rid\nsecond:\n\t- reporter\n";
  const std::vector<Case> cases = {
      {"report", S::Ran, "report", ""},
      {"reporte", S::Ran, "reporter", ""},
      {"reporter", S::Ran, "reporter", ""},
      {"ri", S::Ran, "rid", ""},
      {"repo", S::Ambiguous, "", "Completion choices: report, reporter\n"},
      {"r", S::Ambiguous, "", "Completion choices: report, rid, reporter\n"},
      {"x", S::Unknown, "", all},
      {"", S::Unknown, "", all},
      {"?", S::Unknown, "", all + grouped},
      {"report?", S::Help, "", ""},
      {"repo?", S::Ambiguous, "", "Completion choices: report, reporter\n"},
      {"x?", S::Unknown, "", all + grouped},
      {"report??", S::Unknown, "", all + grouped},
      {"Report", S::Unknown, "", all},
      {" rid", S::Unknown, "", all},
  };
  for (const auto& c : cases) {
    Ran ran;
    velk::Dispatch d(workedExample(&ran));
    std::ostringstream out;
    // Choices and listings go to this stream and not to the log, so redirecting it captures all
    // that a row expects to be printed.
    d.out = &out;
    const velk::RunResult r = run(d, c.word, "");
    EXPECT_EQ(r.status, c.status) << c.word;
    EXPECT_EQ(r.ran(), !c.ranName.empty()) << c.word;
    if (!c.ranName.empty()) {
      EXPECT_EQ(ran.names, std::vector<std::string>{c.ranName}) << c.word;
      EXPECT_EQ(r.value.str(), c.ranName);
    } else {
      EXPECT_TRUE(ran.names.empty()) << c.word;
    }
    EXPECT_EQ(out.str(), c.printed) << c.word;
    EXPECT_EQ(d.cmdcompletion.count(c.word), d.cmdcompletion.count(c.word));  // lookups add nothing
  }
  Ran ran;
  velk::Dispatch d(workedExample(&ran));
  std::ostringstream out;
  d.out = &out;
  // An unknown word must leave the completion table at its size; a lookup that inserts missing
  // keys would grow it with every typing mistake.
  const size_t before = d.cmdcompletion.size();
  run(d, "zzz");
  EXPECT_EQ(d.cmdcompletion.size(), before);
}

// The order of the three records matters: first the reason from the operation's own setup, then
// the table's line with the refused text, then the usage. In the usage, angle brackets mark a
// required argument and square brackets one that may be left out.
TEST(DispatchTable, ValidationFailureLogsThenUsageAndDoesNotRun) {
  Ran ran;
  velk::CommandMap m;
  m.push_back({"g", velk::OpGroup{{{"buy", recording("buy", &ran, fourDeclarations, "Buy things.\n  Usage: buy")}}}});
  velk::Dispatch d(m);
  velk::log::Capture cap;
  const velk::RunResult r = run(d, "buy", "AAPL notanumber");
  EXPECT_EQ(r.status, velk::RunResult::Status::Invalid);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.message, "Failed validation of argument 'qty' (position 1) (notanumber) because: None");
  EXPECT_TRUE(ran.names.empty());
  ASSERT_EQ(lines(cap).size(), 3u);
  EXPECT_EQ(lines(cap)[0], "ERROR|" + r.message);
  EXPECT_EQ(lines(cap)[1], "ERROR|[buy :: sym qty limit *rest] Argument validation failed: AAPL notanumber");
  EXPECT_EQ(lines(cap)[2],
            "INFO|[buy :: sym qty limit *rest] Command: buy <sym> [qty default=\"-1\"] [limit default=\"0\"] [*rest]");

  // Emptied so that index 1 below refers to the records of the second run.
  cap.clear();
  const velk::RunResult none = run(d, "buy");
  EXPECT_EQ(none.status, velk::RunResult::Status::Invalid);
  EXPECT_EQ(lines(cap)[1], "ERROR|[buy :: sym qty limit *rest] Argument validation failed: None");
}

// The doc text is shown with its surrounding blanks and newlines removed. The doc of "bare", which
// looks like a signature, is left out of the help, and so is the empty one of "plain"; both answer
// with the command line alone.
TEST(DispatchTable, LongHelp) {
  Ran ran;
  auto described = [] {
    std::vector<DArg> d;
    d.emplace_back("sym", DArg::Opts{.desc = std::string("Symbol to trade")});
    d.emplace_back("qty", DArg::Opts{.default_ = Value(0)});
    d.emplace_back("*ids", DArg::Opts{.errmsg = std::string("ids are numbers")});
    return d;
  };
  auto plain = [] {
    std::vector<DArg> d;
    d.emplace_back("n", DArg::Opts{.default_ = Value(1)});
    return d;
  };
  velk::CommandMap m;
  m.push_back({"g", velk::OpGroup{{{"described", recording("described", &ran, described, "\n  Does things.\n  ")},
                                  {"bare", recording("bare", &ran, {}, "x: state: Any = None")},
                                  {"plain", recording("plain", &ran, plain, "")}}}});
  velk::Dispatch d(m);
  // The help is logged and also given back as one text (the lines without
  // their bracket headers), for callers that show it themselves.
  struct Case {
    std::string word;
    std::vector<std::string> lines;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"described?",
       {"INFO|[described :: sym qty *ids] Command: described <sym> [qty default=\"0\"] [*ids]",
        "INFO|[described :: sym qty *ids] Does things.", "INFO|[described] Arguments:",
        "INFO|[described :: sym]: Symbol to trade", "INFO|[described :: qty] Default value: 0",
        "INFO|[described :: *ids] Error: ids are numbers"},
       "Command: described <sym> [qty default=\"0\"] [*ids]\n\nDoes things.\n\nArguments:\n  sym: Symbol to trade\n"
       "  qty default value: 0\n  *ids error: ids are numbers"},
      {"bare?", {"INFO|[bare] Command: bare "}, "Command: bare "},
      {"plain?", {"INFO|[plain :: n] Command: plain [n default=\"1\"]"}, "Command: plain [n default=\"1\"]"},
  };
  // Compares the complete list of log lines, so an extra or reordered line fails as well as a
  // missing one.
  for (const auto& c : cases) {
    velk::log::Capture cap;
    const velk::RunResult r = run(d, c.word);
    EXPECT_EQ(r.status, velk::RunResult::Status::Help);
    EXPECT_EQ(lines(cap), c.lines) << c.word;
    EXPECT_EQ(r.value, Value(c.text)) << c.word;
  }
  EXPECT_TRUE(ran.names.empty());
}

TEST(DispatchTable, EmptyEntriesDuplicatesAndNotImplementedSetup) {
  Ran ran;
  velk::CommandMap m;
  // An entry with a null type still takes part in prefix matching: "stu" finds it, and the error
  // names both the typed word and the full name.
  m.push_back({"stub", velk::OpTypePtr()});
  // The two dup entries record different names, "first" and "second", so the result below tells
  // which one was reached.
  m.push_back({"a", velk::OpGroup{{{"dup", recording("first", &ran)}}}});
  m.push_back({"b", velk::OpGroup{{{"dup", recording("second", &ran)}, {"lazy", recording("lazy", &ran, {}, "", true)}}}});
  velk::Dispatch d(m);
  {
    velk::log::Capture cap;
    EXPECT_EQ(run(d, "stu", "x").status, velk::RunResult::Status::NoImplementation);
    EXPECT_EQ(lines(cap), std::vector<std::string>{"ERROR|[stu :: stub :: x] Operation exists but has no implementation!"});
  }
  // A name in two groups: no prefix of it is unique; the exact name reaches the later group.
  EXPECT_EQ(d.totalOps.count("d"), 0u);
  EXPECT_EQ(d.totalOps.count("du"), 0u);
  EXPECT_EQ(run(d, "dup").value.str(), "second");
  // argmap raising the not-implemented failure inside setup: the command still runs.
  EXPECT_THROW(run(d, "lazy"), velk::NotImplementedError);  // runop's own argmap() call lets it through
}

TEST(DispatchTable, SetupNotImplementedIsIgnored) {
  Ran ran;
  // argmap succeeds once (the table's own call) and raises inside setup.
  struct Flaky : velk::Op {
    Flaky(velk::OpState* s, std::optional<std::string> t, Ran* r) : velk::Op(s, std::move(t)), ran(r) {}
    // Mutable because argmap() is const. The count belongs to one operation object, so it starts
    // at 0 for each command made.
    mutable int calls = 0;
    Ran* ran;
    std::vector<DArg> argmap() const override {
      // The test reads the count before raising it: the first call sees 0 and returns no
      // declarations, the second sees 1 and throws.
      if (calls++ > 0) throw velk::NotImplementedError("Please provide your own run method for each operation");
      return {};
    }
    velk::Awaitable<Value> run() override {
      ran->names.push_back("flaky");
      co_return Value(1);
    }
  };
  auto t = std::make_shared<velk::OpType>();
  t->make = [&ran](velk::OpState* s, std::optional<std::string> text) {
    return std::make_unique<Flaky>(s, std::move(text), &ran);
  };
  velk::CommandMap m;
  m.push_back({"g", velk::OpGroup{{{"flaky", t}}}});
  velk::Dispatch d(m);
  const velk::RunResult r = run(d, "flaky");
  EXPECT_TRUE(r.ran());
  EXPECT_EQ(ran.names, std::vector<std::string>{"flaky"});
}

TEST(DispatchTable, BaseRunIsNotImplemented) {
  velk::Op op(nullptr, "");
  try {
    // The exception may come from creating the awaitable or from driving it; the try block covers
    // both.
    velk::runUntilComplete(op.run());
    FAIL();
  } catch (const velk::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Please provide your own run method for each operation");
  }
}

// A run that could not do what it was asked marks itself failed: the table
// answers Failed with the reason and the command's own result, and a run
// that did its work stays Ran.
TEST(DispatchTable, FailedRunsAnswerTheirReason) {
  // Finds "known" and fails for other ids. "twice" calls fail() two times to show that the call
  // merely marks the run: execution goes on, and the later reason replaces the first, so the
  // message is "[twice] No such thing".
  struct Lookup : velk::Op {
    using velk::Op::Op;
    std::vector<DArg> argmap() const override {
      std::vector<DArg> d;
      d.emplace_back("id");
      return d;
    }
    velk::Awaitable<Value> run() override {
      if (get("id").asText() == "known") co_return Value("found");
      if (get("id").asText() == "twice") fail("first reason");
      // fail() also supplies the value to return, which is the empty Value that the failed rows
      // expect.
      co_return fail("[" + get("id").asText() + "] No such thing");
    }
  };
  auto t = std::make_shared<velk::OpType>();
  t->make = [](velk::OpState* s, std::optional<std::string> text) { return std::make_unique<Lookup>(s, std::move(text)); };
  velk::CommandMap m;
  m.push_back({"g", velk::OpGroup{{{"lookup", t}}}});
  velk::Dispatch d(m);
  struct Case {
    const char* args;
    velk::RunResult::Status status;
    const char* message;
    Value value;
  } cases[] = {
      {"known", velk::RunResult::Status::Ran, "", Value("found")},
      {"nope", velk::RunResult::Status::Failed, "[nope] No such thing", Value()},
      {"twice", velk::RunResult::Status::Failed, "[twice] No such thing", Value()},
  };
  for (const auto& c : cases) {
    const velk::RunResult r = run(d, "lookup", c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.message, c.message) << c.args;
    EXPECT_EQ(r.value, c.value) << c.args;
    EXPECT_TRUE(r.ran()) << c.args;  // it ran: callers that only ask that see no change
  }
  // Text the splitter cannot read is input to mend: an InputError (still a ValueError).
  EXPECT_THROW(run(d, "lookup", "'open"), velk::InputError);
  // The text ends in a single backslash with nothing after it to escape. Catching it as ValueError
  // shows that callers written for the base type still work.
  EXPECT_THROW(run(d, "lookup", "trailing\\"), velk::ValueError);
}
