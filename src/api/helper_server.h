// The helper server: the control API on the loopback helper port.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>

#include "api/rate_limiter.h"
#include "http/router.h"
#include "http/server.h"

// The port to bind: KESTROVA_HELPER_PORT when it holds a decimal 1..65535, else 47821.
std::uint16_t helperPort();

// Binds 127.0.0.1 on the helper port and serves it on io for as long as the returned server
// lives, or until accepting fails for good. Writes one console line: listening, or
// unavailable (and then returns null, and nothing is served).
std::unique_ptr<http::server> startHelperServer(boost::asio::io_context& io);

// The helper server's routes: "/health" and "/input", which charges limiter.
http::router helperMux(rateLimiter& limiter = inputLimiter());
