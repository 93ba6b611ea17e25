#include "tws/news.h"

#include <date/date.h>
#include <date/tz.h>

#include <cctype>

#include "tws/wrapper.h"
#include "velk/log.h"
#include "velk/record.h"

namespace tws {

namespace {

std::string twoDigits(long v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The zone's offset from UTC at the instant t, in seconds.
long offsetAt(const std::string& zone, Time t) {
  if (zone.empty() || zone == "UTC") return 0;
  try {
    auto info = date::locate_zone(zone)->get_info(date::floor<std::chrono::seconds>(t));
    return static_cast<long>(info.offset.count());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

RequestFailed::RequestFailed(int id, int c, const std::string& msg)
    : std::runtime_error("API error: " + std::to_string(c) + ": " + msg), reqId(id), code(c), message(msg) {}

// ---- records -----------------------------------------------------------------

std::string NewsProvider::repr() const {
  return "NewsProvider(code=" + pyRepr(code) + ", name=" + pyRepr(name) + ")";
}

std::string HistoricalNews::timeText() const {
  long offset = offsetAt(zone, time);
  auto local = date::floor<std::chrono::seconds>(time) + std::chrono::seconds(offset);
  std::string text = date::format("%Y-%m-%d %H:%M:%S", local);
  if (zone.empty()) return text;
  long a = offset < 0 ? -offset : offset;
  return text + (offset < 0 ? "-" : "+") + twoDigits(a / 3600) + ":" + twoDigits(a / 60 % 60);
}

std::string HistoricalNews::repr() const {
  long offset = offsetAt(zone, time);
  auto local = date::floor<std::chrono::seconds>(time) + std::chrono::seconds(offset);
  auto dp = date::floor<date::days>(local);
  date::year_month_day ymd{dp};
  date::hh_mm_ss<std::chrono::seconds> hms{local - dp};
  std::string t = "datetime.datetime(" + std::to_string(int(ymd.year())) + ", " +
                  std::to_string(unsigned(ymd.month())) + ", " + std::to_string(unsigned(ymd.day())) + ", " +
                  std::to_string(hms.hours().count()) + ", " + std::to_string(hms.minutes().count());
  if (hms.seconds().count()) t += ", " + std::to_string(hms.seconds().count());
  if (zone == "UTC")
    t += ", tzinfo=datetime.timezone.utc";
  else if (!zone.empty())
    t += ", tzinfo=zoneinfo.ZoneInfo(key=" + pyRepr(zone) + ")";
  t += ")";
  return "HistoricalNews(time=" + t + ", providerCode=" + pyRepr(providerCode) +
         ", articleId=" + pyRepr(articleId) + ", headline=" + pyRepr(headline) + ")";
}

std::string NewsArticle::repr() const {
  return "NewsArticle(articleType=" + std::to_string(articleType) + ", articleText=" + pyRepr(articleText) + ")";
}

std::string NewsTick::repr() const {
  return "NewsTick(timeStamp=" + std::to_string(timeStamp) + ", providerCode=" + pyRepr(providerCode) +
         ", articleId=" + pyRepr(articleId) + ", headline=" + pyRepr(headline) +
         ", extraData=" + pyRepr(extraData) + ")";
}

std::string NewsBulletin::repr() const {
  return "NewsBulletin(msgId=" + std::to_string(msgId) + ", msgType=" + std::to_string(msgType) +
         ", message=" + pyRepr(message) + ", origExchange=" + pyRepr(origExchange) + ")";
}

std::optional<NewsTime> parseNewsTime(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (allDigits(text) && text.size() != 8) {
    auto t = parseBrokerTime(text);  // epoch seconds
    if (!t) return std::nullopt;
    return NewsTime{*t, "UTC"};
  }
  // "2024-01-02 09:45:00.0": the broker's usual form, without a zone.
  if (text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ') {
    std::string compact = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) +
                          std::string(text.substr(8, 2)) + " " + std::string(text.substr(11, 8));
    std::string_view frac = text.substr(19);
    if (!frac.empty() && (frac.front() != '.' || !allDigits(frac.substr(1)))) return std::nullopt;
    auto t = parseBrokerTime(compact);
    if (!t) return std::nullopt;
    return NewsTime{*t, ""};
  }
  auto t = parseBrokerTime(text);
  if (!t) return std::nullopt;
  // "yyyymmdd hh:mm:ss <zone>": a zone after the time makes it an instant.
  std::string zone;
  if (text.size() > 17 && (text[8] == ' ' || text[8] == '-')) {
    std::string_view rest = text.substr(17);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    zone = std::string(rest);
    if (!zone.empty()) {
      try {
        date::locate_zone(zone);
      } catch (const std::exception&) {
        zone.clear();  // an unknown zone was read as UTC wall-clock time
      }
    }
  }
  return NewsTime{*t, zone};
}

// ---- answers -------------------------------------------------------------------

void readFundamentalData(FieldReader& r, Wrapper& w) {
  r.skip();  // version
  int reqId = r.readInt();
  w.fundamentalData(reqId, r.str());
}

void readNewsProviders(FieldReader& r, Wrapper& w) {
  int n = r.readInt();
  if (n < 0 || static_cast<std::size_t>(n) * 2 > r.remaining()) r.fail("bad news provider count");
  std::vector<NewsProvider> providers;
  providers.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    NewsProvider p;
    p.code = r.str();
    p.name = r.str();
    providers.push_back(std::move(p));
  }
  w.newsProviders(std::move(providers));
}

void readHistoricalNews(FieldReader& r, Wrapper& w) {
  int reqId = r.readInt();
  std::string timeText = r.str();
  auto t = parseNewsTime(timeText);
  if (!t) r.fail("bad headline time: " + timeText);
  HistoricalNews h;
  h.time = t->time;
  h.zone = t->zone;
  h.providerCode = r.str();
  h.articleId = r.str();
  h.headline = r.str();
  w.historicalNews(reqId, std::move(h));
}

void readHistoricalNewsEnd(FieldReader& r, Wrapper& w) {
  int reqId = r.readInt();
  bool hasMore = r.atEnd() ? false : r.readBool();
  w.historicalNewsEnd(reqId, hasMore);
}

void readNewsArticle(FieldReader& r, Wrapper& w) {
  int reqId = r.readInt();
  NewsArticle a;
  a.articleType = r.readInt();
  a.articleText = r.str();
  w.newsArticle(reqId, std::move(a));
}

// ---- wrapper handlers ------------------------------------------------------------

NewsAnswer* Wrapper::newsAnswer(int reqId) {
  auto it = requests.find(std::to_string(reqId));
  return it == requests.end() ? nullptr : &it->second->news;
}

void Wrapper::fundamentalData(int reqId, std::string data) {
  auto* answer = newsAnswer(reqId);
  if (!answer) return;  // timed out or never asked: nothing waits for it
  answer->fundamentalData = std::move(data);
  endReq(std::to_string(reqId));
}

void Wrapper::newsProviders(std::vector<NewsProvider> providers) {
  // The answer names no request: it completes every provider request waiting.
  std::vector<std::string> keys;
  for (const auto& [key, req] : requests)
    if (key.rfind(kNewsProvidersKey, 0) == 0) keys.push_back(key);
  for (const auto& key : keys) {
    requests[key]->news.providers = providers;
    endReq(key);
  }
}

void Wrapper::historicalNews(int reqId, HistoricalNews item) {
  if (auto* answer = newsAnswer(reqId)) answer->headlines.push_back(std::move(item));
}

void Wrapper::historicalNewsEnd(int reqId, bool) { endReq(std::to_string(reqId)); }

void Wrapper::newsArticle(int reqId, NewsArticle article) {
  auto* answer = newsAnswer(reqId);
  if (!answer) return;
  answer->article = std::move(article);
  endReq(std::to_string(reqId));
}

// ---- requests ----------------------------------------------------------------------

namespace encode {

std::string reqFundamentalData(int reqId, const Contract& c, const std::string& reportType) {
  FieldWriter w;
  w.add(out::REQ_FUNDAMENTAL_DATA).add(2).add(reqId);
  w.add(c.conId).add(c.symbol).add(c.secType).add(c.exchange).add(c.primaryExchange);
  w.add(c.currency).add(c.localSymbol).add(reportType).add("");
  return w.payload();
}

std::string cancelFundamentalData(int reqId) {
  FieldWriter w;
  w.add(out::CANCEL_FUNDAMENTAL_DATA).add(1).add(reqId);
  return w.payload();
}

std::string reqNewsProviders() {
  FieldWriter w;
  w.add(out::REQ_NEWS_PROVIDERS);
  return w.payload();
}

std::string reqHistoricalNews(int reqId, int conId, const std::string& providerCodes,
                              const std::string& startDateTime, const std::string& endDateTime,
                              int totalResults) {
  FieldWriter w;
  w.add(out::REQ_HISTORICAL_NEWS).add(reqId).add(conId).add(providerCodes).add(startDateTime);
  w.add(endDateTime).add(totalResults).add("");
  return w.payload();
}

std::string reqNewsArticle(int reqId, const std::string& providerCode, const std::string& articleId) {
  FieldWriter w;
  w.add(out::REQ_NEWS_ARTICLE).add(reqId).add(providerCode).add(articleId).add("");
  return w.payload();
}

}  // namespace encode

// ---- field lists (declaration order) ----

void recordFields(const NewsProvider& r, velk::Fields& f) {
  f("code", r.code)("name", r.name);
}

void recordFields(const HistoricalNews& r, velk::Fields& f) {
  // A time given without a zone is the broker's wall-clock time, written without an offset.
  velk::Value time = velk::DateTime{std::chrono::floor<std::chrono::microseconds>(r.time), r.zone.empty() ? "UTC" : r.zone};
  if (r.zone.empty()) {
    std::string text = velk::isoText(time.asDateTime());
    time = text.substr(0, text.size() - 6);  // without "+00:00"
  }
  f("time", time)("providerCode", r.providerCode)("articleId", r.articleId)("headline", r.headline);
}

void recordFields(const NewsArticle& r, velk::Fields& f) {
  f("articleType", r.articleType)("articleText", r.articleText);
}

}  // namespace tws
