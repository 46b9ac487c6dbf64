// The system's fixed errors and the validation failures, as std::error_code values.
#pragma once

#include <system_error>

// The three process-wide errors that callers recognise by comparison. Their messages
// never reach a client.
enum class inputErrc {
  unknownKey = 1,            // "unknown key"
  injectionUnsupported = 2,  // "input injection not supported on this platform"
  accessibilityDenied = 3,   // "accessibility permission not granted"
};

// Validation failures; each message is the wire code itself.
enum class validationErrc {
  sessionRequired = 1,  // "session_required"
  invalidType,          // "invalid_type"
  invalidCoordinates,   // "invalid_coordinates"
  invalidButton,        // "invalid_button"
  invalidDelta,         // "invalid_delta"
  keyRequired,          // "key_required"
  invalidText,          // "invalid_text"
};

namespace std {
template <>
struct is_error_code_enum<inputErrc> : true_type {};
template <>
struct is_error_code_enum<validationErrc> : true_type {};
}  // namespace std

const std::error_category& inputCategory() noexcept;
const std::error_category& validationCategory() noexcept;
std::error_code make_error_code(inputErrc e) noexcept;
std::error_code make_error_code(validationErrc e) noexcept;

inline const std::error_code errUnknownKey = make_error_code(inputErrc::unknownKey);
inline const std::error_code errInjectionUnsupported =
    make_error_code(inputErrc::injectionUnsupported);
inline const std::error_code errAccessibilityDenied =
    make_error_code(inputErrc::accessibilityDenied);

// True when err is the given fixed error, or an error of another category that names it as
// its cause through default_error_condition (the std::error_code way of wrapping).
bool errorIs(const std::error_code& err, const std::error_code& sentinel) noexcept;
