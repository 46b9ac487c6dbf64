// POST /input: one input event per request, checked step by step, then dispatched.
#pragma once

#include "api/rate_limiter.h"
#include "http/message.h"

// Charges the process's inputLimiter().
void handleInput(http::response& res, http::request& req);

// handleInput charging limiter instead, which must outlive the handler.
http::handler inputHandler(rateLimiter& limiter);
