// Listening and serving: one thread per accepted connection.
#include "http/server.h"

#include <boost/asio/error.hpp>
#include <memory>
#include <thread>

namespace http {

namespace {

// Failures that pass: a connection reset before it was accepted, or a shortage of
// descriptors or memory that another connection's end will relieve.
bool isTemporary(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return ec == error::connection_aborted || ec == error::interrupted ||
         ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
         ec == error::try_again || ec == std::errc::too_many_files_open_in_system;
}

}  // namespace

std::error_code serve(tcp::acceptor& acceptor, handler h, serverOptions options) {
  const auto shared = std::make_shared<const handler>(std::move(h));
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket socket(ioContext());
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      if (!isTemporary(ec)) {
        return ec;
      }
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    socket.set_option(tcp::no_delay(true), ec);
    try {
      std::thread([socket = std::move(socket), shared, options]() mutable {
        socketStream stream(std::move(socket));
        serveConnection(stream, *shared, options);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to serve it: the socket closes as it goes out of scope in the lambda.
    }
  }
}

}  // namespace http
