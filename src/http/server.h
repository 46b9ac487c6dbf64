// Listening: accepts connections on the event loop and serves each on a strand of its own.
#pragma once

#include <functional>
#include <memory>
#include <system_error>

#include "http/connection.h"
#include "http/listener.h"
#include "http/message.h"

namespace http {

class listening;

// Serves the connections accepted on one listener, on the listener's io_context, for as long
// as it lives or until stop. Accepting pauses while the process is out of descriptors or
// memory, and goes on once a connection ends or after a short pause. Nothing waits on the
// threads that run the io_context: handlers that take time defer their replies.
class server {
 public:
  // listener is bound and listening. ended, when given, is called on the io_context with the
  // error that stopped accepting for good (never after stop).
  server(tcp::acceptor listener, handler h, serverOptions options,
         std::function<void(std::error_code)> ended = {});
  // Stops.
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Closes the listener and ends every connection, from any thread; returns at once, and the
  // io_context runs out of this server's work soon after.
  void stop();

 private:
  std::shared_ptr<listening> listening_;
};

}  // namespace http
