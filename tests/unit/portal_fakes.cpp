// The recording fakes of the portal path's links.
#include "portal_fakes.h"

#include <cstdio>
#include <utility>

namespace {

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

bool fakePortalLink::offered() {
  calls.push_back("offered");
  return isOffered;
}

std::error_code fakePortalLink::ask() {
  calls.push_back("ask");
  if (!askError) {
    state = consentState::pending;
  }
  return askError;
}

portalStream fakePortalLink::stream() const {
  return state == consentState::granted ? granted : portalStream{};
}

void fakePortalLink::close() {
  calls.push_back("close");
  state = consentState::none;
}

std::error_code fakePortalLink::pointerMotionAbsolute(double x, double y) {
  calls.push_back("motion " + std::to_string(static_cast<int>(x)) + " " +
                  std::to_string(static_cast<int>(y)) + (x == static_cast<int>(x) ? "" : " frac"));
  return notifyError;
}

std::error_code fakePortalLink::pointerButton(std::int32_t button, bool pressed) {
  calls.push_back("button " + hex(static_cast<std::uint32_t>(button)) +
                  (pressed ? " down" : " up"));
  return notifyError;
}

std::error_code fakePortalLink::pointerAxisDiscrete(std::int32_t steps) {
  calls.push_back("axis " + std::to_string(steps));
  return notifyError;
}

std::error_code fakePortalLink::keyboardKeysym(std::uint32_t keysym, bool pressed) {
  calls.push_back("keysym " + hex(keysym) + (pressed ? " down" : " up"));
  return notifyError;
}

std::vector<std::string> fakePortalLink::take() { return std::exchange(calls, {}); }

fakeLayout::fakeLayout(const char* layout) : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

fakeLayout::~fakeLayout() {
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}
