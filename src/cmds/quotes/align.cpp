// Command: align
//
// Category: Live Market Quotes
#include "cmds/quotes/align.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace cmds {

using velk::Value;

namespace {

// Turns a symbol and two distances into four "straddle" command texts, runs them together, then
// runs a snapshot. argmap() converts the typed words, alignPlan() does the arithmetic and builds
// the texts, and run() launches them and checks their results. Numbers travel as Values rather
// than doubles, since their integer or float kind decides how they print in those texts.
bool whole(const Value& v) { return v.kind() == Value::Kind::Int; }

// Sums and differences keep an integer only while both sides are integers.
Value plus(const Value& a, const Value& b) {
  if (whole(a) && whole(b)) return Value(a.asInt() + b.asInt());
  return Value(a.asFloat() + b.asFloat());
}

Value minus(const Value& a, const Value& b) {
  if (whole(a) && whole(b)) return Value(a.asInt() - b.asInt());
  return Value(a.asFloat() - b.asFloat());
}

std::string upper(std::string s) {
  // The unsigned char cast matters: toupper on a negative char is undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Value alignNumber(const Value& word) {
  if (word.kind() != Value::Kind::Text) return Value(word.asFloat());
  const std::string& t = word.asText();
  size_t used = 0;
  double v = 0;
  // stod reports unparsable and out-of-range text with different exceptions, both logic_errors, so
  // "abc" and "1e999" end in the same ValueError.
  try {
    v = std::stod(t, &used);
  } catch (const std::logic_error&) {
    throw velk::ValueError("could not convert string to float: '" + velk::echoedWord(t) + "'");
  }
  // stod stops quietly at the first character it cannot use: "10x" yields 10 with used 2 of 3, and
  // is refused here.
  if (used != t.size()) throw velk::ValueError("could not convert string to float: '" + velk::echoedWord(t) + "'");
  return Value(v);
}

AlignPlan alignPlan(const std::string& symbol, const Value& points, const Value& width,
                    const std::string& tradingClass) {
  AlignPlan plan;
  plan.points = points;
  plan.offset = plus(width, points);
  // Equals the given width, but a float on either side makes it float: points 2.5 and width 20
  // give offset 22.5 and width 20.0.
  plan.width = minus(plan.offset, points);
  const std::string sym = symbol + (tradingClass.empty() ? "" : "-" + tradingClass);
  const std::string p = points.str(), o = plan.offset.str();
  // For AAPL with points 10 and width 20: "AAPL 0", "AAPL 10", "AAPL v p -10 -30", "AAPL v c 10
  // 30".
  plan.straddles = {sym + " 0", sym + " " + p, sym + " v p -" + p + " -" + o, sym + " v c " + p + " " + o};
  return plan;
}

std::vector<velk::DArg> IOpQuotesAlign::argmap() const {
  return {
      velk::DArg("symbol", {.convert = [](const Value& v) { return Value(upper(v.asText())); }}),
      velk::DArg("points", {.convert = alignNumber, .default_ = Value(int64_t{10})}),
      velk::DArg("width", {.convert = alignNumber, .default_ = Value(int64_t{20})}),
      velk::DArg("tradingClass",
                 {.desc = "If you need to disambiguate your contracts, you can add a custom trading class. Default: "
                          "unused",
                  .default_ = Value("")}),
  };
}

// Four straddle runs at once; the snapshot only once every one of them ended
// without a failure (the first failure ends the wait and is raised; a run
// that could not do its part refuses the alignment with its reason).
velk::Awaitable<Value> IOpQuotesAlign::run() {
  const std::string symbol = get("symbol").asText();
  const AlignPlan plan = alignPlan(symbol, get("points"), get("width"), get("tradingClass").str());
  velk::log::info("[{}] Using ATM width: {} and strike width: {}", symbol, plan.points, plan.width);

  std::vector<velk::Awaitable<velk::RunResult>> runs;
  for (const std::string& text : plan.straddles) runs.push_back(runoplive("straddle", text));
  auto all = velk::gather(std::move(runs));
  const std::vector<velk::RunResult> done = co_await std::move(all);
  for (const velk::RunResult& r : done)
    if (r.status == velk::RunResult::Status::Failed) co_return fail(r.message);

  // Whatever the snapshot run returns is discarded; an exception from it still leaves run().
  auto snapshot = runoplive("qsnapshot");
  co_await std::move(snapshot);
  co_return Value();
}

}  // namespace cmds
