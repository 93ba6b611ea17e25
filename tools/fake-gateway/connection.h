// One client connection of the fake gateway (its socket, what waits to be
// written, and what the client asked to follow); shared by the gateway's files.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <list>
#include <memory>
#include <string>

#include "fake-gateway/gateway.h"

namespace fakegw {

struct Gateway::Connection {
  struct Out {
    std::string bytes;
    bool closeAfter = false;
  };
  Connection(boost::asio::io_context& io, boost::asio::ip::tcp::socket s, int id)
      : id(id), socket(std::move(s)), wake(io) {
    wake.expires_at(boost::asio::steady_timer::time_point::max());
  }
  int id;
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer wake;
  std::deque<Out> out;
  bool open = true;
  bool started = false;  // startApi received
  int clientId = 0;
  int marketDataType = 1;
  bool positionUpdates = false;    // between reqPositions and cancelPositions
  std::string accountUpdates;      // the account of a live reqAccountUpdates
};

struct Gateway::Impl {
  explicit Impl(boost::asio::io_context& io) : acceptor(io) {}
  boost::asio::ip::tcp::acceptor acceptor;
  std::list<std::shared_ptr<Connection>> connections;
  bool running = false;
};

}  // namespace fakegw
