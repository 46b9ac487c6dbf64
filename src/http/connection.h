// Serving HTTP/1.x requests on one byte stream: a connection's life from request to request.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "http/byte_stream.h"
#include "http/message.h"

namespace http {

struct serverOptions {
  // Time allowed for each request's whole header, from the moment the server starts
  // waiting for it; zero allows any time.
  std::chrono::milliseconds headerTimeout{0};
};

// An unread body up to this size is read and thrown away so the connection can go on;
// beyond it the connection is closed.
inline constexpr std::size_t drainLimit = 256 * 1024;

// Serves requests from stream with h until the stream ends or a reply closes it.
void serveConnection(byteStream& stream, const handler& h, const serverOptions& options);

class connection;

// A connection served as its bytes arrive, so that it holds no thread while it waits for a
// request. stream and h must outlive it.
class resumableConnection {
 public:
  resumableConnection(byteStream& stream, const handler& h, const serverOptions& options);
  ~resumableConnection();
  resumableConnection(const resumableConnection&) = delete;
  resumableConnection& operator=(const resumableConnection&) = delete;

  enum class progress {
    waiting,   // waits for the first byte of another request, with nothing buffered
    yielding,  // served a run of requests and may hold more: serve it again, after others
    ended,
  };

  // Serves the requests that have begun to arrive. waiting: serve it again when its stream
  // has bytes.
  progress serveArrived();

  // When the wait for the next request's header began: its header timeout counts from here.
  byteStream::clock::time_point waitStart() const;

 private:
  std::unique_ptr<connection> impl_;
};

}  // namespace http
