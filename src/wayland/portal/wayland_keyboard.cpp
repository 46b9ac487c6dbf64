// The seat's keymap over the helper's Wayland connection.
#include "wayland/portal/wayland_keyboard.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

#include "wayland/portal/portal_errors.h"
#include "wayland/seat_keyboard.h"

namespace {

void onGlobal(void* self, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  static_cast<waylandKeyboard*>(self)->globalAnnounced(registry, name, interface, version);
}
void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener registryListener{onGlobal, onGlobalRemove};

void onCapabilities(void* self, wl_seat*, std::uint32_t capabilities) {
  static_cast<waylandKeyboard*>(self)->seatCapabilities(capabilities);
}
void onSeatName(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener seatListener{onCapabilities, onSeatName};

}  // namespace

waylandKeyboard::waylandKeyboard() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

waylandKeyboard::~waylandKeyboard() {
  disconnect();
  xkb_keymap_unref(keymap_);
  xkb_context_unref(context_);
}

void waylandKeyboard::globalAnnounced(wl_registry* registry, std::uint32_t name,
                                      const char* interface, std::uint32_t version) {
  if (seat_ == nullptr && std::strcmp(interface, wl_seat_interface.name) == 0) {
    // Version 4 has wl_keyboard's repeat_info, the last event this listener table covers.
    seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 4)));
    wl_seat_add_listener(seat_, &seatListener, this);
  }
}

void waylandKeyboard::seatCapabilities(std::uint32_t capabilities) {
  if (keyboard_ == nullptr && (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
    keyboard_ = keymapKeyboard(seat_, *this);
  }
}

void waylandKeyboard::keymapText(const std::string& text) {
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      context_, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap != nullptr) {
    xkb_keymap_unref(keymap_);
    keymap_ = keymap;
  }
}

std::error_code waylandKeyboard::connect() {
  if (context_ == nullptr) {
    return portalErrc::compositorGone;
  }
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    return portalErrc::compositorGone;
  }
  ++connections_;
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  // The globals, then the seat's capabilities, then the keyboard's keymap.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(display_) < 0) {
      disconnect();
      return portalErrc::compositorGone;
    }
  }
  if (keyboard_ == nullptr) {
    xkb_keymap_unref(keymap_);
    keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (keymap_ == nullptr) {
    disconnect();
    return portalErrc::offLayout;
  }
  return {};
}

void waylandKeyboard::disconnect() {
  if (keyboard_ != nullptr) {
    wl_keyboard_destroy(keyboard_);
    keyboard_ = nullptr;
  }
  if (seat_ != nullptr) {
    wl_seat_destroy(seat_);
    seat_ = nullptr;
  }
  if (registry_ != nullptr) {
    wl_registry_destroy(registry_);
    registry_ = nullptr;
  }
  if (display_ != nullptr) {
    wl_display_disconnect(display_);
    display_ = nullptr;
  }
}

std::error_code waylandKeyboard::refresh() {
  if (display_ != nullptr && wl_display_roundtrip(display_) >= 0) {
    return {};
  }
  // Lost, or never made: a new connection, to whichever compositor answers now.
  disconnect();
  return connect();
}
