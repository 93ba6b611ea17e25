// Command: filing
//
// Category: Live Market Quotes
#include "cmds/quotes/filing.h"

#include "app/contracts/helpers.h"
#include "app/session/cli.h"
#include "cmds/quotes/fundamental.h"
#include "tws/ib.h"
#include "velk/dispatch.h"
#include "velk/log.h"
#include "velk/loop.h"

namespace cmds {

namespace {

// The choices of the type argument: "news", then the report types.
velk::Value validTypes() {
  velk::List out{velk::Value("news")};
  for (std::string_view t : VALID_REPORT_TYPES) out.emplace_back(t);
  return velk::Value(std::move(out));
}

// An ordinary failure becomes a result; a cancellation goes on to the caller.
std::string failureText(const std::exception& e) {
  // A bare throw rethrows the exception being handled, so this may be called only from inside a
  // catch block; elsewhere it would end the program. The callers use it before they log, so a
  // cancellation leaves no error line.
  if (velk::isCancellation(std::current_exception())) throw;
  return e.what();
}

// The id joins both parts, so provider "AB" and article "12" give "AB:12". To read the article,
// the command takes the parts separately: the provider code as type and the article id as id.
velk::Value headlineEntry(const tws::HistoricalNews& h) {
  return velk::Map{{"id", h.providerCode + ":" + h.articleId},
                   {"providerCode", h.providerCode},
                   {"articleId", h.articleId},
                   {"headline", h.headline},
                   {"time", h.timeText()}};
}

velk::Value newsResult(std::string symbol, velk::List entries) {
  // Taken before entries is moved: the braces below are evaluated from left to right, so a size
  // read there would come after the move.
  const auto count = static_cast<int64_t>(entries.size());
  return velk::Map{{"symbol", std::move(symbol)}, {"news", std::move(entries)}, {"count", count}};
}

velk::Value newsFailure(std::string text, std::string symbol) {
  return velk::Map{{"error", std::move(text)}, {"symbol", std::move(symbol)}, {"count", 0}};
}

// Serves both an article that was not found and a request that failed, so the two differ only in
// their error text.
velk::Value articleFailure(std::string text, std::string symbol, std::string providerCode, std::string articleId) {
  return velk::Map{{"error", std::move(text)},
                   {"symbol", std::move(symbol)},
                   {"providerCode", std::move(providerCode)},
                   {"articleId", std::move(articleId)},
                   {"count", 0}};
}

// The article's own text as the broker sent it; the record carries no headline.
velk::Value articleResult(std::string symbol, std::string providerCode, std::string articleId,
                          const tws::NewsArticle& article) {
  return velk::Map{{"symbol", std::move(symbol)},    {"providerCode", std::move(providerCode)},
                   {"articleId", std::move(articleId)}, {"headline", velk::Value()},
                   {"text", article.articleText},    {"count", 1}};
}

}  // namespace

// The type is not limited to a list here, because it may also be a provider code; run() decides
// what it means.
std::vector<velk::DArg> IOpFiling::argmap() const {
  // An absent id is the empty text, so an article is never asked for without one.
  return {
      velk::DArg("symbol", {.desc = "Stock symbol"}),
      velk::DArg("type", {.desc = "news or report type", .default_ = velk::Value("news")}),
      velk::DArg("id", {.desc = "Article ID for article content", .default_ = velk::Value("")}),
  };
}

// The type has three readings, tried in order: "news", a report type, and, when an id is given,
// the code of the provider that holds the article. With "news" or a report type the id is ignored.
// The contract is qualified before the type is looked at, so a wrong type is reported only for a
// symbol that could be qualified.
velk::Awaitable<velk::Value> IOpFiling::run() {
  const std::string symbol = get("symbol").str();
  const std::string newsType = get("type").str();
  const std::string articleId = get("id").str();
  if (symbol.empty()) {
    velk::log::error("No symbol provided");
    co_return errorResult("No symbol provided");
  }

  // qualify() takes and returns a list, so the one contract is wrapped here and the first of the
  // answer is used below.
  std::vector<tws::Contract> asked;
  asked.push_back(app::contractForName(symbol));
  std::vector<tws::Contract> qualified = co_await session().qualify(std::move(asked));
  if (qualified.empty()) {
    velk::log::error("Could not qualify contract for symbol: {}", symbol);
    co_return errorResult("Could not qualify contract for " + symbol);
  }
  tws::Contract contract = qualified.front();
  // _fetch_news asks by conId, so a contract that still has 0 there cannot be used.
  if (contract.conId == 0) {
    velk::log::error("Contract has no conId: {}", contract.repr());
    co_return errorResult("Contract has no conId");
  }

  if (newsType == "news") {
    velk::Value news = co_await _fetch_news(std::move(contract));
    co_return news;
  }
  if (isReportType(newsType)) {
    velk::Value report = co_await _fetch_fundamental(std::move(contract), newsType);
    co_return report;
  }
  // Here newsType is neither "news" nor a report type, so it is passed on as the provider code.
  if (!articleId.empty()) {
    velk::Value article = co_await _fetch_article(std::move(contract), newsType, articleId);
    co_return article;
  }
  // Reached only by an unknown type without an id.
  velk::log::error("Unknown type: {}. Use 'news' or one of: {}", newsType, reportTypeList());
  co_return invalidTypeResult("Unknown type: " + velk::echoedWord(newsType), validTypes());
}

velk::Awaitable<velk::Value> IOpFiling::_fetch_fundamental(tws::Contract contract, std::string report_type) {
  // The symbol comes from the qualified contract, so results from here on carry its spelling
  // rather than the typed one.
  const std::string symbol = contract.symbol;
  try {
    velk::log::info("[{}] Fetching fundamental data: {}", symbol, report_type);
    std::string data = co_await session().ib->reqFundamentalDataAsync(contract, report_type);
    // The size is logged before the text is moved into the result.
    velk::log::info("[{}] Received {} bytes of fundamental data", symbol, static_cast<int64_t>(data.size()));
    co_return reportResult(symbol, report_type, std::move(data));
  } catch (const std::exception& e) {
    const std::string text = failureText(e);
    velk::log::error("Error fetching fundamental data: {}", text);
    co_return reportFailure(text, symbol, report_type);
  }
}

// Takes two requests, since the headlines are asked for by provider code: first the account's
// providers, then one request for all of them together.
velk::Awaitable<velk::Value> IOpFiling::_fetch_news(tws::Contract contract) {
  const std::string symbol = contract.symbol;
  try {
    std::vector<tws::NewsProvider> providers = co_await session().ib->reqNewsProvidersAsync();
    // Having no provider is an error, while having providers but no headlines, further down, is an
    // ordinary result with an empty list and count 0.
    if (providers.empty()) co_return errorResult("No news providers available");
    std::string codes;
    // Joins the codes with a plus sign, so "AB" and "CD" become "AB+CD".
    for (const auto& p : providers) codes += (codes.empty() ? "" : "+") + p.code;
    velk::log::info("[{}] Fetching news with providers: {}", symbol, codes);
    // The last argument limits the answer to 50 headlines in total, not 50 for each provider.
    std::vector<tws::HistoricalNews> headlines =
        co_await session().ib->reqHistoricalNewsAsync(contract.conId, codes, "", "", 50);
    if (headlines.empty()) co_return newsResult(symbol, {});
    velk::List entries;
    entries.reserve(headlines.size());
    for (const auto& h : headlines) {
      entries.push_back(headlineEntry(h));
    }
    velk::log::info("[{}] Found {} news items", symbol, static_cast<int64_t>(entries.size()));
    co_return newsResult(symbol, std::move(entries));
  } catch (const std::exception& e) {
    const std::string text = failureText(e);
    velk::log::error("Error fetching news: {}", text);
    co_return newsFailure(text, symbol);
  }
}

// The contract serves only for its symbol; the article itself is found by provider code and
// article id.
velk::Awaitable<velk::Value> IOpFiling::_fetch_article(tws::Contract contract, std::string provider_code,
                                                       std::string article_id) {
  const std::string symbol = contract.symbol;
  try {
    velk::log::info("[{}] Fetching article {} from {}", symbol, article_id, provider_code);
    std::optional<tws::NewsArticle> article = co_await session().ib->reqNewsArticleAsync(provider_code, article_id);
    // An empty optional is an answer without an article and not an exception, so it needs its own
    // check before the value is read.
    if (!article) {
      co_return articleFailure("Article not found", symbol, provider_code, article_id);
    }
    co_return articleResult(symbol, provider_code, article_id, *article);
  } catch (const std::exception& e) {
    const std::string text = failureText(e);
    velk::log::error("Error fetching article: {}", text);
    co_return articleFailure(text, symbol, provider_code, article_id);
  }
}

}  // namespace cmds
