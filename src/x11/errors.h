// Failures of the X11 backend that the endpoint answers with 500 "input_failed".
#pragma once

#include <system_error>

enum class x11Errc {
  connectionLost = 1,  // the X connection broke during the event
  requestFailed,       // the X server answered a request of the event with an error
  keymapUnreadable,    // the server gave no keyboard description
  noSpareKeycode,      // a character no key produces, and no empty keycode to bind it to
  serverSilent,        // the server took the connection or a call and did not answer in time
};

namespace std {
template <>
struct is_error_code_enum<x11Errc> : true_type {};
}  // namespace std

const std::error_category& x11Category() noexcept;
std::error_code make_error_code(x11Errc e) noexcept;
