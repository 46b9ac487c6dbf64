// The portal path's operations in the slots.
#include "wayland/portal/portal_backend.h"

#include <cstdint>
#include <string>
#include <vector>

#include "input/errors.h"

// Fits a portalSession into the inputBackend slots: portalOpen tells whether an event may go this
// way, and the lambdas made by portalBackend pass the event's arguments on to the session they
// hold by reference.
std::error_code portalOpen(portalSession& session) {
  if (!session.engaged() && !session.offered()) {
    return errInjectionUnsupported;
  }
  return {};
}

inputBackend portalBackend(portalSession& session) {
  inputBackend backend;
  backend.injectMove = [&session](double x, double y, const std::string&) {
    return session.move(x, y);
  };
  // The last argument is ignored, since the Notify calls carry no click count.
  backend.injectButton = [&session](double x, double y, const std::string& button, bool down,
                                    std::int64_t) { return session.button(x, y, button, down); };
  backend.injectWheel = [&session](double x, double y, double deltaY) {
    return session.wheel(x, y, deltaY);
  };
  backend.injectKeys = [&session](const std::vector<std::string>& keys) {
    return session.keys(keys);
  };
  backend.injectText = [&session](const std::string& text) { return session.text(text); };
  // No position is passed, so a release leaves the pointer where it is.
  backend.releaseButton = [&session](const std::string& button) {
    return session.releaseButton(button);
  };
  return backend;
}
