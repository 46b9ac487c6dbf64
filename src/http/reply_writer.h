// Writing a reply: the status line, the header block and the body, as bytes.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/message.h"

namespace http {

// Appends res as an HTTP/1.x reply to out. version is the request's (10 or 11); a reply to a
// HEAD request carries no body; close adds "Connection: close". Adds Content-Length, Date, a
// plain-text type for a text body written without one, and "Connection: keep-alive" for a
// kept HTTP/1.0 connection.
void appendReply(std::string& out, const response& res, unsigned version, bool head, bool close);

// Makes res the layer's own plain-text error reply: status and text, nothing else.
void errorReply(response& res, int status, std::string_view text);

// The IMF-fixdate of the current second ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string_view httpDate();

// The IMF-fixdate of t, written into out (29 characters and a terminating zero).
void formatHttpDate(std::time_t t, char (&out)[32]);

}  // namespace http
