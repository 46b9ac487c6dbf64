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

socketStream::socketStream(tcp::socket socket, bool waits)
    : socket_(std::move(socket)), waits_(waits || !platform::triesWithoutWaiting) {}

socketStream::~socketStream() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::size_t socketStream::read(char* p, std::size_t n, std::error_code& ec) {
  ec.clear();
  if (!waits_) {
    const std::size_t got = platform::receiveNow(socket_, p, n, ec);
    if (got == 0 && ec == std::errc::operation_would_block && deadline_ &&
        clock::now() >= *deadline_) {
      ec = std::make_error_code(std::errc::timed_out);
    }
    return got;
  }
  int timeoutMs = 0;
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - clock::now());
    if (left.count() <= 0) {
      // Past the deadline only what has already arrived is read.
      if (platform::triesWithoutWaiting) {
        const std::size_t got = platform::receiveNow(socket_, p, n, ec);
        if (got > 0 || ec != std::errc::operation_would_block) {
          return got;
        }
      }
      ec = std::make_error_code(std::errc::timed_out);
      return 0;
    }
    timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
  }
  // The deadline is the socket's own receive time-out, changed only when it differs: a
  // request that has arrived costs one read and no other system call, and no timer is armed.
  if (timeoutMs != timeoutMs_) {
    if (const std::error_code err = platform::setReceiveTimeout(socket_, timeoutMs)) {
      ec = err;
      return 0;
    }
    timeoutMs_ = timeoutMs;
  }
  return platform::receive(socket_, p, n, ec);
}

std::size_t socketStream::write(std::string_view bytes, std::error_code& ec) {
  ec.clear();
  if (!waits_) {
    return platform::sendNow(socket_, bytes.data(), bytes.size(), ec);
  }
  boost::system::error_code err;
  const std::size_t sent = boost::asio::write(socket_, boost::asio::buffer(bytes), err);
  ec = err;
  return sent;
}

void socketStream::shutdownSend() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void socketStream::shutdownBoth() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  platform::cancelWaits(socket_);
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
