// The broker client's fundamental-data and news requests, awaited as
// coroutines.
#include <boost/asio/use_awaitable.hpp>

#include "tws/ib.h"
#include "velk/log.h"

namespace asio = boost::asio;

namespace tws {

namespace {

// Forgets the contract recorded for a request's errors when the request ends,
// whichever way it ends.
struct ForgetContract {
  Wrapper& wrapper;
  int reqId;
  ~ForgetContract() { wrapper.reqId2Contract.erase(reqId); }
};

// The finished request, or nullptr when no answer came in time (the request
// is forgotten then). A broker error for the request throws RequestFailed; a
// lost connection throws ConnectionError.
asio::awaitable<std::shared_ptr<Request>> answerOrNothing(IB* ib, std::shared_ptr<Request> req, std::string name) {
  std::shared_ptr<Request> done;
  bool timedOut = false;
  try {
    auto waiting = ib->awaitRequest(req, ib->requestTimeout);
    done = co_await std::move(waiting);
  } catch (const TimeoutError&) {
    timedOut = true;  // no co_return inside a handler: GCC 12 miscompiles it
  }
  if (timedOut) {
    velk::log::warning("{}: no answer within {} s", name, ib->requestTimeout);
    co_return nullptr;
  }
  if (done->error) throw RequestFailed(done->error->reqId, done->error->code, done->error->message);
  co_return done;
}

// Numbers the waiting provider requests (their answer carries no request id).
int providerRequestSeq = 0;

}  // namespace

asio::awaitable<std::string> IB::reqFundamentalDataAsync(Contract contract, std::string reportType) {
  int reqId = client.getReqId();
  client.send(encode::reqFundamentalData(reqId, contract, reportType));
  ForgetContract forget{wrapper, reqId};
  auto req = wrapper.startReq(reqId, &contract);
  req->ticket = client.lastTicket();
  auto waiting = answerOrNothing(this, req, "reqFundamentalData");
  auto done = co_await std::move(waiting);
  if (!done) {
    // Tell the broker too, so that a late report is not sent at all.
    if (client.isConnected()) client.send(encode::cancelFundamentalData(reqId));
    co_return std::string();
  }
  co_return done->news.fundamentalData.value_or(std::string());
}

asio::awaitable<std::vector<NewsProvider>> IB::reqNewsProvidersAsync() {
  client.send(encode::reqNewsProviders());
  // Waiting provider requests each have their own key; one answer ends them all.
  auto req = wrapper.startReq(std::string(kNewsProvidersKey) + "-" + std::to_string(++providerRequestSeq));
  req->ticket = client.lastTicket();
  auto waiting = answerOrNothing(this, req, "reqNewsProviders");
  auto done = co_await std::move(waiting);
  if (!done) co_return std::vector<NewsProvider>{};
  co_return std::move(done->news.providers);
}

asio::awaitable<std::vector<HistoricalNews>> IB::reqHistoricalNewsAsync(int conId, std::string providerCodes,
                                                                       std::string startDateTime,
                                                                       std::string endDateTime, int totalResults) {
  int reqId = client.getReqId();
  client.send(encode::reqHistoricalNews(reqId, conId, providerCodes, startDateTime, endDateTime, totalResults));
  auto req = wrapper.startReq(reqId);
  req->ticket = client.lastTicket();
  auto waiting = answerOrNothing(this, req, "reqHistoricalNews");
  auto done = co_await std::move(waiting);
  if (!done) co_return std::vector<HistoricalNews>{};
  co_return std::move(done->news.headlines);
}

asio::awaitable<std::optional<NewsArticle>> IB::reqNewsArticleAsync(std::string providerCode, std::string articleId) {
  int reqId = client.getReqId();
  client.send(encode::reqNewsArticle(reqId, providerCode, articleId));
  auto req = wrapper.startReq(reqId);
  req->ticket = client.lastTicket();
  auto waiting = answerOrNothing(this, req, "reqNewsArticle");
  auto done = co_await std::move(waiting);
  if (!done) co_return std::nullopt;
  co_return std::move(done->news.article);
}

}  // namespace tws
