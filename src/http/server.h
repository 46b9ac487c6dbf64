// Listening: accepts connections and hands them to a connection pool.
#pragma once

#include <system_error>

#include "http/connection.h"
#include "http/message.h"
#include "http/socket_stream.h"

namespace http {

// Accepts connections on acceptor for ever and serves them with h. Returns only when
// accepting fails for good.
std::error_code serve(tcp::acceptor& acceptor, handler h, serverOptions options);

}  // namespace http
