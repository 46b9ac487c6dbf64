// Listening sockets: opened, bound and listening on a loopback address.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace http {

using tcp = boost::asio::ip::tcp;

// Opens, binds and listens on address:port. A port already bound by another socket is an
// error on every platform.
std::error_code bindListener(tcp::acceptor& acceptor, std::string_view address, std::uint16_t port);

namespace platform {
// Sets the listener's options before it binds: what makes a bind fail on a port in use and
// succeed beside connections of an earlier run in TIME_WAIT. One file per platform.
std::error_code prepareListener(tcp::acceptor& acceptor);
}  // namespace platform

}  // namespace http
