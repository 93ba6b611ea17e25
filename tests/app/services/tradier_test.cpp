/*
 * Checks the functions that fetch option expirations and open interest over HTTPS, together with
 * the cache that keeps open interest between calls. The fixture's server answers each request with
 * whatever `status` and `answer` hold at that moment, so a case sets them, calls a helper that
 * runs the coroutine to its end, and compares the result with the requests in server.seen. The
 * cache is a global map and the token an environment variable, so every fixture case starts by
 * clearing the one and setting the other. Further cases cover the expiry time, refusals by HTTP
 * status, figures out of range and the bound on the cache's bytes.
 */
#include "app/services/tradier.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <date/tz.h>

#include "support/fake_http.h"
#include "velk/httpclient.h"

namespace {

using app::ExpirationChain;
using app::OpenInterest;

// The server's handler reads `answer` and `status` through this, so both are declared ahead of it.
// The certificate authority is shared by the whole suite, made before the first case and deleted
// after the last.
struct TradierTest : ::testing::Test {
  static inline fake::TestCa* ca = nullptr;
  static void SetUpTestSuite() { ca = new fake::TestCa(); }
  static void TearDownTestSuite() { delete ca; }

  boost::asio::io_context io;
  std::string answer = "{}";
  int status = 200;
  fake::HttpServer server{io, [this](const fake::Seen&) { return fake::Reply{status, answer}; }, ca};

  void SetUp() override {
    setenv("TRADIER_KEY", "secret-token", 1);
    app::_OPTION_CHAIN_OI_CACHE.clear();
  }
  void TearDown() override { unsetenv("TRADIER_KEY"); }

  // Passing the suite's CA file is what makes the client accept the fake server's certificate.
  app::TradierSettings settings() const { return {server.url(), ca->caPem.string()}; }
  std::optional<ExpirationChain> expirations(const std::string& symbol) {
    return fake::run(io, app::getExpirationsFromTradier(symbol, settings()));
  }
  // A null result means there was no token; an empty map means the service was asked and had no
  // figures.
  std::shared_ptr<const OpenInterest> openInterest(const std::string& symbol, const std::string& exp) {
    return fake::run(io, app::getOptionChainOIFromTradier(symbol, exp, settings()));
  }
};

TEST_F(TradierTest, SettingsComeFromTheEnvironment) {
  // Cleared first, since the environment the tests run in may already define them. The later
  // checks show that fromEnv reads the variables on each call and does not keep the first answer.
  unsetenv("KORVANE_TRADIER_URL");
  unsetenv("KORVANE_TRADIER_CA_FILE");
  EXPECT_EQ(app::TradierSettings::fromEnv().baseUrl, "https://api.tradier.com");
  EXPECT_EQ(app::TradierSettings::fromEnv().caFile, "");
  setenv("KORVANE_TRADIER_URL", "https://127.0.0.1:9", 1);
  setenv("KORVANE_TRADIER_CA_FILE", "/tmp/ca.pem", 1);
  EXPECT_EQ(app::TradierSettings::fromEnv().baseUrl, "https://127.0.0.1:9");
  EXPECT_EQ(app::TradierSettings::fromEnv().caFile, "/tmp/ca.pem");
  unsetenv("KORVANE_TRADIER_URL");
  unsetenv("KORVANE_TRADIER_CA_FILE");
}

TEST_F(TradierTest, NoTokenSendsNothing) {
  // This entry never expires, so the null results below show that the token is checked before the
  // cache is looked up.
  app::_OPTION_CHAIN_OI_CACHE[{"AAPL", "2024-01-19"}] = {std::make_shared<OpenInterest>(OpenInterest{{{150, "call"}, 1}}),
                                                         std::chrono::system_clock::time_point::max()};
  // A null pointer stands for an unset variable, because setenv needs a real string. The cast
  // gives both list elements the same type, without which the loop's list could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value)
      setenv("TRADIER_KEY", value, 1);
    else
      unsetenv("TRADIER_KEY");
    // The two calls treat a missing token differently: expirations throws, while open interest
    // returns null.
    try {
      expirations("AAPL");
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Tradier Token Needed for Tradier Data Fetching!");
    }
    EXPECT_EQ(openInterest("AAPL", "2024-01-19"), nullptr) << "even for a cached key";
  }
  EXPECT_TRUE(server.seen.empty());
}

TEST_F(TradierTest, ExpirationRequest) {
  answer = R"({"expirations": null})";
  // The symbol goes out in the case it was given, with the space encoded as "+". The open interest
  // request, by contrast, uses upper case.
  EXPECT_EQ(expirations("brk b"), std::nullopt);
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.seen[0].target,
            "/v1/markets/options/expirations?symbol=brk+b&includeAllRoots=true&strikes=true&contractSize=true"
            "&expirationType=true");
  EXPECT_EQ(server.seen[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(server.seen[0].header("Accept"), "application/json");
}

TEST_F(TradierTest, ExpirationAnswers) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<ExpirationChain> chain;
  };
  // Five entries but four distinct strikes: the repeated 100 counts towards the number needed to
  // keep a date, and it stays in the result.
  const std::vector<double> five{100, 105, 95, 110, 100};
  // A missing or empty "expirations" gives no chain at all, while a present one without entries
  // gives an empty chain. Five strikes keep a date and four drop it, as do a lone number, a null
  // and a missing list. Kept dates lose their dashes, so "2024-01-19" becomes "20240119".
  const Case cases[] = {
      {"no expirations member", "{}", std::nullopt},
      {"empty expirations", R"({"expirations": {}})", std::nullopt},
      {"no expiration entries", R"({"expirations": {"expiration": null}})", ExpirationChain{}},
      {"five strikes in, four out, order kept",
       R"({"expirations": {"expiration": [
            {"date": "2024-01-19", "strikes": {"strike": [100, 105, 95, 110, 100]}, "contract_size": 100},
            {"date": "2024-01-26", "strikes": {"strike": [1, 2, 3, 4]}},
            {"date": "2024-02-02", "strikes": {"strike": 7.5}},
            {"date": "2024-02-09", "strikes": null},
            {"date": "2024-02-16"}]}})",
       ExpirationChain{{"20240119", five}}},
      {"single entry as an object",
       R"({"expirations": {"expiration": {"date": "2025-12-19", "strikes": {"strike": [1.5, 2, 2.5, 3, 3.5]}}}})",
       ExpirationChain{{"20251219", {1.5, 2, 2.5, 3, 3.5}}}},
      {"a repeated date replaces the earlier strikes in place",
       R"({"expirations": {"expiration": [
            {"date": "2024-01-19", "strikes": {"strike": [1, 2, 3, 4, 5]}},
            {"date": "2024-03-15", "strikes": {"strike": [1, 2, 3, 4, 5]}},
            {"date": "2024-01-19", "strikes": {"strike": [6, 7, 8, 9, 10]}}]}})",
       ExpirationChain{{"20240119", {6, 7, 8, 9, 10}}, {"20240315", {1, 2, 3, 4, 5}}}},
  };
  for (const Case& c : cases) {
    answer = c.body;
    EXPECT_EQ(expirations("AAPL"), c.chain) << c.name;
  }
}

TEST_F(TradierTest, OpenInterestRequestAndEntries) {
  // Seven entries come in and three go out. A zero strike and a missing or empty option type drop
  // the entry, whereas a null or missing open interest counts as 0. When strike and type repeat,
  // the later entry wins, so the 150 call ends at 1300 and not 1200.
  answer = R"({"options": {"option": [
      {"strike": 150, "option_type": "call", "open_interest": 1200},
      {"strike": 150, "option_type": "put", "open_interest": null},
      {"strike": 155.5, "option_type": "put"},
      {"strike": 0, "option_type": "call", "open_interest": 9},
      {"strike": 160, "open_interest": 9},
      {"strike": 165, "option_type": "", "open_interest": 9},
      {"strike": 150, "option_type": "call", "open_interest": 1300}]}})";
  auto oi = openInterest("aapl", "2024-01-19");
  ASSERT_NE(oi, nullptr);
  EXPECT_EQ(*oi, (OpenInterest{{{150, "call"}, 1300}, {{150, "put"}, 0}, {{155.5, "put"}, 0}}));
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.seen[0].target, "/v1/markets/options/chains?symbol=AAPL&expiration=2024-01-19");
  EXPECT_EQ(server.seen[0].header("Authorization"), "Bearer secret-token");

  // A single object in place of the array is read as one entry. The symbol is a new one because
  // AAPL for this date would be answered from the cache.
  answer = R"({"options": {"option": {"strike": 10, "option_type": "call", "open_interest": 3}}})";
  EXPECT_EQ(*openInterest("MSFT", "2024-01-19"), (OpenInterest{{{10, "call"}, 3}}));
}

TEST_F(TradierTest, OpenInterestCache) {
  answer = R"({"options": {"option": [{"strike": 150, "option_type": "call", "open_interest": 5}]}})";
  auto first = openInterest("AAPL", "2024-01-19");
  auto again = openInterest("aapl", "2024-01-19");
  // This compares pointers, so both calls must return the same map object and not merely equal
  // contents. It also shows that the key uses the upper-case symbol.
  EXPECT_EQ(first, again) << "answered from the cache";
  EXPECT_EQ(server.seen.size(), 1u);
  openInterest("AAPL", "20240119");
  EXPECT_EQ(server.seen.size(), 2u) << "another date form is another key";

  // Empty answers are not kept.
  for (const char* empty : {R"({"options": null})", R"({"options": {"option": null}})", "{}"}) {
    answer = empty;
    // Both calls below have to reach the server, which is why the count must rise by two for each
    // empty form.
    size_t before = server.seen.size();
    EXPECT_TRUE(openInterest("QQQ", "2024-01-19")->empty()) << empty;
    EXPECT_TRUE(openInterest("QQQ", "2024-01-19")->empty()) << empty;
    EXPECT_EQ(server.seen.size(), before + 2) << empty;
  }
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"QQQ", "2024-01-19"}), 0u);
}

// Open interest is counted overnight: what was fetched holds until the next
// 06:00 in New York, across the clock changes, and never beyond a day.
TEST(OpenInterestExpiry, TheNextMorningInNewYork) {
  using namespace std::chrono;
  // Turns a New York wall-clock time into system time using the offset in force on that date. For
  // example, 15:00 on 10 March 2026 is 19:00 UTC, and 06:00 the next day is 10:00 UTC. A
  // wall-clock time skipped or repeated by a clock change would make the conversion throw, so the
  // cases keep away from those hours.
  const auto eastern = [](int y, unsigned m, unsigned d, int hh, int mm = 0) {
    return date::zoned_time<system_clock::duration>(
               "US/Eastern", date::local_days{date::year(y) / m / d} + hours(hh) + minutes(mm))
        .get_sys_time();
  };
  // The expiry is strictly later than the fetch: 05:59 gets one minute, but 06:00 exactly gets a
  // full day. On the clock-change nights the span from noon to 06:00 is 17 hours in March and 19
  // in October instead of 18, so adding a fixed number of hours would miss.
  struct Case {
    const char* name;
    system_clock::time_point fetched, expires;
  } cases[] = {
      {"an afternoon fetch", eastern(2026, 3, 10, 15), eastern(2026, 3, 11, 6)},
      {"before the morning's figures", eastern(2026, 3, 10, 5, 59), eastern(2026, 3, 10, 6)},
      {"at the morning's figures", eastern(2026, 3, 10, 6), eastern(2026, 3, 11, 6)},
      {"late evening", eastern(2026, 3, 10, 23, 30), eastern(2026, 3, 11, 6)},
      {"the night the clocks go forward", eastern(2026, 3, 7, 12), eastern(2026, 3, 8, 6)},
      {"the night the clocks go back", eastern(2026, 10, 31, 12), eastern(2026, 11, 1, 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(app::openInterestExpiry(c.fetched), c.expires) << c.name;
  // The longest span among these cases is the fetch at exactly 06:00, which comes to 24 hours.
  for (const auto& c : cases) EXPECT_LE(app::openInterestExpiry(c.fetched) - c.fetched, hours(24)) << c.name;
}

TEST_F(TradierTest, StaleOpenInterestIsFetchedAgain) {
  answer = R"({"options": {"option": [{"strike": 150, "option_type": "call", "open_interest": 5}]}})";
  // Taken before the fetch so that the expiry can be bounded from both sides, whatever time of day
  // the test runs.
  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(*openInterest("AAPL", "2024-01-19"), (OpenInterest{{{150, "call"}, 5}}));
  // A reference into the global map, so the assignment to its expiry below changes the stored
  // entry itself.
  auto& entry = app::_OPTION_CHAIN_OI_CACHE.at({"AAPL", "2024-01-19"});
  EXPECT_GT(entry.expires, before);
  EXPECT_LE(entry.expires, std::chrono::system_clock::now() + std::chrono::hours(24));

  // Once the next day's figures are out the entry is not answered again.
  answer = R"({"options": {"option": [{"strike": 150, "option_type": "call", "open_interest": 9}]}})";
  // Moving the expiry into the past takes the place of waiting for the morning. The answer has
  // changed from 5 to 9 by now, so a stale reply would show.
  entry.expires = std::chrono::system_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(*openInterest("AAPL", "2024-01-19"), (OpenInterest{{{150, "call"}, 9}}));
  EXPECT_EQ(server.seen.size(), 2u);
  EXPECT_EQ(*openInterest("AAPL", "2024-01-19"), (OpenInterest{{{150, "call"}, 9}}));
  EXPECT_EQ(server.seen.size(), 2u) << "the fresh entry is kept";
}

// A refusal is said from the status, before the body is read as JSON.
TEST_F(TradierTest, RefusalsAreSaidFromTheStatus) {
  // 401, 403 and 429 each have a text of their own, the 5xx codes share one, and 404 shows the
  // general text for other errors.
  struct Case {
    int status;
    const char* said;
  } cases[] = {
      {401, "Tradier refused the token: check TRADIER_KEY (HTTP 401)"},
      {403, "Tradier refused access to this data (HTTP 403)"},
      {429, "Tradier rate limit reached, try again later (HTTP 429)"},
      {500, "Tradier service error, try again later (HTTP 500)"},
      {503, "Tradier service error, try again later (HTTP 503)"},
      {404, "Tradier answered with an error (HTTP 404)"},
  };
  // The body is a valid answer with usable figures, so an error can come from the status alone.
  answer = R"({"options": {"option": [{"strike": 150, "option_type": "call", "open_interest": 5}]}})";
  for (const auto& c : cases) {
    status = c.status;
    // The three passes reach the three fetching functions in turn, the last of them being the
    // chain fetch called directly. Each must raise the same typed error with the same text.
    for (int call = 0; call < 3; ++call) {
      try {
        if (call == 0) expirations("AAPL");
        if (call == 1) openInterest("AAPL", "2024-01-19");
        if (call == 2) fake::run(io, app::fetchChainOIFromTradier("AAPL", "2024-01-19", settings()));
        ADD_FAILURE() << c.status << " call " << call << ": no error";
      } catch (const app::TradierStatusError& e) {
        EXPECT_EQ(e.status, c.status);
        EXPECT_STREQ(e.what(), c.said);
      }
    }
  }
  // A refused answer must not be stored, or it would be served until the next morning.
  EXPECT_TRUE(app::_OPTION_CHAIN_OI_CACHE.empty());
  EXPECT_EQ(app::tradierStatusText(200), std::nullopt);
}

TEST_F(TradierTest, OpenInterestOutOfRangeIsRefused) {
  // The third figure is about 9.0e18 and would still fit a signed 64-bit integer, so the accepted
  // range is narrower than that type.
  for (const char* count : {"1e300", "-1e300", "9007199254740993.0e3"}) {
    answer = std::string(R"({"options": {"option": [{"strike": 150, "option_type": "call", "open_interest": )") +
             count + "}]}}";
    EXPECT_THROW(openInterest("AAPL", "2024-01-19"), std::runtime_error) << count;
  }
  EXPECT_TRUE(app::_OPTION_CHAIN_OI_CACHE.empty());
  // A fraction within range is cut, not rounded: 12.9 becomes 12.
  answer = R"({"options": {"option": [{"strike": 150, "option_type": "call", "open_interest": 12.9}]}})";
  EXPECT_EQ(*openInterest("AAPL", "2024-01-19"), (OpenInterest{{{150, "call"}, 12}}));
}

TEST_F(TradierTest, FailuresReachTheCaller) {
  // The status is still 200 here, so the failure comes from reading the body as JSON.
  answer = "<html>Bad Gateway</html>";
  EXPECT_THROW(expirations("AAPL"), std::runtime_error);
  EXPECT_THROW(openInterest("AAPL", "2024-01-19"), std::runtime_error);
  EXPECT_TRUE(app::_OPTION_CHAIN_OI_CACHE.empty());

  // Nothing listens on this port, so the connection itself fails and the error is the HTTP
  // client's own type.
  app::TradierSettings refused{"https://127.0.0.1:" + std::to_string(fake::refusedPort()), ca->caPem.string()};
  EXPECT_THROW(fake::run(io, app::getExpirationsFromTradier("AAPL", refused)), velk::http::HttpError);
  // Without the test CA the fake server's certificate is not trusted.
  app::TradierSettings systemStore{server.url(), ""};
  EXPECT_THROW(fake::run(io, app::getOptionChainOIFromTradier("AAPL", "2024-01-19", systemStore)),
               velk::http::HttpError);
}

// The open interest of `strikes` strikes, calls and puts, as the service answers it.
std::string chainAnswer(int strikes, int base = 0) {
  // Strikes count up from base + 100 and each gives a call and a put, so 500 strikes make 1000
  // distinct map entries.
  std::string text = R"({"options": {"option": [)";
  for (int i = 0; i < strikes; ++i) {
    const std::string strike = std::to_string(base + 100 + i);
    // The comma goes in front of each strike but the first, which keeps the array valid JSON.
    text += std::string(i ? "," : "") + R"({"strike": )" + strike + R"(, "option_type": "call", "open_interest": 7},)" +
            R"({"strike": )" + strike + R"(, "option_type": "put", "open_interest": 3})";
  }
  return text + "]}}";
}

size_t cachedBytes() {
  // Adds up the sizes recorded in the entries; it does not measure the maps again.
  size_t n = 0;
  for (const auto& [key, entry] : app::_OPTION_CHAIN_OI_CACHE) n += entry.bytes;
  return n;
}

// Each new date once stayed until 06:00 whatever it held (some 43 MB a date
// of a large chain): the cache keeps its bound, letting go of the dates
// fetched first, and a chain larger than the bound is answered uncached.
TEST_F(TradierTest, OpenInterestCacheKeepsItsBoundOldestOut) {
  // The bound is a global, so its value is kept here and put back at the end for the cases that
  // follow.
  const size_t bound = app::openInterestCacheBytes;
  answer = chainAnswer(500);
  // One fetch measures what a date of this size costs. The cache is then cleared so that the
  // measured date does not count as already held.
  const size_t oneDate = app::openInterestBytes(*openInterest("SPX", "2024-01-05"));
  app::_OPTION_CHAIN_OI_CACHE.clear();
  // Two dates fit and a third does not. Storing the third pushes out the first, and the fourth
  // pushes out the second, leaving 19 and 26 January.
  app::openInterestCacheBytes = oneDate * 5 / 2;  // two dates and a half
  const char* dates[] = {"2024-01-05", "2024-01-12", "2024-01-19", "2024-01-26"};
  for (const char* date : dates) {
    EXPECT_EQ(openInterest("SPX", date)->size(), 1000u) << date;
    EXPECT_LE(cachedBytes(), app::openInterestCacheBytes) << date;
  }
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.size(), 2u);
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"SPX", "2024-01-19"}), 1u);
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"SPX", "2024-01-26"}), 1u);
  const size_t asked = server.seen.size();
  openInterest("SPX", "2024-01-26");
  EXPECT_EQ(server.seen.size(), asked) << "a date still held is answered from the cache";
  // Fetching 5 January again makes it the newest entry, so 19 January is now the oldest and
  // leaves, while 26 January stays.
  openInterest("SPX", "2024-01-05");
  EXPECT_EQ(server.seen.size(), asked + 1) << "a date let go of is fetched again";
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"SPX", "2024-01-19"}), 0u) << "the oldest went for it";

  // An expired date goes before any other.
  app::_OPTION_CHAIN_OI_CACHE.at({"SPX", "2024-01-05"}).expires = std::chrono::system_clock::now();
  // By fetch order 26 January would be next to go. With 5 January marked expired, that one leaves
  // instead although it was fetched later.
  openInterest("SPX", "2024-02-02");
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"SPX", "2024-01-05"}), 0u);
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"SPX", "2024-01-26"}), 1u);

  // 2000 strikes take about four times the measured date, well over the bound of two and a half.
  // The caller still gets all 4000 entries, and the two dates already held are not pushed out for
  // a chain that cannot be stored.
  answer = chainAnswer(2000);
  EXPECT_EQ(openInterest("SPX", "2024-02-09")->size(), 4000u);
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.count({"SPX", "2024-02-09"}), 0u) << "larger than the whole bound";
  EXPECT_EQ(app::_OPTION_CHAIN_OI_CACHE.size(), 2u);
  app::openInterestCacheBytes = bound;
  // The default bound is 256 MiB, or 268,435,456 bytes.
  EXPECT_EQ(bound, size_t{256} << 20);
}

// The reckoning of a map's bytes is what the allocator hands out for it.
TEST(OpenInterestBytes, IsWhatTheMapTakes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif
  // uordblks is the number of bytes malloc currently has handed out, so the difference across the
  // loop is what the map's nodes took, allocator overhead included.
  const size_t before = mallinfo2().uordblks;
  auto oi = std::make_unique<OpenInterest>();
  // Steps of half a point give every entry its own strike, so 100,000 nodes are really allocated.
  for (int i = 0; i < 100'000; ++i) (*oi)[{100.0 + i * 0.5, i % 2 ? "put" : "call"}] = i;
  const double taken = static_cast<double>(mallinfo2().uordblks - before);
  const double reckoned = static_cast<double>(app::openInterestBytes(*oi));
  EXPECT_NEAR(reckoned / taken, 1.0, 0.1) << reckoned << " reckoned, " << taken << " taken";
  // "put" and "call" are short enough to sit inside the string object. A type of 1000 characters
  // needs its own heap block, which the reckoning has to count as well.
  OpenInterest longTypes{{{1, std::string(1000, 'x')}, 1}};
  EXPECT_GE(app::openInterestBytes(longTypes), 1000u);
}

}  // namespace
