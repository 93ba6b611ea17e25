// Command: prequalify
//
// Category: Live Market Quotes
#include "cmds/quotes/prequalify.h"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <date/tz.h>
#include <fmt/format.h>

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/utils.h"
#include "velk/clip.h"
#include "velk/log.h"
#include "velk/unicode.h"
#include "velk/workers.h"

namespace cmds {

namespace {

using velk::Value;

Value upperWord(const Value& w) { return Value(velk::pyUpper(w.asText())); }

Value wholeNumberWord(const Value& w) {
  std::optional<int64_t> n = readWholeNumber(w.asText());
  if (!n) throw velk::ValueError("invalid literal for int() with base 10: " + w.repr());
  return Value(*n);
}

Value truthOfWord(const Value& w) { return Value(!w.asText().empty()); }

bool flag(const Value& v) { return v.kind() == Value::Kind::Bool ? v.asBool() : v.truthy(); }

// An expiration's date text (YYYYMMDD) as a date; anything else fails.
date::year_month_day expirationDate(const std::string& text) {
  const bool digits = text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    const date::year_month_day ymd{date::year{std::stoi(text.substr(0, 4))},
                                   date::month{static_cast<unsigned>(std::stoi(text.substr(4, 2)))},
                                   date::day{static_cast<unsigned>(std::stoi(text.substr(6, 2)))}};
    if (ymd.ok()) return ymd;
  }
  throw velk::ValueError("Unknown string format: " + text);
}

std::string isoDate(const date::year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// One expiration to qualify: its date text and its strikes.
struct DueExpiration {
  std::string date;
  std::vector<double> strikes;
};

// What one underlying of the chain asks: its dates as the log shows them
// (cut), and its expirations from today to the last day, in chain order.
struct UnderlyingPlan {
  std::string underlying;
  std::string datesShown;
  std::vector<DueExpiration> due;
};

// Plain work over the chain's answer, fit for a worker. A date or strike
// the chain got wrong fails as it would on the loop.
std::vector<UnderlyingPlan> qualifyPlan(const Value& chains, date::sys_days today, date::sys_days highest) {
  std::vector<UnderlyingPlan> plans;
  for (const auto& [underlying, expirations] : chains.asMap()) {
    UnderlyingPlan plan;
    plan.underlying = underlying.str();
    velk::List dates;
    for (const auto& [date, strikes] : expirations.asMap()) dates.push_back(date);
    plan.datesShown = velk::clipped(Value(std::move(dates)).repr());
    for (const auto& [dateValue, strikes] : expirations.asMap()) {
      const std::string dateText = dateValue.asText();
      const date::sys_days pdate{expirationDate(dateText)};
      if (pdate < today || pdate > highest) continue;
      DueExpiration due{dateText, {}};
      for (const Value& strike : strikes.asList()) due.strikes.push_back(strike.asFloat());
      plan.due.push_back(std::move(due));
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace

std::string strikeCode(double strike) {
  // Rounded, not truncated: 32.3 * 1000 is 32299.999... and must name 32300.
  return fmt::format("{:08}", static_cast<int64_t>(std::llround(strike * 1000)));
}

std::vector<velk::DArg> IOpPreQualify::argmap() const {
  return {
      velk::DArg("symbol", {.convert = upperWord}),
      velk::DArg("days", {.convert = wholeNumberWord, .default_ = Value(15)}),
      velk::DArg("verbose", {.convert = truthOfWord, .default_ = Value(false)}),
      velk::DArg("overwrite", {.convert = truthOfWord, .default_ = Value(false)}),
      velk::DArg("tradingClass",
                 {.desc = "If you need to disambiguate your contracts, you can add a custom trading class. Default: "
                          "unused",
                  .default_ = Value("")}),
  };
}

// Qualifies the put and call of every strike of every expiration from today
// to `days` days ahead (US/Eastern), one qualify per expiration, so that the
// contract cache answers for them later, on their expiration day too.
velk::Awaitable<velk::Value> IOpPreQualify::run() {
  app::DEREVerizadUvo& s = session();
  const std::string symbol = get("symbol").asText();
  const int64_t days = get("days").asInt();
  const bool verbose = flag(get("verbose"));
  const bool overwrite = flag(get("overwrite"));
  const std::string tradingClass = get("tradingClass").kind() == Value::Kind::Text ? get("tradingClass").asText()
                                                                                    : get("tradingClass").str();

  const auto local = date::make_zoned("US/Eastern", std::chrono::time_point_cast<std::chrono::seconds>(velk::wallNow()))
                         .get_local_time();
  const date::sys_days today{date::floor<date::days>(local).time_since_epoch()};
  const date::year_month_day nowdate{today};
  const date::year_month_day highestdate{today + date::days{days}};

  velk::RunResult ran = co_await runoplive("chain", symbol);
  velk::ReleasedOffLoop released(ran.value);
  const Value& chains = ran.value;
  // Whatever chain could not answer, there is nothing to qualify: the run
  // answers chain's reason.
  if (ran.status == velk::RunResult::Status::Failed)
    co_return refuse("{}", ran.message);
  if (!ran.ran() || chains.kind() != Value::Kind::Map)
    co_return refuse("No option chain for {}{}", symbol, ran.message.empty() ? std::string() : ": " + ran.message);
  if (const Value* usage = chains.asMap().findText("error"))
    co_return refuse("No option chain for {}: {}", symbol, usage->str());
  if (chains.asMap().empty()) co_return refuse("No option chain for {}", symbol);

  const std::string extension = tradingClass.empty() ? "" : "-" + tradingClass;
  // The chain may hold a quarter of a million expirations: which fall in the
  // window is worked out on a worker, which also lets go of the chain.
  auto planning = velk::runOnWorker([chain = std::move(ran.value), today, highestdate] {
    return qualifyPlan(chain, today, date::sys_days{highestdate});
  });
  const std::vector<UnderlyingPlan> plans = co_await std::move(planning);
  for (const UnderlyingPlan& plan : plans) {
    velk::log::info("[{}] Qualifying contracts for dates between {} and {}: {}", plan.underlying, isoDate(nowdate),
                    isoDate(highestdate), plan.datesShown);
    for (const DueExpiration& due : plan.due) {
      const std::string datefmt = due.date.substr(2);
      std::vector<tws::Contract> contracts;
      for (double strike : due.strikes) {
        const std::string code = strikeCode(strike);
        contracts.push_back(app::contractForName(symbol + datefmt + "P" + code + extension));
        contracts.push_back(app::contractForName(symbol + datefmt + "C" + code + extension));
      }
      velk::log::info("[{} :: {}] Qualifying {} contracts (overwrite: {})...", symbol, due.date, contracts.size(),
                      overwrite ? "True" : "False");
      auto qualifying = s.contracts->qualify(std::move(contracts), overwrite, tws::Lane::Bulk);
      std::vector<tws::Contract> got = co_await std::move(qualifying);
      if (verbose) {
        velk::List shown;
        for (const auto& c : got) shown.emplace_back(c.repr());
        velk::log::info("{}", Value(std::move(shown)).str());
      }
    }
  }
  co_return Value();
}

}  // namespace cmds
