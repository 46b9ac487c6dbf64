// The byte stream a connection is served over: a TCP socket, or memory in tests and fuzzing.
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

  // Reads at least one byte into p. Returns 0 with ec set at the end of the stream, on a
  // failure, or when the deadline has passed (std::errc::timed_out).
  virtual std::size_t readSome(char* p, std::size_t n, std::error_code& ec) = 0;

  // Reads what has arrived without waiting: returns 0 with std::errc::operation_would_block
  // when nothing has, and otherwise as readSome. Streams that never wait read as readSome.
  virtual std::size_t readNow(char* p, std::size_t n, std::error_code& ec) {
    return readSome(p, n, ec);
  }

  // Writes all of bytes; false when the peer has gone.
  virtual bool writeAll(std::string_view bytes) = 0;

  // Ends the sending direction; reading goes on.
  virtual void shutdownSend() = 0;

  // Reads after this instant fail with std::errc::timed_out; nullopt reads without limit.
  void setDeadline(std::optional<clock::time_point> deadline) { deadline_ = deadline; }

 protected:
  std::optional<clock::time_point> deadline_;
};

}  // namespace http
