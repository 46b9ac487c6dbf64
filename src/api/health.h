// GET /health: tells the web application that the helper is present and where it runs.
#pragma once

#include "http/message.h"

void handleHealth(http::response& res, http::request& req);
