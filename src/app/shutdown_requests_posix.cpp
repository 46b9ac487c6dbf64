// Ending the process on SIGTERM, SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal
// closed): the release runs on the event loop, never in a signal handler, and then the signal
// ends the process with its default action.
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <memory>

#include "app/process_end.h"
#include "app/shutdown_requests.h"

void watchShutdownRequests(boost::asio::io_context& loop) {
  auto signals = std::make_shared<boost::asio::signal_set>(loop, SIGTERM, SIGINT, SIGHUP);
  signals->async_wait([signals](const boost::system::error_code& ec, int signal) {
    if (!ec) {
      endProcessBySignal(signal);
    }
  });
}
