// POSIX parts of the socket layer.
#include <poll.h>

#include <cerrno>

#include "http/socket_stream.h"

namespace http::platform {

std::error_code prepareListener(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  return ec;
}

bool waitReadable(tcp::socket& socket, int timeoutMs, std::error_code& ec) {
  pollfd pfd{socket.native_handle(), POLLIN, 0};
  for (;;) {
    const int r = ::poll(&pfd, 1, timeoutMs);
    if (r > 0) {
      return true;
    }
    if (r == 0) {
      return false;
    }
    if (errno != EINTR) {
      ec = std::error_code(errno, std::generic_category());
      return false;
    }
  }
}

}  // namespace http::platform
