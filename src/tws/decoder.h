// Decodes received message payloads, field by field at the negotiated server
// version, into calls on the Wrapper.
#pragma once

#include <string_view>

#include "tws/wire.h"
#include "tws/wrapper.h"

namespace tws {

class Decoder {
 public:
  Decoder(Wrapper& wrapper, int serverVersion) : w_(wrapper), sv_(serverVersion) {}

  void setServerVersion(int v) { sv_ = v; }
  int serverVersion() const { return sv_; }

  // Decodes one payload. Throws DecodeError (carrying the message id) when
  // the message does not decode; returns false for an unknown message id.
  bool interpret(std::string_view payload);

  // Record readers shared with the tests.
  static Contract readContractShort(FieldReader& r, bool withPrimaryExchange);
  // conId, symbol, secType, lastTradeDateOrContractMonth, strike, right,
  // multiplier: the fields a contract starts with, in answers and requests alike.
  static void readContractHead(FieldReader& r, Contract& c);
  Order readOpenOrder(FieldReader& r, Contract& c, OrderState& st);
  Order readCompletedOrder(FieldReader& r, Contract& c, OrderState& st);

 private:
  bool dispatch(FieldReader& r);
  void tickPrice(FieldReader& r);
  void tickOptionComputation(FieldReader& r);
  void contractData(FieldReader& r);
  void bondContractData(FieldReader& r);
  void execData(FieldReader& r);
  void portfolioValue(FieldReader& r);
  void positionData(FieldReader& r);
  // decoder_depth.cpp
  void marketDepth(FieldReader& r);
  void marketDepthL2(FieldReader& r);
  void historicalData(FieldReader& r);
  void readComboLegs(FieldReader& r, Contract& c, Order& o);
  void readConditions(FieldReader& r, Order& o);
  void readScaleHedgeDnc(FieldReader& r, Contract& c, Order& o, bool withOptOut);

  Wrapper& w_;
  int sv_;
};

}  // namespace tws
