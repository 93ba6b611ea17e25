// Our server over the fake session, served on the process loop in a thread
// of its own for as long as the object lives (any free loopback port).
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <thread>

#include "gateway/fake_session.h"

namespace gwtest {

struct Serving {
  FakeSession session;
  std::unique_ptr<gateway::Server> server;
  std::thread loop;
  Serving() {
    gateway::ServerOptions o;
    o.port = 0;
    server = std::make_unique<gateway::Server>(session, o, velk::ioContext());
    server->listen();
    velk::ioContext().restart();
    boost::asio::co_spawn(velk::ioContext(), server->serve(), boost::asio::detached);
    loop = std::thread([] { velk::ioContext().run(); });
  }
  ~Serving() {
    boost::asio::post(velk::ioContext(), [this] { server->shutdown(); });
    loop.join();
  }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
};

}  // namespace gwtest
