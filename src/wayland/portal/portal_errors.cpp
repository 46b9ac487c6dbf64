// The error category of the portal path.
#include "wayland/portal/portal_errors.h"

#include <string>

namespace {

// Gives portalErrc values a std::error_category, so that they travel as plain std::error_code
// through the portal path and still yield a readable message.
class portalCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kestrova.portal"; }
  std::string message(int ev) const override {
    switch (static_cast<portalErrc>(ev)) {
      case portalErrc::busUnreachable:
        return "no session bus";
      case portalErrc::callFailed:
        return "the RemoteDesktop portal refused a call";
      case portalErrc::noAnswer:
        return "the RemoteDesktop portal did not answer in time";
      case portalErrc::noStream:
        return "the remote desktop session has no screen stream";
      case portalErrc::offLayout:
        return "the keyboard layout has no key for it";
      case portalErrc::compositorGone:
        return "the Wayland compositor went away";
    }
    // Reached for a number outside the enum, such as 0 or 99, which an error_code can carry.
    return "portal error";
  }
};

}  // namespace

const std::error_category& portalCategory() noexcept {
  // Error codes compare categories by address, so a single static object has to serve them all.
  static const portalCategoryImpl category;
  return category;
}

std::error_code make_error_code(portalErrc e) noexcept {
  return {static_cast<int>(e), portalCategory()};
}
