// The byte stream a connection is served over: a TCP socket's, or memory in tests and fuzzing.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

namespace http {

class byteStream {
 public:
  using clock = std::chrono::steady_clock;

  virtual ~byteStream() = default;

  // Whether reads and writes wait for the peer. One that does not answers
  // std::errc::operation_would_block where it would have to wait, and whoever serves it waits
  // for the peer elsewhere (the event loop, for a socket).
  virtual bool waits() const = 0;

  // Reads at least one byte into p. Returns 0 with ec set at the end of the stream, on a
  // failure, when the deadline has passed (std::errc::timed_out), or, on a stream that does
  // not wait, when nothing has arrived (std::errc::operation_would_block). Bytes that have
  // arrived are read even past the deadline, which ends only waiting.
  virtual std::size_t read(char* p, std::size_t n, std::error_code& ec) = 0;

  // Writes bytes and returns how many went: all of them on a stream that waits, unless ec
  // says that the peer has gone; on one that does not wait, what could go at once, with
  // std::errc::operation_would_block when that was not all.
  virtual std::size_t write(std::string_view bytes, std::error_code& ec) = 0;

  // Ends the sending direction; reading goes on.
  virtual void shutdownSend() = 0;

  // Writes all of bytes on a stream that waits; false when the peer has gone.
  bool writeAll(std::string_view bytes) {
    std::error_code ec;
    return write(bytes, ec) == bytes.size();
  }

  // Reads after this instant fail with std::errc::timed_out; nullopt reads without limit.
  void setDeadline(std::optional<clock::time_point> deadline) { deadline_ = deadline; }

 protected:
  std::optional<clock::time_point> deadline_;
};

}  // namespace http
