// Command: reporter
//
// Category: Utilities
#include "cmds/utilities/reporter.h"

#include <stdexcept>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "app/session/cli.h"
#include "cmds/symbol_bound.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/pytext.h"

namespace cmds {

namespace {

std::string numberText(const std::optional<double>& v) { return v ? velk::floatRepr(*v) : "None"; }

// The live record under a resolved contract's key, or none.
std::shared_ptr<app::ITicker> liveQuote(app::DEREVerizadUvo& s, const tws::Contract& contract) {
  const app::LookupKey* key = app::lookupKey(contract);
  if (!key) return nullptr;
  auto it = s.quoteState.find(*key);
  return it == s.quoteState.end() ? nullptr : it->second;
}

velk::Awaitable<void> reportRun(std::shared_ptr<app::ITicker> quote, std::shared_ptr<app::ITicker> vix) {
  reportOnce(quote.get(), *vix);
  co_return;
}

}  // namespace

std::string_view vixSuggestion(double vixLast) {
  if (vixLast < IOpMarketReporter::kVixLow) return "VIX LOW - SUGGEST DIRECTIONAL LONG";
  if (vixLast > IOpMarketReporter::kVixHigh) return "VIX HIGH - SUGGEST VOLATILITY STRADDLES";
  return "VIX MODERATE";
}

void reportOnce(const app::ITicker* quote, const app::ITicker& vix) {
  // The lines are finished text: braces in a symbol are not placeholders.
  try {
    if (!quote) throw std::runtime_error("'NoneType' object has no attribute 'age'");
    const double age = quote->age();
    const tws::Ticker& t = *quote->ticker;
    if (!t.contract) throw std::runtime_error("'NoneType' object has no attribute 'localSymbol'");
    const std::string symbol = t.contract->localSymbol;
    velk::log::info(std::string("[") + symbol + "] REPORT: last=" + numberText(t.last) + ", bid=" +
                    numberText(t.bid) + ", ask=" + numberText(t.ask) + ", age=" + velk::floatRepr(age) + "s");
    const std::optional<double> vixLast = vix.ticker->last;
    if (!vixLast) throw std::runtime_error("'<' not supported between instances of 'NoneType' and 'int'");
    velk::log::info(std::string("[") + symbol + "] VIX: " + velk::formatValue(velk::Value(*vixLast), ".2f") +
                    " -> " + std::string(vixSuggestion(*vixLast)));
  } catch (const std::exception& e) {
    velk::log::error(std::string("[REPORT ERROR] ") + e.what());
  }
}

velk::BGFactory makeReport(std::shared_ptr<app::ITicker> quote, std::shared_ptr<app::ITicker> vix) {
  return [quote = std::move(quote), vix = std::move(vix)] { return reportRun(quote, vix); };
}

std::vector<velk::DArg> IOpMarketReporter::argmap() const {
  // Counted like every other command's symbols: each is looked up in turn.
  return {velk::DArg("*symbols", {.convert = boundedSymbolWordsArg,
                                  .desc = "Enable periodic directional state reporting for specific symbols"})};
}

velk::Awaitable<velk::Value> IOpMarketReporter::run() {
  app::DEREVerizadUvo& s = session();
  const velk::List symbols = get("symbols").asList();

  app::QuoteRef vixRef = co_await s.positionalQuoteRepopulate(std::string(kVixSymbol));
  if (!vixRef.second) throw velk::AssertionError("The VIX index did not resolve to a contract");
  if (!app::lookupKey(*vixRef.second)) throw velk::AssertionError("The VIX contract has no quote key");
  std::shared_ptr<app::ITicker> vix = liveQuote(s, *vixRef.second);
  if (!vix) throw velk::AssertionError("The VIX index is not in the live quote list");

  // Every symbol is resolved before any task starts: a symbol without a live
  // quote could only ever report its own failure, so the run is refused and
  // no task is created.
  std::vector<std::pair<std::string, std::shared_ptr<app::ITicker>>> reported;
  std::vector<std::string> unknown;  // "[SYM] Not found?" of each symbol that resolved to nothing
  for (const velk::Value& word : symbols) {
    const std::string symbol = word.str();
    app::QuoteRef found = co_await s.positionalQuoteRepopulate(symbol);
    if (!found.first || found.first->empty()) {
      unknown.push_back("[" + velk::echoedWord(symbol) + "] Not found?");
      velk::log::error("{}", unknown.back());
      continue;
    }
    if (!found.second) throw velk::AssertionError(symbol + " resolved to no contract");
    std::shared_ptr<app::ITicker> quote = liveQuote(s, *found.second);
    if (!quote) {
      const std::string why = "No live price for " + symbol + ". Add with 'add " + symbol + "' first.";
      velk::log::error("{}", why);
      velk::Map refused;
      refused.set(velk::Value("error"), velk::Value(why));
      co_return velk::Value(std::move(refused));
    }
    reported.emplace_back(symbol, std::move(quote));
  }
  // Only unknown symbols: nothing to report on, nothing started.
  if (reported.empty() && !unknown.empty()) {
    std::string why;
    for (const std::string& line : unknown) why += (why.empty() ? "" : " ") + line;
    co_return fail(why);
  }
  for (auto& [symbol, quote] : reported) {
    velk::BGScheduleInit plan;
    plan.delay = 0;
    plan.runtimes = 1000;
    plan.pause = 90;
    velk::BGTaskInit init;
    init.schedule = velk::BGSchedule(plan);
    std::shared_ptr<velk::BGTask> task =
        task_create(std::string(kTaskPrefix) + symbol, makeReport(std::move(quote), vix), std::move(init));
    velk::log::info("[{}] Created recurring reporting task: {}", symbol, task->printed());
  }
  co_return velk::Value();
}

}  // namespace cmds
