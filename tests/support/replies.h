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
