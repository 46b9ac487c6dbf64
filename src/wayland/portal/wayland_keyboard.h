// The compositor's keyboard layout, read from the helper's own Wayland connection: the
// wl_keyboard keymap of the seat, compiled by libxkbcommon. A seat without a keyboard types
// with libxkbcommon's default keymap, as the compositor's virtual devices then do.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "wayland/portal/portal_link.h"
#include "wayland/seat_keyboard.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_keyboard;
struct xkb_context;

class waylandKeyboard final : public keyboardLayout, private keymapReceiver {
 public:
  waylandKeyboard();  // connects on the first refresh
  ~waylandKeyboard() override;
  waylandKeyboard(const waylandKeyboard&) = delete;
  waylandKeyboard& operator=(const waylandKeyboard&) = delete;

  std::error_code refresh() override;
  xkb_keymap* keymap() const override { return keymap_; }
  std::uint64_t connection() const override { return connections_; }

  // Called by the Wayland listeners.
  void seatCapabilities(std::uint32_t capabilities);
  void globalAnnounced(wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);

 private:
  void keymapText(const std::string& text) override;
  std::error_code connect();
  void disconnect();

  xkb_context* context_ = nullptr;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::uint64_t connections_ = 0;
};
