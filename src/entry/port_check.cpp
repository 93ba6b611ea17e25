#include "entry/port_check.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

namespace entry {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string cannotServeText(const std::string& host, int port, const std::string& reason) {
  return "Cannot serve on " + host + ":" + std::to_string(port) + ": " + reason;
}

std::optional<std::string> serveRefusal(const std::string& host, int port) {
  asio::io_context io;
  try {
    boost::system::error_code ec;
    asio::ip::address addr = asio::ip::make_address(host, ec);
    if (ec) {
      tcp::resolver resolver(io);
      addr = resolver.resolve(host, "").begin()->endpoint().address();
    }
    const tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    tcp::acceptor probe(io);
    probe.open(ep.protocol());
    probe.set_option(tcp::acceptor::reuse_address(true));
    probe.bind(ep);
  } catch (const boost::system::system_error& e) {
    return cannotServeText(host, port, e.code().message());
  }
  return std::nullopt;
}

}  // namespace entry
