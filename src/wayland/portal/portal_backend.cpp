// The portal path's operations in the slots.
#include "wayland/portal/portal_backend.h"

#include <cstdint>
#include <string>
#include <vector>

#include "input/errors.h"

namespace {

// Runs op when the session is there or the desktop offers the portal.
template <typename Op>
std::error_code whenOffered(portalSession& session, Op op) {
  if (!session.engaged() && !session.offered()) {
    return errInjectionUnsupported;
  }
  return op();
}

}  // namespace

inputBackend portalBackend(portalSession& session) {
  inputBackend backend;
  backend.injectMove = [&session](double x, double y, const std::string&) {
    return whenOffered(session, [&] { return session.move(x, y); });
  };
  backend.injectButton = [&session](double x, double y, const std::string& button, bool down,
                                    std::int64_t) {
    return whenOffered(session, [&] { return session.button(x, y, button, down); });
  };
  backend.injectWheel = [&session](double x, double y, double deltaY) {
    return whenOffered(session, [&] { return session.wheel(x, y, deltaY); });
  };
  backend.injectKeys = [&session](const std::vector<std::string>& keys) {
    return whenOffered(session, [&] { return session.keys(keys); });
  };
  backend.injectText = [&session](const std::string& text) {
    return whenOffered(session, [&] { return session.text(text); });
  };
  backend.releaseButton = [&session](const std::string& button) {
    return session.releaseButton(button);
  };
  return backend;
}
