// The io_context of the sockets that tests use synchronously: it is never run.
#pragma once

#include <boost/asio/io_context.hpp>

namespace testing_support {

inline boost::asio::io_context& syncIo() {
  static boost::asio::io_context io;
  return io;
}

}  // namespace testing_support
