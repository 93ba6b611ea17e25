// Our broker client against the in-process fake gateway, for the tools'
// tests: connect a client, run one of its requests to the end.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/raw_client.h"
#include "tws/ib.h"

namespace testing_tws {

// Runs the request on the loop until it finishes; its error is rethrown.
template <class T>
T runAsync(boost::asio::io_context& io, boost::asio::awaitable<T> request,
           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> result;
  boost::asio::co_spawn(io, std::move(request), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result = std::move(value);
    done = true;
  });
  if (!pumpUntil(io, [&] { return done; }, timeout)) throw std::runtime_error("the request did not finish");
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void runAsync(boost::asio::io_context& io, boost::asio::awaitable<void> request,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  bool done = false;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(request), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  if (!pumpUntil(io, [&] { return done; }, timeout)) throw std::runtime_error("the request did not finish");
  if (error) std::rethrow_exception(error);
}

inline void connectClient(boost::asio::io_context& io, tws::IB& ib, unsigned short port, int clientId,
                          unsigned fetch = tws::StartupFetchALL) {
  runAsync(io, ib.connectAsync("127.0.0.1", port, clientId, false, "", fetch, 4.0));
}

}  // namespace testing_tws
