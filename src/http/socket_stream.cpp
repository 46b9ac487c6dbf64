// A connected TCP socket as a byteStream, and binding listeners.
#include "http/socket_stream.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

namespace http {

boost::asio::io_context& ioContext() {
  // Never destroyed: connection threads outlive main and must not see it torn down.
  static auto* const context = new boost::asio::io_context;
  return *context;
}

socketStream::~socketStream() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::size_t socketStream::readSome(char* p, std::size_t n, std::error_code& ec) {
  ec.clear();
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - clock::now());
    if (left.count() <= 0) {
      ec = std::make_error_code(std::errc::timed_out);
      return 0;
    }
    const int ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    if (!platform::waitReadable(socket_, ms, ec)) {
      if (!ec) {
        ec = std::make_error_code(std::errc::timed_out);
      }
      return 0;
    }
  }
  boost::system::error_code bec;
  const std::size_t got = socket_.read_some(boost::asio::buffer(p, n), bec);
  if (bec) {
    ec = bec;
  }
  return got;
}

bool socketStream::writeAll(std::string_view bytes) {
  boost::system::error_code ec;
  boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

void socketStream::shutdownSend() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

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
