// The error category of the X11 backend.
#include "x11/errors.h"

#include <string>

namespace {

class x11CategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.x11"; }
  std::string message(int ev) const override {
    switch (static_cast<x11Errc>(ev)) {
      case x11Errc::connectionLost:
        return "the X connection was lost";
      case x11Errc::requestFailed:
        return "the X server refused a request";
      case x11Errc::keymapUnreadable:
        return "the X server gave no keyboard description";
      case x11Errc::noSpareKeycode:
        return "no empty keycode to type the character with";
      case x11Errc::serverSilent:
        return "the X server did not answer in time";
    }
    return "X11 error";
  }
};

}  // namespace

const std::error_category& x11Category() noexcept {
  static const x11CategoryImpl category;
  return category;
}

std::error_code make_error_code(x11Errc e) noexcept { return {static_cast<int>(e), x11Category()}; }
