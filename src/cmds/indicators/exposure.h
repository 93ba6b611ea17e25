// Delta and gamma exposure of one option expiration: open interest from the
// options-data service, spot and model greeks from the live quotes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/contracts/helpers.h"
#include "app/services/tradier.h"
#include "velk/dispatch.h"

namespace app {
class DEREVerizadUvo;
}

namespace cmds {

enum class Greek { Delta, Gamma };

struct StrikeExposure {
  double strike = 0;
  int64_t callOI = 0;
  int64_t putOI = 0;
  double callGreek = 0;
  double putGreek = 0;
  double exposure = 0;
};

struct ExposureTotals {
  double total = 0;
  double byCall = 0;
  double byPut = 0;
  int64_t callOI = 0;
  int64_t putOI = 0;
  size_t strikes = 0;
  std::vector<StrikeExposure> rows;  // strikes with open interest, largest |rounded exposure| first
  std::vector<std::pair<double, std::string>> missing;  // (strike, "call" or "put")
};

// The live-quote key of an option: root, YYMMDD, right and the strike in
// thousandths with eight digits ("SPY260417C00500000").
std::string optionQuoteKey(const std::string& symbol, const std::string& expiration, char right, double strike);

// The model greek of a live option quote under a key, when it has one.
using GreekLookup = std::function<std::optional<double>(std::string_view key)>;

// The model greek of the live quote under `key` in `quotes`, when it has one:
// what dex and gex look up for each option.
std::optional<double> liveGreek(const app::QuoteState& quotes, std::string_view key, Greek greek);

// The live greeks of a strike's call and put, when they have them.
struct StrikeGreeks {
  std::optional<double> call, put;
};

// The exposure over the strikes of `book` with their greeks (one per strike,
// in its order): nothing here reads the live quotes, so it may run anywhere.
struct OpenInterestBook;
ExposureTotals exposureOf(Greek greek, const OpenInterestBook& book, const std::vector<StrikeGreeks>& greeks,
                          double spot, bool money);

// Every strike of the open interest: its greeks (estimated in `money` mode
// where missing, else listed as missing), its exposure at `spot`, the sums.
ExposureTotals exposure(Greek greek, const app::OpenInterest& oi, const std::string& symbol,
                        const std::string& expiration, double spot, bool money, const GreekLookup& lookup);

// "[(95.0, 'call'), (105.0, 'put')]".
std::string missingGreeksText(const std::vector<std::pair<double, std::string>>& missing);

// One run of dex or gex over the command's words.
velk::Awaitable<velk::Value> runExposure(Greek greek, app::DEREVerizadUvo* session, std::string symbol,
                                         std::string expiration, velk::List method);

}  // namespace cmds
