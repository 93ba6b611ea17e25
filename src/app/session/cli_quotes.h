// The live quote state's companions: the text form of quote keys, what a
// trigger check of a quote reports, the per-update hooks of the ticker
// dispatch, the quote dump, row references in free text and spread widths.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"
#include "tws/objects.h"

namespace app {

// A quote key as logs show it: a text key as it stands, a spread's legs as
// the tuple text "((1, 'BUY', 1001), (1, 'SELL', 1002))".
std::string keyText(const LookupKey& key);

// A trigger whose condition held: its id, the command line to run and the
// predicate's readable multi-line text.
struct TriggerFired {
  int64_t pid = 0;
  std::string cmd;
  std::string predicate;
};

// A trigger whose evaluation raised: its id and the error's text.
struct TriggerFailed {
  int64_t pid = 0;
  std::string err;
};

using TriggerResult = std::variant<TriggerFired, TriggerFailed>;

// What the ticker dispatch calls for each changed quote. Left empty, the
// analytics hook runs the quote's own processTickerUpdate and the trigger
// hook reports nothing; the trigger runtime fills `ifthenCheck` with its
// check of the quote's key (benchmarks stub both).
struct TickerHooks {
  std::function<void(ITicker&)> analytics;
  std::function<std::vector<TriggerResult>(const LookupKey&)> ifthenCheck;
};

// The quote dump switch: KORVANE_DUMP_QUOTES read once at start as a whole
// number (absent or unreadable: 0); on when non-zero.
extern bool KORVANE_DUMP_QUOTES;
bool dumpQuotesSetting(const char* envValue);

// "tickers-YYYY-MM-DD-<clientId>.json" for the local date `day`.
std::string quoteDumpName(date::year_month_day day, int clientId);
// One dump line without its line break: symbol, time, bid, bidSize, ask,
// askSize and volume as compact JSON, absent values as null.
std::string quoteDumpLine(const tws::Ticker& t);
// The machine's local calendar date now.
date::year_month_day localToday();

// Replaces each row reference ":N" of a free text by what `resolve` gives
// for it ("NOT_FOUND" when nothing). Only a colon that starts the text or
// follows a character that is neither letter nor digit counts, and only when
// its digits are not followed by a letter, digit or ":" — so times of day
// ("10:30", "09:30:00") and ports ("host:8080") stay as they are.
std::string replaceRowReferences(std::string_view text,
                                 const std::function<std::optional<std::string>(std::string_view)>& resolve);

// The symbol a row reference inside a spread text is written back as: a
// futures option as "/" + symbol + YYMMDD + right + strike x 1000 (8 digits)
// + "-" + trading class when there is one; anything else as its local
// symbol without blanks.
std::string spreadLegSymbol(const tws::Contract& c);

// One leg of a spread quote as the width sums it: the leg's action and
// unsigned ratio, and the leg quote's strike and right.
struct WidthLeg {
  std::string action;
  int64_t ratio = 0;
  double strike = 0;
  std::string right;
};
// The signed strike width of a spread: bought call and put spreads count
// positive, sold ones negative; a leg without strike makes it NaN. Legs with
// an action other than BUY and SELL do not count.
double spreadWidth(const std::vector<WidthLeg>& legs);

// The current-quote report's line of one quote. `now` is the session clock.
struct QuoteReport {
  std::string secType;
  std::string symbol;  // local symbol, else symbol
  QuoteSizes current;
  std::optional<double> tickerBid, last, lastSize;
  std::optional<tws::Time> time, lastTimestamp;
  std::optional<double> mid;  // already rounded when the rules are known
  int digits = 2;
};
std::string currentQuoteLine(const QuoteReport& r, tws::Time now);

}  // namespace app
