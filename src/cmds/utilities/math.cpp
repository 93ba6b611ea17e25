// Command: math
//
// Category: Utilities
#include "cmds/utilities/math.h"

#include <cctype>
#include <cmath>
#include <string>

#include "app/session/cli.h"
#include "velk/clip.h"
#include "velk/dispatch.h"
#include "velk/log.h"

namespace cmds {

namespace {

std::string errorText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

// Why a computed value cannot be the answer, or "": a NaN or infinity is no
// number a caller can use, and an integral value past 64 bits has no JSON
// integer to be written as.
std::string unanswerable(const orvalis::CalcOutcome& outcome) {
  if (!outcome.value) return "";
  const velk::Decimal& v = *outcome.value;
  if (v.isNaN()) return outcome.dividedByZero ? "division by zero" : "the result is not a number";
  if (!v.isFinite()) return "the result is not a finite number";
  if (v.exponent() >= 0 && !v.toInt64())
    return "result " + v.toString() + " is too large to write as a JSON integer";
  if (v.exponent() < 0 && !std::isfinite(v.toDouble()))
    return "result " + v.toString() + " is too large to write as a JSON number";
  return "";
}

// The terms of an expression: its numbers, names and operators, the runs of
// characters between blanks and parentheses. Counted up to one past `most`.
size_t termsOf(std::string_view text, size_t most) {
  size_t terms = 0;
  bool inTerm = false;
  for (const char c : text) {
    const bool apart = c == '(' || c == ')' || std::isspace(static_cast<unsigned char>(c));
    if (!apart && !inTerm && ++terms > most) return terms;
    inTerm = !apart;
  }
  return terms;
}

velk::Value errorAnswer(const std::string& text, const std::string& why) {
  return velk::Value(velk::Map{{velk::Value("command"), velk::Value(velk::clipped(text, velk::kRefusalEchoBytes))},
                               {velk::Value("error"), velk::Value(why)},
                               {velk::Value("success"), velk::Value(false)}});
}

}  // namespace

velk::Awaitable<velk::Value> IOpCalculator::run() {
  const velk::List& parts = get("parts").asList();
  if (parts.empty()) {
    velk::log::warning("[math] No expression provided!");
    co_return velk::Value(velk::Map{{velk::Value("error"), velk::Value("No expression provided")},
                                    {velk::Value("success"), velk::Value(false)}});
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i].asText();

  // Refused before it is read: the calculation runs on the loop, and its
  // time grows with the terms.
  if (termsOf(text, kMostTerms) > kMostTerms) {
    const std::string why = "the expression has more than the limit of " + std::to_string(kMostTerms) + " terms";
    velk::log::warning("[{}]: calculation error: {}!", velk::clipped(text), why);
    co_return errorAnswer(text, why);
  }

  std::exception_ptr failure;
  std::string why;
  try {
    const orvalis::CalcOutcome outcome = session().calc->evaluate(text);
    const orvalis::CalcValue& value = outcome.value;
    why = unanswerable(outcome);
    if (why.empty()) {
      // A missing value (a symbol without a quote) has no number format: the
      // formatting below raises, as it does for any value that is no number.
      const velk::Value shown = value ? velk::Value(*value) : velk::Value();
      velk::log::info("[{}]: {:,.4f}", velk::clipped(text), shown);
      co_return velk::Value(velk::Map{{velk::Value("command"), velk::Value(text)},
                                      {velk::Value("result"), shown},
                                      {velk::Value("success"), velk::Value(true)}});
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) why = errorText(failure);
  velk::log::warning("[{}]: calculation error: {}!", velk::clipped(text), velk::clipped(why));
  co_return errorAnswer(text, why);
}

}  // namespace cmds
