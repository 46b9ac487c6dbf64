// POSIX parts of the socket layer.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/error.hpp>
#include <cerrno>

#include "http/socket_stream.h"

namespace http::platform {

const bool triesWithoutWaiting = true;

std::error_code prepareListener(tcp::acceptor& acceptor) {
  // On POSIX SO_REUSEADDR refuses a port that another socket listens on, and lets a restart
  // bind beside connections of the run before that sit in TIME_WAIT.
  boost::system::error_code ec;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  return ec;
}

// shutdown wakes a thread that waits in recv or send.
void cancelWaits(tcp::socket&) {}

std::error_code setReceiveTimeout(tcp::socket& socket, int timeoutMs) {
  const timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return std::error_code(errno, std::generic_category());
  }
  return {};
}

namespace {

std::size_t receiveWith(tcp::socket& socket, char* p, std::size_t n, int flags,
                        std::error_code& ec) {
  for (;;) {
    const ssize_t got = ::recv(socket.native_handle(), p, n, flags);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got == 0) {
      ec = boost::asio::error::make_error_code(boost::asio::error::eof);
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    const bool nothing = errno == EAGAIN || errno == EWOULDBLOCK;
    ec = !nothing                      ? std::error_code(errno, std::generic_category())
         : (flags & MSG_DONTWAIT) != 0 ? std::make_error_code(std::errc::operation_would_block)
                                       : std::make_error_code(std::errc::timed_out);
    return 0;
  }
}

}  // namespace

// Straight to recv: Asio's read_some would meet the time-out's EAGAIN by polling without one.
std::size_t receive(tcp::socket& socket, char* p, std::size_t n, std::error_code& ec) {
  return receiveWith(socket, p, n, 0, ec);
}

std::size_t receiveNow(tcp::socket& socket, char* p, std::size_t n, std::error_code& ec) {
  return receiveWith(socket, p, n, MSG_DONTWAIT, ec);
}

std::size_t sendNow(tcp::socket& socket, const char* p, std::size_t n, std::error_code& ec) {
  std::size_t sent = 0;
  while (sent < n) {
    const ssize_t put =
        ::send(socket.native_handle(), p + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) {
      sent += static_cast<std::size_t>(put);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    ec = errno == EAGAIN || errno == EWOULDBLOCK
             ? std::make_error_code(std::errc::operation_would_block)
             : std::error_code(errno, std::generic_category());
    break;
  }
  return sent;
}

}  // namespace http::platform
