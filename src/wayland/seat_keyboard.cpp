// The seat's keyboard read for its keymap.
#include "wayland/seat_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

// The text a keymap event carries in fd: size bytes of shared memory, ending with a NUL that
// size counts. Empty for another format, or when the memory cannot be mapped.
std::string keymapTextIn(std::uint32_t format, int fd, std::uint32_t size) {
  std::string text;
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped != MAP_FAILED) {
      const char* chars = static_cast<const char*>(mapped);
      text.assign(chars, strnlen(chars, size));
      munmap(mapped, size);
    }
  }
  ::close(fd);
  return text;
}

void onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  const std::string text = keymapTextIn(format, fd, size);
  if (!text.empty()) {
    static_cast<keymapReceiver*>(data)->keymapText(text);
  }
}
void onEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void onModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {}
void onRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
constexpr wl_keyboard_listener keyboardListener{onKeymap, onEnter,     onLeave,
                                                onKey,    onModifiers, onRepeatInfo};

}  // namespace

wl_keyboard* keymapKeyboard(wl_seat* seat, keymapReceiver& receiver) {
  wl_keyboard* keyboard = wl_seat_get_keyboard(seat);
  wl_keyboard_add_listener(keyboard, &keyboardListener, &receiver);
  return keyboard;
}
