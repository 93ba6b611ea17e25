// Encodes the client's requests as message payloads at a given server version
// (fields gated exactly as the protocol defines them). Frame them with
// encodeFrame() from wire.h.
#pragma once

#include <string>
#include <vector>

#include "tws/contract.h"
#include "tws/objects.h"
#include "tws/wire.h"

namespace tws::encode {

std::string startApi(int clientId, const std::string& optionalCapabilities);
std::string reqMktData(int sv, int reqId, const Contract& c, const std::string& genericTickList,
                       bool snapshot, bool regulatorySnapshot,
                       const std::vector<TagValue>& mktDataOptions = {});
std::string cancelMktData(int reqId);
std::string placeOrder(int sv, int orderId, const Contract& c, const Order& o);
std::string cancelOrder(int sv, int orderId, const std::string& manualCancelOrderTime = "");
std::string reqOpenOrders();
std::string reqAllOpenOrders();
std::string reqAutoOpenOrders(bool autoBind);
std::string reqAccountUpdates(bool subscribe, const std::string& account);
std::string reqExecutions(int reqId, const ExecutionFilter& f);
std::string reqIds(int numIds);
std::string reqContractDetails(int sv, int reqId, const Contract& c);
std::string reqNewsBulletins(bool allMessages);
std::string cancelNewsBulletins();
std::string reqMarketDataType(int type);
std::string reqPositions();
std::string cancelPositions();
std::string reqAccountSummary(int reqId, const std::string& groupName, const std::string& tags);
std::string cancelAccountSummary(int reqId);
std::string reqMarketRule(int marketRuleId);
std::string reqPnL(int reqId, const std::string& account, const std::string& modelCode);
std::string cancelPnL(int reqId);
std::string reqPnLSingle(int reqId, const std::string& account, const std::string& modelCode, int conId);
std::string cancelPnLSingle(int reqId);
std::string reqCompletedOrders(bool apiOnly);
std::string reqCurrentTime();
std::string reqGlobalCancel();
// Market depth and historical bars (encoder_depth.cpp).
std::string reqMktDepth(int sv, int reqId, const Contract& c, int numRows, bool isSmartDepth,
                        const std::vector<TagValue>& mktDepthOptions = {});
std::string cancelMktDepth(int sv, int reqId, bool isSmartDepth);
std::string reqHistoricalData(int sv, int reqId, const Contract& c, const std::string& endDateTime,
                              const std::string& durationStr, const std::string& barSizeSetting,
                              const std::string& whatToShow, bool useRTH, int formatDate, bool keepUpToDate,
                              const std::vector<TagValue>& chartOptions = {});
std::string cancelHistoricalData(int reqId);

// The contract fields requests share: conId, symbol, secType, last trade date,
// strike, right, multiplier, exchange, primaryExchange, currency, localSymbol,
// tradingClass.
void addContract(FieldWriter& w, const Contract& c);

}  // namespace tws::encode
