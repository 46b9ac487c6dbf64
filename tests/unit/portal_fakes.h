// Recording fakes of the portal path's two links, and keymaps compiled from layout names.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "wayland/portal/portal_link.h"

// Records every call as one line ("ask", "motion 639 511", "keysym 0x61 down", "close"); the
// test sets the consent the next poll reports and the errors calls answer.
class fakePortalLink final : public portalLink {
 public:
  bool isOffered = true;
  consentState state = consentState::none;
  portalStream granted{33, 1280, 1024};
  std::error_code askError;
  std::error_code notifyError;  // answered by every Notify call while set
  std::vector<std::string> calls;

  bool offered() override;
  std::error_code ask() override;
  consentState poll() override { return state; }
  portalStream stream() const override;
  void close() override;
  std::error_code pointerMotionAbsolute(double x, double y) override;
  std::error_code pointerButton(std::int32_t button, bool pressed) override;
  std::error_code pointerAxisDiscrete(std::int32_t steps) override;
  std::error_code keyboardKeysym(std::uint32_t keysym, bool pressed) override;

  // The calls since the last look, then forgotten.
  std::vector<std::string> take();
};

// A keymap of libxkbcommon's rules for one layout ("us", "de"); owns it.
class fakeLayout final : public keyboardLayout {
 public:
  explicit fakeLayout(const char* layout);
  ~fakeLayout() override;
  fakeLayout(const fakeLayout&) = delete;
  fakeLayout& operator=(const fakeLayout&) = delete;

  std::error_code refreshError;
  std::uint64_t connections = 1;

  std::error_code refresh() override { return refreshError; }
  xkb_keymap* keymap() const override { return keymap_; }
  std::uint64_t connection() const override { return connections; }

 private:
  xkb_context* context_;
  xkb_keymap* keymap_;
};
