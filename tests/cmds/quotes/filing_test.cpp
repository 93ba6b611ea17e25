// The filing command against a session on the fake gateway: which request
// each argument line makes, the news list over the account's providers, the
// article text, and the failure results.
#include "cmds/quotes/filing.h"

#include <gtest/gtest.h>

#include "support/session_fixture.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace {

using korvane::testing::CommandSession;
using korvane::testing::countLines;

// These numbers are the first field of a frame the client sends, and the tests pick requests out
// of the session's traffic by them.
constexpr int REQ_FUNDAMENTAL_DATA = 52;
constexpr int REQ_NEWS_ARTICLE = 84;
constexpr int REQ_NEWS_PROVIDERS = 85;
constexpr int REQ_HISTORICAL_NEWS = 86;

// This must equal the article text in the gateway's scenario byte for byte, because results are
// compared as whole JSON strings.
const std::string kArticleText =
    "<p>Apple (AAPL 189.51) trades lower in the early going.</p><p>Shares are down 0.6% as analysts' concerns about "
    "iPhone demand resurface.</p>";

// The three AAPL headlines of the scenario, newest first as the broker sends them.
const std::string kAaplNews =
    "{\"symbol\":\"AAPL\",\"news\":["
    "{\"id\":\"BRFG:BRFG$1c2d3e4f\",\"providerCode\":\"BRFG\",\"articleId\":\"BRFG$1c2d3e4f\","
    "\"headline\":\"{A:800015:L:en:K:-0.62:C:0.98}Apple slips in early trade as iPhone demand worries resurface\","
    "\"time\":\"2024-01-02 09:45:00\"},"
    "{\"id\":\"BRFUPDN:BRFUPDN$0a1b2c3d\",\"providerCode\":\"BRFUPDN\",\"articleId\":\"BRFUPDN$0a1b2c3d\","
    "\"headline\":\"Apple downgraded to Neutral from Buy at Barclays\",\"time\":\"2024-01-02 08:05:00\"},"
    "{\"id\":\"DJNL:DJNL$5e6f7a8b\",\"providerCode\":\"DJNL\",\"articleId\":\"DJNL$5e6f7a8b\","
    "\"headline\":\"Tech stocks end the year near record highs\",\"time\":\"2023-12-29 16:10:00\"}"
    "],\"count\":3}";

// Builds the expected summary result from the document held in this session's own scenario, so the
// report text isn't repeated here. 265598 is the conId that the headline request for AAPL carries
// too. If the scenario has no such entry the function throws, and the test fails rather than
// comparing against an empty document.
std::string summaryJson(CommandSession& s) {
  for (const auto& f : s.gateway().scenario().newsFeed.fundamentals) {
    if (f.conId != 265598 || f.reportType != "ReportsFinSummary") continue;
    velk::Map m{{"symbol", "AAPL"}, {"report_type", "ReportsFinSummary"}, {"data", f.document}, {"count", 1}};
    return velk::toJson(velk::Value(std::move(m)));
  }
  throw std::runtime_error("no summary");
}

// The provider is fixed to BRFG, so this serves articles of that provider alone. The empty Value
// becomes a JSON null headline, and the keys stand in the order of the command's result because
// the comparison is on text.
std::string articleJson(const std::string& id, const std::string& text) {
  velk::Map m{{"symbol", "AAPL"}, {"providerCode", "BRFG"}, {"articleId", id},
              {"headline", velk::Value()}, {"text", text}, {"count", 1}};
  return velk::toJson(velk::Value(std::move(m)));
}

// How many requests of each kind a run sent: report, providers, headlines, article.
struct Sent {
  // The order of these fields matters: the cases fill them by position, so {0, 1, 1, 0} means one
  // provider request and one headline request.
  size_t report = 0, providers = 0, headlines = 0, article = 0;
  bool operator==(const Sent&) const = default;
};

// Counts the frames sent after the mark "from", in the field order of Sent. Without a fresh mark,
// requests of earlier runs in the same session would be counted again.
Sent sentSince(CommandSession& s, size_t from) {
  return {s.live.frames(REQ_FUNDAMENTAL_DATA, from).size(), s.live.frames(REQ_NEWS_PROVIDERS, from).size(),
          s.live.frames(REQ_HISTORICAL_NEWS, from).size(), s.live.frames(REQ_NEWS_ARTICLE, from).size()};
}

// The order of the names is part of the expected error text, with "news" ahead of the report
// types.
const std::string kValid =
    "[\"news\",\"ReportsFinSummary\",\"ReportsOwnership\",\"ReportSnapshot\",\"ReportsFinStatements\",\"RESC\","
    "\"CalendarReport\"]";

TEST(Filing, ArgumentLinesChooseTheRequest) {
  CommandSession s;
  // A news run costs two requests, since the headline request needs the codes that the provider
  // request returns. The failing cases that expect "none" must be settled before any of the four
  // kinds of request goes out.
  const Sent none{}, news{0, 1, 1, 0}, report{1, 0, 0, 0}, article{0, 0, 0, 1};
  struct Case {
    std::string line;
    std::string json;
    Sent sent;
  } cases[] = {
      {"filing AAPL", kAaplNews, news},
      {"filings aapl news SOME$ID", kAaplNews, news},  // an id beside "news" is ignored
      // The report names the qualified contract's symbol, not the word typed.
      {"filing aapl ReportsFinSummary ignored-id", summaryJson(s), report},
      {"filing AAPL BRFG BRFG$1c2d3e4f", articleJson("BRFG$1c2d3e4f", kArticleText), article},
      {"filing AAPL reportsfinsummary", "{\"error\":\"Unknown type: reportsfinsummary\",\"valid_types\":" + kValid +
                                            ",\"count\":0}",
       none},
      {"filing \"\" bogus", "{\"error\":\"No symbol provided\",\"count\":0}", none},
      // Qualification comes first: an unknown symbol hides an unknown type.
      {"filing ZZZZQ bogus", "{\"error\":\"Contract has no conId\",\"count\":0}", none},
      {"filing AAPL RESC",
       "{\"error\":\"API error: 430: We are sorry, but fundamentals data for the security specified is not "
       "available.\",\"symbol\":\"AAPL\",\"report_type\":\"RESC\",\"count\":0}",
       report},
      // A headline's whole id is passed on unsplit, and the broker knows no such article.
      {"filing AAPL BRFG BRFG:BRFG$1c2d3e4f",
       "{\"error\":\"API error: 10172: Failed to request news article: No data available\",\"symbol\":\"AAPL\","
       "\"providerCode\":\"BRFG\",\"articleId\":\"BRFG:BRFG$1c2d3e4f\",\"count\":0}",
       article},
  };
  for (const auto& c : cases) {
    // The cases share one session, so the mark is taken anew before each run to leave out the
    // frames of the case before.
    const size_t from = s.live.mark();
    const velk::RunResult r = s.run(c.line);
    ASSERT_TRUE(r.ran()) << c.line << ": " << r.message;
    EXPECT_EQ(velk::toJson(r.value), c.json) << c.line;
    // The four counts are compared together, so a stray request of another kind fails the case as
    // surely as a missing one.
    EXPECT_TRUE(sentSince(s, from) == c.sent) << c.line;
  }
}

TEST(Filing, TheHeadlineRequestJoinsTheProvidersInTheirOrder) {
  struct Case {
    std::vector<fakegw::NewsProviderSpec> providers;
    std::string codes;
    // The fake broker returns headlines of the requested providers: with BRFG alone one of the
    // three AAPL headlines comes back, with the three codes all of them.
    size_t count;
  } cases[] = {
      {{{"BRFG", "Briefing"}}, "BRFG", 1},
      {{{"DJNL", "Dow Jones"}, {"BRFG", "Briefing"}, {"BRFUPDN", "Actions"}}, "DJNL+BRFG+BRFUPDN", 3},
  };
  for (const auto& c : cases) {
    // Each case gets a session of its own, because the provider list is replaced in its gateway
    // and must be in place before the run.
    CommandSession s;
    s.gateway().newsFeed().providers = c.providers;
    const size_t from = s.live.mark();
    velk::log::Capture cap;
    const velk::RunResult r = s.run("filing AAPL");
    ASSERT_TRUE(r.ran()) << c.codes;
    const auto sent = s.live.frames(REQ_HISTORICAL_NEWS, from);
    // This has to stop the test on a mismatch, since the lines below index sent[0].
    ASSERT_EQ(sent.size(), 1u) << c.codes;
    // msgId, reqId, conId, codes, start, end, total, options
    EXPECT_EQ(sent[0][2], "265598") << c.codes;
    // The codes are joined with "+" in the order the gateway lists them, not sorted: DJNL stays
    // ahead of BRFG.
    EXPECT_EQ(sent[0][3], c.codes) << c.codes;
    // Start and end are both left empty, so the request sets no time range and is bounded by its
    // total of 50.
    EXPECT_EQ(sent[0][4], "") << c.codes;
    EXPECT_EQ(sent[0][5], "") << c.codes;
    EXPECT_EQ(sent[0][6], "50") << c.codes;
    EXPECT_EQ(r.value.asMap().at("count"), velk::Value(static_cast<int64_t>(c.count))) << c.codes;
    EXPECT_EQ(r.value.asMap().at("news").asList().size(), c.count) << c.codes;
    EXPECT_EQ(countLines(cap, "INFO|[AAPL] Fetching news with providers: " + c.codes), 1u) << c.codes;
    EXPECT_EQ(countLines(cap, "INFO|[AAPL] Found " + std::to_string(c.count) + " news items"), 1u) << c.codes;
  }
}

TEST(Filing, EmptyRepliesAreResultsWithoutErrorLines) {
  CommandSession s;
  // The providers stay, so the headline request still goes out and its empty reply gives an empty
  // list with no "error" key.
  s.gateway().newsFeed().headlines.clear();
  velk::log::Capture cap;
  velk::RunResult r = s.run("filing AAPL");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{\"symbol\":\"AAPL\",\"news\":[],\"count\":0}");
  EXPECT_EQ(countLines(cap, "news items"), 0u);

  // Without providers there are no codes to ask with, so the run ends after the provider request.
  // This result carries an error and no symbol.
  s.gateway().newsFeed().providers.clear();
  size_t from = s.live.mark();
  r = s.run("filing AAPL");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"No news providers available\",\"count\":0}");
  EXPECT_TRUE(s.live.frames(REQ_HISTORICAL_NEWS, from).empty());

  // No article in time is "not found", with the codes as they were passed.
  s.session().ib->requestTimeout = 0.2;
  // The request is sent but never answered, and the short requestTimeout set above makes the run
  // give up soon. The same command line yields the article when the reply arrives.
  s.gateway().withholdReplies(REQ_NEWS_ARTICLE);
  r = s.run("filing AAPL BRFG BRFG$1c2d3e4f");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"Article not found\",\"symbol\":\"AAPL\",\"providerCode\":\"BRFG\","
                                   "\"articleId\":\"BRFG$1c2d3e4f\",\"count\":0}");
  // The capture has been open since before the first run, so this covers the three outcomes above
  // together.
  EXPECT_EQ(countLines(cap, "ERROR|"), 0u);
}

TEST(Filing, AnArticleIsItsTextAsReceived) {
  CommandSession s;
  // Binary articles come as the broker's base64 text, unchanged.
  velk::RunResult r = s.run("filing AAPL DJNL DJNL$5e6f7a8b");
  ASSERT_TRUE(r.ran());
  const velk::Map& m = r.value.asMap();
  EXPECT_EQ(m.at("text"), velk::Value("VGVjaCBzdG9ja3MgZW5kIHRoZSB5ZWFyIG5lYXIgcmVjb3JkIGhpZ2hz"));
  EXPECT_EQ(m.at("providerCode"), velk::Value("DJNL"));
  // The headline is null even though the news list has one for this same article id: the article
  // result isn't filled in from the headlines.
  EXPECT_TRUE(m.at("headline").isNone());
}

TEST(Filing, ALostConnectionIsTheNewsFailureResult) {
  CommandSession s;
  ASSERT_TRUE(s.run("filing AAPL").ran());  // the contract is in the cache from here on
  // The order matters: with the contract already cached, the second run gets past qualification
  // and fails while fetching news, which is the failure under test.
  s.session().ib->disconnect();
  velk::log::Capture cap;
  const velk::RunResult r = s.run("filing AAPL");
  ASSERT_TRUE(r.ran());
  EXPECT_EQ(velk::toJson(r.value), "{\"error\":\"Not connected\",\"symbol\":\"AAPL\",\"count\":0}");
  // Unlike the empty replies, a lost connection is logged as an error, and exactly once.
  EXPECT_EQ(countLines(cap, "ERROR|Error fetching news: Not connected"), 1u);
}

}  // namespace
