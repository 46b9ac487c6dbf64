// Helpers for building raw requests and comparing raw replies byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// Removes every "Date" line, the one header whose value changes from run to run.
inline std::string withoutDate(std::string replies) {
  for (std::size_t at; (at = replies.find("\r\nDate: ")) != std::string::npos;) {
    replies.erase(at + 2, replies.find("\r\n", at + 2) + 2 - (at + 2));
  }
  return replies;
}

// A JSON reply as writeJSON sends it over HTTP/1.1: the status line, extra (the CORS block,
// say), the two JSON headers, and object with the line feed that ends every JSON body. No Date.
inline std::string jsonReply(std::string_view status, std::string_view object,
                             std::string_view extra = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(extra) +
         "Content-Type: application/json\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(object.size() + 1) + "\r\n\r\n" + std::string(object) + "\n";
}

// The six CORS headers of the guard, for the admitted origin http://localhost:5173.
inline const std::string corsForLocal =
    "Access-Control-Allow-Origin: http://localhost:5173\r\nVary: Origin\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\nAccess-Control-Max-Age: 600\r\n"
    "Access-Control-Allow-Private-Network: true\r\n";

// s, n times over: pipelined requests, long bodies.
inline std::string repeated(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

}  // namespace testing_support
