// The live-quote commands end to end: the korvane program against the fake
// gateway program with the quotes scenario, through POST /api/v1/execute.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "support/fake_http.h"
#include "support/service_harness.h"
#include "velk/diskcache.h"
#include "velk/value.h"

namespace {

using korvane::testing::ServiceHarness;
namespace json = boost::json;

ServiceHarness::Options quotesScenario() {
  ServiceHarness::Options o;
  o.scenario = "quotes.json";
  return o;
}

std::vector<std::string> texts(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& t : v.as_array()) out.emplace_back(t.as_string());
  std::sort(out.begin(), out.end());
  return out;
}

// The client's saved quote list in the daemon's multipurpose cache (read
// after the daemon stopped): the number of contracts, or -1 when none saved.
int savedQuotes(const ServiceHarness& svc) {
  velk::DiskCache cache((svc.dataDir() / "cache-multipurpose").string());
  auto got = cache.get(velk::Value(velk::Tuple{{velk::Value("quotes"), velk::Value("client-0")}}));
  if (!got) return -1;
  return static_cast<int>(got->asMap().at(velk::Value("contracts")).asList().size());
}

TEST(QuotesOverHttp, AddReportsAddedAndFailedAndSavesTheList) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  struct Case {
    std::string cmd;
    std::vector<std::string> added, failed;  // sorted
  };
  ServiceHarness svc(quotesScenario());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  // Nothing resolves: no quote, no saved list, and the run is refused
  // naming what did not resolve.
  for (const Case& c : {Case{"add :3", {}, {":3"}}, Case{"add NOSUCHSYM", {}, {"NOSUCHSYM"}}}) {
    auto a = svc.execute(c.cmd);
    ASSERT_EQ(a.status, 400) << c.cmd << ": " << a.body;
    EXPECT_EQ(std::string(a.json.at("error").at("message").as_string()),
              "No contract found for: ['" + c.failed.front() + "']")
        << c.cmd;
  }
  ASSERT_TRUE(svc.stopService());
  const int before = savedQuotes(svc);  // what the service itself keeps on the list

  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  const std::string spread = "bto 1 NVDA261218C00100000 sto 1 NVDA261218C00105000";
  const Case cases[] = {
      {"add nvda", {"NVDA"}, {}},
      {"add NVDA NVDA", {"NVDA"}, {}},
      {"add nvda NVDA", {"NVDA", "NVDA"}, {}},
      {"add NVDA261218C00{100,105}000", {"NVDA261218C00100000", "NVDA261218C00105000"}, {}},
      {"add TSLA NOSUCHSYM", {"TSLA"}, {"NOSUCHSYM"}},
  };
  for (const auto& c : cases) {
    auto a = svc.execute(c.cmd);
    ASSERT_EQ(a.status, 200) << c.cmd << ": " << a.body;
    EXPECT_EQ(texts(a.json.at("result").at("added")), c.added) << c.cmd;
    EXPECT_EQ(texts(a.json.at("result").at("failed")), c.failed) << c.cmd;
  }
  auto s = svc.execute("add \"" + spread + "\"");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_EQ(s.json.at("result").at("added").as_array().size(), 3u) << s.body;
  EXPECT_EQ(texts(s.json.at("result").at("failed")), std::vector<std::string>{"BTO 1 NVDA261218C00100000 STO 1 NVDA261218C00105000"});
  ASSERT_TRUE(svc.stopService());
  // The restored list, then NVDA, two options, TSLA and the spread's bag.
  EXPECT_EQ(savedQuotes(svc), std::max(before, 0) + 5);
}

TEST(QuotesOverHttp, ChainDepthOaddAndPrequalify) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness svc(quotesScenario());
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  // An option symbol asks for its own month (whatever today is), then the
  // same answer comes from the cache.
  const std::string want = R"({"NVDA261218C00100000":{"20261218":[95.0,100.0,105.0],"20261224":[100.0,110.0]}})";
  for (int run = 0; run < 2; ++run) {
    auto chain = svc.execute("chain NVDA261218C00100000");
    ASSERT_EQ(chain.status, 200) << chain.body;
    EXPECT_NE(chain.body.find(want), std::string::npos) << chain.body;
  }
  auto filtered = svc.execute("chain NVDA261218C00100000 20261224");
  EXPECT_NE(filtered.body.find(R"({"NVDA261218C00100000":{"20261224":[100.0,110.0]}})"), std::string::npos)
      << filtered.body;

  // A changing book; a book that never fills.
  auto depth = svc.execute("depth NVDA 1");
  ASSERT_EQ(depth.status, 200) << depth.body;
  EXPECT_EQ(depth.json.at("result").at("count"), json::value(1)) << depth.body;
  const auto& bids = depth.json.at("result").at("depth").at(0).at("bids").as_array();
  EXPECT_TRUE(bids.back().at("price").is_null()) << "the total row's missing cells are null";
  auto never = svc.execute("depth AMZN");
  // A result with an error is the command's error.
  EXPECT_EQ(never.status, 400) << never.body;
  EXPECT_NE(never.body.find("Depth not populated in expected time"), std::string::npos) << never.body;
  EXPECT_EQ(svc.report().find("\"depth\":[{"), std::string::npos) << "no depth subscription left open";

  // The open orders' instruments: one stock order and the spread order.
  auto oadd = svc.execute("oadd 101 5 103 101");
  ASSERT_EQ(oadd.status, 200) << oadd.body;
  auto prequalify = svc.execute("prequalify NVDA 6");
  ASSERT_EQ(prequalify.status, 200) << prequalify.body;
  ASSERT_TRUE(svc.stopService());
  EXPECT_GE(savedQuotes(svc), 2);
  EXPECT_EQ(svc.report().find("\"placements\":[{"), std::string::npos) << "nothing was placed";
}

// A local options-data service on a thread of its own: two expirations of
// AMZN, the second with too few strikes to count.
struct TradierThread {
  boost::asio::io_context io;
  std::atomic<int> asked{0};
  fake::HttpServer server{io, [this](const fake::Seen& s) {
                            ++asked;
                            EXPECT_EQ(s.header("Authorization"), "Bearer test-key");
                            return fake::Reply{200, R"({"expirations": {"expiration": [
                              {"date": "2027-01-15", "strikes": {"strike": [190, 195, 200, 205, 210]}},
                              {"date": "2027-01-22", "strikes": {"strike": [200]}}]}})"};
                          }};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  ~TradierThread() {
    work.reset();
    io.stop();
    runner.join();
  }
};

TEST(QuotesOverHttp, ChainFromTheOptionsDataService) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  TradierThread tradier;
  ServiceHarness::Options o = quotesScenario();
  o.env = {{"TRADIER_KEY", "test-key"}, {"KORVANE_TRADIER_URL", tradier.server.url()}};
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());
  for (int run = 0; run < 2; ++run) {
    auto chain = svc.execute("chain AMZN");
    ASSERT_EQ(chain.status, 200) << chain.body;
    EXPECT_NE(chain.body.find(R"({"AMZN":{"20270115":[190.0,195.0,200.0,205.0,210.0]}})"), std::string::npos)
        << chain.body;
  }
  EXPECT_EQ(tradier.asked.load(), 1) << "the second answer came from the cache";
  ASSERT_TRUE(svc.stopService());
}

// The one-shot quote of an index answers its prices, not nulls; info on a
// live option reports the option's own open interest, a stock's has none.
TEST(QuotesOverHttp, AnIndexQuoteHasItsPricesAndInfoAnOptionsOpenInterest) {
  if (!ServiceHarness::programsBuilt()) GTEST_SKIP() << "korvane or the fake gateway not built";
  ServiceHarness::Options o;
  o.scenario = "oneshot.json";
  ServiceHarness svc(o);
  ASSERT_TRUE(svc.startService()) << svc.last().err;
  ASSERT_TRUE(svc.waitHealthy());

  auto quote = svc.execute("quote I:SPX");
  ASSERT_EQ(quote.status, 200) << quote.body;
  const json::value& row = quote.json.at("result").at("quotes").at(0);
  EXPECT_EQ(row.at("secType"), "IND") << quote.body;
  EXPECT_TRUE(row.at("last").is_number()) << quote.body;
  EXPECT_EQ(row.at("close"), json::value(4769.83)) << quote.body;

  auto add = svc.execute("add AAPL240119C00190000 AAPL");
  ASSERT_EQ(add.status, 200) << add.body;
  struct Case {
    const char* symbol;
    json::value openInterest;  // null: no key
  } cases[] = {{"AAPL240119C00190000", json::value(1200)}, {"AAPL", nullptr}};
  for (const Case& c : cases) {
    json::value item;
    // The open interest is the option's slowest figure: ask until it is in.
    korvane::testing::e2e::eventually(
        [&] {
          auto info = svc.execute(std::string("info ") + c.symbol);
          if (info.status != 200 || info.json.at("result").at("items").as_array().empty()) return false;
          item = info.json.at("result").at("items").at(0);
          return c.openInterest.is_null() || item.as_object().contains("openInterest");
        },
        10);
    ASSERT_TRUE(item.is_object()) << c.symbol;
    const json::value* got = item.as_object().if_contains("openInterest");
    if (c.openInterest.is_null()) {
      EXPECT_EQ(got, nullptr) << c.symbol << ": " << json::serialize(item);
    } else {
      ASSERT_NE(got, nullptr) << c.symbol << ": " << json::serialize(item);
      EXPECT_EQ(*got, c.openInterest) << c.symbol;
    }
  }
  ASSERT_TRUE(svc.stopService());
}

}  // namespace
