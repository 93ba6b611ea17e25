// Historical bars: the request, its answer, and its end by refusal or time-out.
#include "tws/bars.h"
#include "tws/ib.h"
#include "velk/log.h"

namespace tws {

void Wrapper::historicalData(int reqId, std::vector<BarData> bars) {
  auto it = requests.find(std::to_string(reqId));
  if (it == requests.end()) return;
  auto& mine = it->second->bars;
  if (mine.empty())
    mine = std::move(bars);
  else
    mine.insert(mine.end(), std::make_move_iterator(bars.begin()), std::make_move_iterator(bars.end()));
}

void Wrapper::historicalDataEnd(int reqId, const std::string& start, const std::string& end) {
  auto key = std::to_string(reqId);
  auto it = requests.find(key);
  if (it == requests.end()) return;
  it->second->barsStart = start;
  it->second->barsEnd = end;
  endReq(key);
}

boost::asio::awaitable<BarDataList> IB::reqHistoricalDataAsync(Contract contract, EndDateTime endDateTime,
                                                               std::string durationStr, std::string barSizeSetting,
                                                               std::string whatToShow, bool useRTH, int formatDate,
                                                               bool keepUpToDate, std::vector<TagValue> chartOptions,
                                                               double timeout) {
  BarDataList out;
  out.reqId = client.getReqId();
  out.contract = contract;
  out.endDateTime = formatEndDateTime(endDateTime);
  out.durationStr = durationStr;
  out.barSizeSetting = barSizeSetting;
  out.whatToShow = whatToShow;
  out.useRTH = useRTH;
  out.formatDate = formatDate;
  out.keepUpToDate = keepUpToDate;
  const int reqId = out.reqId;
  auto req = wrapper.startReq(reqId, &contract);
  try {
    client.send(encode::reqHistoricalData(client.serverVersion(), reqId, contract, out.endDateTime, durationStr,
                                          barSizeSetting, whatToShow, useRTH, formatDate, keepUpToDate,
                                          chartOptions));
    req->ticket = client.lastTicket();
  } catch (...) {
    wrapper.dropReq(std::to_string(reqId));
    wrapper.reqId2Contract.erase(reqId);
    throw;
  }
  // A request the broker refuses as invalid ("Error validating request", 321,
  // which the wrapper treats as a warning) will never be answered: end it now
  // rather than at the time-out, with the same empty answer.
  int refusal = wrapper.errorEvent.connect([this, reqId](int id, int code, const std::string& text, const Contract*) {
    if (id == reqId && code == 321) wrapper.endReq(std::to_string(reqId), RequestError{reqId, code, text});
  });
  bool timedOut = false;
  try {
    co_await awaitRequest(req, timeout);
  } catch (const TimeoutError&) {
    timedOut = true;
  } catch (...) {
    wrapper.errorEvent.disconnect(refusal);
    wrapper.reqId2Contract.erase(reqId);
    throw;
  }
  wrapper.errorEvent.disconnect(refusal);
  wrapper.reqId2Contract.erase(reqId);
  if (timedOut) {
    // Cancelled so that bars coming late do not count against the pacing
    // limits; any that still arrive find no request and are dropped.
    velk::log::warning("reqHistoricalData: Timeout for {}", contract.repr());
    if (client.isConnected()) client.send(encode::cancelHistoricalData(reqId));
    out.timedOut = true;
    co_return out;
  }
  if (req->error) {
    out.errorCode = req->error->code;
    out.errorMessage = req->error->message;
    co_return out;
  }
  out.bars = std::move(req->bars);
  out.start = std::move(req->barsStart);
  out.end = std::move(req->barsEnd);
  co_return out;
}

}  // namespace tws
