// Request payloads of market depth and historical bars.
#include "tws/encoder.h"

namespace tws::encode {

namespace {

std::string options(const std::vector<TagValue>& tags) {
  std::string s;
  for (const auto& t : tags) s += t.tag + "=" + t.value + ";";
  return s;
}

}  // namespace

std::string reqMktDepth(int, int reqId, const Contract& c, int numRows, bool isSmartDepth,
                        const std::vector<TagValue>& mktDepthOptions) {
  FieldWriter w;
  w.add(out::REQ_MKT_DEPTH).add(5).add(reqId);
  addContract(w, c);
  w.add(numRows).add(isSmartDepth).add(options(mktDepthOptions));
  return w.payload();
}

std::string cancelMktDepth(int, int reqId, bool isSmartDepth) {
  FieldWriter w;
  w.add(out::CANCEL_MKT_DEPTH).add(1).add(reqId).add(isSmartDepth);
  return w.payload();
}

std::string reqHistoricalData(int, int reqId, const Contract& c, const std::string& endDateTime,
                              const std::string& durationStr, const std::string& barSizeSetting,
                              const std::string& whatToShow, bool useRTH, int formatDate, bool keepUpToDate,
                              const std::vector<TagValue>& chartOptions) {
  FieldWriter w;
  w.add(out::REQ_HISTORICAL_DATA).add(reqId);
  addContract(w, c);
  w.add(c.includeExpired).add(endDateTime).add(barSizeSetting).add(durationStr);
  w.add(useRTH).add(whatToShow).add(formatDate);
  if (c.secType == "BAG") {
    w.add(static_cast<int>(c.comboLegs.size()));
    for (const auto& l : c.comboLegs) w.add(l.conId).add(l.ratio).add(l.action).add(l.exchange);
  }
  w.add(keepUpToDate).add(options(chartOptions));
  return w.payload();
}

std::string cancelHistoricalData(int reqId) {
  FieldWriter w;
  w.add(out::CANCEL_HISTORICAL_DATA).add(1).add(reqId);
  return w.payload();
}

}  // namespace tws::encode
