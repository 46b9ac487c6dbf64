// Test-only Wayland client for the end-to-end tests: a full-screen xdg-shell window that logs
// every pointer motion, button, axis and key it receives, one JSON object a line on standard
// output, each line flushed as soon as the event has been handled.
//
// Usage: kestrova-wlclient (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor)
// The first line is {"ev":"ready","w":...,"h":...} once the window is full screen and shown.
// Then: {"ev":"enter",x,y} and {"ev":"motion",x,y} (surface pixels, which are the output's
// pixels for a full-screen window on an output at 0,0); {"ev":"button","action":"press"|
// "release","button",x,y} with the evdev button code; {"ev":"axis","axis":"vertical"|
// "horizontal","value","discrete","source"} (discrete and source as the same frame gave them,
// 0 and "" when it gave none); {"ev":"key","action":"press"|"release","keycode","keysym",
// "text"} (xkb keycode, the keysym and text of the keyboard's state before the key, text on
// presses only); {"ev":"modifiers","depressed","latched","locked","group"}; {"ev":"keymap"}
// for each keymap the compositor sends; {"ev":"focus"} when the keyboard focus arrives. Every
// line carries "t", the compositor's time stamp in milliseconds where the event has one, and
// "mono", this machine's monotonic clock in nanoseconds when the event was handled.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "json_string.h"
#include "xdg-shell-client-protocol.h"

namespace {

long long monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void logLine(const std::string& body, std::uint32_t time = 0) {
  std::printf("{%s,\"t\":%u,\"mono\":%lld}\n", body.c_str(), time, monotonicNanoseconds());
  std::fflush(stdout);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "kestrova-wlclient: %s\n", what);
  std::exit(1);
}

struct client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 0;
  int height = 0;
  int configuredWidth = 0;
  int configuredHeight = 0;
  bool configured = false;
  double pointerX = 0;
  double pointerY = 0;
  // What the pointer frame under way said about the wheel, per axis.
  int discrete[2] = {0, 0};
  std::string source;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
};

std::string position(double x, double y) {
  // Integral positions are the norm here; a fraction is kept so that a test sees it.
  char text[96];
  std::snprintf(text, sizeof text, "\"x\":%.10g,\"y\":%.10g", x, y);
  return text;
}

// A buffer of black pixels of the window's size, from an anonymous shared file.
wl_buffer* blackBuffer(client& c, int width, int height) {
  const int stride = width * 4;
  const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const int fd = memfd_create("kestrova-wlclient", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    fail("cannot make a buffer");
  }
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

// Pointer.

void pointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  auto& c = *static_cast<client*>(data);
  c.pointerX = wl_fixed_to_double(x);
  c.pointerY = wl_fixed_to_double(y);
  logLine("\"ev\":\"enter\"," + position(c.pointerX, c.pointerY));
}

void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}

void pointerMotion(void* data, wl_pointer*, std::uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  auto& c = *static_cast<client*>(data);
  c.pointerX = wl_fixed_to_double(x);
  c.pointerY = wl_fixed_to_double(y);
  logLine("\"ev\":\"motion\"," + position(c.pointerX, c.pointerY), time);
}

void pointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t time, std::uint32_t button,
                   std::uint32_t state) {
  auto& c = *static_cast<client*>(data);
  logLine(std::string("\"ev\":\"button\",\"action\":\"") +
              (state == WL_POINTER_BUTTON_STATE_PRESSED ? "press" : "release") +
              "\",\"button\":" + std::to_string(button) + "," + position(c.pointerX, c.pointerY),
          time);
}

void pointerAxis(void* data, wl_pointer*, std::uint32_t time, std::uint32_t axis,
                 wl_fixed_t value) {
  auto& c = *static_cast<client*>(data);
  const int index = axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL ? 1 : 0;
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.10g", wl_fixed_to_double(value));
  logLine(std::string("\"ev\":\"axis\",\"axis\":\"") + (index == 1 ? "horizontal" : "vertical") +
              "\",\"value\":" + amount + ",\"discrete\":" + std::to_string(c.discrete[index]) +
              ",\"source\":" + jsonString(c.source),
          time);
}

void pointerFrame(void* data, wl_pointer*) {
  auto& c = *static_cast<client*>(data);
  c.discrete[0] = c.discrete[1] = 0;
  c.source.clear();
}

void pointerAxisSource(void* data, wl_pointer*, std::uint32_t source) {
  const char* names[] = {"wheel", "finger", "continuous", "wheel tilt"};
  static_cast<client*>(data)->source = source < 4 ? names[source] : "other";
}

void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}

void pointerAxisDiscrete(void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
  static_cast<client*>(data)->discrete[axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL ? 1 : 0] =
      discrete;
}

void pointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

const wl_pointer_listener pointerListener = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, pointerAxisValue120,
};

// Keyboard.

void keyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto& c = *static_cast<client*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (text == MAP_FAILED) {
    fail("cannot read the keymap");
  }
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(c.xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap == nullptr) {
    fail("cannot compile the keymap");
  }
  xkb_state_unref(c.state);
  xkb_keymap_unref(c.keymap);
  c.keymap = keymap;
  c.state = xkb_state_new(keymap);
  logLine("\"ev\":\"keymap\"");
}

void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
  logLine("\"ev\":\"focus\"");
}

void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}

void keyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t time, std::uint32_t key,
                 std::uint32_t state) {
  auto& c = *static_cast<client*>(data);
  const bool press = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  const xkb_keycode_t keycode = key + 8;
  xkb_keysym_t keysym = XKB_KEY_NoSymbol;
  std::string text;
  if (c.state != nullptr) {
    keysym = xkb_state_key_get_one_sym(c.state, keycode);
    if (press) {
      char buffer[64] = {};
      xkb_state_key_get_utf8(c.state, keycode, buffer, sizeof buffer);
      text = buffer;
    }
  }
  logLine(std::string("\"ev\":\"key\",\"action\":\"") + (press ? "press" : "release") +
              "\",\"keycode\":" + std::to_string(keycode) +
              ",\"keysym\":" + std::to_string(keysym) + ",\"text\":" + jsonString(text),
          time);
}

void keyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                       std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  auto& c = *static_cast<client*>(data);
  if (c.state != nullptr) {
    xkb_state_update_mask(c.state, depressed, latched, locked, 0, 0, group);
  }
  logLine("\"ev\":\"modifiers\",\"depressed\":" + std::to_string(depressed) +
          ",\"latched\":" + std::to_string(latched) + ",\"locked\":" + std::to_string(locked) +
          ",\"group\":" + std::to_string(group));
}

void keyboardRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

const wl_keyboard_listener keyboardListener = {
    keyboardKeymap, keyboardEnter,     keyboardLeave,
    keyboardKey,    keyboardModifiers, keyboardRepeatInfo,
};

// Seat: a keyboard or pointer may come later (a compositor with no keyboard gains one when a
// virtual keyboard is made).

void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& c = *static_cast<client*>(data);
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && c.pointer == nullptr) {
    c.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c.pointer, &pointerListener, &c);
  }
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && c.keyboard == nullptr) {
    c.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c.keyboard, &keyboardListener, &c);
  }
}

void seatName(void*, wl_seat*, const char*) {}

const wl_seat_listener seatListener = {seatCapabilities, seatName};

// Shell.

void wmBasePing(void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); }

const xdg_wm_base_listener wmBaseListener = {wmBasePing};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*) {
  auto& c = *static_cast<client*>(data);
  c.configuredWidth = width;
  c.configuredHeight = height;
}

void toplevelClose(void*, xdg_toplevel*) { std::exit(0); }

void toplevelConfigureBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}

void toplevelWmCapabilities(void*, xdg_toplevel*, wl_array*) {}

const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose,
                                                toplevelConfigureBounds, toplevelWmCapabilities};

void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  auto& c = *static_cast<client*>(data);
  xdg_surface_ack_configure(surface, serial);
  const int width = c.configuredWidth > 0 ? c.configuredWidth : 640;
  const int height = c.configuredHeight > 0 ? c.configuredHeight : 480;
  if (c.buffer == nullptr || width != c.width || height != c.height) {
    if (c.buffer != nullptr) {
      wl_buffer_destroy(c.buffer);
    }
    c.buffer = blackBuffer(c, width, height);
    c.width = width;
    c.height = height;
  }
  wl_surface_attach(c.surface, c.buffer, 0, 0);
  wl_surface_damage(c.surface, 0, 0, width, height);
  wl_surface_commit(c.surface);
  c.configured = c.configuredWidth > 0;
}

const xdg_surface_listener surfaceListener = {surfaceConfigure};

// Registry.

void registryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  auto& c = *static_cast<client*>(data);
  const auto bind = [&](const wl_interface* type, std::uint32_t wanted) {
    return wl_registry_bind(registry, name, type, version < wanted ? version : wanted);
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    c.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    c.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c.wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(c.wmBase, &wmBaseListener, &c);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && c.seat == nullptr) {
    // Version 7 has the wheel's discrete steps and frames, and no high-resolution steps yet.
    c.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 7));
    wl_seat_add_listener(c.seat, &seatListener, &c);
  }
}

void registryGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {registryGlobal, registryGlobalRemove};

}  // namespace

int main() {
  client c;
  c.display = wl_display_connect(nullptr);
  if (c.display == nullptr) {
    fail("cannot connect to the compositor");
  }
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &registryListener, &c);
  wl_display_roundtrip(c.display);
  if (c.compositor == nullptr || c.shm == nullptr || c.wmBase == nullptr || c.seat == nullptr) {
    fail("the compositor lacks wl_compositor, wl_shm, xdg_wm_base or wl_seat");
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
  xdg_surface_add_listener(c.xdgSurface, &surfaceListener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xdgSurface);
  xdg_toplevel_add_listener(c.toplevel, &toplevelListener, &c);
  xdg_toplevel_set_title(c.toplevel, "kestrova-wlclient");
  xdg_toplevel_set_fullscreen(c.toplevel, nullptr);
  wl_surface_commit(c.surface);
  while (!c.configured) {
    if (wl_display_dispatch(c.display) < 0) {
      fail("lost the compositor before the window was shown");
    }
  }
  // The compositor has the full-screen buffer once this round trip is back.
  wl_display_roundtrip(c.display);
  logLine("\"ev\":\"ready\",\"w\":" + std::to_string(c.width) +
          ",\"h\":" + std::to_string(c.height));
  while (wl_display_dispatch(c.display) >= 0) {
  }
  // The compositor went away.
  return 0;
}
