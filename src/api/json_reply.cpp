// JSON replies of the control API: flat objects of booleans and strings.
#include "api/json_reply.h"

#include <array>
#include <string>
#include <utility>

namespace {

// Standard JSON string escapes; <, > and & are escaped too so that a reply can never be
// read as markup.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

void writeJSON(http::response& res, int status, std::initializer_list<jsonMember> members) {
  res.set("Content-Type", "application/json");
  res.set("Cache-Control", "no-store");
  res.status(status);
  std::array<const jsonMember*, 8> sorted{};
  std::size_t n = 0;
  for (const jsonMember& m : members) {
    if (n < sorted.size()) {
      sorted[n++] = &m;
    }
  }
  // At most a handful of members: insertion sort, no allocation.
  for (std::size_t i = 1; i < n; ++i) {
    for (std::size_t j = i; j > 0 && sorted[j]->name < sorted[j - 1]->name; --j) {
      std::swap(sorted[j], sorted[j - 1]);
    }
  }
  std::string body;
  body.reserve(64);
  body.push_back('{');
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      body.push_back(',');
    }
    appendQuoted(body, sorted[i]->name);
    body.push_back(':');
    if (const bool* b = std::get_if<bool>(&sorted[i]->value)) {
      body += *b ? "true" : "false";
    } else {
      appendQuoted(body, std::get<std::string_view>(sorted[i]->value));
    }
  }
  body += "}\n";
  res.write(body);
}
