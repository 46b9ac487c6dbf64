// Helpers for comparing raw replies byte for byte.
#pragma once

#include <string>

namespace testing_support {

// Removes every "Date" line, the one header whose value changes from run to run.
inline std::string withoutDate(std::string replies) {
  for (std::size_t at; (at = replies.find("\r\nDate: ")) != std::string::npos;) {
    replies.erase(at + 2, replies.find("\r\n", at + 2) + 2 - (at + 2));
  }
  return replies;
}

}  // namespace testing_support
