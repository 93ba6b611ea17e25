// Expiries a scenario writes relative to the day the gateway starts, so an
// option or a future it lists is live on whatever day the gateway runs: the
// date, the contract month and the local symbol are worked out from it.
#pragma once

#include <date/date.h>

#include <string>

namespace fakegw {

struct InstrumentSpec;

// "expires": {"afterDays": 10} is the first Friday on or after ten days from
// the start day; with "cycle": "quarterly" the first third Friday of March,
// June, September or December on or after it (an index future's expiry).
struct ExpirySpec {
  int afterDays = 0;
  bool quarterly = false;
};

// The machine's local date now: the day relative expiries count from.
date::local_days localToday();

date::local_days expiryDay(const ExpirySpec& spec, date::local_days start);

// Dates an option (OPT) or a future (FUT) to `day`: its last trade date, its
// details' contract month and real expiration date, and its local symbol as
// the broker writes it ("AAPL  240119C00190000", "ESH4"). Returns what is
// wrong when the instrument cannot take a relative expiry, else "".
std::string dateInstrument(InstrumentSpec& in, date::local_days day);

}  // namespace fakegw
