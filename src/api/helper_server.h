// The helper server: the control API on the loopback helper port.
#pragma once

#include <cstdint>

#include "http/router.h"

// The port to bind: KESTROVA_HELPER_PORT when it holds a decimal 1..65535, else 47821.
std::uint16_t helperPort();

// Binds 127.0.0.1 on the helper port and serves until serving fails. Writes one console
// line: listening, or unavailable.
void startHelperServer();

// The helper server's routes: "/health" and "/input".
http::router helperMux();
