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
  // input is delivered in pieces of at most chunk bytes, so split headers are exercised.
  explicit memoryStream(std::string input, std::size_t chunk = 1 << 20)
      : input_(std::move(input)), chunk_(chunk) {}

  std::size_t readSome(char* p, std::size_t n, std::error_code& ec) override {
    if (pos_ == input_.size()) {
      ec = std::make_error_code(std::errc::connection_reset);
      return 0;
    }
    const std::size_t got = std::min({n, chunk_, input_.size() - pos_});
    std::copy_n(input_.data() + pos_, got, p);
    pos_ += got;
    return got;
  }
  bool writeAll(std::string_view bytes) override {
    output_.append(bytes);
    return true;
  }
  void shutdownSend() override { shutdown_ = true; }

  const std::string& output() const { return output_; }
  bool wasShutDown() const { return shutdown_; }
  // Bytes of the input the server read.
  std::size_t consumed() const { return pos_; }

 private:
  std::string input_;
  std::size_t chunk_;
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

// As exchange, served the way the Linux server serves sockets: resumed each time it stops to
// wait for a request, as though its next bytes had just arrived.
inline std::string exchangeResumed(const http::handler& h, std::string input,
                                   std::size_t chunk = 1 << 20) {
  memoryStream stream(std::move(input), chunk);
  http::resumableConnection conn(stream, h, {});
  while (conn.serveArrived() != http::resumableConnection::progress::ended) {
  }
  return withoutDate(stream.output());
}

}  // namespace testing_support
