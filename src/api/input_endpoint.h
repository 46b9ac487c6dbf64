// POST /input: one input event per request, checked step by step, then dispatched.
#pragma once

#include "http/message.h"

void handleInput(http::response& res, http::request& req);
