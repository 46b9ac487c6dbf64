// JSON replies of the control API: flat objects of booleans and strings.
#pragma once

#include <initializer_list>
#include <string_view>
#include <variant>

#include "http/message.h"

struct jsonMember {
  std::string_view name;
  std::variant<bool, std::string_view> value;
};

// Sets "Content-Type" application/json and "Cache-Control" no-store, sends status and
// writes the members as one compact object, names in ascending byte order, then a line feed.
void writeJSON(http::response& res, int status, std::initializer_list<jsonMember> members);
