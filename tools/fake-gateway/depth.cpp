// The fake gateway's market depth and bar history: depth subscriptions on a
// changing book, historical bars from the price path, with the broker's
// refusals (no depth, no data, bad request, pacing).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake-gateway/gateway.h"
#include "tws/wire.h"

namespace asio = boost::asio;

namespace fakegw {

// Market state that handleMarket creates on the first depth or history request, so market_ is null
// until then. Depth books are keyed by connection id and request id together, because two clients
// may pick the same request id.
struct Gateway::MarketState {
  struct Depth {
    int conId = 0;
    bool smart = false;
    // The message form chosen when the book was opened. The loops reuse it, so later updates have
    // the same layout as the snapshot the client got first.
    bool withMakers = false;
    std::unique_ptr<Book> book;
  };
  std::map<std::pair<int, int>, Depth> depth;  // (connection id, request id)
  std::map<int, int> historyRequests;           // connection id -> requests so far
};

namespace {

// Builds one book row in one of two wire layouts. The L2 form puts the market maker before the
// operation and ends with the smart flag; the plain form has neither. A client reads fields by
// position, so their order must stay.
std::string depthMsg(int reqId, const BookUpdate& u, bool l2, bool smart) {
  tws::FieldWriter w;
  if (l2) {
    w.add(tws::in::MARKET_DEPTH_L2).add(1).add(reqId).add(u.position).add(u.level.marketMaker);
    w.add(u.operation).add(u.side).add(u.level.price).addDecimal(u.level.size).add(smart);
  } else {
    w.add(tws::in::MARKET_DEPTH).add(1).add(reqId).add(u.position).add(u.operation).add(u.side);
    w.add(u.level.price).addDecimal(u.level.size);
  }
  return w.payload();
}

// The bar count goes ahead of the bars because the fields are flat: a reader needs it to know how
// many groups of eight follow. An answer with no bars is still a valid message with count 0.
std::string historicalDataMsg(int reqId, const HistoryAnswer& a) {
  tws::FieldWriter w;
  w.add(tws::in::HISTORICAL_DATA).add(reqId).add(a.start).add(a.end).add(static_cast<int>(a.bars.size()));
  for (const auto& b : a.bars) {
    w.add(b.date).add(b.open).add(b.high).add(b.low).add(b.close);
    w.addDecimal(b.volume).addDecimal(b.average).add(b.barCount);
  }
  return w.payload();
}

}  // namespace

// Returns false for a message id it does not own, before reading a field, so that handle can go on
// with the same reader. True means the request was taken, even when the answer is an error. A
// decode error leaves here as an exception, which handle catches.
bool Gateway::handleMarket(const std::shared_ptr<Connection>& conn, int msgId, tws::FieldReader& r) {
  namespace out = tws::out;
  if (msgId != out::REQ_MKT_DEPTH && msgId != out::CANCEL_MKT_DEPTH && msgId != out::REQ_HISTORICAL_DATA &&
      msgId != out::CANCEL_HISTORICAL_DATA)
    return false;
  if (!market_) market_ = std::make_shared<MarketState>();
  const int connId = connectionId(*conn);
  switch (msgId) {
    case out::REQ_MKT_DEPTH: {
      r.skip();  // version
      int reqId = r.readInt();
      auto want = readRequestContract(r);
      int rows = r.readInt();
      bool smart = r.readBool();
      const InstrumentSpec* in = findInstrument(want);
      if (!in) {
        reply(conn, msgId, {errorMsg(reqId, 200, "No security definition has been found for the request")});
        return true;
      }
      if (!in->depth) {
        reply(conn, msgId, {errorMsg(reqId, 10092,
                                     "Deep market data is not supported for this combination of security type/exchange")});
        return true;
      }
      // The live quote, not the scenario's first one, so a book opened after prices have moved
      // starts at the current price.
      const auto& q = instruments_.at(in->contract.conId).quote;
      double tick = in->details.minTick;
      // Fallbacks for a one-sided or empty quote. With no bid or ask, last 100.25 and tick 0.25,
      // the bid becomes 100.00 and the ask 100.25; with no last either, the bid is 100.
      double bid = q.bid ? *q.bid : q.last ? *q.last - tick : 100.0;
      double ask = q.ask ? *q.ask : bid + tick;
      MarketState::Depth d;
      d.conId = in->contract.conId;
      d.smart = smart;
      d.withMakers = smart || in->depth->marketMakers.size() > 1;
      // A row count of zero or less gives five rows.
      d.book = std::make_unique<Book>(*in->depth, bid, ask, tick, rows > 0 ? rows : 5);
      std::vector<std::string> msgs;
      // The snapshot is taken while d still owns the book; the next step moves it into the map.
      for (const auto& u : d.book->snapshot()) msgs.push_back(depthMsg(reqId, u, d.withMakers, smart));
      market_->depth[{connId, reqId}] = std::move(d);
      reply(conn, msgId, std::move(msgs));
      // A withheld book never fills; a delayed one starts changing after it arrived.
      if (!withheld_.count(msgId)) {
        // The loops get the two ids and not a reference to the entry, since a cancel can erase it
        // while they wait.
        asio::co_spawn(io_, depthLoop(life_, conn, connId, reqId), asio::detached);
        if (in->depth->emptyForMs > 0)
          asio::co_spawn(io_, refillLoop(life_, conn, connId, reqId, in->depth->emptyForMs), asio::detached);
      }
      return true;
    }
    case out::CANCEL_MKT_DEPTH:
      r.skip();
      // Erasing the entry is what ends the loops: they look it up again after each wait and return
      // when it is gone. An unknown id erases nothing.
      market_->depth.erase({connId, r.readInt()});
      return true;
    case out::REQ_HISTORICAL_DATA: {
      int reqId = r.readInt();
      auto want = readRequestContract(r);
      r.skip();  // include expired
      HistoryRequest req;
      req.endDateTime = r.str();
      req.barSizeSetting = r.str();
      req.durationStr = r.str();
      req.useRTH = r.readBool();
      req.whatToShow = r.str();
      req.formatDate = r.readInt();
      const InstrumentSpec* in = findInstrument(want);
      if (!in) {
        reply(conn, msgId, {errorMsg(reqId, 200, "No security definition has been found for the request")});
        return true;
      }
      // Counts the connection's requests for known instruments, refused ones included. With
      // maxRequests 2 the third request and those after it get the pacing error; a limit of 0
      // means none.
      int& asked = market_->historyRequests[connId];
      ++asked;
      if (in->history && in->history->maxRequests > 0 && asked > in->history->maxRequests) {
        reply(conn, msgId,
              {errorMsg(reqId, 162, "Historical Market Data Service error message:Historical data request pacing violation")});
        return true;
      }
      // An instrument with a history section takes its present time from historyNow, the others
      // from the system clock.
      auto now = in->history ? historyNow(*in->history, std::chrono::system_clock::now()) : std::chrono::system_clock::now();
      auto answer = generateBars(*in, req, now);
      if (answer.errorCode) {
        reply(conn, msgId, {errorMsg(reqId, answer.errorCode, answer.errorText)});
        return true;
      }
      reply(conn, msgId, {historicalDataMsg(reqId, answer)});
      return true;
    }
    case out::CANCEL_HISTORICAL_DATA:
      // Every answer goes out whole at once: there is nothing left to stop.
      return true;
    default:
      return false;
  }
}

std::vector<DepthSubscription> Gateway::depthSubscriptions() const {
  std::vector<DepthSubscription> out;
  if (!market_) return out;
  for (const auto& [key, d] : market_->depth) out.push_back({key.first, key.second, d.conId, d.smart});
  return out;
}

// Runs once per book: waits afterMs, then sends the rows that refill its empty side. A cancel or a
// closed connection during the wait ends it without a message.
asio::awaitable<void> Gateway::refillLoop(Life life, std::shared_ptr<Connection> conn, int connId, int reqId,
                                          int afterMs) {
  // The coroutine may first run after the gateway has gone, so this check stands before the use of
  // io_, a member.
  if (life.expired()) co_return;
  asio::steady_timer t(io_);
  t.expires_after(std::chrono::milliseconds(afterMs));
  boost::system::error_code ec;
  auto waiting = t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
  if (life.expired() || !connectionOpen(*conn)) co_return;
  auto it = market_->depth.find({connId, reqId});
  if (it == market_->depth.end()) co_return;
  auto& d = it->second;
  for (const auto& u : d.book->refillEmptySide()) send(conn, depthMsg(reqId, u, d.withMakers, d.smart));
}

asio::awaitable<void> Gateway::depthLoop(Life life, std::shared_ptr<Connection> conn, int connId, int reqId) {
  if (life.expired()) co_return;
  asio::steady_timer t(io_);
  // The snapshot may be held back by delayReplies, so the first wait is longer by the same delay
  // and no update overtakes it. With interval 100 ms and delay 500 ms the first change comes after
  // 600 ms, the next 100 ms later.
  auto delay = delays_.count(tws::out::REQ_MKT_DEPTH) ? delays_.at(tws::out::REQ_MKT_DEPTH) : std::chrono::milliseconds(0);
  for (;;) {
    auto it = market_->depth.find({connId, reqId});
    if (it == market_->depth.end()) co_return;
    // The depth section can be dereferenced because handleMarket opens books just for instruments
    // that have one.
    const auto* spec = scenario_.instrument(it->second.conId);
    t.expires_after(std::chrono::milliseconds(spec->depth->intervalMs) + delay);
    delay = std::chrono::milliseconds(0);
    boost::system::error_code ec;
    auto waiting = t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
    if (life.expired()) co_return;
    // The iterator from before the wait may be stale by now, so the entry is looked up afresh.
    it = market_->depth.find({connId, reqId});
    if (it == market_->depth.end()) co_return;
    if (!connectionOpen(*conn)) {
      // closeConnection does not touch the depth books, so this loop drops the entry of a closed
      // connection at its next step.
      market_->depth.erase(it);
      co_return;
    }
    auto& d = it->second;
    for (const auto& u : d.book->step()) send(conn, depthMsg(reqId, u, d.withMakers, d.smart));
  }
}

}  // namespace fakegw
