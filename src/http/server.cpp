// Listening: accepts connections and hands them to a connection pool.
#include "http/server.h"

#include <atomic>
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

// Wakes an accept that waits on acceptor by connecting to it: the one way that works alike on
// every platform without closing the acceptor under the accepting thread.
void wakeAccept(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const tcp::endpoint at = acceptor.local_endpoint(ec);
  if (ec) {
    return;
  }
  tcp::socket waker(ioContext());
  waker.connect(at, ec);
}

}  // namespace

std::error_code serve(tcp::acceptor& acceptor, handler h, serverOptions options,
                      std::stop_token stop, const std::function<void()>& ready) {
  std::error_code started;
  std::unique_ptr<connectionPool> pool = startConnectionPool(std::move(h), options, started);
  if (started) {
    return started;
  }
  if (ready) {
    ready();
  }
  std::atomic<bool> stopping{false};
  const std::stop_callback onStop(stop, [&] {
    stopping.store(true);
    wakeAccept(acceptor);
  });
  std::error_code ended;
  auto backoff = std::chrono::milliseconds(5);
  while (!stopping.load()) {
    tcp::socket socket(ioContext());
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (stopping.load()) {
      break;
    }
    if (ec) {
      if (!isTemporary(ec)) {
        ended = ec;
        break;
      }
      std::this_thread::sleep_for(backoff);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    socket.set_option(tcp::no_delay(true), ec);
    pool->adopt(std::move(socket));
  }
  pool->stop();
  return ended;
}

}  // namespace http
