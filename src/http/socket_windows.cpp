// Windows parts of the socket layer.
#include <windows.h>

#include <winsock2.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstdint>

#include "http/socket_stream.h"

namespace http::platform {

// Windows has no per-call non-blocking receive or send, and its connections each have a
// thread that may wait.
const bool triesWithoutWaiting = false;

std::error_code prepareListener(tcp::acceptor&) {
  // Neither SO_REUSEADDR nor SO_EXCLUSIVEADDRUSE. Windows' default already refuses a second
  // plain bind of a port in use, and it lets a restart bind while connections of the run
  // before sit in TIME_WAIT, which SO_EXCLUSIVEADDRUSE refuses for minutes after a quit. What
  // that gives up: SO_EXCLUSIVEADDRUSE would also keep another program of the same user from
  // binding the port beside the helper with SO_REUSEADDR; such a program can end the helper
  // or drive the input itself anyway, so the restart wins. Asio's open sets neither option.
  return {};
}

// shutdown does not end a blocking recv everywhere (not under Wine); cancelling the socket's
// pending I/O does, and leaves the handle to its owner.
void cancelWaits(tcp::socket& socket) {
  ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(socket.native_handle())),
               nullptr);
}

std::error_code setReceiveTimeout(tcp::socket& socket, int timeoutMs) {
  const DWORD ms = static_cast<DWORD>(timeoutMs);
  if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                   reinterpret_cast<const char*>(&ms), sizeof ms) != 0) {
    return std::error_code(::WSAGetLastError(), std::system_category());
  }
  return {};
}

std::size_t receive(tcp::socket& socket, char* p, std::size_t n, std::error_code& ec) {
  const int got =
      ::recv(socket.native_handle(), p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  if (got > 0) {
    return static_cast<std::size_t>(got);
  }
  if (got == 0) {
    ec = boost::asio::error::make_error_code(boost::asio::error::eof);
    return 0;
  }
  // After a time-out the socket's state is undefined; the connection is dropped, never read again.
  const int err = ::WSAGetLastError();
  ec = err == WSAETIMEDOUT ? std::make_error_code(std::errc::timed_out)
                           : std::error_code(err, std::system_category());
  return 0;
}

std::size_t receiveNow(tcp::socket&, char*, std::size_t, std::error_code& ec) {
  ec = std::make_error_code(std::errc::operation_not_supported);  // never called: see above
  return 0;
}

std::size_t sendNow(tcp::socket&, const char*, std::size_t, std::error_code& ec) {
  ec = std::make_error_code(std::errc::operation_not_supported);  // never called: see above
  return 0;
}

}  // namespace http::platform
