// Windows parts of the socket layer.
#include <winsock2.h>

#include "http/socket_stream.h"

namespace http::platform {

std::error_code prepareListener(tcp::acceptor& acceptor) {
  // Asio sets SO_REUSEADDR by default, which on Windows lets a second process bind a port
  // that is already in use; SO_EXCLUSIVEADDRUSE makes the second bind fail instead.
  BOOL on = TRUE;
  if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return std::error_code(::WSAGetLastError(), std::system_category());
  }
  return {};
}

bool waitReadable(tcp::socket& socket, int timeoutMs, std::error_code& ec) {
  WSAPOLLFD pfd{};
  pfd.fd = socket.native_handle();
  pfd.events = POLLRDNORM;
  const int r = ::WSAPoll(&pfd, 1, timeoutMs);
  if (r > 0) {
    return true;
  }
  if (r < 0) {
    ec = std::error_code(::WSAGetLastError(), std::system_category());
  }
  return false;
}

}  // namespace http::platform
