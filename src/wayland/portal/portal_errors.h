// Failures of the portal path that the endpoint answers with 500 "input_failed".
#pragma once

#include <system_error>

enum class portalErrc {
  busUnreachable = 1,  // no session bus to reach the portal on
  callFailed,          // the portal answered a call with an error
  noAnswer,            // a call or its Response did not come in time
  noStream,            // the started session carried no screen stream to move in
  offLayout,           // a character or key that the keyboard layout lacks
  compositorGone,      // the compositor's Wayland connection was lost
};

namespace std {
template <>
struct is_error_code_enum<portalErrc> : true_type {};
}  // namespace std

const std::error_category& portalCategory() noexcept;
std::error_code make_error_code(portalErrc e) noexcept;
