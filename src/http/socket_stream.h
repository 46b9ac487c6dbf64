// A connected TCP socket as a byteStream, and the listener that accepts such sockets.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "http/byte_stream.h"

namespace http {

using tcp = boost::asio::ip::tcp;

class socketStream final : public byteStream {
 public:
  explicit socketStream(tcp::socket socket) : socket_(std::move(socket)) {}
  ~socketStream() override;

  std::size_t readSome(char* p, std::size_t n, std::error_code& ec) override;
  bool writeAll(std::string_view bytes) override;
  void shutdownSend() override;

 private:
  tcp::socket socket_;
};

// The io_context every socket of the process belongs to. Sockets are used synchronously,
// so it never runs.
boost::asio::io_context& ioContext();

// Opens, binds and listens on address:port. A port already bound by another socket is an
// error on every platform (on Windows the bind is exclusive).
std::error_code bindListener(tcp::acceptor& acceptor, std::string_view address, std::uint16_t port);

// Platform parts, one file per platform.
namespace platform {
// Lets bind fail on a port in use on this platform (SO_EXCLUSIVEADDRUSE on Windows,
// SO_REUSEADDR on POSIX, where it only allows rebinding over TIME_WAIT).
std::error_code prepareListener(tcp::acceptor& acceptor);
// Waits until the socket is readable or timeoutMs passes; false on time-out.
bool waitReadable(tcp::socket& socket, int timeoutMs, std::error_code& ec);
}  // namespace platform

}  // namespace http
