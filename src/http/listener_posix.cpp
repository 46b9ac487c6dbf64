// The POSIX listener options.
#include "http/listener.h"

namespace http::platform {

std::error_code prepareListener(tcp::acceptor& acceptor) {
  // On POSIX SO_REUSEADDR refuses a port that another socket listens on, and lets a restart
  // bind beside connections of the run before that sit in TIME_WAIT.
  boost::system::error_code ec;
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  return ec;
}

}  // namespace http::platform
