// The helper server: the control API on the loopback helper port.
#pragma once

#include <cstdint>
#include <stop_token>

#include "api/rate_limiter.h"
#include "http/router.h"

// The port to bind: KESTROVA_HELPER_PORT when it holds a decimal 1..65535, else 47821.
std::uint16_t helperPort();

// Binds 127.0.0.1 on the helper port and serves until serving fails. Writes one console
// line: listening, or unavailable.
void startHelperServer();

// As startHelperServer, and also returns once stop is requested, with every connection ended.
void serveHelper(std::stop_token stop);

// The helper server's routes: "/health" and "/input", which charges limiter.
http::router helperMux(rateLimiter& limiter = inputLimiter());
