// The error category of the wlroots path.
#include "wayland/errors.h"

#include <string>

namespace {

class waylandCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.wayland"; }
  std::string message(int ev) const override {
    switch (static_cast<waylandErrc>(ev)) {
      case waylandErrc::connectionLost:
        return "the Wayland connection was lost";
      case waylandErrc::compositorSilent:
        return "the compositor did not answer in time";
      case waylandErrc::keymapUnusable:
        return "the keymap with the spare keys does not compile";
      case waylandErrc::noSpareKeycode:
        return "no free keycode to type the character with";
      case waylandErrc::noOutput:
        return "the compositor has no output";
    }
    return "Wayland error";
  }
};

}  // namespace

const std::error_category& waylandCategory() noexcept {
  static const waylandCategoryImpl category;
  return category;
}

std::error_code make_error_code(waylandErrc e) noexcept {
  return {static_cast<int>(e), waylandCategory()};
}
