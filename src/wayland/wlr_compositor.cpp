// The libwayland connection of the wlroots path: the globals bound by interface name and
// version, a bounded round trip after each step, the outputs' logical boxes from xdg-output,
// the seat's keymap from a keyboard of its own, and the two virtual devices.
#include "wayland/wlr_compositor.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "input/errors.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/errors.h"
#include "wayland/seat_keyboard.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How long the compositor has to answer a round trip before the connection counts as lost.
constexpr milliseconds answerBound{2000};
// Requests queued between two flushes: libwayland 1.21 gives up the whole connection when its
// 4 KiB buffer is full and the socket would block, so the queue is emptied well before that.
constexpr int requestsPerFlush = 32;

std::uint32_t timestamp() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct output {
  wl_output* handle = nullptr;
  zxdg_output_v1* logical = nullptr;
  std::uint32_t name = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Without xdg-output: the current mode and the scale.
  int modeWidth = 0;
  int modeHeight = 0;
  int scale = 1;
  bool hasLogical = false;
};

class wlrCompositor final : public waylandCompositor, private keymapReceiver {
 public:
  std::error_code connect() override;
  bool connected() const override { return display_ != nullptr && !lost_; }
  std::uint64_t connectionNumber() const override { return number_; }
  std::error_code pointerOutput(outputSize& out) override;
  std::string seatKeymap() override { return seatKeymap_; }

  void motionAbsolute(std::uint32_t x, std::uint32_t y, std::uint32_t xExtent,
                      std::uint32_t yExtent) override;
  void button(std::uint32_t code, bool down) override;
  void wheelSteps(double value, std::int32_t steps) override;
  void frame() override;
  void keymap(const std::string& text) override;
  void key(std::uint32_t evdevCode, bool down) override;
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                 std::uint32_t group) override;
  std::error_code sync() override;

  // Listener entry points.
  void global(wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version);
  void globalRemove(std::uint32_t name);
  output* outputOf(const void* handle);
  void seatCapabilities(std::uint32_t capabilities) { seatCapabilities_ = capabilities; }

 private:
  void keymapText(const std::string& text) override { seatKeymap_ = text; }
  std::error_code open();
  void close();
  std::error_code roundtrip();
  // Reads and dispatches events until done is set, for at most answerBound.
  std::error_code awaitCallback(const bool& done);
  // Writes everything queued, waiting for the socket while it is full, until deadline.
  bool flush(steady_clock::time_point deadline);
  // Counts a request, and empties the queue now and then.
  void queued();
  std::error_code lose(waylandErrc why) {
    lost_ = true;
    return why;
  }

  wl_display* display_ = nullptr;
  bool lost_ = false;
  std::uint64_t number_ = 0;
  int sinceFlush_ = 0;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::uint32_t seatCapabilities_ = 0;
  std::vector<std::unique_ptr<output>> outputs_;
  zxdg_output_manager_v1* outputManager_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
  std::uint32_t pointerManagerVersion_ = 0;
  zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  const output* pointerOutput_ = nullptr;
  std::string seatKeymap_;
};

// Listener tables.

void registryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  static_cast<wlrCompositor*>(data)->global(registry, name, interface, version);
}
void registryGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  static_cast<wlrCompositor*>(data)->globalRemove(name);
}
const wl_registry_listener registryListener = {registryGlobal, registryGlobalRemove};

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void outputMode(void* data, wl_output* handle, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
  if (output* o = static_cast<wlrCompositor*>(data)->outputOf(handle);
      o != nullptr && (flags & WL_OUTPUT_MODE_CURRENT) != 0) {
    o->modeWidth = width;
    o->modeHeight = height;
  }
}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output* handle, std::int32_t factor) {
  if (output* o = static_cast<wlrCompositor*>(data)->outputOf(handle)) {
    o->scale = std::max(factor, 1);
  }
}
void outputName(void*, wl_output*, const char*) {}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener outputListener = {outputGeometry, outputMode, outputDone,
                                           outputScale,    outputName, outputDescription};

void logicalPosition(void* data, zxdg_output_v1* handle, std::int32_t x, std::int32_t y) {
  if (output* o = static_cast<wlrCompositor*>(data)->outputOf(handle)) {
    o->x = x;
    o->y = y;
  }
}
void logicalSize(void* data, zxdg_output_v1* handle, std::int32_t width, std::int32_t height) {
  if (output* o = static_cast<wlrCompositor*>(data)->outputOf(handle)) {
    o->width = width;
    o->height = height;
    o->hasLogical = true;
  }
}
void logicalDone(void*, zxdg_output_v1*) {}
void logicalName(void*, zxdg_output_v1*, const char*) {}
void logicalDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener logicalListener = {logicalPosition, logicalSize, logicalDone,
                                                 logicalName, logicalDescription};

void seatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
  static_cast<wlrCompositor*>(data)->seatCapabilities(capabilities);
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {seatCapabilities, seatName};

void syncDone(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener syncListener = {syncDone};

// wlrCompositor.

void wlrCompositor::global(wl_registry* registry, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
  const auto bind = [&](const wl_interface* type, std::uint32_t highest) {
    return wl_registry_bind(registry, name, type, std::min(version, highest));
  };
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat_ == nullptr) {
    // Version 5: a keyboard of the seat can be released once its keymap is read.
    seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    wl_seat_add_listener(seat_, &seatListener, this);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<output>();
    o->name = name;
    o->handle = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    wl_output_add_listener(o->handle, &outputListener, this);
    if (outputManager_ != nullptr) {
      o->logical = zxdg_output_manager_v1_get_xdg_output(outputManager_, o->handle);
      zxdg_output_v1_add_listener(o->logical, &logicalListener, this);
    }
    outputs_.push_back(std::move(o));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    outputManager_ =
        static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    // Version 2 maps the pointer to one output.
    pointerManagerVersion_ = std::min(version, 2u);
    pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        bind(&zwlr_virtual_pointer_manager_v1_interface, 2));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

void wlrCompositor::globalRemove(std::uint32_t name) {
  const auto it = std::find_if(outputs_.begin(), outputs_.end(),
                               [name](const auto& o) { return o->name == name; });
  if (it == outputs_.end()) {
    return;
  }
  // The pointer stays mapped where the compositor put it; the size it moves in is the last one
  // known.
  if (pointerOutput_ != it->get()) {
    if ((*it)->logical != nullptr) {
      zxdg_output_v1_destroy((*it)->logical);
    }
    wl_output_destroy((*it)->handle);
    outputs_.erase(it);
  }
}

output* wlrCompositor::outputOf(const void* handle) {
  for (const auto& o : outputs_) {
    if (static_cast<const void*>(o->handle) == handle ||
        static_cast<const void*>(o->logical) == handle) {
      return o.get();
    }
  }
  return nullptr;
}

bool wlrCompositor::flush(steady_clock::time_point deadline) {
  for (;;) {
    if (wl_display_flush(display_) >= 0) {
      return true;
    }
    if (errno != EAGAIN) {
      return false;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return false;
    }
  }
}

void wlrCompositor::queued() {
  if (++sinceFlush_ < requestsPerFlush) {
    return;
  }
  sinceFlush_ = 0;
  if (!flush(steady_clock::now() + answerBound)) {
    lost_ = true;
  }
}

std::error_code wlrCompositor::roundtrip() {
  if (display_ == nullptr || lost_) {
    return waylandErrc::connectionLost;
  }
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &syncListener, &done);
  const std::error_code err = awaitCallback(done);
  if (!done) {
    // Never called back into this frame once it has returned.
    wl_callback_destroy(callback);
  }
  sinceFlush_ = 0;
  if (!err && wl_display_get_error(display_) != 0) {
    return lose(waylandErrc::connectionLost);
  }
  return err ? lose(static_cast<waylandErrc>(err.value())) : err;
}

std::error_code wlrCompositor::awaitCallback(const bool& done) {
  const auto deadline = steady_clock::now() + answerBound;
  while (!done) {
    if (wl_display_dispatch_pending(display_) < 0) {
      return waylandErrc::connectionLost;
    }
    if (done) {
      break;
    }
    if (wl_display_prepare_read(display_) != 0) {
      continue;
    }
    if (!flush(deadline)) {
      wl_display_cancel_read(display_);
      return waylandErrc::connectionLost;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      return ready == 0 ? waylandErrc::compositorSilent : waylandErrc::connectionLost;
    }
    if (wl_display_read_events(display_) < 0) {
      return waylandErrc::connectionLost;
    }
  }
  return {};
}

void wlrCompositor::close() {
  if (display_ == nullptr) {
    lost_ = false;
    return;
  }
  if (keyboard_ != nullptr) {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
  }
  if (pointer_ != nullptr) {
    zwlr_virtual_pointer_v1_destroy(pointer_);
  }
  for (const auto& o : outputs_) {
    if (o->logical != nullptr) {
      zxdg_output_v1_destroy(o->logical);
    }
    wl_output_destroy(o->handle);
  }
  if (outputManager_ != nullptr) {
    zxdg_output_manager_v1_destroy(outputManager_);
  }
  if (pointerManager_ != nullptr) {
    zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  }
  if (keyboardManager_ != nullptr) {
    zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
  }
  if (seat_ != nullptr) {
    wl_seat_destroy(seat_);
  }
  if (registry_ != nullptr) {
    wl_registry_destroy(registry_);
  }
  // A connection that still works hears of the devices' end; a lost one has nobody to tell.
  if (!lost_) {
    wl_display_flush(display_);
  }
  wl_display_disconnect(display_);
  display_ = nullptr;
  lost_ = false;
  sinceFlush_ = 0;
  registry_ = nullptr;
  seat_ = nullptr;
  seatCapabilities_ = 0;
  outputs_.clear();
  outputManager_ = nullptr;
  pointerManager_ = nullptr;
  pointerManagerVersion_ = 0;
  keyboardManager_ = nullptr;
  pointer_ = nullptr;
  keyboard_ = nullptr;
  pointerOutput_ = nullptr;
  seatKeymap_.clear();
}

std::error_code wlrCompositor::open() {
  display_ = wl_display_connect(nullptr);
  if (display_ == nullptr) {
    return errInjectionUnsupported;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  if (std::error_code err = roundtrip()) {
    return err;
  }
  if (pointerManager_ == nullptr || keyboardManager_ == nullptr || seat_ == nullptr) {
    // Not a compositor this path reaches (GNOME, KDE): the next path may.
    return errInjectionUnsupported;
  }
  // The outputs bound before the manager was seen get their logical boxes now.
  for (const auto& o : outputs_) {
    if (o->logical == nullptr && outputManager_ != nullptr) {
      o->logical = zxdg_output_manager_v1_get_xdg_output(outputManager_, o->handle);
      zxdg_output_v1_add_listener(o->logical, &logicalListener, this);
    }
  }
  // The outputs' boxes and the seat's capabilities.
  if (std::error_code err = roundtrip()) {
    return err;
  }
  if ((seatCapabilities_ & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
    wl_keyboard* keyboard = keymapKeyboard(seat_, *this);
    const std::error_code err = roundtrip();
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(keyboard)) >=
        WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard);
    } else {
      wl_keyboard_destroy(keyboard);
    }
    if (err) {
      return err;
    }
  }
  // wlroots has no primary output: the one at the origin stands for it, else the first.
  const auto atOrigin = std::find_if(outputs_.begin(), outputs_.end(), [](const auto& o) {
    return o->hasLogical && o->x == 0 && o->y == 0;
  });
  pointerOutput_ = atOrigin != outputs_.end() ? atOrigin->get()
                   : outputs_.empty()         ? nullptr
                                              : outputs_.front().get();
  pointer_ = pointerManagerVersion_ >= 2 && pointerOutput_ != nullptr
                 ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
                       pointerManager_, seat_, pointerOutput_->handle)
                 : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager_, seat_);
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_, seat_);
  if (std::error_code err = roundtrip()) {
    return err;
  }
  ++number_;
  return {};
}

std::error_code wlrCompositor::connect() {
  if (connected()) {
    return {};
  }
  close();
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') {
    // libwayland would try "wayland-0" without it: only a session that names its compositor
    // counts as a Wayland session.
    return errInjectionUnsupported;
  }
  const std::error_code err = open();
  if (err) {
    // Given up whole: the next event opens a fresh connection.
    lost_ = true;
    close();
  }
  return err;
}

std::error_code wlrCompositor::pointerOutput(outputSize& out) {
  if (pointerOutput_ == nullptr) {
    return waylandErrc::noOutput;
  }
  const output& o = *pointerOutput_;
  out = o.hasLogical ? outputSize{o.width, o.height}
                     : outputSize{o.modeWidth / o.scale, o.modeHeight / o.scale};
  if (out.width <= 0 || out.height <= 0) {
    return waylandErrc::noOutput;
  }
  return {};
}

void wlrCompositor::motionAbsolute(std::uint32_t x, std::uint32_t y, std::uint32_t xExtent,
                                   std::uint32_t yExtent) {
  if (connected()) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, timestamp(), x, y, xExtent, yExtent);
    queued();
  }
}

void wlrCompositor::button(std::uint32_t code, bool down) {
  if (connected()) {
    zwlr_virtual_pointer_v1_button(
        pointer_, timestamp(), code,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    queued();
  }
}

void wlrCompositor::wheelSteps(double value, std::int32_t steps) {
  if (connected()) {
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, timestamp(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_double(value), steps);
    queued();
  }
}

void wlrCompositor::frame() {
  if (connected()) {
    zwlr_virtual_pointer_v1_frame(pointer_);
    queued();
  }
}

void wlrCompositor::keymap(const std::string& text) {
  if (!connected()) {
    return;
  }
  // The compositor maps the file: the text with its NUL, in a file of its own.
  const int fd = memfd_create("kestrova-keymap", MFD_CLOEXEC);
  const std::size_t size = text.size() + 1;
  if (fd < 0 || write(fd, text.c_str(), size) != static_cast<ssize_t>(size)) {
    if (fd >= 0) {
      ::close(fd);
    }
    lost_ = true;
    return;
  }
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(size));
  ::close(fd);
  queued();
}

void wlrCompositor::key(std::uint32_t evdevCode, bool down) {
  if (connected()) {
    zwp_virtual_keyboard_v1_key(
        keyboard_, timestamp(), evdevCode,
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    queued();
  }
}

void wlrCompositor::modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                              std::uint32_t group) {
  if (connected()) {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, latched, locked, group);
    queued();
  }
}

std::error_code wlrCompositor::sync() { return roundtrip(); }

}  // namespace

waylandCompositor& systemWaylandCompositor() {
  static wlrCompositor compositor;
  return compositor;
}
