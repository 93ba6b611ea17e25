// Dealer gamma exposure: the gamma against Python's math, the expiration
// words, the reply built from chain bodies, and the refusals of the command.
#include "cmds/indicators/dge.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_http.h"
#include "support/python_oracle.h"
#include "support/session_fixture.h"
#include "velk/ourjson.h"
#include "velk/pytext.h"

namespace {

using korvane::testing::CommandSession;
using velk::Value;

// The same inputs go to the C++ function and to a Python script that computes the formula
// independently. The last four cases have zero volatility, zero time, zero spot and negative
// volatility, where the script prints 0.0 instead of dividing by zero or taking a bad logarithm.
TEST(Dge, GammaMatchesPython) {
  ASSERT_TRUE(korvane::testing::havePython());
  struct Case {
    double spot, strike, iv, t;
  } cases[] = {{100, 100, 0.25, 0.1}, {100, 80, 0.4, 0.5}, {6000, 6100, 0.15, 1 / 365.0},
               {50, 70, 1.2, 2},     {100, 100, 0, 0.1},  {100, 100, 0.2, 0},
               {0, 100, 0.2, 0.1},   {100, 100, -0.2, 0.1}};
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    char buf[200];
    // Seventeen significant digits carry a double through text unchanged, so Python works on
    // exactly the same inputs, 1/365 included.
    std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g", c.spot, c.strike, c.iv, c.t);
    lines.push_back(buf);
  }
  const auto want = korvane::testing::runPythonSource(
      "import sys, math\n"
      "for line in sys.stdin:\n"
      "    s, k, v, t = map(float, line.split())\n"
      "    if t <= 0 or v <= 0 or s <= 0:\n"
      "        print(repr(0.0)); continue\n"
      "    d1 = (math.log(s / k) + (0.05 + 0.5 * v * v) * t) / (v * math.sqrt(t))\n"
      "    n = math.exp(-0.5 * d1 * d1) / math.sqrt(2 * math.pi)\n"
      "    print(repr(n / (s * v * math.sqrt(t))))\n",
      lines);
  // One answer per input line is required before the loop indexes both lists together.
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_NEAR(cmds::bsmGamma(c.spot, c.strike, c.iv, c.t), std::stod(want[i]), 1e-15) << lines[i];
  }
}

// 17:00 UTC is 13:00 in New York in April and 12:00 in December, so the calendar day is the same
// in both zones and no case depends on a date rollover.
velk::WallTime eastern(int y, unsigned m, unsigned d) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(17);
}

// A month and day without a year take the next such date: 04-17 seen from 1 April 2026 is 260417,
// but seen from 18 December 2026 it is 270417. Full dates keep their eight digits, and an option
// symbol gives up its embedded date. Words that fit no layout pass through, so 2026-4-17 merely
// loses its dashes and the service date repeats the seven digits.
TEST(Dge, ExpirationWords) {
  const velk::WallTime april = eastern(2026, 4, 1), december = eastern(2026, 12, 18);
  struct Case {
    const char* word;
    velk::WallTime now;
    const char* d;
    const char* service;
  } cases[] = {
      {"04-17", april, "260417", "2026-04-17"},    {"4-7", april, "260407", "2026-04-07"},
      {"04-17", december, "270417", "2027-04-17"}, {"2026-04-17", april, "20260417", "2026-04-17"},
      {"20260417", april, "20260417", "2026-04-17"}, {"260417", april, "260417", "2026-04-17"},
      {"AAPL260417C00150000", april, "260417", "2026-04-17"}, {"4/17", april, "4/17", "4/17"},
      {"2026-4-17", april, "2026417", "2026417"},
  };
  for (const auto& c : cases) {
    const std::string d = cmds::dgeExpiration(c.word, c.now);
    EXPECT_EQ(d, c.d) << c.word;
    EXPECT_EQ(cmds::dgeServiceDate(d), c.service) << c.word;
  }
  EXPECT_THROW(cmds::dgeExpiration("1-2-3-4", april), velk::InputError);
}

// The defaults put today ten days before the expiration, with spot 100 and volatility 0.25, which
// the expected figures below reuse.
Value reply(const std::string& body, date::sys_days today = date::sys_days{date::year{2026} / 4 / 7}) {
  return cmds::dgeFromChain(velk::ourjson::loads(body), "AAPL", "260417", "2026-04-17", 100, 0.25, today);
}

TEST(Dge, ReplyFromChainBodies) {
  // Puts only; a repeated strike keeps the later exposure and counts both.
  const Value r = reply(R"({"options": {"option": [
      {"strike": 90, "option_type": "put", "open_interest": 10, "expiration_date": "2026-04-17"},
      {"strike": 95, "option_type": "put", "open_interest": 0},
      {"strike": 100, "option_type": "put", "open_interest": 5},
      {"strike": 100, "option_type": "put", "open_interest": 7},
      {"option_type": "put", "open_interest": 7},
      {"strike": 105, "option_type": "", "open_interest": 7}]}})");
  const velk::Map& m = r.asMap();
  EXPECT_TRUE(m.at(Value("gamma_wall_call")).isNone());
  EXPECT_TRUE(m.at(Value("call_dge_by_strike")).asList().empty());
  EXPECT_EQ(m.at(Value("total_call_dge")).asFloat(), 0);
  // 10 + 0 + 5 + 7 = 22: both entries at strike 100 count, while the entry without a strike and
  // the one with an empty type add nothing.
  EXPECT_EQ(m.at(Value("total_put_oi")).asInt(), 22);
  // 10/365 is 0.02739..., reported to four places. The exposures are computed from the unrounded
  // time, as the expected values below are.
  EXPECT_EQ(m.at(Value("time_to_expiry_years")).asFloat(), 0.0274);
  const double t = 10 / 365.0;
  // Only the later open interest, 7, enters the exposure at strike 100; the earlier 5 is replaced,
  // not added.
  const double at100 = cmds::bsmGamma(100, 100, 0.25, t) * 7 * 100 * 100;
  const double at90 = cmds::bsmGamma(100, 90, 0.25, t) * 10 * 100 * 100;
  EXPECT_EQ(m.at(Value("total_put_dge")).asFloat(), velk::pyRound(at100 + at90, 0));
  // Strike 90 has more open interest, 10 against 7, but its gamma so far from spot is much
  // smaller, so the wall is at 100.
  EXPECT_EQ(m.at(Value("gamma_wall_put")).asFloat(), 100);
  const velk::List& puts = m.at(Value("put_dge_by_strike")).asList();
  // Strike 95 has no open interest and is left out of the list, leaving 100 and 90.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].asMap().at(Value("strike")).asFloat(), 100);

  // Today or past: one day; another layout: thirty.
  EXPECT_EQ(reply(R"({"options": {"option": [{"strike": 1, "option_type": "call", "open_interest": 1,
      "expiration_date": "2026-04-07"}]}})").asMap().at(Value("time_to_expiry_years")).asFloat(), 0.0027);
  // 30/365 rounds to 0.0822, and the one-day case above is 1/365, rounded to 0.0027.
  EXPECT_EQ(reply(R"({"options": {"option": [{"strike": 1, "option_type": "call", "open_interest": 1,
      "expiration_date": "04/17/2026"}]}})").asMap().at(Value("time_to_expiry_years")).asFloat(), 0.0822);

  // These come back as a value with a single error key, not as exceptions. An empty object reads
  // as a failed fetch, while an object with other content but no options reads as an empty answer.
  struct Refusal {
    const char* body;
    const char* error;
  } refusals[] = {
      {"{}", "Could not fetch OI from Tradier for AAPL 2026-04-17."},
      {"null", "Could not fetch OI from Tradier for AAPL 2026-04-17."},
      {R"({"options": {"option": null}})", "No options returned from Tradier for AAPL 2026-04-17."},
      {R"({"other": 1})", "No options returned from Tradier for AAPL 2026-04-17."},
      {R"({"options": {"option": [{"strike": 1}]}})", "No expiration_date in Tradier response for AAPL."},
  };
  for (const auto& c : refusals)
    EXPECT_EQ(velk::toJson(reply(c.body)), std::string(R"({"error":")") + c.error + "\"}") << c.body;
  // Bodies of the wrong shape raise, never crash.
  for (const char* bad : {"[1]", "3", R"({"options": null})", R"({"options": {"option": 4}})",
                          R"({"options": {"option": [7]}})", R"({"options": []})"})
    EXPECT_THROW(reply(bad), std::runtime_error) << bad;
  // Open interest is a count a double holds: a fraction, a number beyond the
  // range (no defined conversion) or totals that overflow are refused, as is a
  // negative strike (no logarithm).
  const auto entry = [](const std::string& strike, const std::string& oi) {
    // The numbers are spliced in as raw text, so a case can hold a literal that no C++ integer
    // could carry, such as one of 23 digits.
    return R"({"strike": )" + strike + R"(, "option_type": "call", "open_interest": )" + oi +
           R"(, "expiration_date": "2026-04-17"})";
  };
  const auto chain = [](const std::string& entries) { return R"({"options": {"option": [)" + entries + "]}}"; };
  for (const std::string& bad :
       {chain(entry("100", "1e300")), chain(entry("100", "2.5")), chain(entry("100", "99999999999999999999999")),
        chain(entry("100", "9000000000000000000")), chain(entry("-100", "5"))})
    EXPECT_THROW(reply(bad), std::runtime_error) << bad;
  // Each count of 9e15 lies just below 2^53 (about 9.007e15) and is accepted alone. With 1101
  // entries the sum is about 9.9e18, past the signed 64-bit limit of about 9.22e18, so the refusal
  // must come from the running total.
  std::string many = entry("100", "9000000000000000");
  for (int i = 0; i < 1100; ++i) many += "," + entry("100", "9000000000000000");
  EXPECT_THROW(reply(chain(many)), std::runtime_error) << "the call total overflows";
  // A whole number written with a decimal point is still a count, unlike the 2.5 refused above.
  EXPECT_EQ(reply(chain(entry("100", "12.0"))).asMap().at(Value("total_call_oi")).asInt(), 12);
}

korvane::testing::LiveSessionOptions quotesScenario() {
  auto o = CommandSession::commandOptions();
  o.scenario = "quotes.json";
  return o;
}

// The refusals are met in the order the command reaches them: a missing expiration, a symbol not
// among the quotes, then a quote without implied volatility.
TEST(Dge, RefusalsOfTheCommand) {
  CommandSession s(quotesScenario());
  EXPECT_EQ(velk::toJson(s.run("dge aapl").value), R"x({"error":"Usage: dge <SYMBOL> <EXPIRATION> (e.g., dge AAPL 04-17)"})x");
  EXPECT_EQ(velk::toJson(s.run("dge nvda 04-17").value), R"({"error":"Symbol NVDA not found. Add it first with 'add NVDA'."})");
  // AMZN lists no options, so the broker sends it no implied volatility.
  ASSERT_TRUE(s.run("add AMZN").ran());
  // Time for the broker's ticks to arrive, so that the missing volatility is a real absence and
  // not just data still on its way.
  s.live.settle(0.3);
  EXPECT_EQ(velk::toJson(s.run("dge amzn 04-17").value),
            R"({"error":"No implied volatility for AMZN. Add with 'add AMZN' first."})");
}

// A service that refuses the request is said as it answered, not as a body
// that failed to decode.
TEST(Dge, TheServicesRefusalIsSaidFromItsStatus) {
  CommandSession s(quotesScenario());
  fake::Reply reply;
  // The handler captures the reply by reference, so each case changes the server's next answer by
  // assigning to it, with no restart.
  fake::HttpServer server{velk::ioContext(), [&](const fake::Seen&) { return reply; }};
  ::setenv("TRADIER_KEY", "test-key", 1);
  ::setenv("KORVANE_TRADIER_URL", server.url().c_str(), 1);
  ASSERT_TRUE(s.run("add NVDA").ran());
  tws::Ticker* nvda = nullptr;
  // The quote is usable only once a last price has arrived. The pointer kept here is borrowed from
  // the session's quote state, which owns the ticker.
  ASSERT_TRUE(korvane::testing::pumpUntil([&] {
    for (auto& [k, q] : s.session().quoteState)
      if (q->ticker->contract && q->ticker->contract->localSymbol == "NVDA" && q->ticker->last) nvda = q->ticker.get();
    return nvda != nullptr;
  }));
  // Set by hand so that the command gets past its volatility check and actually sends the HTTP
  // request.
  nvda->impliedVolatility = 0.3;
  struct Case {
    int status;
    std::string body;
    std::string said;
  } cases[] = {
      {401, "Invalid Access Token", "Tradier refused the token: check TRADIER_KEY (HTTP 401)"},
      {403, R"({"fault": "forbidden"})", "Tradier refused access to this data (HTTP 403)"},
      {429, "Quota Violation", "Tradier rate limit reached, try again later (HTTP 429)"},
      {502, "<html>Bad Gateway</html>", "Tradier service error, try again later (HTTP 502)"},
      {404, R"({"options": null})", "Tradier answered with an error (HTTP 404)"},
  };
  // The 404 case carries valid JSON whose null options would raise if decoded, as the chain test
  // shows, so its expected text proves that the status is looked at first.
  for (const auto& c : cases) {
    reply = fake::Reply{c.status, c.body, "text/plain"};
    const velk::RunResult r = s.run("dge nvda 261218");
    ASSERT_TRUE(r.ran()) << c.status << ": " << r.message;
    // The refusal is the value of a run that completed, and the word 261218 appears in it as the
    // service date 2026-12-18.
    EXPECT_EQ(velk::toJson(r.value), R"({"error":"Could not fetch OI from Tradier for NVDA 2026-12-18: )" + c.said + "\"}")
        << c.status;
  }
  ::unsetenv("TRADIER_KEY");
  ::unsetenv("KORVANE_TRADIER_URL");
}

}  // namespace
