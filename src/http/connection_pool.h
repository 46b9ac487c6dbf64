// Serving accepted connections. On Linux a few threads share all connections through epoll,
// and a connection that waits for its peer holds no thread; on Windows each connection has
// its own thread, which waits for its peer.
#pragma once

#include <memory>
#include <system_error>

#include "http/connection.h"
#include "http/message.h"
#include "http/socket_stream.h"

namespace http {

class connectionPool {
 public:
  virtual ~connectionPool() = default;

  // Takes an accepted socket and serves it with the pool's handler.
  virtual void adopt(tcp::socket socket) = 0;

  // Ends every connection, waiting for handlers that run to return, and joins every thread
  // of the pool. Called once, after the last adopt.
  virtual void stop() = 0;
};

// Starts a pool serving with h; on failure returns nullptr with ec set.
std::unique_ptr<connectionPool> startConnectionPool(handler h, serverOptions options,
                                                    std::error_code& ec);

}  // namespace http
