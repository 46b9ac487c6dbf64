// A connected TCP socket as a byteStream, and binding listeners.
#include "http/socket_stream.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "http/connection_pool.h"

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
  if (platform::triesWithoutWaiting) {
    if (const std::size_t got = readNow(p, n, ec);
        got > 0 || ec != std::errc::operation_would_block) {
      return got;
    }
  }
  ec.clear();
  int timeoutMs = 0;
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - clock::now());
    if (left.count() <= 0) {
      ec = std::make_error_code(std::errc::timed_out);
      return 0;
    }
    timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
  }
  peerWaitBegins();
  // The deadline is the socket's own receive time-out, changed only when it differs and only
  // when a read has to wait: a request that has arrived costs one read and no other system
  // call, and no timer is armed.
  if (timeoutMs != timeoutMs_) {
    if (const std::error_code err = platform::setReceiveTimeout(socket_, timeoutMs)) {
      ec = err;
      return 0;
    }
    timeoutMs_ = timeoutMs;
  }
  return platform::receive(socket_, p, n, ec);
}

std::size_t socketStream::readNow(char* p, std::size_t n, std::error_code& ec) {
  // Bytes that are there are read even past the deadline, which ends only waiting: they may
  // have come in time while the server was busy elsewhere.
  ec.clear();
  const std::size_t got = platform::receiveNow(socket_, p, n, ec);
  if (got == 0 && ec == std::errc::operation_would_block && deadline_ &&
      clock::now() >= *deadline_) {
    ec = std::make_error_code(std::errc::timed_out);
  }
  return got;
}

bool socketStream::writeAll(std::string_view bytes) {
  std::size_t sent = 0;
  if (platform::triesWithoutWaiting) {
    std::error_code now;
    sent = platform::sendNow(socket_, bytes.data(), bytes.size(), now);
    if (sent == bytes.size()) {
      return true;
    }
    if (now != std::errc::operation_would_block) {
      return false;
    }
  }
  // A peer that does not read fills the socket's buffer; the rest waits until it reads.
  peerWaitBegins();
  boost::system::error_code ec;
  boost::asio::write(socket_, boost::asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
  return !ec;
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
