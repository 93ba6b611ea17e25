// Fundamental data and news from the broker: the records (news providers,
// historical headlines, articles), the request payloads, and the readers of
// the broker's answers, which hand them to the wrapper.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tws/contract.h"
#include "tws/objects.h"
#include "tws/wire.h"

namespace velk {
class Fields;  // velk/record.h
}  // namespace velk

namespace tws {

class Wrapper;

struct NewsProvider {
  std::string code;
  std::string name;
  std::string repr() const;  // NewsProvider(code='BRFG', name='Briefing.com General Market Columns')
};
void recordFields(const NewsProvider& r, velk::Fields& f);

// One headline of a historical news request. `time` is the broker's time of
// the headline: for a text without a zone (the usual "2024-01-02 09:45:00.0")
// the wall-clock time read as if it were UTC and `zone` empty; otherwise the
// instant, with `zone` naming the zone it was given in ("UTC" for epoch
// seconds).
struct HistoricalNews {
  Time time{};
  std::string zone;
  std::string providerCode;
  std::string articleId;
  std::string headline;

  // "2024-01-02 09:45:00", with "+HH:MM" / "-HH:MM" after it when zoned.
  std::string timeText() const;
  std::string repr() const;
};
void recordFields(const HistoricalNews& r, velk::Fields& f);

struct NewsArticle {
  int articleType = 0;  // 0 plain text or HTML, 1 binary data (base64)
  std::string articleText;
  std::string repr() const;  // NewsArticle(articleType=0, articleText='...')
};
void recordFields(const NewsArticle& r, velk::Fields& f);

// What the news and fundamental-data requests gather while they wait.
struct NewsAnswer {
  std::optional<std::string> fundamentalData;
  std::vector<NewsProvider> providers;
  std::vector<HistoricalNews> headlines;
  std::optional<NewsArticle> article;
};

// Keys of waiting news-provider requests start with this (the answer names
// no request id).
inline constexpr const char* kNewsProvidersKey = "newsProviders";

// A request the broker answered with an error: what() is
// "API error: <code>: <message>".
class RequestFailed : public std::runtime_error {
 public:
  RequestFailed(int reqId, int code, const std::string& message);
  int reqId;
  int code;
  std::string message;
};

// The time text of a historical headline ("2024-01-02 09:45:00.0",
// "20240102 09:45:00", "20240102 09:45:00 US/Eastern", epoch seconds) as a
// headline's time and zone; nullopt when it is not a time.
struct NewsTime {
  Time time{};
  std::string zone;
};
std::optional<NewsTime> parseNewsTime(std::string_view text);

// Readers of the broker's answers (the message id already read), each
// calling the wrapper's handler.
void readFundamentalData(FieldReader& r, Wrapper& w);
void readNewsProviders(FieldReader& r, Wrapper& w);
void readHistoricalNews(FieldReader& r, Wrapper& w);
void readHistoricalNewsEnd(FieldReader& r, Wrapper& w);
void readNewsArticle(FieldReader& r, Wrapper& w);

namespace encode {

// Options lists ("tag=value;...") are sent empty: no caller of ours uses them.
std::string reqFundamentalData(int reqId, const Contract& c, const std::string& reportType);
std::string cancelFundamentalData(int reqId);
std::string reqNewsProviders();
std::string reqHistoricalNews(int reqId, int conId, const std::string& providerCodes,
                              const std::string& startDateTime, const std::string& endDateTime,
                              int totalResults);
std::string reqNewsArticle(int reqId, const std::string& providerCode, const std::string& articleId);

}  // namespace encode

}  // namespace tws
