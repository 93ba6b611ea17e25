// A trigger at rest in its packed form checks, lists and fills in its
// command exactly as its tree does: every text of the language's case table
// and a few more, read twice, one copy packed, both checked over the same
// changing quotes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "ifthen_cases.h"
#include "orvalis/ifthen_lang.h"
#include "velk/loop.h"

namespace {

using orvalis::IfThenIntent;
using velk::Value;

// The quotes of one round, by "SYMBOL.field.timeframe".
using Quotes = std::map<std::string, Value>;

std::string quoteKey(const std::optional<std::string>& symbol, const std::optional<std::string>& field,
                     std::optional<int64_t> timeframe) {
  return symbol.value_or("-") + "." + field.value_or("-") + "." + std::to_string(timeframe.value_or(-1));
}

std::string readKey(const orvalis::DataExtractor& e) {
  return e.alias.value_or("-") + "@" + quoteKey(e.symbol, e.datafield, e.timeframe);
}

// Every lookup reads `quotes`, noting in `read` what each lookup read last;
// every function adds up its numbers (a text or no value fails, as a real
// one may).
void attach(IfThenIntent& intent, const std::shared_ptr<Quotes>& quotes, const std::shared_ptr<Quotes>& read) {
  for (const auto& e : intent.extractors()) {
    if (!e->value.isNone()) continue;
    e->datafetcher = [quotes, read, at = readKey(*e)](const std::optional<orvalis::Symbol>& s,
                                                      const std::optional<std::string>& f, std::optional<int64_t> t) {
      auto found = quotes->find(quoteKey(s, f, t));
      Value v = found == quotes->end() ? Value() : found->second;
      (*read)[at] = v;
      return v;
    };
  }
  for (const auto& f : intent.functions())
    f->sync = [](const std::vector<Value>& args) {
      Value sum(0.0);
      for (const auto& a : args) sum = orvalis::add(sum, a);
      return sum;
    };
}

using Results = std::vector<std::pair<std::string, std::string>>;

std::string shown(const Results& results) {
  std::string out;
  for (const auto& [k, v] : results) out += k + "=" + v + ";";
  return out;
}

// The tree's values with each lookup giving what was last read for it, as
// the packed form gives them: a term a check cut short keeps an older value.
Results freshResults(const IfThenIntent& tree, const Quotes& read) {
  const auto extractors = tree.extractors();
  std::vector<Value> kept;
  for (const auto& e : extractors) {
    kept.push_back(e->current);
    if (auto last = read.find(readKey(*e)); e->value.isNone() && last != read.end()) e->current = last->second;
  }
  Results out = tree.buildResultsDict();
  for (size_t k = 0; k < extractors.size(); ++k) extractors[k]->current = kept[k];
  return out;
}

// A check's outcome; the tree's command is filled in with its fresh values.
std::string outcome(IfThenIntent& intent, const Quotes* treeRead = nullptr) {
  try {
    orvalis::CheckOutcome o = intent.check();
    if (treeRead && o.kind == orvalis::CheckOutcome::Fired && intent.cmd.find('.') != std::string::npos)
      o.cmd = orvalis::substituteValues(intent.cmd, freshResults(intent, *treeRead));
    return std::to_string(static_cast<int>(o.kind)) + ":" + o.cmd;
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
}

TEST(PackedConditions, ChecksListsAndFillsInAsTheTree) {
  std::vector<std::string> texts;
  for (const auto& c : orvalis::testing::kCases) texts.push_back(c.text);
  for (const char* more : {
           "while AAPL bid > 1 or AAPL bid > 2 or AAPL bid > 3: buy AAPL.bid",
           "while AAPL bid > 1 and AAPL ask < 5 and AAPL bid < AAPL ask: say AAPL.bid AAPL.ask",
           "while AAPL bid as b > 2 and MSFT ask as a < 4: say b a",
           "while AAPL { bid > 2 or ask exists } and MSFT mid + 5% > 3: say MSFT.mid",
           "while (AAPL bid > 2 for 30 seconds) or AAPL ask < 1",
           "while abs(AAPL bid - AAPL ask) > 1 and 'x' == 'x'",
           "while AAPL bid == 3.5 or AAPL bid != 3.5 and AAPL ema 20 >= AAPL ema 20",
           "while AAPL bid > 'text'",
           "while AAPL bid / 0 > 1",
           // A lookup inside functions and arithmetic and beside them.
           "while AAPL bid > 1 or abs(AAPL bid) > 2: set s AAPL.bid",
           "while abs(AAPL bid) > 2 or AAPL bid > 1: set s AAPL.bid",
           "while AAPL bid > 1 or AAPL bid + 0 > 2: buy AAPL 1 LMT AAPL.bid",
           "while AAPL bid + 0 > 2 or AAPL bid > 1: say AAPL.bid",
           "while abs(abs(AAPL bid)) * 2 - f(AAPL ask, g(MSFT ask 5), 2) > AAPL low + 5% or "
           "AAPL mid / AAPL bid - 1 < 3: say AAPL.bid AAPL.ask MSFT.ask.5",
           "while (AAPL bid * AAPL ask) > AAPL low - 2.5%",
           "while AAPL bid * AAPL ask > (AAPL low - 2.5%)",
           "while AAPL bid > 1 and abs(AAPL bid) as b > 1: say b.bid AAPL.bid",
           "while AAPL { abs(AAPL bid) + ask * 2 > mid - 1% or f(g(), AAPL ema 20) / 2 <= bid }: say AAPL.mid",
           "while (abs(AAPL bid) > 1) for 30 seconds or AAPL bid + AAPL ask > 3: say AAPL.bid",
           "while ((AAPL bid + 1 > 2) for 10 s) for 30 s: say AAPL.bid",
           "while (AAPL bid + 1) as s > 2 or abs(AAPL ask) as a > 1: say a.ask AAPL.bid",
           "while f() > 0 or f(AAPL bid) > g(AAPL bid, 1) * g(AAPL ask): say AAPL.bid",
           "while AAPL bid / (AAPL ask - AAPL ask) > 1 or AAPL bid * AAPL bid - AAPL bid * 2 + 1 > 0",
           "while 5% + AAPL bid > 1 or f(AAPL bid) + 'x' > 1",
           "while AAPL bid + 'x' > 1 or AAPL bid > 1",
       })
    texts.emplace_back(more);

  orvalis::IfThen lang;
  const std::vector<std::string> keys = {"AAPL.bid.-1", "AAPL.ask.-1", "AAPL.mid.-1", "AAPL.low.-1", "MSFT.ask.-1",
                                         "MSFT.mid.-1", "AAPL.ema.20", "AAPL.a.-1",   "MSFT.ask.5",  "AAPL.Bid.-1"};
  // Numbers, and kinds a quote field rarely holds but a lookup may read.
  const std::vector<Value> choices = {Value(),      Value(1.0),        Value(3.5),
                                      Value(0.0),   Value(-2.0),       Value(100.0),
                                      Value(int64_t{4}), Value(true),  Value("x"),
                                      Value(velk::Decimal::fromString("2.5"))};
  std::mt19937 rng(57);
  double clock = 1'700'000'000.0;
  orvalis::setWallClock([&clock] { return clock; });
  int compared = 0;
  for (const std::string& text : texts) {
    std::shared_ptr<IfThenIntent> tree, packed;
    try {
      tree = lang.parse(text);
      packed = lang.parse(text);
    } catch (const std::exception&) {
      continue;  // the table's refusals
    }
    if (!tree->conditions) continue;
    packed->pack();
    ASSERT_FALSE(packed->conditions) << text;
    ASSERT_TRUE(packed->packed) << text;
    EXPECT_EQ(packed->repr(), tree->repr()) << text;
    auto quotes = std::make_shared<Quotes>();
    auto treeRead = std::make_shared<Quotes>(), packedRead = std::make_shared<Quotes>();
    attach(*tree, quotes, treeRead);
    attach(*packed, quotes, packedRead);
    for (int round = 0; round < 12; ++round) {
      for (const auto& k : keys) (*quotes)[k] = choices[rng() % choices.size()];
      clock += 20;
      EXPECT_EQ(outcome(*packed), outcome(*tree, treeRead.get())) << text << " round " << round;
      EXPECT_EQ(packed->repr(), tree->repr()) << text << " round " << round;
      EXPECT_EQ(shown(packed->buildResultsDict()), shown(freshResults(*tree, *treeRead))) << text << " round " << round;
      tree->complete = packed->complete = false;
    }
    EXPECT_EQ(packed->actuals(), tree->actuals()) << text;
    EXPECT_EQ(packed->extractors().size(), tree->extractors().size()) << text;
    EXPECT_EQ(packed->functions().size(), tree->functions().size()) << text;
    ++compared;
  }
  orvalis::setWallClock(nullptr);
  EXPECT_GT(compared, 60);
}

// A lookup written many times is one extractor: what the set-up binds to it
// reaches every occurrence, and each occurrence still shows what it read.
TEST(PackedConditions, ALookupsOccurrencesShareOneExtractorAndKeepTheirOwnValues) {
  orvalis::IfThen lang;
  auto intent = lang.parse("while AAPL bid > 100 or MSFT ask > 1 or AAPL bid > 200: say hi");
  intent->pack();
  const auto extractors = intent->extractors();
  ASSERT_EQ(extractors.size(), 6u);
  EXPECT_EQ(extractors[0], extractors[4]) << "both AAPL bid";
  EXPECT_NE(extractors[0], extractors[2]);
  EXPECT_EQ(extractors[1]->value, Value(100.0));

  double bid = 50;
  extractors[0]->datafetcher = [&bid](auto&&...) { return Value(bid); };
  extractors[2]->datafetcher = [](auto&&...) { return Value(0.0); };
  EXPECT_EQ(intent->check().kind, orvalis::CheckOutcome::NotMet);
  bid = 150;
  EXPECT_EQ(intent->check().kind, orvalis::CheckOutcome::Fired);
  // The first term held, so the last was not read again: as a node of the
  // tree would, its occurrence shows what it read before.
  const std::string text = intent->repr();
  const size_t fresh = text.find("current=150.0"), stale = text.find("current=50.0");
  EXPECT_NE(fresh, std::string::npos) << text;
  EXPECT_NE(stale, std::string::npos) << text;
  EXPECT_LT(fresh, stale) << text;
}

// A command fills in the value last read for a field, whichever of its terms
// read it. The tree filled in its last term's, which a check that stopped at
// the first term had not read: "None", or the price of an earlier check.
TEST(PackedConditions, ACommandGetsTheValueLastReadWhereATermWasCutShort) {
  orvalis::IfThen lang;
  auto intent = lang.parse("while AAPL bid < 10 or AAPL bid > 100: buy AAPL 10 LMT AAPL.bid");
  intent->pack();
  double bid = 50;
  for (const auto& e : intent->extractors())
    if (e->value.isNone()) e->datafetcher = [&bid](auto&&...) { return Value(bid); };
  EXPECT_EQ(intent->check().kind, orvalis::CheckOutcome::NotMet);
  bid = 5;
  const orvalis::CheckOutcome fired = intent->check();
  ASSERT_EQ(fired.kind, orvalis::CheckOutcome::Fired);
  EXPECT_EQ(fired.cmd, "buy AAPL 10 LMT 5.0");
}

// A command fills in the value last read for a field also where the field
// stands in a function or in arithmetic: the bid the term that held read.
// Each once filled in "None": the occurrence the check did not reach, inside
// the function or sum or beside it, kept a value of its own.
TEST(PackedConditions, ACommandGetsTheValueLastReadInsideFunctionsAndArithmetic) {
  const char* const texts[] = {
      "if AAPL bid > 1 or abs(AAPL bid) > 2: set s AAPL.bid",
      "if abs(AAPL bid) > 2 or AAPL bid > 1: set s AAPL.bid",
      "if AAPL bid > 1 or AAPL bid + 0 > 2: set s AAPL.bid",
      "if AAPL bid + 0 > 2 or AAPL bid > 1: set s AAPL.bid",
      "if AAPL bid * 2 > 2 or abs(AAPL bid) - 1% > 1: set s AAPL.bid",
      "if abs(abs(AAPL bid)) > 2 or AAPL ask > AAPL bid: set s AAPL.bid",
  };
  orvalis::IfThen lang;
  for (const char* text : texts) {
    auto intent = lang.parse(text);
    intent->pack();
    for (const auto& e : intent->extractors())
      if (e->value.isNone()) e->datafetcher = [](auto&&...) { return Value(5.0); };
    for (const auto& f : intent->functions())
      f->sync = [](const std::vector<Value>& args) { return Value(std::fabs(args.at(0).asFloat())); };
    const orvalis::CheckOutcome fired = intent->check();
    ASSERT_EQ(fired.kind, orvalis::CheckOutcome::Fired) << text;
    EXPECT_EQ(fired.cmd, "set s 5.0") << text;
  }
}

velk::Awaitable<void> post(std::shared_ptr<velk::Map> mailbox, Value v) {
  mailbox->set(Value("result"), std::move(v));
  co_return;
}

// Packed, the calls of one function name share one binding: what the
// set-up attaches to it reaches every call. Each call still runs its own job
// and reads its own mailbox, as each function of the tree does: the two calls
// below start two jobs with their own arguments, and each resolves to what
// its own job posted.
TEST(PackedConditions, CallsOfAFunctionShareOneBindingAndEachRunsItsOwnJob) {
  orvalis::setWallClock([] { return 1'700'000'000.0; });
  orvalis::IfThen lang;
  const std::string text = "while f(AAPL bid) > 2 and f(AAPL ask) > 2: say AAPL.bid";
  auto tree = lang.parse(text), packed = lang.parse(text);
  packed->pack();
  const auto bindings = packed->functions();
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0], bindings[1]);
  std::vector<velk::Awaitable<void>> jobs;
  auto attach = [&jobs](orvalis::DataFunction& f) {
    f.async = [](std::shared_ptr<velk::Map> mailbox, std::vector<Value> args) {
      return post(std::move(mailbox), args.at(0));
    };
    f.scheduler = [&jobs](velk::Awaitable<void> job) {
      jobs.push_back(std::move(job));
      return Value("started");
    };
  };
  attach(*bindings[0]);
  for (const auto& f : tree->functions()) attach(*f);
  for (auto* intent : {tree.get(), packed.get()})
    for (const auto& e : intent->extractors())
      e->datafetcher = [](const auto&, const std::optional<std::string>& field, auto) {
        return Value(*field == "bid" ? 3.0 : 4.0);
      };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(outcome(*packed), outcome(*tree)) << "round " << round;
    EXPECT_EQ(packed->repr(), tree->repr()) << "round " << round;
  }
  // Only the first calls started (one for each copy): the "and" stopped at their None.
  EXPECT_EQ(jobs.size(), 2u);
  for (auto& job : jobs) velk::runUntilComplete(std::move(job));
  jobs.clear();
  EXPECT_EQ(outcome(*packed), outcome(*tree));  // the second call starts now
  EXPECT_EQ(jobs.size(), 2u);
  for (auto& job : jobs) velk::runUntilComplete(std::move(job));
  EXPECT_EQ(outcome(*packed), "2:say 3.0");
  EXPECT_EQ(outcome(*tree), "2:say 3.0");
  EXPECT_EQ(packed->repr(), tree->repr());
  EXPECT_NE(packed->repr().find("mailbox={'result': 4.0}"), std::string::npos) << packed->repr();
  orvalis::setWallClock(nullptr);
}

}  // namespace
