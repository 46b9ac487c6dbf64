// A UTF-8 string as a JSON string literal, for the watcher programs' log lines: quotes and
// backslashes escaped, control characters and DEL as \u escapes, everything else as it is.
#pragma once

#include <cstdio>
#include <string>

inline std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
