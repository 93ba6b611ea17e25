/*
 * Loads the fundamentals and news of a scenario, answers client requests for them and plays timed
 * headlines into market data subscriptions. parseNewsFeed checks the scenario sections and fills a
 * NewsFeedSpec, which the gateway keeps in its scenario and reads from then on. handleNews looks
 * up that feed and replies through the message builders. startNewsTicks picks the ticks that fit a
 * subscription and spawns newsTicksLoop, which sends them at their offsets until the ticks run out
 * or the subscription or gateway is gone.
 */
#include "fake-gateway/news.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "fake-gateway/fields.h"
#include "fake-gateway/gateway.h"
#include "tws/wire.h"

namespace asio = boost::asio;
namespace json = boost::json;

namespace fakegw {

namespace {

// The comparison catches both wrong cases at once: neither key given, or both. The checks here
// rely on fail not returning, since nothing stops the function after them.
std::string readDocument(const Fields& o, const std::string& baseDir, const char* inlineKey) {
  bool hasFile = o.get("file") != nullptr, hasInline = o.get(inlineKey) != nullptr;
  if (hasFile == hasInline) o.fail("file", std::string("give either file or ") + inlineKey);
  if (hasInline) return o.text(inlineKey);
  std::string file = o.text("file", true);
  // A path starting with a slash is used as it is; others are put under baseDir, so "q.xml" with
  // base "/data" becomes "/data/q.xml". With an empty baseDir the path is relative to the
  // process's working directory.
  std::string path = file.front() == '/' || baseDir.empty() ? file : baseDir + "/" + file;
  std::ifstream in(path, std::ios::binary);
  if (!in) o.fail("file", "cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int conIdOf(const Fields& o, const std::vector<int>& conIds) {
  auto id = o.wholeNumber("conId");
  // The number is looked up as read, before it is narrowed to int, so an oversized number cannot
  // wrap into a listed id.
  if (std::find(conIds.begin(), conIds.end(), id) == conIds.end())
    o.fail("conId", "no contract with id " + std::to_string(id));
  return static_cast<int>(id);
}

// The first 14 digits of a broker time text ("2024-01-02 09:45:00.0",
// "20240102 09:45:00 US/Eastern"), padded with zeros: texts in this form
// compare as their times do (zones are not looked at).
std::string timeKey(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (digits.size() == 14) break;
    // Separators are skipped, and another character ends the scan once the date's eight digits are
    // there. This keeps digits of a zone name out of the key: "20240102 09:45 EST5EDT" stops at
    // the E and gives 20240102094500, not a key containing the 5.
    if (c >= '0' && c <= '9') digits += c;
    else if (c != '-' && c != ' ' && c != ':' && digits.size() >= 8) break;
  }
  // A missing time becomes midnight: "20240102" gives 20240102000000. A text without digits gives
  // fourteen zeros, which sorts before every real time.
  digits.resize(14, '0');
  return digits;
}

// Empty pieces are dropped: "AA++BB+" gives AA and BB, and an empty text gives an empty list. The
// pieces are copied, so they outlive the text behind the view.
std::vector<std::string> splitPlus(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto end = s.find('+', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// The order of the sections matters: newsProviders has to be read before headlines, articles and
// newsTicks, because these check their provider codes against the list collected so far.
NewsFeedSpec parseNewsFeed(const Fields& scenario, const std::vector<int>& conIds, const std::string& baseDir) {
  NewsFeedSpec feed;

  eachOf(scenario, "fundamentals", [&](const Fields& o) {
    o.rejectUnknown({"conId", "reportType", "file", "xml", "comment"});
    FundamentalSpec f;
    f.conId = conIdOf(o, conIds);
    f.reportType = o.text("reportType", true);
    f.document = readDocument(o, baseDir, "xml");
    // handleNews answers with the first document that fits contract and report type, so a second
    // one for the same pair could never be sent.
    for (auto& other : feed.fundamentals)
      if (other.conId == f.conId && other.reportType == f.reportType) o.fail("reportType", "given twice for this contract");
    feed.fundamentals.push_back(std::move(f));
  });
  eachOf(scenario, "newsProviders", [&](const Fields& o) {
    o.rejectUnknown({"code", "name"});
    feed.providers.push_back({o.text("code", true), o.text("name")});
  });
  // Captures feed by reference and so sees the providers added above. With no providers in the
  // scenario, any headline, article or news tick is refused.
  auto knownProvider = [&](const Fields& o, const std::string& code) {
    for (auto& p : feed.providers)
      if (p.code == code) return;
    o.fail("providerCode", "not one of newsProviders: " + code);
  };
  eachOf(scenario, "headlines", [&](const Fields& o) {
    o.rejectUnknown({"conId", "time", "providerCode", "articleId", "headline"});
    HeadlineSpec h;
    h.conId = conIdOf(o, conIds);
    // Kept and later sent as written; timeKey derives the comparable form at each request.
    h.time = o.text("time", true);
    h.providerCode = o.text("providerCode", true);
    // Not matched against the articles section, so a headline may stand without an article; asking
    // for that article then gets error 10172.
    h.articleId = o.text("articleId", true);
    h.headline = o.text("headline");
    knownProvider(o, h.providerCode);
    feed.headlines.push_back(std::move(h));
  });
  eachOf(scenario, "articles", [&](const Fields& o) {
    o.rejectUnknown({"providerCode", "articleId", "articleType", "text", "file"});
    ArticleSpec a;
    a.providerCode = o.text("providerCode", true);
    a.articleId = o.text("articleId", true);
    a.articleType = static_cast<int>(o.wholeNumber("articleType"));
    if (a.articleType != 0 && a.articleType != 1) o.fail("articleType", "0 (text or HTML) or 1 (binary)");
    a.text = readDocument(o, baseDir, "text");
    knownProvider(o, a.providerCode);
    feed.articles.push_back(std::move(a));
  });
  eachOf(scenario, "newsTicks", [&](const Fields& o) {
    o.rejectUnknown({"conId", "afterMs", "timeStamp", "providerCode", "articleId", "headline", "extraData"});
    NewsTickSpec n;
    n.conId = conIdOf(o, conIds);
    n.afterMs = static_cast<int>(o.wholeNumber("afterMs"));
    // The offset counts from the start of the tick loop, so a negative one would lie before it.
    if (n.afterMs < 0) o.fail("afterMs", "must not be negative");
    n.timeStamp = o.wholeNumber("timeStamp");
    n.providerCode = o.text("providerCode", true);
    n.articleId = o.text("articleId", true);
    n.headline = o.text("headline");
    n.extraData = o.text("extraData");
    knownProvider(o, n.providerCode);
    feed.newsTicks.push_back(std::move(n));
  });
  return feed;
}

// ---- messages ---------------------------------------------------------------------

std::string fundamentalDataMsg(int reqId, const std::string& document) {
  tws::FieldWriter w;
  w.add(tws::in::FUNDAMENTAL_DATA).add(1).add(reqId).add(document);
  return w.payload();
}

std::string newsProvidersMsg(const std::vector<NewsProviderSpec>& providers) {
  tws::FieldWriter w;
  w.add(tws::in::NEWS_PROVIDERS).add(static_cast<int>(providers.size()));
  for (auto& p : providers) w.add(p.code).add(p.name);
  return w.payload();
}

std::string historicalNewsMsg(int reqId, const HeadlineSpec& h) {
  tws::FieldWriter w;
  w.add(tws::in::HISTORICAL_NEWS).add(reqId).add(h.time).add(h.providerCode).add(h.articleId).add(h.headline);
  return w.payload();
}

// Closes the list of headlines; hasMore tells the client that the limit cut the list short.
std::string historicalNewsEndMsg(int reqId, bool hasMore) {
  tws::FieldWriter w;
  w.add(tws::in::HISTORICAL_NEWS_END).add(reqId).add(hasMore);
  return w.payload();
}

std::string newsArticleMsg(int reqId, const ArticleSpec& a) {
  tws::FieldWriter w;
  w.add(tws::in::NEWS_ARTICLE).add(reqId).add(a.articleType).add(a.text);
  return w.payload();
}

std::string tickNewsMsg(int reqId, const NewsTickSpec& n) {
  tws::FieldWriter w;
  w.add(tws::in::TICK_NEWS).add(reqId).add(n.timeStamp).add(n.providerCode).add(n.articleId);
  w.add(n.headline).add(n.extraData);
  return w.payload();
}

// The result has three cases: nullopt when news was not asked for, an empty list for every
// provider, and otherwise the providers named. "233" gives nullopt, "233,292" an empty list, "233,
// 292:AA+BB" gives AA and BB. The first item that fits decides. "292:" with nothing behind it also
// gives an empty list and so means every provider.
std::optional<std::vector<std::string>> newsTickProviders(std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    auto item = list.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item == "292") return std::vector<std::string>{};
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The colon is part of it, which keeps an item such as "2921" from matching.
    if (item.rfind("292:", 0) == 0) return splitPlus(item.substr(4));
    start = end + 1;
  }
  return std::nullopt;
}

// ---- the gateway's requests ---------------------------------------------------------

bool Gateway::handleNews(const std::shared_ptr<Connection>& conn, int id, tws::FieldReader& r) {
  namespace out = tws::out;
  const auto& feed = scenario_.newsFeed;
  // The result says whether the id was one of these requests, not whether it succeeded: a request
  // answered with an error also returns true. False means nothing was read from r, so the caller
  // can still offer the message elsewhere.
  switch (id) {
    case out::REQ_FUNDAMENTAL_DATA: {
      // Of the requests handled here, this is the one whose version field is skipped; the others
      // that read fields start with the request id.
      r.skip();  // version
      int reqId = r.readInt();
      int conId = r.readInt();
      ContractSpec want;
      want.conId = conId;
      want.symbol = r.str();
      want.secType = r.str();
      want.exchange = r.str();
      want.primaryExchange = r.str();
      want.currency = r.str();
      want.localSymbol = r.str();
      std::string reportType = r.str();
      auto* inst = findInstrument(want);
      // The comma operator sends the reply first and then makes true the return value.
      if (!inst) return reply(conn, id, {errorMsg(reqId, 200, "No security definition has been found for the request")}), true;
      // The id compared is that of the instrument found, not the number the client sent.
      for (auto& f : feed.fundamentals)
        if (f.conId == inst->contract.conId && f.reportType == reportType)
          return reply(conn, id, {fundamentalDataMsg(reqId, f.document)}), true;
      reply(conn, id, {errorMsg(reqId, 430, "We are sorry, but fundamentals data for the security specified is not available.")});
      return true;
    }
    // The document is answered within the request itself, so nothing is pending to be cancelled
    // and no reply is sent.
    case out::CANCEL_FUNDAMENTAL_DATA:
      return true;
    case out::REQ_NEWS_PROVIDERS:
      reply(conn, id, {newsProvidersMsg(feed.providers)});
      return true;
    case out::REQ_HISTORICAL_NEWS: {
      int reqId = r.readInt();
      int conId = r.readInt();
      auto codes = splitPlus(r.str());
      // Each declarator is finished before the next one starts, so start takes the earlier field
      // and end the later one.
      std::string start = r.str(), end = r.str();
      int total = r.readInt();
      // Checked before the casts to size_t below, where a negative total would turn into a huge
      // limit.
      if (total < 1 || total > 300)
        return reply(conn, id, {errorMsg(reqId, 321, "Error validating request.-'bW' : cause - totalResults must be between 1 and 300")}), true;
      // One unknown code refuses the whole request. An empty list of codes passes, but then
      // matches no headline, so the client gets the end message alone.
      for (auto& code : codes) {
        bool known = false;
        for (auto& p : feed.providers) known = known || p.code == code;
        if (!known) return reply(conn, id, {errorMsg(reqId, 10276, "News feed is not allowed: " + code)}), true;
      }
      std::vector<const HeadlineSpec*> found;
      for (auto& h : feed.headlines) {
        if (h.conId != conId) continue;
        if (std::find(codes.begin(), codes.end(), h.providerCode) == codes.end()) continue;
        auto key = timeKey(h.time);
        // Both bounds are inclusive and an empty one is open. A bound without a time means
        // midnight: an end of "20240102" leaves out a headline of 09:45 that day, since
        // 20240102094500 is greater than 20240102000000.
        if (!start.empty() && key < timeKey(start)) continue;
        if (!end.empty() && key > timeKey(end)) continue;
        found.push_back(&h);
      }
      // Newest first, as the broker sends them.
      std::stable_sort(found.begin(), found.end(),
                       [](auto* a, auto* b) { return timeKey(a->time) > timeKey(b->time); });
      std::vector<std::string> msgs;
      for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(total); ++i)
        msgs.push_back(historicalNewsMsg(reqId, *found[i]));
      // Compares all matches with the limit: five found with a total of 2 sends two headlines and
      // true, two found with a total of 2 sends both and false. The end message goes last, in the
      // same reply.
      msgs.push_back(historicalNewsEndMsg(reqId, found.size() > static_cast<std::size_t>(total)));
      reply(conn, id, std::move(msgs));
      return true;
    }
    case out::REQ_NEWS_ARTICLE: {
      int reqId = r.readInt();
      std::string provider = r.str(), articleId = r.str();
      for (auto& a : feed.articles)
        if (a.providerCode == provider && a.articleId == articleId)
          return reply(conn, id, {newsArticleMsg(reqId, a)}), true;
      reply(conn, id, {errorMsg(reqId, 10172, "Failed to request news article: No data available")});
      return true;
    }
    default:
      return false;
  }
}

void Gateway::startNewsTicks(const std::shared_ptr<Connection>& conn, int connId, int reqId,
                             const std::string& genericTicks) {
  auto providers = newsTickProviders(genericTicks);
  if (!providers) return;
  // The contract comes from the subscription, so this has to be called after the market data
  // request has been entered in subscriptions_.
  auto sub = subscriptions_.find({connId, reqId});
  if (sub == subscriptions_.end()) return;  // a snapshot or an unknown contract
  std::vector<NewsTickSpec> ticks;
  for (auto& n : scenario_.newsFeed.newsTicks)
    if (n.conId == sub->second.conId &&
        (providers->empty() || std::find(providers->begin(), providers->end(), n.providerCode) != providers->end()))
      ticks.push_back(n);
  if (ticks.empty()) return;
  // The loop waits for the ticks one after another, so an unsorted 100 ms tick behind a 500 ms one
  // would go out late. The stable sort keeps ticks with equal offsets in scenario order.
  std::stable_sort(ticks.begin(), ticks.end(), [](auto& a, auto& b) { return a.afterMs < b.afterMs; });
  // The loop runs on after this function returns, so it takes its arguments by value: it owns its
  // ticks, and its copy of conn keeps the connection object alive.
  asio::co_spawn(io_, newsTicksLoop(life_, conn, connId, reqId, std::move(ticks)), asio::detached);
}

asio::awaitable<void> Gateway::newsTicksLoop(Life life, std::shared_ptr<Connection> conn, int connId, int reqId,
                                             std::vector<NewsTickSpec> ticks) {
  // The spawned loop may get its first turn after the gateway has gone, so this comes before io_
  // or any other member is used.
  if (life.expired()) co_return;
  auto start = std::chrono::steady_clock::now();
  asio::steady_timer t(io_);
  for (auto& n : ticks) {
    // Deadlines count from one common start, so sending time does not add up: ticks at 100 and 250
    // ms are 150 ms apart. A deadline already past completes the wait at once.
    t.expires_at(start + std::chrono::milliseconds(n.afterMs));
    // Receives the result of the wait, so a cancelled timer does not throw; whether to go on is
    // decided by the two checks after it.
    boost::system::error_code ec;
    auto waiting = t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
    // Has to come before the subscription check, which reads a member of the gateway that may have
    // gone during the wait.
    if (life.expired()) co_return;
    // Cancelled, or the connection is gone: the subscription went with it.
    if (!subscriptions_.count({connId, reqId})) co_return;
    send(conn, tickNewsMsg(reqId, n));
  }
}

}  // namespace fakegw
