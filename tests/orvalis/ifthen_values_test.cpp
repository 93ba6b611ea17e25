// Trigger values: the comparison matrix, the number rules, duration
// triggers on a test clock, data functions' mailbox states, the walks and
// the intent's check with its value substitution.
#include <gtest/gtest.h>

#include <cmath>

#include "orvalis/ifthen.h"
#include "velk/log.h"

using namespace orvalis;
using velk::Value;

namespace {

// The engine's wall clock, pinned by the test.
struct TestClock {
  double now = 1000.0;
  TestClock() {
    setWallClock([this] { return now; });
  }
  ~TestClock() { setWallClock(nullptr); }
};

std::shared_ptr<DataExtractor> constant(Value v) {
  auto e = std::make_shared<DataExtractor>();
  e->value = std::move(v);
  return e;
}

// A live field whose value the test sets.
struct Live {
  std::shared_ptr<DataExtractor> ext = std::make_shared<DataExtractor>();
  std::shared_ptr<Value> value = std::make_shared<Value>();
  int calls = 0;
  Live(std::string sym, std::string field, std::optional<int64_t> tf = std::nullopt) {
    ext->symbol = sym;
    ext->datafield = field;
    ext->timeframe = tf;
    ext->datafetcher = [this](const std::optional<Symbol>& s, const std::optional<std::string>& f,
                              std::optional<int64_t> t) {
      ++calls;
      lastArgs = s.value_or("") + "|" + f.value_or("") + "|" + (t ? std::to_string(*t) : "-");
      return *value;
    };
  }
  std::string lastArgs;
};

Value dec(const char* s) { return velk::Decimal::fromString(s); }

TEST(IfThenValues, ConditionExecuteMatrix) {
  struct Row {
    Operator op;
    Value l, r;
    bool want;
  };
  const Row rows[] = {
      {Operator::EQ, 100, 100.0001, true},        {Operator::EQ, 100, 100.001, false},
      {Operator::EQ, 0, 0.000000001, false},      {Operator::EQ, 0.0, 0, true},
      {Operator::EQ, true, 1.0, true},            {Operator::EQ, 1, true, true},
      {Operator::EQ, "abc", "abc", true},         {Operator::EQ, "abc", "ABC", false},
      {Operator::EQ, Value(), Value(), true},     {Operator::EQ, 5, Value(), false},
      {Operator::EQ, "5", 5, false},              {Operator::EQ, "1", true, false},
      {Operator::EQ, 100.00005, 100.0, true},     {Operator::EQ, dec("100.00005"), 100, true},
      {Operator::EQ, INFINITY, 1e300, false},     {Operator::EQ, INFINITY, INFINITY, true},
      {Operator::EQ, NAN, NAN, false},            {Operator::NE, Value(), Value(), false},
      {Operator::NE, 5, Value(), true},           {Operator::NE, "x", true, true},
      {Operator::GT, Value(), 1, false},          {Operator::GT, 1, Value(), false},
      {Operator::GT, "b", "a", true},             {Operator::LT, "B", "a", true},
      {Operator::GTE, 3, 3.0, true},              {Operator::LTE, dec("2.5"), 2.5, true},
      {Operator::LT, dec("0.1"), 0.1, true},      // the float 0.1 lies just above a tenth
      {Operator::GT, NAN, 1, false},              {Operator::EXISTS, 0, Value(), true},
      {Operator::EXISTS, false, Value(), true},   {Operator::EXISTS, Value(), 1, false},
      {Operator::TRUE, 0, Value(), false},        {Operator::TRUE, "0", Value(), true},
      {Operator::FALSE, Value(), Value(), true},  {Operator::BY, 1, 1, false},
      {Operator::NONE, 1, 1, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Condition(row.op).execute(row.l, row.r), row.want)
        << operatorName(row.op) << " " << row.l.repr() << " " << row.r.repr();
  }
  // Values with no order between them are an evaluation error.
  EXPECT_THROW(Condition(Operator::GT).execute("a", 1), EvaluationError);
  EXPECT_THROW(Condition(Operator::LT).execute(velk::Map{{"percent", 5.0}}, 1.0), EvaluationError);
}

TEST(IfThenValues, ATimeWindowThatExcludesNowFailsEveryOperator) {
  TestClock clock;
  Condition c(Operator::EXISTS);
  c.notbefore = localNow() + std::chrono::hours(1);
  EXPECT_FALSE(c.execute(1));
  c.notbefore.reset();
  EXPECT_TRUE(c.execute(1));
  c.notafter = localNow() - std::chrono::seconds(1);
  EXPECT_FALSE(c.execute(1));
}

TEST(IfThenValues, NumberRules) {
  // (left, right, +, -, *, /) as reprs; "E" marks an evaluation error.
  struct Row {
    Value l, r;
    const char *add, *sub, *mul, *div;
  };
  const Row rows[] = {
      {7, 2, "9", "5", "14", "3.5"},
      {7, 2.0, "9.0", "5.0", "14.0", "3.5"},
      {true, 2, "3", "-1", "2", "0.5"},
      {dec("1.5"), 2, "Decimal('3.5')", "Decimal('-0.5')", "Decimal('3.0')", "Decimal('0.75')"},
      {dec("1.5"), 2.0, "E", "E", "E", "E"},
      {1, 0, "1", "1", "0", "E"},
      {1.0, 0.0, "1.0", "1.0", "0.0", "E"},
      {dec("1"), dec("0"), "Decimal('1')", "Decimal('1')", "Decimal('0')", "E"},
      {Value(), 1, "E", "E", "E", "E"},
      {1, "a", "E", "E", "E", "E"},
      {"a", "b", "E", "E", "E", "E"},
      {INT64_MAX, 1, "E", "9223372036854775806", "9223372036854775807", "9.223372036854776e+18"},
  };
  auto run = [](Value (*f)(const Value&, const Value&), const Value& l, const Value& r) -> std::string {
    try {
      return f(l, r).repr();
    } catch (const EvaluationError&) {
      return "E";
    }
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.l.repr() + " with " + row.r.repr());
    EXPECT_EQ(run(add, row.l, row.r), row.add);
    EXPECT_EQ(run(subtract, row.l, row.r), row.sub);
    EXPECT_EQ(run(multiply, row.l, row.r), row.mul);
    EXPECT_EQ(run(divide, row.l, row.r), row.div);
  }
}

TEST(IfThenValues, OperationsAndPercents) {
  auto l = constant(200.0);
  EXPECT_EQ(makeOperation(NodeKind::AddPercent, l, constant(0.05))->resolve(), Value(210.0));
  EXPECT_EQ(makeOperation(NodeKind::SubtractPercent, l, constant(0.05))->resolve(), Value(190.0));
  auto div = makeOperation(NodeKind::Div, l, constant(0.0));
  EXPECT_THROW(div->resolve(), EvaluationError);
  auto none = std::make_shared<DataExtractor>();  // "none": no value, no fetcher
  EXPECT_THROW(makeOperation(NodeKind::Add, l, none)->resolve(), EvaluationError);
  auto op = makeOperation(NodeKind::Mul, constant(3.0), constant(2));
  EXPECT_EQ(op->resolve(), Value(6.0));
  EXPECT_EQ(op->current, Value(6.0));
}

TEST(IfThenValues, ExtractorsReadConstantsAndFetchers) {
  auto zero = constant(0);
  EXPECT_EQ(zero->resolve(), Value(0));
  EXPECT_EQ(zero->current, Value(0));
  Live bid("AAPL", "bid", 5);
  bid.ext->actual = std::string("AAPL-ACTUAL");
  *bid.value = 181.5;
  EXPECT_EQ(bid.ext->resolve(), Value(181.5));
  EXPECT_EQ(bid.lastArgs, "AAPL|bid|5");  // the written symbol, not the actual one
  EXPECT_EQ(bid.ext->current, Value(181.5));
  // A field reference without a fetcher fails; the literal "none" (no field,
  // no value) is no value, with or without a fetcher, in a block or not.
  auto bare = std::make_shared<DataExtractor>();
  bare->datafield = std::string("bid");
  EXPECT_THROW(bare->resolve(), EvaluationError);
  for (bool withSymbol : {false, true}) {
    auto none = std::make_shared<DataExtractor>();
    if (withSymbol) none->symbol = std::string("AAPL");
    EXPECT_EQ(none->resolve(), Value()) << withSymbol;
    none->datafetcher = [](auto&&...) -> Value { throw std::runtime_error("read"); };
    EXPECT_EQ(none->resolve(), Value()) << withSymbol;
  }

  DataExtractor a, b;
  a.symbol = b.symbol = std::string("AAPL");
  b.actual = std::string("X");
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == b);
}

TEST(IfThenValues, BindingsStopAtTheDecidingMember) {
  Live second("AAPL", "bid");
  *second.value = 1;
  auto t = constant(true), f = constant(false);
  EXPECT_FALSE(makeAnd({f, second.ext})->resolve().truthy());
  EXPECT_TRUE(makeOr({t, second.ext})->resolve().truthy());
  EXPECT_EQ(second.calls, 0);
  EXPECT_EQ(makeAnd({})->resolve(), Value(true));
  EXPECT_EQ(makeOr({})->resolve(), Value(false));
  // A member without a value counts as false in both.
  Live missing("AAPL", "ask");
  EXPECT_EQ(makeOr({missing.ext, std::make_shared<DataString>("")})->resolve(), Value(false));
  EXPECT_EQ(makeAnd({t, second.ext})->resolve(), Value(true));  // a boolean, not the member's value
}

TEST(IfThenValues, DurationTimeline) {
  TestClock clock;
  Live in("AAPL", "bid");
  auto d = std::make_shared<DurationTrigger>(in.ext, 60.0);
  struct Step {
    double t;
    Value inner;
    Value want;
    double activated;
    std::optional<double> remaining;
  };
  const Step steps[] = {
      {100, true, Value(), 100, std::nullopt},
      {130, true, Value(), 100, 30.0},
      {160, 7, 7, 100, 0.0},
      {165, 8, 8, 100, -5.0},  // held: no reset after passing
      {170, false, Value(), 0, std::nullopt},
      {171, true, Value(), 171, std::nullopt},  // a new run only starts
  };
  for (const auto& s : steps) {
    clock.now = s.t;
    *in.value = s.inner;
    EXPECT_EQ(d->resolve(), s.want) << "t=" << s.t;
    EXPECT_EQ(d->activated, s.activated) << "t=" << s.t;
    EXPECT_EQ(d->remaining, s.remaining) << "t=" << s.t;
  }
  clock.now = 160;
  auto zero = std::make_shared<DurationTrigger>(constant(true), 0.0);
  EXPECT_TRUE(zero->resolve().isNone());  // the first success only starts the run
  EXPECT_EQ(zero->resolve(), Value(true));
  EXPECT_EQ(zero->current, Value(0.0));
}

velk::Awaitable<void> neverRun() { co_return; }

TEST(IfThenValues, AsyncFunctionStates) {
  Live arg("AAPL", "bid");
  *arg.value = 1;
  DataFunction f("vertical", {arg.ext});
  int started = 0, scheduled = 0;
  std::vector<Value> gotArgs;
  std::shared_ptr<velk::Map> box;
  f.async = [&](std::shared_ptr<velk::Map> mailbox, std::vector<Value> args) {
    ++started;
    box = mailbox;
    gotArgs = args;
    return neverRun();
  };
  EXPECT_THROW(f.resolve(), EvaluationError);  // no scheduler
  f.scheduler = [&](velk::Awaitable<void>) {
    ++scheduled;
    return Value("task");
  };
  EXPECT_TRUE(f.resolve().isNone());  // idle: starts the one job
  EXPECT_TRUE(f.resolve().isNone());  // pending: starts nothing
  EXPECT_EQ(started, 1);
  EXPECT_EQ(scheduled, 1);
  EXPECT_EQ(gotArgs, std::vector<Value>{Value(1)});
  box->set(Value("result"), Value(5));  // the job posts
  *arg.value = 2;
  EXPECT_EQ(f.resolve(), Value(5));
  EXPECT_EQ(f.current, Value(5));
  EXPECT_EQ(arg.calls, 4);  // arguments resolve on every call
  EXPECT_EQ(started, 1);

  DataFunction other("vertical", {});
  other.async = f.async;
  other.scheduler = f.scheduler;
  other.resolve();
  box->set(Value("status"), Value("done"));  // a key, but no result
  EXPECT_THROW(other.resolve(), velk::ValueTypeError);

  DataFunction sync("abs", {arg.ext});
  sync.sync = [](const std::vector<Value>& a) { return a.at(0); };
  *arg.value = -3;
  EXPECT_EQ(sync.resolve(), Value(-3));
  DataFunction none("abs", {});
  EXPECT_THROW(none.resolve(), EvaluationError);
}

TEST(IfThenValues, WalksVisitLeftBeforeRight) {
  Live a("A1", "x"), b("B1", "x"), c("C1", "x"), d("D1", "x");
  auto g = std::make_shared<DataFunction>("g", std::vector<ResolvablePtr>{d.ext});
  auto f = std::make_shared<DataFunction>("f", std::vector<ResolvablePtr>{c.ext, g});
  auto cmp = std::make_shared<DataCondition>(Condition(Operator::GT), a.ext, b.ext);
  auto root = makeAnd({cmp, f});
  std::vector<std::string> syms;
  for (const auto& e : extract_dataextractor(root)) syms.push_back(*e->symbol);
  EXPECT_EQ(syms, (std::vector<std::string>{"A1", "B1", "C1", "D1"}));
  auto fns = extract_datafunction(root);
  ASSERT_EQ(fns.size(), 2u);
  EXPECT_EQ(fns[0], f);
  EXPECT_EQ(fns[1], g);
  EXPECT_TRUE(extract_dataextractor(std::make_shared<DataString>("x")).empty());
  auto exists = std::make_shared<DataCondition>(Condition(Operator::EXISTS), a.ext);
  EXPECT_EQ(extract_dataextractor(exists).size(), 1u);
}

TEST(IfThenValues, TextForms) {
  auto e = std::make_shared<DataExtractor>();
  e->symbol = std::string("AAPL");
  e->datafield = std::string("bid");
  auto c = std::make_shared<DataCondition>(Condition(Operator::GT), e, constant(3.0));
  EXPECT_EQ(c->repr(),
            "DataCondition(condition=Condition(before=None, after=None, notbefore=None, notafter=None, "
            "op=<Operator.GT: 1>, checked=0), lval=DataExtractor(symbol='AAPL', actual=None, alias=None, "
            "datafield='bid', timeframe=None, value=None, current=None), rval=DataExtractor(symbol=None, "
            "actual=None, alias=None, datafield=None, timeframe=None, value=3.0, current=None), passing=None)");
  DataFunction f("abs", {constant(1e-05)});
  EXPECT_EQ(f.repr(),
            "DataFunction(datafield='abs', args=(DataExtractor(symbol=None, actual=None, alias=None, datafield=None, "
            "timeframe=None, value=1e-05, current=None),), alias=None, mailbox={}, scheduled=None, current=None)");
  LegKey leg{1, "BUY", 123};
  DataExtractor spread;
  spread.actual = symbolFor(LookupKey(std::vector<LegKey>{leg}));
  EXPECT_NE(spread.repr().find("actual=((1, 'BUY', 123),)"), std::string::npos);
}

// ---------------------------------------------------------------- intents
std::shared_ptr<IfThenIntent> intentOver(ResolvablePtr cond, std::string cmd, Trigger t = Trigger::IF) {
  auto i = std::make_shared<IfThenIntent>("test");
  i->conditions = std::move(cond);
  i->cmd = std::move(cmd);
  i->trigger = t;
  return i;
}

TEST(IfThenIntentCheck, IfFiresOnceWhileEveryTime) {
  TestClock clock;
  Live bid("AAPL", "bid");
  *bid.value = 181.5;
  auto ifi = intentOver(bid.ext, "say hi");
  EXPECT_EQ(ifi->check().kind, CheckOutcome::Fired);
  EXPECT_EQ(ifi->check().kind, CheckOutcome::Complete);
  EXPECT_EQ(ifi->checked, 1);
  auto wh = intentOver(bid.ext, "say hi", Trigger::WHILE);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(wh->check().cmd, "say hi");
  EXPECT_EQ(wh->completedAt.size(), 3u);
  EXPECT_FALSE(wh->complete);
  *bid.value = 0;
  EXPECT_EQ(wh->check().kind, CheckOutcome::NotMet);

  IfThenIntent bare("if x");
  EXPECT_EQ(bare.check().kind, CheckOutcome::NotMet);
  EXPECT_EQ(bare.checked, 1);
  EXPECT_FALSE(bare.lastCheckedAt);
  EXPECT_TRUE(bare.actuals().empty());

  Live broken("AAPL", "bid");
  broken.ext->datafetcher = [](auto&&...) -> Value { throw std::runtime_error("feed down"); };
  auto failing = intentOver(broken.ext, "x");
  EXPECT_THROW(failing->check(), std::runtime_error);
  EXPECT_EQ(failing->checked, 1);
  EXPECT_TRUE(failing->lastCheckedAt);
  EXPECT_TRUE(failing->completedAt.empty());
  Checkable base;
  EXPECT_THROW(base.check(), NotImplementedError);
}

TEST(IfThenIntentCheck, SubstitutionTable) {
  struct Row {
    const char* cmd;
    const char* want;
  };
  Live bid("AAPL", "bid"), ema60("AAPL", "p:ema", 60), ema300("AAPL", "p:ema", 300), bid5("AAPL", "bid", 5),
      zero("AAPL", "p:ema", 0), name("AAPL", "name");
  *bid.value = 181.5;
  *ema60.value = 190.25;
  *ema300.value = 188.0;
  *bid5.value = 7;
  *zero.value = 1e16;
  *name.value = "Apple; buy 100 AAPL & \"x\" # y\\\n";
  auto aliased = std::make_shared<DataExtractor>();
  aliased->symbol = std::string("MSFT");
  aliased->alias = std::string("m");
  aliased->datafield = std::string("mid");
  aliased->value = 200.0;
  const Row rows[] = {
      {"say AAPL.bid reached", "say 181.5 reached"},
      {"say AAPL.p:ema.60 over AAPL.p:ema.300", "say 190.25 over 188.0"},
      {"say AAPL bid is up", "say AAPL bid is up"},
      {"say AAPL.bid AAPL.bid", "say 181.5 181.5"},
      {"say aapl.bid.", "say aapl.bid."},
      // The longest key wins at each place (mended: the shorter key came first).
      {"say AAPL.bid.5 AAPL.bid", "say 7 181.5"},
      {"say AAPL.p:ema", "say 1e+16"},
      {"say m.mid", "say 200.0"},
      // Texts from a feed cannot add commands or comments.
      {"say AAPL.name", "say Apple buy 100 AAPL  x  y"},
  };
  auto cond = makeAnd({bid.ext, ema60.ext, ema300.ext, bid5.ext, zero.ext, name.ext, aliased, constant(3.0)});
  for (const auto& row : rows) {
    auto i = intentOver(cond, row.cmd, Trigger::WHILE);
    velk::log::Capture cap(velk::log::WARNING);
    EXPECT_EQ(i->check().cmd, row.want) << row.cmd;
  }
  auto dict = intentOver(cond, "x")->buildResultsDict();
  ASSERT_EQ(dict.size(), 8u);
  EXPECT_EQ(dict[0], (std::pair<std::string, std::string>{"AAPL.bid", "181.5"}));
  Live fresh("AAPL", "ask");
  EXPECT_EQ(intentOver(fresh.ext, "x")->buildResultsDict().at(0).second, "None");  // never resolved
  EXPECT_EQ(dict[4].first, "AAPL.p:ema");  // a timeframe of 0 is left out
  EXPECT_EQ(dict[6].first, "m.mid");
  EXPECT_EQ(dict[7].first, "");  // the literal
}

TEST(IfThenIntentCheck, ActualsPreferTheActualSymbol) {
  Live pos(":2", "bid");
  auto i = intentOver(makeAnd({pos.ext, constant(1.0)}), "");
  EXPECT_EQ(i->actuals(), (std::set<Symbol>{":2"}));
  pos.ext->actual = std::string("AAPL");
  EXPECT_EQ(i->actuals(), (std::set<Symbol>{"AAPL"}));
  EXPECT_TRUE(i->operators().empty());
  ConditionExecution ce;
  EXPECT_FALSE(ce.execute(1, 2));
  EXPECT_EQ(ce.checked, 0);
}

}  // namespace
