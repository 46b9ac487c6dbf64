// Listening sockets: opened, bound and listening on a loopback address.
#include "http/listener.h"

#include <boost/asio/ip/address.hpp>
#include <string>

namespace http {

std::error_code bindListener(tcp::acceptor& acceptor, std::string_view address,
                             std::uint16_t port) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) {
    return ec;
  }
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) {
    return ec;
  }
  if (auto err = platform::prepareListener(acceptor)) {
    return err;
  }
  acceptor.bind(endpoint, ec);
  if (!ec) {
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace http
