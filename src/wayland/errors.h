// Failures of the wlroots path that the endpoint answers with 500 "input_failed".
#pragma once

#include <system_error>

enum class waylandErrc {
  connectionLost = 1,  // the compositor closed the connection or refused a request
  compositorSilent,    // the compositor did not answer a round trip in time
  keymapUnusable,      // the keymap with the spare keys did not compile
  noSpareKeycode,      // a character no key produces, and no free keycode to put it on
  noOutput,            // the compositor announces no output to move the pointer on
};

namespace std {
template <>
struct is_error_code_enum<waylandErrc> : true_type {};
}  // namespace std

const std::error_category& waylandCategory() noexcept;
std::error_code make_error_code(waylandErrc e) noexcept;
