// A service of DIA options for the end-to-end tests of the indicators, info
// and align: the korvane program against the fake gateway program with DIA,
// its volatility ticks and ten options of 2030-12-20 (four with model
// greeks), and a local options-data service answering their expirations and
// chain.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json.hpp>

#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_http.h"
#include "support/scratch.h"
#include "support/service_harness.h"

namespace korvane::testing::dia {


namespace json = boost::json;

// DIA at 500 with its volatility ticks, and calls and puts at 490 to 510
// expiring 2030-12-20; those at 495 and 505 carry the model greeks of
// `kOptions` and are the service's chain.
struct Option {
  int conId;
  double strike;
  char right;
  // Goes into the options-data service's chain and not into the gateway scenario, which is why the
  // options added there can leave it at 0.
  int64_t openInterest;
  // A delta of 0 means "no greeks": scenarioText() then writes no greeks for the option, so an
  // entry meant to have them needs another value.
  double delta, gamma;
};
// Read twice, by scenarioText() for the gateway and by TradierThread for its chain, which keeps
// the two sources in agreement about these four options.
constexpr Option kOptions[] = {
    {810000001, 495, 'C', 100, 0.62, 0.021},
    {810000002, 495, 'P', 150, -0.38, 0.021},
    {810000003, 505, 'C', 200, 0.41, 0.019},
    {810000004, 505, 'P', 40, -0.59, 0.019},
};
// The underlying price inside the greeks. The stock quote in scenarioText() writes the same 500 by
// hand, so a change has to be made in both places.
constexpr double kSpot = 500.0;

// Gives the strike in thousandths with eight digits, 495 as 00495000. The fixed zeros fit whole
// strikes of three digits; a fraction would be cut off by the cast.
inline std::string strikeDigits(double strike) { return "00" + std::to_string(static_cast<int>(strike)) + "000"; }
// For example DIA301220C00495000, the form without padding that the options-data service uses.
inline std::string optionName(const Option& o) { return std::string("DIA301220") + o.right + strikeDigits(o.strike); }

inline std::string scenarioText() {
  json::array contracts;
  contracts.push_back(json::parse(R"({"conId": 911000001, "symbol": "DIA", "secType": "STK", "exchange": "SMART",
      "primaryExchange": "ARCA", "currency": "USD", "localSymbol": "DIA", "tradingClass": "DIA",
      "details": {"minTick": 0.01, "validExchanges": "SMART,ARCA", "marketRuleIds": "26",
                  "timeZoneId": "US/Eastern", "longName": "SPDR DOW JONES INDUSTRIAL AVERAGE ETF"},
      "quote": {"bid": 499.98, "ask": 500.02, "last": 500.0, "bidSize": 500, "askSize": 400, "lastSize": 100,
                "close": 498.5},
      "volatility": {"implied": 0.18, "historical": 0.16}})"));
  std::vector<Option> all(std::begin(kOptions), std::end(kOptions));
  // The six options added here get the ids 810000011 to 810000016, clear of those in kOptions, and
  // have neither greeks nor open interest. With the four of the table they make ten.
  int id = 810000011;
  for (double k : {490.0, 500.0, 510.0})
    for (char right : {'C', 'P'}) all.push_back({id++, k, right, 0, 0, 0});
  for (const Option& o : all) {
    // The fields shared by all ten options; the contract id, strike, right and local symbol are
    // filled in for each one below.
    json::object c = json::parse(R"({"symbol": "DIA", "secType": "OPT", "lastTradeDateOrContractMonth": "20301220",
        "multiplier": "100", "exchange": "SMART", "currency": "USD", "tradingClass": "DIA",
        "details": {"minTick": 0.01, "validExchanges": "SMART,CBOE", "marketRuleIds": "26", "underConId": 911000001,
                    "contractMonth": "203012", "underSymbol": "DIA", "underSecType": "STK",
                    "realExpirationDate": "20301220"},
        "quote": {"bid": 7.1, "ask": 7.3, "last": 7.2}})")
                         .as_object();
    c["conId"] = o.conId;
    c["strike"] = o.strike;
    c["right"] = std::string(1, o.right);
    // The gateway's form pads the symbol with spaces to six characters, unlike optionName(), so
    // the two names of one option are not equal as texts.
    c["localSymbol"] = std::string("DIA   301220") + o.right + strikeDigits(o.strike);
    // Leaves out the greeks altogether where there are none, in place of writing zeros that would
    // read as values.
    if (o.delta != 0) {
      json::object g;
      g["impliedVol"] = 0.18;
      g["delta"] = o.delta;
      g["gamma"] = o.gamma;
      g["undPrice"] = kSpot;
      g["optPrice"] = 7.2;
      c["greeks"] = std::move(g);
    }
    contracts.push_back(std::move(c));
  }
  json::object s = json::parse(R"({"serverVersion": 178, "nextOrderId": 7,
      "connectionTime": "20261218 09:30:00 US/Eastern", "accounts": ["DU1234567"], "accountTime": "09:45",
      "accountValues": [{"key": "NetLiquidation", "value": "100250.75", "currency": "USD"}],
      "marketRules": [{"id": 26, "increments": [{"lowEdge": 0, "increment": 0.01}]}]})")
                       .as_object();
  s["contracts"] = std::move(contracts);
  return json::serialize(s);
}

// The options-data service's chain of DIA 2030-12-20, on a thread of its own.
struct TradierThread {
  boost::asio::io_context io;
  // Guards the list of targets, which the server's thread extends while the test's thread reads
  // its size through count().
  std::mutex m;
  std::vector<std::string> asked;
  fake::HttpServer server{io, [this](const fake::Seen& s) {
                            {
                              std::lock_guard<std::mutex> lock(m);
                              // Recorded ahead of the key check, so count() includes refused
                              // requests. The inner block ends the lock before the reply is built.
                              asked.push_back(s.target);
                            }
                            if (s.header("Authorization") != "Bearer test-key") return fake::Reply{401, "{}"};
                            // Lists five strikes, while the chain below holds options at 495 and
                            // 505 alone.
                            if (s.target.starts_with("/v1/markets/options/expirations"))
                              return fake::Reply{200, R"({"expirations": {"expiration": [{"date": "2030-12-20",
                                  "strikes": {"strike": [490, 495, 500, 505, 510]}}]}})"};
                            // Another symbol or date gets a null option list with status 200, so
                            // an empty chain is not an HTTP error.
                            if (s.target.find("symbol=DIA") == std::string::npos ||
                                s.target.find("expiration=2030-12-20") == std::string::npos)
                              return fake::Reply{200, R"({"options": {"option": null}})"};
                            json::array option;
                            for (const Option& o : kOptions)
                              option.push_back({{"symbol", optionName(o)},
                                                {"strike", o.strike},
                                                {"option_type", o.right == 'C' ? "call" : "put"},
                                                {"open_interest", o.openInterest},
                                                {"expiration_date", "2030-12-20"}});
                            return fake::Reply{200, json::serialize(json::object{{"options", {{"option", option}}}})};
                          }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  // Last member, so the thread starts when the list, the lock, the server and the guard are ready;
  // the destructor joins it before they go.
  std::thread runner{[this] { io.run(); }};
  ~TradierThread() {
    work.reset();
    io.stop();
    runner.join();
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return asked.size();
  }
};

// Boost.JSON keeps a number written without a fraction as an integer, so both kinds are accepted.
// Any other kind of value throws.
inline double number(const json::value& v) { return v.is_double() ? v.as_double() : static_cast<double>(v.as_int64()); }

// The reference leads into the answer, which must therefore be a variable that lives on and not a
// temporary. An answer without a result throws.
inline const json::object& result(const korvane::testing::e2e::Answer& a) { return a.json.at("result").as_object(); }

struct DiaService {
  // Members go in reverse order: the service ends first, then the directory with its scenario
  // file, then the server it asks.
  TradierThread tradier;
  korvane::testing::ScopedTempDir dir{"korvane-indicators"};
  std::unique_ptr<ServiceHarness> svc;

  DiaService() {
    const auto scenario = std::filesystem::path(dir.path) / "indicators.json";
    korvane::testing::e2e::writeFile(scenario, scenarioText());
    ServiceHarness::Options o;
    o.scenario = scenario.string();  // an absolute path stands for itself
    // The key must be the one TradierThread expects after Bearer, or every request is answered
    // 401.
    o.env = {{"TRADIER_KEY", "test-key"}, {"KORVANE_TRADIER_URL", tradier.server.url()}};
    // Made here and not in the member list because the options need the scenario file and the
    // server's address. Starting the service is left to the test.
    svc = std::make_unique<ServiceHarness>(o);
  }
};

}  // namespace korvane::testing::dia
