// Fundamental data and news through our broker client against the fake
// gateway: the scenario's documents, providers, headlines, articles and news
// ticks, and every way a request can fail (a broker error, an empty answer,
// no answer in time, a lost connection).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <fstream>
#include <sstream>

#include "fake-gateway/gateway.h"
#include "tools/raw_client.h"
#include "tws/ib.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int AAPL = 265598, MSFT = 272093, SPX = 416904;
const std::string kScenarios = std::string(KORVANE_SOURCE_DIR) + "/tools/fake-gateway/scenarios";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

tws::Contract byId(int conId) {
  tws::Contract c;
  c.conId = conId;
  c.exchange = "SMART";
  return c;
}

class NewsTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith(fakegw::loadScenario(kScenarios + "/test.json")); }

  void startWith(fakegw::Scenario s) {
    if (ib) {
      // Let the old connection's reader see the end before its client goes.
      ib->disconnect();
      testing_tws::settle(io, 10ms);
    }
    ib.reset();
    gw.reset();
    gw = std::make_unique<fakegw::Gateway>(io, std::move(s));
    gw->start(0);
    ib = std::make_unique<tws::IB>(io);
    run(ib->connectAsync("127.0.0.1", gw->port(), 1, false, "", tws::StartupFetchNONE, 4.0));
  }

  // Runs one request to its end; its failure is rethrown here. The state is
  // shared with the completion handler, which may outlive a failed wait.
  template <class T>
  T run(asio::awaitable<T> a) {
    struct State {
      std::optional<T> value;
      std::exception_ptr error;
      bool done = false;
    };
    auto st = std::make_shared<State>();
    asio::co_spawn(io, std::move(a), [st](std::exception_ptr e, T v) {
      st->done = true;
      st->error = e;
      if (!e) st->value = std::move(v);
    });
    if (!testing_tws::pumpUntil(io, [&] { return st->done; }, 5s)) throw std::runtime_error("request never ended");
    if (st->error) std::rethrow_exception(st->error);
    return std::move(*st->value);
  }
  void run(asio::awaitable<void> a) {
    auto st = std::make_shared<std::pair<bool, std::exception_ptr>>();
    asio::co_spawn(io, std::move(a), [st](std::exception_ptr e) { *st = {true, e}; });
    if (!testing_tws::pumpUntil(io, [&] { return st->first; }, 5s)) throw std::runtime_error("never connected");
    if (st->second) std::rethrow_exception(st->second);
  }

  template <class T>
  tws::RequestFailed failureOf(asio::awaitable<T> a) {
    try {
      run(std::move(a));
    } catch (const tws::RequestFailed& e) {
      return e;
    }
    ADD_FAILURE() << "the request did not fail";
    return tws::RequestFailed(0, 0, "");
  }

  // Nothing of a finished request stays in the client's state.
  void expectNothingLeft() {
    EXPECT_TRUE(ib->wrapper.requests.empty());
    EXPECT_TRUE(ib->wrapper.reqId2Contract.empty());
  }

  int framesWithId(int msgId) const {
    int n = 0;
    const auto& frames = gw->received();
    for (std::size_t i = 0; i < frames.size(); ++i) n += frames[i].msgId == msgId;
    return n;
  }

  asio::io_context io;
  std::unique_ptr<fakegw::Gateway> gw;
  std::unique_ptr<tws::IB> ib;
};

// ---- fundamental data -----------------------------------------------------------

TEST_F(NewsTest, FundamentalReportIsTheScenarioDocumentUnchanged) {
  struct Case {
    tws::Contract contract;
    const char* reportType;
    std::string expected;
  } cases[] = {
      {byId(AAPL), "ReportSnapshot", readFile(kScenarios + "/fundamentals/AAPL-ReportSnapshot.xml")},
      {tws::Stock("AAPL", "SMART", "USD"), "ReportSnapshot", readFile(kScenarios + "/fundamentals/AAPL-ReportSnapshot.xml")},
      {byId(AAPL), "ReportsFinSummary", readFile(kScenarios + "/fundamentals/AAPL-ReportsFinSummary.xml")},
      // An empty document is an empty answer, not a failure.
      {byId(MSFT), "ReportSnapshot", ""},
  };
  ASSERT_NE(cases[0].expected.find("<ReportSnapshot"), std::string::npos);
  for (auto& c : cases) {
    SCOPED_TRACE(c.reportType);
    EXPECT_EQ(run(ib->reqFundamentalDataAsync(c.contract, c.reportType)), c.expected);
    expectNothingLeft();
  }
}

TEST_F(NewsTest, FundamentalRequestTheBrokerRefusesIsThatRequestsError) {
  struct Case {
    tws::Contract contract;
    const char* reportType;
    int code;
  } cases[] = {
      {byId(AAPL), "RESC", 430},                                 // no such report for the contract
      {tws::Stock("NOPE", "SMART", "USD"), "ReportSnapshot", 200},  // no such contract
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto e = failureOf(ib->reqFundamentalDataAsync(c.contract, c.reportType));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(std::string(e.what()).rfind("API error: " + std::to_string(c.code) + ": ", 0), 0u) << e.what();
    expectNothingLeft();
  }
}

TEST_F(NewsTest, FundamentalRequestWithoutAnswerInTimeIsEmptyAndCancelled) {
  ib->requestTimeout = 0.03;
  gw->delayReplies(tws::out::REQ_FUNDAMENTAL_DATA, 100ms);
  EXPECT_EQ(run(ib->reqFundamentalDataAsync(byId(AAPL), "ReportSnapshot")), "");
  expectNothingLeft();
  testing_tws::settle(io, 150ms);  // the late report arrives and finds nobody waiting
  expectNothingLeft();
  EXPECT_EQ(framesWithId(tws::out::CANCEL_FUNDAMENTAL_DATA), 1);
  EXPECT_TRUE(ib->isConnected());
}

TEST_F(NewsTest, LostConnectionFailsTheWaitingRequest) {
  gw->withholdReplies(tws::out::REQ_FUNDAMENTAL_DATA);
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, ib->reqFundamentalDataAsync(byId(AAPL), "ReportSnapshot"),
                 [&](std::exception_ptr e, std::string) {
                   done = true;
                   error = e;
                 });
  testing_tws::settle(io);
  gw->dropConnections();
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return done; }));
  EXPECT_THROW(std::rethrow_exception(error), tws::ConnectionError);
  expectNothingLeft();
  // Not connected: the request is refused before anything is waited for.
  EXPECT_THROW(run(ib->reqNewsProvidersAsync()), tws::ConnectionError);
  expectNothingLeft();
}

// ---- news providers -----------------------------------------------------------------

TEST_F(NewsTest, NewsProvidersInTheBrokersOrder) {
  auto providers = run(ib->reqNewsProvidersAsync());
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers[0].code, "BRFG");
  EXPECT_EQ(providers[0].name, "Briefing.com General Market Columns");
  EXPECT_EQ(providers[1].code, "BRFUPDN");
  EXPECT_EQ(providers[2].code, "DJNL");
  EXPECT_EQ(providers[2].repr(), "NewsProvider(code='DJNL', name='Dow Jones Newsletters')");
  expectNothingLeft();
}

TEST_F(NewsTest, ConcurrentProviderRequestsAllComplete) {
  // The answer names no request: each waiting request must still get it.
  std::vector<std::vector<tws::NewsProvider>> answers;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(io, ib->reqNewsProvidersAsync(), [&](std::exception_ptr e, std::vector<tws::NewsProvider> p) {
      EXPECT_FALSE(e);
      answers.push_back(std::move(p));
    });
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return answers.size() == 2; }));
  EXPECT_EQ(answers[0].size(), 3u);
  EXPECT_EQ(answers[1].size(), 3u);
  expectNothingLeft();
}

TEST_F(NewsTest, NoProvidersAndNoAnswerAreBothEmpty) {
  auto s = fakegw::loadScenario(kScenarios + "/test.json");
  s.newsFeed.providers.clear();
  startWith(std::move(s));
  EXPECT_TRUE(run(ib->reqNewsProvidersAsync()).empty());

  ib->requestTimeout = 0.03;
  gw->withholdReplies(tws::out::REQ_NEWS_PROVIDERS);
  EXPECT_TRUE(run(ib->reqNewsProvidersAsync()).empty());
  expectNothingLeft();
}

// ---- historical news ----------------------------------------------------------------

TEST_F(NewsTest, HeadlinesNewestFirstWithTheirFields) {
  auto news = run(ib->reqHistoricalNewsAsync(AAPL, "BRFG+BRFUPDN+DJNL", "", "", 50));
  ASSERT_EQ(news.size(), 3u);
  EXPECT_EQ(news[0].providerCode, "BRFG");
  EXPECT_EQ(news[0].articleId, "BRFG$1c2d3e4f");
  EXPECT_EQ(news[0].headline,
            "{A:800015:L:en:K:-0.62:C:0.98}Apple slips in early trade as iPhone demand worries resurface");
  EXPECT_EQ(news[0].timeText(), "2024-01-02 09:45:00");
  EXPECT_EQ(news[0].zone, "");
  EXPECT_EQ(news[1].articleId, "BRFUPDN$0a1b2c3d");
  EXPECT_EQ(news[1].timeText(), "2024-01-02 08:05:00");
  EXPECT_EQ(news[2].providerCode, "DJNL");
  EXPECT_EQ(news[2].timeText(), "2023-12-29 16:10:00");
  expectNothingLeft();
}

TEST_F(NewsTest, HeadlineRequestsSelectByContractProviderTimeAndCount) {
  struct Case {
    int conId;
    const char* providers;
    const char* start;
    const char* end;
    int total;
    std::vector<std::string> articleIds;
  } cases[] = {
      {AAPL, "DJNL", "", "", 50, {"DJNL$5e6f7a8b"}},
      {AAPL, "BRFG+BRFUPDN+DJNL", "", "", 2, {"BRFG$1c2d3e4f", "BRFUPDN$0a1b2c3d"}},
      {AAPL, "BRFG+BRFUPDN+DJNL", "2024-01-02 00:00:00.0", "", 50, {"BRFG$1c2d3e4f", "BRFUPDN$0a1b2c3d"}},
      {AAPL, "BRFG+BRFUPDN+DJNL", "", "20240102 09:00:00", 50, {"BRFUPDN$0a1b2c3d", "DJNL$5e6f7a8b"}},
      {MSFT, "BRFG+DJNL", "", "", 50, {"BRFG$9a8b7c6d"}},
      {SPX, "BRFG", "", "", 50, {}},  // no headlines: an empty answer
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.providers) + " " + c.start + " " + c.end + " " + std::to_string(c.total));
    auto news = run(ib->reqHistoricalNewsAsync(c.conId, c.providers, c.start, c.end, c.total));
    std::vector<std::string> ids;
    for (auto& h : news) ids.push_back(h.articleId);
    EXPECT_EQ(ids, c.articleIds);
    expectNothingLeft();
  }
}

TEST_F(NewsTest, HeadlineRequestFailuresAndSilence) {
  auto e = failureOf(ib->reqHistoricalNewsAsync(AAPL, "BRFG+NOTMINE", "", "", 50));
  EXPECT_EQ(e.code, 10276);
  expectNothingLeft();

  ib->requestTimeout = 0.03;
  // The broker's 321 (a request it will not validate) is a warning to the
  // client: the request ends with its time-out, empty.
  EXPECT_TRUE(run(ib->reqHistoricalNewsAsync(AAPL, "BRFG", "", "", 0)).empty());
  expectNothingLeft();
  gw->delayReplies(tws::out::REQ_HISTORICAL_NEWS, 100ms);
  EXPECT_TRUE(run(ib->reqHistoricalNewsAsync(AAPL, "BRFG", "", "", 50)).empty());
  testing_tws::settle(io, 150ms);  // late headlines and their end find nobody waiting
  expectNothingLeft();
  EXPECT_TRUE(ib->isConnected());
}

// ---- articles -----------------------------------------------------------------------

TEST_F(NewsTest, ArticlesAsTheBrokerSendsThem) {
  auto html = run(ib->reqNewsArticleAsync("BRFG", "BRFG$1c2d3e4f"));
  ASSERT_TRUE(html);
  EXPECT_EQ(html->articleType, 0);
  EXPECT_EQ(html->articleText.rfind("<p>Apple (AAPL 189.51) trades lower", 0), 0u);
  EXPECT_EQ(html->repr().rfind("NewsArticle(articleType=0, articleText=\"<p>Apple", 0), 0u) << html->repr();
  auto binary = run(ib->reqNewsArticleAsync("DJNL", "DJNL$5e6f7a8b"));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->articleType, 1);
  EXPECT_EQ(binary->articleText, "VGVjaCBzdG9ja3MgZW5kIHRoZSB5ZWFyIG5lYXIgcmVjb3JkIGhpZ2hz");
  expectNothingLeft();
}

TEST_F(NewsTest, ArticleFailuresAndSilence) {
  // A headline's "provider:id" text is not an article id: the broker knows no such article.
  EXPECT_EQ(failureOf(ib->reqNewsArticleAsync("BRFG", "BRFG:BRFG$1c2d3e4f")).code, 10172);
  expectNothingLeft();
  ib->requestTimeout = 0.03;
  gw->withholdReplies(tws::out::REQ_NEWS_ARTICLE);
  EXPECT_FALSE(run(ib->reqNewsArticleAsync("BRFG", "BRFG$1c2d3e4f")).has_value());
  expectNothingLeft();
}

// ---- news ticks -----------------------------------------------------------------------

TEST_F(NewsTest, NewsTicksFollowASubscriptionThatAsksForThem) {
  struct Case {
    const char* genericTicks;
    std::vector<std::string> articleIds;
  } cases[] = {
      {"292", {"BRFG$1c2d3e4f", "DJNL$77aa88bb"}},
      {"mdoff,292:BRFG", {"BRFG$1c2d3e4f"}},
      {"100,101", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.genericTicks);
    std::vector<tws::NewsTick> seen;
    int id = ib->tickNewsEvent.connect([&](tws::NewsTick& n) { seen.push_back(n); });
    ib->reqMktData(byId(AAPL), c.genericTicks);
    EXPECT_TRUE(testing_tws::pumpUntil(io, [&] { return seen.size() >= c.articleIds.size(); }));
    testing_tws::settle(io, 30ms);  // and nothing more comes
    ib->cancelMktData(byId(AAPL));
    ib->tickNewsEvent.disconnect(id);
    std::vector<std::string> ids;
    for (auto& n : seen) ids.push_back(n.articleId);
    EXPECT_EQ(ids, c.articleIds);
  }
  auto ticks = ib->newsTicks();
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks[0].timeStamp, 1704206700000);
  EXPECT_EQ(ticks[0].providerCode, "BRFG");
  EXPECT_EQ(ticks[0].headline, "Apple slips in early trade as iPhone demand worries resurface");
  EXPECT_EQ(ticks[0].extraData, "A:800015:L:en:K:-0.62:C:0.98");
  EXPECT_EQ(ticks[0].repr(),
            "NewsTick(timeStamp=1704206700000, providerCode='BRFG', articleId='BRFG$1c2d3e4f', "
            "headline='Apple slips in early trade as iPhone demand worries resurface', "
            "extraData='A:800015:L:en:K:-0.62:C:0.98')");
}

TEST_F(NewsTest, CancelledSubscriptionGetsNoMoreNewsTicks) {
  auto s = fakegw::loadScenario(kScenarios + "/test.json");
  s.newsFeed.newsTicks[1].afterMs = 80;
  startWith(std::move(s));
  int seen = 0;
  ib->tickNewsEvent += [&](tws::NewsTick&) { ++seen; };
  ib->reqMktData(byId(AAPL), "292");
  ASSERT_TRUE(testing_tws::pumpUntil(io, [&] { return seen == 1; }));
  ib->cancelMktData(byId(AAPL));
  testing_tws::settle(io, 100ms);
  EXPECT_EQ(seen, 1);
}

TEST(NewsGateway, TruncatedNewsRequestIsAnErrorNotADisconnect) {
  asio::io_context io;
  fakegw::Gateway gw(io, fakegw::loadScenario(kScenarios + "/test.json"));
  gw.start(0);
  testing_tws::RawClient c(io, gw.port());
  ASSERT_TRUE(c.logOn(1));
  c.clear();
  for (int msgId : {tws::out::REQ_HISTORICAL_NEWS, tws::out::REQ_FUNDAMENTAL_DATA, tws::out::REQ_NEWS_ARTICLE}) {
    tws::FieldWriter w;
    w.add(msgId).add(5);  // the request id and nothing after it
    c.send(w.payload());
  }
  c.send(tws::encode::reqNewsProviders());
  ASSERT_TRUE(c.waitFor(tws::in::NEWS_PROVIDERS));
  auto errors = c.of(tws::in::ERR_MSG);
  ASSERT_EQ(errors.size(), 3u);
  for (auto& e : errors) EXPECT_EQ(e[3], "320");
  EXPECT_FALSE(c.closed());
}

// ---- scenario -------------------------------------------------------------------------

TEST(NewsScenario, BadNewsFieldsNameTheirPlace) {
  const std::string base = R"("accounts": ["DU1"], "contracts": [{"conId": 7, "symbol": "X"}],
      "newsProviders": [{"code": "P", "name": "Provider"}])";
  struct Case {
    const char* fields;
    const char* message;
  } cases[] = {
      {R"("fundamentals": [{"conId": 8, "reportType": "RESC", "xml": ""}])", "fundamentals[0].conId: no contract with id 8"},
      {R"("fundamentals": [{"conId": 7, "reportType": "RESC"}])", "fundamentals[0].file: give either file or xml"},
      {R"("fundamentals": [{"conId": 7, "reportType": "RESC", "file": "no-such.xml"}])", "fundamentals[0].file: cannot read"},
      {R"("fundamentals": [{"conId": 7, "reportType": "RESC", "xml": ""}, {"conId": 7, "reportType": "RESC", "xml": "x"}])",
       "fundamentals[1].reportType: given twice"},
      {R"("headlines": [{"conId": 7, "time": "2024-01-02 09:45:00.0", "providerCode": "Q", "articleId": "Q$1"}])",
       "headlines[0].providerCode: not one of newsProviders: Q"},
      {R"("headlines": [{"conId": 7, "providerCode": "P", "articleId": "P$1"}])", "headlines[0].time: required"},
      {R"("articles": [{"providerCode": "P", "articleId": "P$1", "articleType": 2, "text": ""}])", "articles[0].articleType"},
      {R"("newsTicks": [{"conId": 7, "providerCode": "P", "articleId": "P$1", "when": 1}])", "newsTicks[0].when: unknown field"},
      {R"("newsTicks": [{"conId": "7", "providerCode": "P", "articleId": "P$1"}])", "newsTicks[0].conId: expected a whole number"},
      {R"("headlines": [{"conId": 7, "time": 20240102, "providerCode": "P", "articleId": "P$1"}])",
       "headlines[0].time: expected text"},
      {R"("headlines": {"conId": 7})", "headlines: expected a list"},
      {R"("articles": ["P$1"])", "articles[0]: expected an object"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fields);
    try {
      fakegw::parseScenario("{" + base + ", " + c.fields + "}", kScenarios);
      ADD_FAILURE() << "accepted";
    } catch (const fakegw::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(NewsScenario, FilesAreReadBesideTheScenario) {
  auto demo = fakegw::loadScenario(kScenarios + "/demo.json");
  ASSERT_FALSE(demo.newsFeed.fundamentals.empty());
  EXPECT_EQ(demo.newsFeed.fundamentals[0].document, readFile(kScenarios + "/fundamentals/AAPL-ReportSnapshot.xml"));
  EXPECT_FALSE(demo.newsFeed.providers.empty());
  EXPECT_FALSE(demo.newsFeed.newsTicks.empty());
}

}  // namespace
