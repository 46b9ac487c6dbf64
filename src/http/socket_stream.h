// The bytes of one socket as the connection sees them: what the event loop has read and not
// yet taken, and what is to be written next.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "http/byte_stream.h"

namespace http {

// A stream that never waits: a read takes only bytes that the loop delivered, a write hands
// its bytes to the loop, and the loop does the socket's reading and writing in between.
class socketStream final : public byteStream {
 public:
  bool waits() const override { return false; }
  // Delivered bytes; with none, the end or failure the last read met, std::errc::timed_out
  // past the deadline, else std::errc::operation_would_block.
  std::size_t read(char* p, std::size_t n, std::error_code& ec) override;
  // Takes all of bytes when nothing is left to write, else none (operation_would_block).
  std::size_t write(std::string_view bytes, std::error_code& ec) override;
  // Asks the loop to end the sending direction once what is to be written has gone.
  void shutdownSend() override { shutdownAsked_ = true; }

  // For the loop: where the next read puts its bytes (called only once all were taken).
  boost::asio::mutable_buffer readRoom();
  // For the loop: what the read into readRoom gave. A cancelled read (the deadline, or the
  // connection ending) delivers nothing and ends nothing.
  void delivered(std::size_t n, const boost::system::error_code& ec);
  // For the loop: what is to be written, and the shutdown asked for.
  std::string& outgoing() { return outgoing_; }
  bool shutdownAsked() const { return shutdownAsked_; }

 private:
  std::string incoming_;
  std::size_t begin_ = 0, end_ = 0;
  std::error_code ended_;
  std::string outgoing_;
  bool shutdownAsked_ = false;
};

}  // namespace http
