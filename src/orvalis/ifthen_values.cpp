/*
 * Evaluates the condition tree of a trigger and writes its parts as text. A check calls resolve()
 * on the root; each node resolves its children first, so values climb from literals, fetchers and
 * functions through operate() and Condition::execute() to the and/or bindings. Some nodes keep
 * state between checks: a duration trigger remembers when its run began, an asynchronous function
 * its mailbox and job handle. Time windows and durations read the same replaceable wall clock.
 * Fetchers, implementations and schedulers must be attached before the first resolve() that needs
 * them, and the walks at the end find the nodes to attach them to.
 */
#include "orvalis/ifthen_values.h"

#include <cmath>
#include <mutex>

#include <date/tz.h>

#include "velk/clock.h"
#include "velk/pytext.h"

namespace orvalis {

namespace {
constexpr size_t npos = std::string::npos;
}

// ---------------------------------------------------------------- names
const char* operatorName(Operator op) {
  switch (op) {
    case Operator::GT: return "GT";
    case Operator::GTE: return "GTE";
    case Operator::LT: return "LT";
    case Operator::LTE: return "LTE";
    case Operator::EQ: return "EQ";
    case Operator::NE: return "NE";
    case Operator::BY: return "BY";
    case Operator::TRUE: return "TRUE";
    case Operator::FALSE: return "FALSE";
    case Operator::EXISTS: return "EXISTS";
    case Operator::NONE: return "NONE";
  }
  // Reached just for a value outside the enum. With no default case above, a compiler that warns
  // about unhandled enumerators can point out a newly added one.
  return "NONE";
}

const char* triggerName(Trigger t) { return t == Trigger::IF ? "IF" : "WHILE"; }

Symbol symbolFor(const LookupKey& key) { return lookupKeyText(key); }

// The length test comes first, so the index reads stay in range for an empty or one-character
// text.
bool isSpreadSymbol(const Symbol& s) { return s.size() > 2 && s[0] == '(' && s[1] == '(' && s.find(' ') != npos; }

// A spread's symbol is already the text of a tuple; quoting it would turn the tuple into a string.
std::string symbolRepr(const Symbol& s) { return isSpreadSymbol(s) ? s : velk::reprText(s); }

// ---------------------------------------------------------------- clocks
namespace {

struct Clocks {
  WallClock wall;
  std::string zone = "US/Eastern";
};

// A function-local static is built on first use, so the clock can be set or read even while other
// static objects are still being initialised.
Clocks& clocks() {
  static Clocks c;
  return c;
}

}  // namespace

void setWallClock(WallClock clock) { clocks().wall = std::move(clock); }

double wallNow() {
  const auto& c = clocks();
  return c.wall ? c.wall() : velk::wallSeconds();
}

// The name is stored unchecked. An unknown zone shows up later, as the exception date::locate_zone
// throws from localNow().
void setLocalZone(std::string zone) { clocks().zone = std::move(zone); }

LocalTime localNow() {
  using namespace std::chrono;
  // Rounds to the nearest microsecond rather than truncating, because a time held as a double can
  // land just below the intended value once multiplied by 1e6.
  auto utc = sys_time<microseconds>(microseconds(static_cast<int64_t>(std::llround(wallNow() * 1e6))));
  // Looked up on each call, so a new zone applies from the next reading.
  const date::time_zone* z = date::locate_zone(clocks().zone);
  auto local = z->to_local(utc);
  // The date library has its own local time type; the count since the epoch carries the same wall
  // reading over into the std::chrono type.
  return LocalTime(local.time_since_epoch());
}

// ---------------------------------------------------------------- value rules
namespace {

bool isNum(const velk::Value& v) { return v.isNumber(); }
bool isDec(const velk::Value& v) { return v.kind() == velk::Value::Kind::Decimal; }
bool isFlt(const velk::Value& v) { return v.kind() == velk::Value::Kind::Float; }

// Names the type as Python's own error messages do, for the texts thrown by unsupported() and
// compare().
std::string typeText(const velk::Value& v) {
  if (isDec(v)) return "decimal.Decimal";
  if (v.isNone()) return "NoneType";
  return v.typeName();
}

[[noreturn]] void unsupported(const char* op, const velk::Value& l, const velk::Value& r) {
  throw EvaluationError(std::string("unsupported operand type(s) for ") + op + ": '" + typeText(l) + "' and '" +
                        typeText(r) + "'");
}

// Callers rule out floats first. An integer goes through its decimal text, which keeps all its
// digits where a double would lose some above 2^53.
velk::Decimal toDec(const velk::Value& v) {
  if (isDec(v)) return v.asDecimal();
  return velk::Decimal::fromString(std::to_string(v.asInt()));
}

// The shared body of the four operators. The kinds decide the path: a Decimal on either side gives
// Decimal arithmetic, else a float or a division gives floating point, else the integers are
// computed with overflow checks. Text and None are refused, so '+' does not join texts.
velk::Value arith(char op, const velk::Value& l, const velk::Value& r) {
  const char opText[2] = {op, 0};
  if (!isNum(l) || !isNum(r)) unsupported(opText, l, r);
  if (isDec(l) || isDec(r)) {
    // Decimal with integer is allowed, Decimal with float is not. compare() is more lenient and
    // orders the two.
    if (isFlt(l) || isFlt(r)) unsupported(opText, l, r);
    velk::Decimal a = toDec(l), b = toDec(r);
    switch (op) {
      case '+': return a + b;
      case '-': return a - b;
      case '*': return a * b;
      default:
        if (b.isZero()) throw EvaluationError("division by zero");
        return a / b;
    }
  }
  // Division of two integers comes here as well, so 7 / 2 gives 3.5 and not 3.
  if (isFlt(l) || isFlt(r) || op == '/') {
    double a = l.asFloat(), b = r.asFloat();
    switch (op) {
      case '+': return a + b;
      case '-': return a - b;
      case '*': return a * b;
      default:
        if (b == 0.0) throw EvaluationError(isFlt(l) || isFlt(r) ? "float division by zero" : "division by zero");
        return a / b;
    }
  }
  try {
    int64_t a = l.asInt(), b = r.asInt();
    switch (op) {
      case '+': return velk::checkedAdd(a, b);
      case '-': return velk::checkedSub(a, b);
      // Just '*' is left here, since '/' took the floating-point path above.
      default: return velk::checkedMul(a, b);
    }
  } catch (const std::overflow_error&) {
    // Turns the overflow into the error type that the other refusals use, so callers handle one
    // kind of failure.
    throw EvaluationError("integer result too large");
  }
}

}  // namespace

velk::Value add(const velk::Value& l, const velk::Value& r) { return arith('+', l, r); }
velk::Value subtract(const velk::Value& l, const velk::Value& r) { return arith('-', l, r); }
velk::Value multiply(const velk::Value& l, const velk::Value& r) { return arith('*', l, r); }
velk::Value divide(const velk::Value& l, const velk::Value& r) { return arith('/', l, r); }

// The percent kinds take the rate as a fraction: 200 AddPercent 0.05 is 200 + 200 * 0.05 = 210,
// while a rate of 5 would give 1200. They go through add() and multiply(), so the rules on mixed
// kinds hold for them too.
velk::Value operate(NodeKind kind, const velk::Value& l, const velk::Value& r) {
  switch (kind) {
    case NodeKind::Add: return add(l, r);
    case NodeKind::Sub: return subtract(l, r);
    case NodeKind::Mul: return multiply(l, r);
    case NodeKind::Div: return divide(l, r);
    case NodeKind::AddPercent: return add(l, multiply(l, r));
    case NodeKind::SubtractPercent: return subtract(l, multiply(l, r));
    default: throw EvaluationError("not an arithmetic operation");
  }
}

// The order is exact here, without the tolerance of valuesEqual(). So 1000000.5 is greater than
// 1000000 and at the same time equal to it under EQ.
std::optional<int> compare(const velk::Value& l, const velk::Value& r, const char* op) {
  auto sign = [](std::partial_ordering o) -> std::optional<int> {
    if (o == std::partial_ordering::unordered) return std::nullopt;
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
  };
  if (isNum(l) && isNum(r)) {
    if (isDec(l) || isDec(r)) {
      // Decimals compare exactly, also with floats (as Python does).
      auto dec = [](const velk::Value& v) {
        return isFlt(v) ? velk::Decimal::fromDouble(v.asFloat()) : toDec(v);
      };
      return sign(dec(l) <=> dec(r));
    }
    // Two integers are compared as integers, because large neighbours can become the same double.
    if (!isFlt(l) && !isFlt(r)) return sign(l.asInt() <=> r.asInt());
    return sign(l.asFloat() <=> r.asFloat());
  }
  if (l.kind() == velk::Value::Kind::Text && r.kind() == velk::Value::Kind::Text) {
    int c = l.asText().compare(r.asText());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  throw EvaluationError(std::string("'") + op + "' not supported between instances of '" + typeText(l) + "' and '" +
                        typeText(r) + "'");
}

bool valuesEqual(const velk::Value& l, const velk::Value& r) {
  if (isNum(l) && isNum(r)) {
    double a = l.asFloat(), b = r.asFloat();
    if (a == b) return true;
    if (std::isinf(a) || std::isinf(b) || std::isnan(a) || std::isnan(b)) return false;
    // The tolerance scales with the larger magnitude. For 1000000 and 1000000.5 it is about 1.0,
    // so the difference of 0.5 counts as equal; for 0 and 1e-9 it is 1e-15, so they differ.
    // Infinities are settled before this line, as an infinite tolerance would accept any finite
    // number.
    return std::fabs(a - b) <= 1e-06 * std::max(std::fabs(a), std::fabs(b));
  }
  if (r.isNone()) return l.isNone();
  if (r.kind() == velk::Value::Kind::Bool) return false;  // the left side is no number here
  return l == r;
}

// ---------------------------------------------------------------- conditions
namespace {

std::string localRepr(const std::optional<LocalTime>& t) {
  if (!t) return "None";
  // Uses floor rather than a cast, so a time before the epoch falls on its own day and the
  // remainder stays non-negative.
  auto days = std::chrono::floor<std::chrono::days>(*t);
  date::year_month_day ymd{date::local_days(days.time_since_epoch())};
  date::hh_mm_ss<std::chrono::microseconds> hms(*t - days);
  std::string out = "datetime.datetime(" + std::to_string(static_cast<int>(ymd.year())) + ", " +
                    std::to_string(static_cast<unsigned>(ymd.month())) + ", " +
                    std::to_string(static_cast<unsigned>(ymd.day())) + ", " + std::to_string(hms.hours().count()) +
                    ", " + std::to_string(hms.minutes().count());
  // Trailing zero parts are dropped as in Python: 9:30:00 ends in "9, 30", but 5 microseconds past
  // it needs the zero second, "9, 30, 0, 5".
  if (hms.seconds().count() || hms.subseconds().count()) out += ", " + std::to_string(hms.seconds().count());
  if (hms.subseconds().count()) out += ", " + std::to_string(hms.subseconds().count());
  return out + ")";
}

std::string optText(const std::optional<std::string>& s) { return s ? velk::reprText(*s) : "None"; }
std::string optSymbol(const std::optional<Symbol>& s) { return s ? symbolRepr(*s) : "None"; }
std::string optFloat(const std::optional<double>& d) { return d ? velk::floatRepr(*d) : "None"; }
std::string optBool(const std::optional<bool>& b) { return b ? (*b ? "True" : "False") : "None"; }
void nodeRepr(std::string& out, const ResolvablePtr& n) {
  if (n)
    n->reprTo(out);
  else
    out += "None";
}

void tupleRepr(std::string& out, const std::vector<ResolvablePtr>& items) {
  out += '(';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    nodeRepr(out, items[i]);
  }
  // Python writes a tuple of one with a trailing comma, "(x,)".
  if (items.size() == 1) out += ',';
  out += ')';
}

}  // namespace

// Returns before reading the clock when no bound is set, so the usual condition needs no zone
// lookup. The bounds themselves are inclusive.
bool DateAware::canRun() const {
  if (!before && !after && !notbefore && !notafter) return true;
  LocalTime now = localNow();
  if (notbefore && now < *notbefore) return false;
  if (notafter && now > *notafter) return false;
  if (before && now > *before) return false;
  if (after && now < *after) return false;
  if (after && before) return *before <= now && now <= *after;  // both set: only when all three coincide
  return true;
}

std::string DateAware::boundsRepr() const {
  return "before=" + localRepr(before) + ", after=" + localRepr(after) + ", notbefore=" + localRepr(notbefore) +
         ", notafter=" + localRepr(notafter);
}

// A closed time window gives false for every operator, NE and FALSE included. TRUE, FALSE and
// EXISTS look at the left value alone.
bool Condition::execute(const velk::Value& l, const velk::Value& r) const {
  if (!canRun()) return false;
  switch (op) {
    case Operator::GT:
    case Operator::GTE:
    case Operator::LT:
    case Operator::LTE: {
      // A missing value makes an ordering false instead of an error, so a predicate can wait for
      // its data. NE differs: 5 against None is "not equal" and holds.
      if (l.isNone() || r.isNone()) return false;
      const char* sym = op == Operator::GT ? ">" : op == Operator::GTE ? ">=" : op == Operator::LT ? "<" : "<=";
      auto c = compare(l, r, sym);
      // Unordered operands, such as a NaN, satisfy none of the four orderings.
      if (!c) return false;
      switch (op) {
        case Operator::GT: return *c > 0;
        case Operator::GTE: return *c >= 0;
        case Operator::LT: return *c < 0;
        default: return *c <= 0;
      }
    }
    case Operator::EQ: return valuesEqual(l, r);
    case Operator::NE: return !valuesEqual(l, r);
    case Operator::EXISTS: return !l.isNone();
    case Operator::TRUE: return l.truthy();
    case Operator::FALSE: return !l.truthy();
    case Operator::BY:
    case Operator::NONE: return false;
  }
  return false;
}

std::string Condition::repr() const {
  return "Condition(" + boundsRepr() + ", op=<Operator." + operatorName(op) + ": " +
         std::to_string(static_cast<int>(op)) + ">, checked=" + std::to_string(checked) + ")";
}

// ---------------------------------------------------------------- kinds
bool Resolvable::isOperation() const {
  switch (kind) {
    case NodeKind::Duration: case NodeKind::Add: case NodeKind::Sub: case NodeKind::Mul: case NodeKind::Div:
    case NodeKind::AddPercent: case NodeKind::SubtractPercent:
      return true;
    default:
      return false;
  }
}

bool Resolvable::isLogicBinding() const { return kind == NodeKind::And || kind == NodeKind::Or; }

std::string Resolvable::repr() const {
  std::string out;
  reprTo(out);
  return out;
}

void DataString::reprTo(std::string& out) const { out += "DataString(content=" + velk::reprText(content) + ")"; }

velk::Value DataExtractor::resolve() {
  // An extractor that names no field is a literal, "none" too: it reads
  // nothing, so it needs no fetcher.
  if (!value.isNone() || !datafield) {
    current = value;
    return value;
  }
  if (!datafetcher) throw EvaluationError("no data fetcher is attached to " + repr());
  // Assigned after the fetcher has returned, so a fetcher that throws leaves the last value read
  // in place.
  current = datafetcher(symbol, datafield, timeframe);
  return current;
}

void DataExtractor::reprTo(std::string& out) const {
  out += "DataExtractor(symbol=" + optSymbol(symbol) + ", actual=" + optSymbol(actual) + ", alias=" + optText(alias) +
         ", datafield=" + optText(datafield) + ", timeframe=" + (timeframe ? std::to_string(*timeframe) : "None") +
         ", value=" + value.repr() + ", current=" + current.repr() + ")";
}

bool operator==(const DataExtractor& a, const DataExtractor& b) {
  return a.symbol == b.symbol && a.actual == b.actual && a.alias == b.alias && a.datafield == b.datafield &&
         a.timeframe == b.timeframe && a.value == b.value && static_cast<bool>(a.datafetcher) == static_cast<bool>(b.datafetcher) &&
         a.current == b.current;
}

// Must use no field that operator== ignores, or equal extractors could hash apart. `current` is
// left out because resolve() changes it; equality does include it, so two twins can stop being
// equal after one of them is read.
size_t DataExtractor::hash() const {
  size_t h = 0x345678;
  auto mix = [&h](size_t v) { h = (h ^ v) * 1000003u; };
  mix(symbol ? std::hash<std::string>{}(*symbol) : 0);
  mix(datafield ? std::hash<std::string>{}(*datafield) : 0);
  mix(timeframe ? std::hash<int64_t>{}(*timeframe) : 0);
  mix(value.hash());
  return h;
}

// Arguments are resolved on every check, even while a job is pending or finished, so an error in
// an argument still surfaces. A synchronous implementation wins when both are set. The
// asynchronous path returns None on the check that starts the job and picks the result up on a
// later one.
velk::Value DataFunction::resolve() {
  std::vector<velk::Value> values;
  values.reserve(args.size());
  for (const auto& a : args) values.push_back(a->resolve());
  if (sync) {
    current = sync(values);
    return current;
  }
  if (!async) throw EvaluationError("no implementation is attached to the function " + datafield.value_or(""));
  if (!scheduler) throw EvaluationError("no scheduler is attached to the function " + datafield.value_or(""));
  // Any entry marks the job as finished, and the read then expects "result". The mailbox is not
  // emptied here, so later checks return the stored result and start no new job.
  if (!mailbox->empty()) {
    current = mailbox->at(velk::Value("result"));
    return current;
  }
  // A job is under way: `current` is handed back unchanged until the mailbox fills.
  if (scheduled.truthy()) return current;
  // The handle has to count as true, since it is what stops the next check from starting a second
  // job.
  scheduled = scheduler(async(mailbox, std::move(values)));
  return velk::Value();
}

void DataFunction::reprTo(std::string& out) const {
  out += "DataFunction(datafield=" + optText(datafield) + ", args=";
  tupleRepr(out, args);
  out += ", alias=" + optText(alias) + ", mailbox=" + velk::Value(*mailbox).repr() + ", scheduled=" + scheduled.repr() +
         ", current=" + current.repr() + ")";
}

// Both sides are resolved before the condition looks at its time window, so fetchers run and can
// throw even while the window is closed. A missing right side stands as None, as the one-sided
// operators need.
velk::Value DataCondition::resolve() {
  velk::Value l = lval->resolve();
  velk::Value r = rval ? rval->resolve() : velk::Value();
  passing = condition.execute(l, r);
  return *passing;
}

void DataCondition::reprTo(std::string& out) const {
  out += "DataCondition(condition=" + condition.repr() + ", lval=";
  nodeRepr(out, lval);
  out += ", rval=";
  nodeRepr(out, rval);
  out += ", passing=" + optBool(passing) + ")";
}

// Both operands must be present. The duration trigger, which has no right side, overrides this.
velk::Value Operation::resolve() {
  velk::Value l = lval->resolve();
  velk::Value r = rval->resolve();
  current = operate(kind, l, r);
  return current;
}

void Operation::reprTo(std::string& out) const {
  const char* name = "Operation";
  switch (kind) {
    case NodeKind::Add: name = "OperationAdd"; break;
    case NodeKind::Sub: name = "OperationSub"; break;
    case NodeKind::Mul: name = "OperationMul"; break;
    case NodeKind::Div: name = "OperationDiv"; break;
    case NodeKind::AddPercent: name = "OperationAddPercent"; break;
    case NodeKind::SubtractPercent: name = "OperationSubtractPercent"; break;
    default: break;
  }
  out += name;
  out += "(lval=";
  nodeRepr(out, lval);
  out += ", rval=";
  nodeRepr(out, rval);
  out += ", current=" + current.repr() + ")";
}

// Reads `continuing` and `activated`, so resolve() has to stamp `continuing` before calling it.
bool DurationTrigger::success() {
  current = continuing - activated;
  return current.asFloat() >= duration;
}

// With a duration of 10 and a true inner value, a check at 100 stores activated = 100 and returns
// None, one at 105 leaves remaining = 5, and one at 110 returns the inner value. It keeps holding
// on later checks, with `remaining` below zero, until the inner value turns false and clears the
// run.
velk::Value DurationTrigger::resolve() {
  velk::Value found = lval->resolve();
  if (!found.truthy()) {
    continuing = 0.0;
    activated = 0.0;
    remaining.reset();
    return velk::Value();
  }
  double now = wallNow();
  // Zero means that no run has started. This check never succeeds, so even a duration of 0 needs a
  // second one.
  if (activated == 0.0) {
    activated = now;
    return velk::Value();
  }
  continuing = now;
  remaining = duration - (now - activated);
  if (success()) return found;
  return velk::Value();
}

void DurationTrigger::reprTo(std::string& out) const {
  out += "DurationTrigger(lval=";
  nodeRepr(out, lval);
  out += ", rval=";
  nodeRepr(out, rval);
  out += ", duration=" + velk::floatRepr(duration) + ", activated=" + velk::floatRepr(activated) +
         ", continuing=" + velk::floatRepr(continuing) + ", remaining=" + optFloat(remaining) + ")";
}

// Stops at the first member that decides the result. Later members are not resolved on that check,
// so a duration trigger among them neither advances nor resets. With no members, "and" is true and
// "or" is false.
velk::Value LogicBinding::resolve() {
  bool isAnd = kind == NodeKind::And;
  for (const auto& c : conds) {
    bool t = c->resolve().truthy();
    if (isAnd && !t) return false;
    if (!isAnd && t) return true;
  }
  return isAnd;
}

void LogicBinding::reprTo(std::string& out) const {
  out += kind == NodeKind::And ? "LogicBindingAND(conds=" : "LogicBindingOR(conds=";
  tupleRepr(out, conds);
  out += ')';
}

ResolvablePtr makeOperation(NodeKind kind, ResolvablePtr l, ResolvablePtr r) {
  return std::make_shared<Operation>(kind, std::move(l), std::move(r));
}
ResolvablePtr makeAnd(std::vector<ResolvablePtr> conds) {
  return std::make_shared<LogicBinding>(NodeKind::And, std::move(conds));
}
ResolvablePtr makeOr(std::vector<ResolvablePtr> conds) {
  return std::make_shared<LogicBinding>(NodeKind::Or, std::move(conds));
}

// ---------------------------------------------------------------- walks
namespace {

// Visits a node before its children and goes below it only if `visit` returns true. Null children,
// such as the absent right side of a condition or a duration trigger, are skipped. The casts rely
// on `kind` matching the struct, so a new kind with children needs its own case here, or the
// extract functions will miss what lies below it.
template <class F>
void walk(const ResolvablePtr& n, F&& visit) {
  if (!n) return;
  if (!visit(n)) return;
  switch (n->kind) {
    case NodeKind::Function:
      for (const auto& a : static_cast<DataFunction&>(*n).args) walk(a, visit);
      break;
    case NodeKind::Condition: {
      auto& c = static_cast<DataCondition&>(*n);
      walk(c.lval, visit);
      walk(c.rval, visit);
      break;
    }
    case NodeKind::And:
    case NodeKind::Or:
      for (const auto& c : static_cast<LogicBinding&>(*n).conds) walk(c, visit);
      break;
    default:
      // Covers the duration trigger as well, which derives from Operation.
      if (n->isOperation()) {
        auto& o = static_cast<Operation&>(*n);
        walk(o.lval, visit);
        walk(o.rval, visit);
      }
  }
}

}  // namespace

// The pointers share ownership of the tree's own nodes, so a fetcher set through them takes effect
// in the tree. A node reached by two paths is listed twice.
std::vector<std::shared_ptr<DataExtractor>> extract_dataextractor(const ResolvablePtr& start) {
  std::vector<std::shared_ptr<DataExtractor>> out;
  walk(start, [&](const ResolvablePtr& n) {
    if (n->kind != NodeKind::Extractor) return true;
    out.push_back(std::static_pointer_cast<DataExtractor>(n));
    return false;
  });
  return out;
}

std::vector<std::shared_ptr<DataFunction>> extract_datafunction(const ResolvablePtr& start) {
  std::vector<std::shared_ptr<DataFunction>> out;
  walk(start, [&](const ResolvablePtr& n) {
    if (n->kind == NodeKind::Function) out.push_back(std::static_pointer_cast<DataFunction>(n));
    // Goes on below a function, so calls nested in its arguments are found too.
    return n->kind != NodeKind::Extractor;
  });
  return out;
}

std::string valueText(const velk::Value& v) { return v.str(); }

}  // namespace orvalis
