// Serving accepted connections. On Linux a few threads share all connections through epoll,
// and a connection that waits for its next request holds no thread; on Windows each
// connection has its own thread.
#pragma once

#include "http/connection.h"
#include "http/message.h"
#include "http/socket_stream.h"

namespace http {

class connectionPool {
 public:
  // Takes an accepted socket and serves it with the pool's handler.
  virtual void adopt(tcp::socket socket) = 0;

 protected:
  ~connectionPool() = default;
};

// Starts a pool serving with h. Never destroyed: its threads run until the process ends.
connectionPool& startConnectionPool(handler h, serverOptions options);

}  // namespace http
