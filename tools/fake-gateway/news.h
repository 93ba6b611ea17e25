// The fake gateway's fundamental data and news: the scenario's report
// documents, news providers, headlines, articles and news ticks, and the
// payloads that carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fakegw {

// One fundamental report of one contract: the XML document, read from a file
// beside the scenario (or given inline).
struct FundamentalSpec {
  int conId = 0;
  std::string reportType;
  std::string document;
};

struct NewsProviderSpec {
  std::string code;
  std::string name;
};

// A historical headline; time is the broker's text ("2024-01-02 09:45:00.0").
struct HeadlineSpec {
  int conId = 0;
  std::string time;
  std::string providerCode;
  std::string articleId;
  std::string headline;
};

struct ArticleSpec {
  std::string providerCode;
  std::string articleId;
  int articleType = 0;
  std::string text;
};

// A news tick sent afterMs after a market-data subscription with generic
// tick 292 starts (only for the providers the tick list names, when it names any).
struct NewsTickSpec {
  int conId = 0;
  int afterMs = 0;
  long long timeStamp = 0;  // milliseconds since the epoch
  std::string providerCode;
  std::string articleId;
  std::string headline;
  std::string extraData;
};

struct NewsFeedSpec {
  std::vector<FundamentalSpec> fundamentals;
  std::vector<NewsProviderSpec> providers;
  std::vector<HeadlineSpec> headlines;
  std::vector<ArticleSpec> articles;
  std::vector<NewsTickSpec> newsTicks;
};

class Fields;  // fields.h

// Reads the scenario's top-level fields "fundamentals", "newsProviders",
// "headlines", "articles" and "newsTicks"; files are relative to baseDir.
// Throws ScenarioError naming the place of a bad field.
NewsFeedSpec parseNewsFeed(const Fields& scenario, const std::vector<int>& conIds, const std::string& baseDir);

// Messages the gateway sends for them.
std::string fundamentalDataMsg(int reqId, const std::string& document);
std::string newsProvidersMsg(const std::vector<NewsProviderSpec>& providers);
std::string historicalNewsMsg(int reqId, const HeadlineSpec& h);
std::string historicalNewsEndMsg(int reqId, bool hasMore);
std::string newsArticleMsg(int reqId, const ArticleSpec& a);
std::string tickNewsMsg(int reqId, const NewsTickSpec& n);

// The provider codes a generic tick list asks news ticks for: nullopt when it
// holds no 292, an empty list for 292 alone (every provider), else the codes
// of "292:BRFG+DJNL".
std::optional<std::vector<std::string>> newsTickProviders(std::string_view genericTickList);

}  // namespace fakegw
