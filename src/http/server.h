// Listening: accepts connections and hands them to a connection pool.
#pragma once

#include <functional>
#include <stop_token>
#include <system_error>

#include "http/connection.h"
#include "http/message.h"
#include "http/socket_stream.h"

namespace http {

// Serves connections accepted on acceptor with h until stop is requested or accepting fails
// for good; ready, when given, is called once the server's threads are up, before the first
// connection is taken. Returns the error that ended it (none after a stop), or the one that
// kept it from starting, before ready. Every connection has ended and every thread of the
// server has finished when it returns.
std::error_code serve(tcp::acceptor& acceptor, handler h, serverOptions options,
                      std::stop_token stop = {}, const std::function<void()>& ready = {});

}  // namespace http
