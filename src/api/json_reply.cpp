// JSON replies of the control API: flat objects of booleans and strings.
#include "api/json_reply.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The escape of one byte inside a JSON string, or nothing when it stands as it is. Besides
// the standard escapes, <, > and & are escaped so that a reply can never be read as markup.
std::string_view escapeOf(unsigned char c, char (&scratch)[6]) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        scratch[0] = '\\';
        scratch[1] = 'u';
        scratch[2] = '0';
        scratch[3] = '0';
        scratch[4] = hex[c >> 4];
        scratch[5] = hex[c & 15];
        return {scratch, 6};
      }
      return {};
  }
}

void writeQuoted(http::response& res, std::string_view s) {
  res.write("\"");
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  char scratch[6];
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::string_view escape = escapeOf(static_cast<unsigned char>(s[i]), scratch);
    if (!escape.empty()) {
      res.write(s.substr(plain, i - plain));
      res.write(escape);
      plain = i + 1;
    }
  }
  res.write(s.substr(plain));
  res.write("\"");
}

}  // namespace

void writeJSONMembers(http::response& res, int status, const jsonMember* members, std::size_t n) {
  res.set("Content-Type", "application/json");
  res.set("Cache-Control", "no-store");
  res.status(status);
  std::array<const jsonMember*, jsonMemberLimit> sorted{};
  n = std::min(n, sorted.size());  // writeJSON never passes more
  for (std::size_t i = 0; i < n; ++i) {
    sorted[i] = &members[i];
  }
  // At most a handful of members: insertion sort, no allocation.
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = i; j > 0 && sorted[j]->name < sorted[j - 1]->name; --j) {
      std::swap(sorted[j], sorted[j - 1]);
    }
  }
  // Written straight into the reply's body, which the connection reuses.
  res.write("{");
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      res.write(",");
    }
    writeQuoted(res, sorted[i]->name);
    res.write(":");
    if (const bool* b = std::get_if<bool>(&sorted[i]->value)) {
      res.write(*b ? "true" : "false");
    } else {
      writeQuoted(res, std::get<std::string_view>(sorted[i]->value));
    }
  }
  res.write("}\n");
}
