// Taking one quote off the live quote state without leaving links to it.
#pragma once

#include <memory>

#include "app/contracts/helpers.h"
#include "app/quotes/iticker.h"

namespace app {

class DEREVerizadUvo;

// Erases `key` from the live quote state and, in the same step, unlinks its
// quote: spreads holding it as a leg keep the leg as absent, and its own legs
// forget it as a spread. The quote itself (or null when the key is not live)
// goes to the caller, so nothing reads it after it is freed.
std::shared_ptr<ITicker> dropLiveQuote(DEREVerizadUvo& session, const LookupKey& key);

}  // namespace app
