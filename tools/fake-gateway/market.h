// The fake gateway's order books and bar history: what a scenario says about
// them, a book that changes over time, bars generated from the instrument's
// price path, and the trading hours its contract details show. No I/O here.
#pragma once

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fakegw {

struct InstrumentSpec;

// One level of a book given level by level.
struct DepthLevelSpec {
  double price = 0;
  double size = 0;
  std::string marketMaker;
};

// An order book around the instrument's quote: `levels` prices a side, one
// tick apart, each quoted by one of `marketMakers` (smart depth names the
// exchange); every `intervalMs` while subscribed one level changes. A book
// given level by level (`bids`, `asks`, best first) stays as given. The
// `emptySide` ("bid" or "ask") has no rows for the first `emptyForMs` of a
// subscription (0: for all of it), then its levels are inserted.
struct DepthSpec {
  int levels = 10;
  std::vector<std::string> marketMakers{"NSDQ", "ARCA", "BATS", "IEX"};
  double sizeStep = 100;
  int intervalMs = 250;
  std::uint32_t seed = 1;
  std::vector<DepthLevelSpec> bids, asks;
  std::string emptySide;
  int emptyForMs = 0;
};

// The bar history of an instrument: a deterministic price path around its
// quote, bars of any size for any duration, with the regular and extended
// sessions (hhmm-hhmm in the contract's time zone, weekdays).
struct HistorySpec {
  std::uint32_t seed = 1;
  double amplitude = 0.02;      // relative swing of the path
  double volume = 1000;         // mean volume a minute
  std::string now;              // "yyyymmdd hh:mm:ss Zone" the path ends at for requests up to now; empty: the clock
  std::string regularHours = "0930-1600";
  std::string extendedHours = "0400-2000";
  int maxRequests = 0;          // requests past this many on one connection are refused for pacing (0: no limit)
};

// Scenario parts (`path` names the place in errors).
DepthSpec readDepthSpec(const boost::json::value& v, const std::string& path);
HistorySpec readHistorySpec(const boost::json::value& v, const std::string& path);
// Gives an instrument with a history and no trading hours the sessions of its
// history for the week from the history's clock on.
void completeTradingHours(InstrumentSpec& in);

// ---- order books ------------------------------------------------------------

struct BookLevel {
  double price = 0;
  double size = 0;
  std::string marketMaker;
};

// One change of a book side as the broker sends it.
struct BookUpdate {
  int position = 0;
  int operation = 0;  // 0 insert, 1 update, 2 delete
  int side = 0;       // 0 ask, 1 bid
  BookLevel level;
};

// A book of at most `rows` levels a side (the rows the subscriber asked for).
class Book {
 public:
  Book(const DepthSpec& spec, double bid, double ask, double tick, int rows);
  // The inserts that build the book from empty.
  std::vector<BookUpdate> snapshot() const;
  // The next change, applied to the book: a size moves, a venue leaves a price
  // and another takes it, or a second venue joins (or leaves) a price.
  std::vector<BookUpdate> step();
  // The levels of the side that started empty, inserted now (none if no side did).
  std::vector<BookUpdate> refillEmptySide();
  // Whether the scenario gave the book level by level.
  bool given() const;
  const std::vector<BookLevel>& bids() const { return bids_; }
  const std::vector<BookLevel>& asks() const { return asks_; }

 private:
  double randomSize();
  std::string otherMaker(const std::string& than);
  const DepthSpec spec_;
  int rows_;
  std::mt19937 rng_;
  std::vector<BookLevel> bids_, asks_;
  std::vector<BookLevel> heldBack_;  // the empty side's levels until it fills
  int heldSide_ = -1;                // 0 ask, 1 bid
};

// ---- bar history ------------------------------------------------------------

struct HistoryRequest {
  std::string endDateTime;
  std::string durationStr;
  std::string barSizeSetting;
  std::string whatToShow;
  bool useRTH = false;
  int formatDate = 1;
};

struct GeneratedBar {
  std::string date;
  double open = 0, high = 0, low = 0, close = 0, volume = 0, average = 0;
  int barCount = 0;
};

struct HistoryAnswer {
  std::vector<GeneratedBar> bars;
  std::string start, end;
  int errorCode = 0;  // non-zero: refused with errorText
  std::string errorText;
};

// Seconds of a bar size text ("5 mins"), nullopt for one the broker does not know.
std::optional<int> barSeconds(const std::string& barSizeSetting);
// The bars a request gets; `now` is the end of requests that end up to now.
HistoryAnswer generateBars(const InstrumentSpec& in, const HistoryRequest& req,
                           std::chrono::system_clock::time_point now);
// The history's clock: its `now` when set, else `fallback`.
std::chrono::system_clock::time_point historyNow(const HistorySpec& h, std::chrono::system_clock::time_point fallback);
// The price path at an instant (before rounding to the tick).
double pathPrice(const InstrumentSpec& in, std::chrono::system_clock::time_point t);

}  // namespace fakegw
