// The Windows listener options.
#include "http/listener.h"

namespace http::platform {

std::error_code prepareListener(tcp::acceptor&) {
  // Neither SO_REUSEADDR nor SO_EXCLUSIVEADDRUSE. Windows' default already refuses a second
  // plain bind of a port in use, and it lets a restart bind while connections of the run
  // before sit in TIME_WAIT, which SO_EXCLUSIVEADDRUSE refuses for minutes after a quit. What
  // that gives up: SO_EXCLUSIVEADDRUSE would also keep another program of the same user from
  // binding the port beside the helper with SO_REUSEADDR; such a program can end the helper
  // or drive the input itself anyway, so the restart wins. Asio's open sets neither option.
  return {};
}

}  // namespace http::platform
