// JSON replies of the control API: flat objects of booleans and strings.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "http/message.h"

struct jsonMember {
  std::string_view name;
  std::variant<bool, std::string_view> value;
};

// The most members a reply has; sorting them needs no allocation.
inline constexpr std::size_t jsonMemberLimit = 8;

// Writes members, at most jsonMemberLimit of them, for writeJSON.
void writeJSONMembers(http::response& res, int status, const jsonMember* members, std::size_t n);

// Sets "Content-Type" application/json and "Cache-Control" no-store, sends status and
// writes the members as one compact object, names in ascending byte order, then a line feed.
// More members than jsonMemberLimit do not compile.
template <std::size_t n>
requires(n >= 1 && n <= jsonMemberLimit) void writeJSON(http::response& res, int status,
                                                        const jsonMember (&members)[n]) {
  writeJSONMembers(res, status, members, n);
}
