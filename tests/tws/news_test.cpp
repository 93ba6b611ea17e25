// News records and the decoding of the broker's fundamental-data and news
// answers: headline times in each form the broker uses, the records' printed
// forms, answers nobody waits for, and malformed messages.
#include "tws/news.h"

#include <gtest/gtest.h>

#include "tws/decoder.h"

namespace {

using namespace tws;

std::string payload(std::initializer_list<std::string> fields) {
  FieldWriter w;
  for (auto& f : fields) w.add(f);
  return w.payload();
}

TEST(NewsTime, EveryFormTheBrokerSends) {
  struct Case {
    const char* text;
    const char* timeText;  // nullptr: not a time
    const char* zone;
  } cases[] = {
      {"2024-01-02 09:45:00.0", "2024-01-02 09:45:00", ""},
      {"2024-01-02 09:45:00", "2024-01-02 09:45:00", ""},
      {"20240102 09:45:00", "2024-01-02 09:45:00", ""},
      {"20240102", "2024-01-02 00:00:00", ""},
      {"20240102 09:45:00 US/Eastern", "2024-01-02 09:45:00-05:00", "US/Eastern"},
      {"20240702 09:45:00 US/Eastern", "2024-07-02 09:45:00-04:00", "US/Eastern"},
      {"20240102 09:45:00 Asia/Kolkata", "2024-01-02 09:45:00+05:30", "Asia/Kolkata"},
      {"1704206700", "2024-01-02 14:45:00+00:00", "UTC"},
      {"", nullptr, ""},
      {"yesterday", nullptr, ""},
      {"2024-13-02 09:45:00.0", nullptr, ""},
      {"2024-01-02 09:45:00.x", nullptr, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parseNewsTime(c.text);
    if (!c.timeText) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value());
    HistoricalNews h;
    h.time = t->time;
    h.zone = t->zone;
    EXPECT_EQ(h.zone, c.zone);
    EXPECT_EQ(h.timeText(), c.timeText);
  }
}

TEST(NewsRecords, PrintLikeThePythonClient) {
  HistoricalNews h;
  h.time = parseNewsTime("2024-01-02 09:45:00.0")->time;
  h.providerCode = "BRFG";
  h.articleId = "BRFG$1";
  h.headline = "Apple's day";
  EXPECT_EQ(h.repr(),
            "HistoricalNews(time=datetime.datetime(2024, 1, 2, 9, 45), providerCode='BRFG', articleId='BRFG$1', "
            "headline=\"Apple's day\")");
  auto zoned = parseNewsTime("20240102 09:45:30 US/Eastern");
  h.time = zoned->time;
  h.zone = zoned->zone;
  EXPECT_EQ(h.repr(),
            "HistoricalNews(time=datetime.datetime(2024, 1, 2, 9, 45, 30, tzinfo=zoneinfo.ZoneInfo(key='US/Eastern')), "
            "providerCode='BRFG', articleId='BRFG$1', headline=\"Apple's day\")");

  EXPECT_EQ((NewsArticle{0, "<p>Up</p>"}).repr(), "NewsArticle(articleType=0, articleText='<p>Up</p>')");
  EXPECT_EQ((NewsProvider{"DJNL", "Dow Jones"}).repr(), "NewsProvider(code='DJNL', name='Dow Jones')");
  EXPECT_EQ((NewsBulletin{11, 1, "Halted", "NYSE"}).repr(),
            "NewsBulletin(msgId=11, msgType=1, message='Halted', origExchange='NYSE')");
  EXPECT_EQ((NewsTick{1704206700000, "BRFG", "BRFG$1", "Up", "A:1"}).repr(),
            "NewsTick(timeStamp=1704206700000, providerCode='BRFG', articleId='BRFG$1', headline='Up', extraData='A:1')");
}

struct Answers : ::testing::Test {
  Wrapper w;
  Decoder d{w, 178};
};

TEST_F(Answers, EachAnswerFillsItsWaitingRequest) {
  auto fund = w.startReq(1);
  auto news = w.startReq(2);
  auto article = w.startReq(3);
  auto providers = w.startReq(std::string(kNewsProvidersKey) + "-1");
  d.interpret(payload({"51", "1", "1", "<ReportSnapshot/>"}));
  d.interpret(payload({"86", "2", "2024-01-02 09:45:00.0", "BRFG", "BRFG$1", "Up"}));
  d.interpret(payload({"86", "2", "2024-01-02 08:00:00.0", "DJNL", "DJNL$2", "Down"}));
  d.interpret(payload({"87", "2", "0"}));
  d.interpret(payload({"83", "3", "1", "aGVsbG8="}));
  d.interpret(payload({"85", "2", "BRFG", "Briefing", "DJNL", "Dow Jones"}));
  EXPECT_TRUE(w.requests.empty());
  EXPECT_EQ(fund->news.fundamentalData.value_or("?"), "<ReportSnapshot/>");
  ASSERT_EQ(news->news.headlines.size(), 2u);
  EXPECT_EQ(news->news.headlines[1].articleId, "DJNL$2");
  ASSERT_TRUE(article->news.article);
  EXPECT_EQ(article->news.article->articleType, 1);
  ASSERT_EQ(providers->news.providers.size(), 2u);
  EXPECT_EQ(providers->news.providers[1].name, "Dow Jones");
}

TEST_F(Answers, AnswersNobodyWaitsForAreDropped) {
  // A request that timed out is forgotten; its late answer changes nothing.
  d.interpret(payload({"51", "1", "9", "<late/>"}));
  d.interpret(payload({"86", "9", "2024-01-02 09:45:00.0", "BRFG", "BRFG$1", "Up"}));
  d.interpret(payload({"87", "9", "1"}));
  d.interpret(payload({"83", "9", "0", "late"}));
  d.interpret(payload({"85", "0"}));
  EXPECT_TRUE(w.requests.empty());
}

TEST_F(Answers, BrokerErrorEndsTheRequestWithIt) {
  auto fund = w.startReq(4);
  d.interpret(payload({"4", "2", "4", "430", "Fundamentals data is not available", ""}));
  EXPECT_TRUE(fund->done);
  ASSERT_TRUE(fund->error);
  EXPECT_EQ(fund->error->code, 430);
  RequestFailed e(fund->error->reqId, fund->error->code, fund->error->message);
  EXPECT_STREQ(e.what(), "API error: 430: Fundamentals data is not available");
}

TEST_F(Answers, MalformedAnswersAreDecodeErrors) {
  auto news = w.startReq(5);
  const std::string bad[] = {
      payload({"85", "3", "BRFG", "Briefing"}),                           // fewer providers than counted
      payload({"85", "-1"}),
      payload({"86", "5", "not a time", "BRFG", "BRFG$1", "Up"}),
      payload({"83", "5", "x", "text"}),                                  // article type not a number
  };
  for (auto& p : bad) EXPECT_THROW(d.interpret(p), DecodeError) << p;
  EXPECT_TRUE(news->news.headlines.empty());
  EXPECT_FALSE(news->done);
}

}  // namespace
