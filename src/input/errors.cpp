// The error categories of the input subsystem.
#include "input/errors.h"

#include <string>

namespace {

class inputCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.input"; }
  std::string message(int ev) const override {
    switch (static_cast<inputErrc>(ev)) {
      case inputErrc::unknownKey:
        return "unknown key";
      case inputErrc::injectionUnsupported:
        return "input injection not supported on this platform";
      case inputErrc::accessibilityDenied:
        return "accessibility permission not granted";
    }
    return "unknown input error";
  }
};

class validationCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.validation"; }
  std::string message(int ev) const override {
    switch (static_cast<validationErrc>(ev)) {
      case validationErrc::sessionRequired:
        return "session_required";
      case validationErrc::invalidType:
        return "invalid_type";
      case validationErrc::invalidCoordinates:
        return "invalid_coordinates";
      case validationErrc::invalidButton:
        return "invalid_button";
      case validationErrc::invalidDelta:
        return "invalid_delta";
      case validationErrc::keyRequired:
        return "key_required";
      case validationErrc::invalidText:
        return "invalid_text";
    }
    return "invalid_event";
  }
};

}  // namespace

const std::error_category& inputCategory() noexcept {
  static const inputCategoryImpl category;
  return category;
}

const std::error_category& validationCategory() noexcept {
  static const validationCategoryImpl category;
  return category;
}

std::error_code make_error_code(inputErrc e) noexcept {
  return {static_cast<int>(e), inputCategory()};
}

std::error_code make_error_code(validationErrc e) noexcept {
  return {static_cast<int>(e), validationCategory()};
}

bool errorIs(const std::error_code& err, const std::error_code& sentinel) noexcept {
  if (err == sentinel) {
    return true;
  }
  const std::error_condition cause = err.default_error_condition();
  return &cause.category() == &sentinel.category() && cause.value() == sentinel.value();
}
