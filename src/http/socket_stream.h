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
  // waits: reads and writes wait for the peer, on the calling thread (see byteStream).
  socketStream(tcp::socket socket, bool waits);
  ~socketStream() override;

  bool waits() const override { return waits_; }
  std::size_t read(char* p, std::size_t n, std::error_code& ec) override;
  std::size_t write(std::string_view bytes, std::error_code& ec) override;
  void shutdownSend() override;
  // Ends both directions: a thread that waits on this stream wakes up.
  void shutdownBoth();

 private:
  tcp::socket socket_;
  const bool waits_;
  int timeoutMs_ = 0;  // the receive time-out set on the socket; 0 is none
};

// The io_context every socket of the process belongs to. Sockets are used synchronously,
// so it never runs.
boost::asio::io_context& ioContext();

// Opens, binds and listens on address:port. A port already bound by another socket is an
// error on every platform.
std::error_code bindListener(tcp::acceptor& acceptor, std::string_view address, std::uint16_t port);

// Platform parts, one file per platform.
namespace platform {
// Whether receiveNow and sendNow work; where they do not, only streams that wait are made.
extern const bool triesWithoutWaiting;
// Sets the listener's options before it binds: what makes a bind fail on a port in use and
// succeed beside connections of an earlier run in TIME_WAIT.
std::error_code prepareListener(tcp::acceptor& acceptor);
// Makes a receive or send that waits on socket in another thread return at once, where
// shutting the socket down does not already do that.
void cancelWaits(tcp::socket& socket);
// Sets how long one receive may wait, in milliseconds; 0 waits without limit.
std::error_code setReceiveTimeout(tcp::socket& socket, int timeoutMs);
// Receives at least one byte. Returns 0 with ec set at the end of the stream, on a failure, or
// when the receive time-out passes (std::errc::timed_out).
std::size_t receive(tcp::socket& socket, char* p, std::size_t n, std::error_code& ec);
// Receives what has arrived without waiting, as receive, or std::errc::operation_would_block
// when nothing has.
std::size_t receiveNow(tcp::socket& socket, char* p, std::size_t n, std::error_code& ec);
// Sends what the socket's buffer takes without waiting; returns how much that was, with
// std::errc::operation_would_block when not all, or another error when the peer has gone.
std::size_t sendNow(tcp::socket& socket, const char* p, std::size_t n, std::error_code& ec);
}  // namespace platform

}  // namespace http
