// Listening: accepts connections and hands them to a connection pool.
#include "http/server.h"

#include <boost/asio/error.hpp>
#include <thread>

#include "http/connection_pool.h"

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
  connectionPool& pool = startConnectionPool(std::move(h), options);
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
    pool.adopt(std::move(socket));
  }
}

}  // namespace http
