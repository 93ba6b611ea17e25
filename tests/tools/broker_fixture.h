// A fake gateway on a test's own loop and broker clients connected to it,
// each disconnected when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "fake-gateway/gateway.h"
#include "tools/ib_session.h"

// An AAPL combination: buy one of `buyConId`, sell one of `sellConId`.
inline tws::Contract spreadOf(int buyConId, int sellConId) {
  tws::Contract bag;
  bag.symbol = "AAPL";
  bag.secType = "BAG";
  bag.exchange = "SMART";
  bag.currency = "USD";
  tws::ComboLeg buy, sell;
  buy.conId = buyConId;
  buy.ratio = 1;
  buy.action = "BUY";
  buy.exchange = "SMART";
  sell.conId = sellConId;
  sell.ratio = 1;
  sell.action = "SELL";
  sell.exchange = "SMART";
  bag.comboLegs = {buy, sell};
  return bag;
}

class BrokerTest : public ::testing::Test {
 protected:
  void start(fakegw::Scenario s) {
    gw = std::make_unique<fakegw::Gateway>(io, std::move(s));
    gw->start(0);
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    for (auto& c : clients) c->disconnect();
    testing_tws::settle(io, 5ms);
  }
  tws::IB& client(int clientId) {
    clients.push_back(std::make_unique<tws::IB>(io));
    testing_tws::connectClient(io, *clients.back(), gw->port(), clientId);
    return *clients.back();
  }
  bool waitStatus(const std::shared_ptr<tws::Trade>& t, const std::string& status) {
    return testing_tws::pumpUntil(io, [&] { return t->orderStatus.status == status; });
  }

  boost::asio::io_context io;
  std::unique_ptr<fakegw::Gateway> gw;
  std::vector<std::unique_ptr<tws::IB>> clients;
};
