// The request guard of the control API: loopback Host, admitted Origin, CORS preflight.
#pragma once

#include <string_view>

#include "http/message.h"

// The web application's origin, fixed at build time.
inline constexpr std::string_view webAppOrigin = KESTROVA_WEB_ORIGIN;

// True for a Host value naming 127.0.0.1, localhost or ::1, with or without a port.
bool loopbackHost(std::string_view host);

// True for the web application's origin and for http origins on 127.0.0.1 or localhost.
bool allowedOrigin(std::string_view origin);

// Runs first in every handler of the helper server. false: the guard has answered (403 or
// the 204 of a preflight) and the handler must return without writing.
bool corsGuard(http::response& res, const http::request& req);
