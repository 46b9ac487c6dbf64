// An in-memory byte stream: feeds given bytes to the HTTP layer and keeps what it writes.
#pragma once

#include <algorithm>
#include <string>

#include "http/byte_stream.h"
#include "http/connection.h"
#include "support/replies.h"

namespace testing_support {

class memoryStream final : public http::byteStream {
 public:
  // input is delivered in pieces of at most chunk bytes, so split headers are exercised. A
  // stream that does not wait answers every other read and write with would-block, as a
  // socket whose peer is slower than the server, and writes at most chunk bytes at a time.
  explicit memoryStream(std::string input, std::size_t chunk = 1 << 20, bool waits = true)
      : input_(std::move(input)), chunk_(chunk), waits_(waits) {}

  bool waits() const override { return waits_; }

  std::size_t read(char* p, std::size_t n, std::error_code& ec) override {
    ec.clear();
    if (!waits_ && (readPaused_ = !readPaused_)) {
      ec = std::make_error_code(std::errc::operation_would_block);
      return 0;
    }
    if (pos_ == input_.size()) {
      ec = std::make_error_code(held_ && !waits_ ? std::errc::operation_would_block
                                                 : std::errc::connection_reset);
      return 0;
    }
    const std::size_t got = std::min({n, chunk_, input_.size() - pos_});
    std::copy_n(input_.data() + pos_, got, p);
    pos_ += got;
    return got;
  }
  std::size_t write(std::string_view bytes, std::error_code& ec) override {
    ec.clear();
    if (waits_) {
      output_.append(bytes);
      return bytes.size();
    }
    if ((writePaused_ = !writePaused_)) {
      ec = std::make_error_code(std::errc::operation_would_block);
      return 0;
    }
    const std::size_t put = std::min(bytes.size(), chunk_);
    output_.append(bytes.substr(0, put));
    if (put < bytes.size()) {
      ec = std::make_error_code(std::errc::operation_would_block);
    }
    return put;
  }
  void shutdownSend() override { shutdown_ = true; }

  // A stream that does not wait: after the input, the peer keeps the connection open and
  // sends nothing more.
  void holdOpen() { held_ = true; }

  const std::string& output() const { return output_; }
  bool wasShutDown() const { return shutdown_; }
  // Bytes of the input the server read.
  std::size_t consumed() const { return pos_; }

 private:
  std::string input_;
  std::size_t chunk_;
  bool waits_;
  bool readPaused_ = false, writePaused_ = false;
  bool held_ = false;
  std::size_t pos_ = 0;
  std::string output_;
  bool shutdown_ = false;
};

// Serves raw request bytes with h and returns the raw reply bytes, "Date" lines removed.
inline std::string exchange(const http::handler& h, std::string input,
                            std::size_t chunk = 1 << 20) {
  memoryStream stream(std::move(input), chunk);
  http::serveConnection(stream, h, {});
  return withoutDate(stream.output());
}

// Serves stream as the Linux server serves sockets: each time the connection says what it
// waits for, it is taken up again as though that had just come. Bounded, so that a connection
// that never ends fails the test instead of hanging it.
inline bool serveResumed(memoryStream& stream, const http::handler& h,
                         const http::serverOptions& options = {}) {
  http::replyWait replies;
  http::connection conn(stream, h, options, replies.courier());
  for (long steps = 0; steps < 100'000'000; ++steps) {
    switch (conn.advance()) {
      case http::connection::wants::done:
        return true;
      case http::connection::wants::reply:
        conn.resume(replies.take());
        break;
      default:
        break;
    }
  }
  return false;
}

// As exchange, served as serveResumed serves.
inline std::string exchangeResumed(const http::handler& h, std::string input,
                                   std::size_t chunk = 1 << 20) {
  memoryStream stream(std::move(input), chunk, false);
  if (!serveResumed(stream, h)) {
    return "(never ended)";
  }
  return withoutDate(stream.output());
}

}  // namespace testing_support
