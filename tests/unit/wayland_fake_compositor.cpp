// The recording Wayland compositor and the replay of its keys.
#include "wayland_fake_compositor.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "wayland/errors.h"
#include "wayland/keymap_text.h"

std::vector<std::string> fakeWaylandCompositor::sent() const {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    if (call != "connect" && call != "output" && call != "sync") {
      out.push_back(call);
    }
  }
  return out;
}

void fakeWaylandCompositor::record(std::string call) {
  calls.push_back(std::move(call));
  if (onCall) {
    onCall(calls.back());
  }
}

std::error_code fakeWaylandCompositor::connect() {
  record("connect");
  return connectError;
}

std::error_code fakeWaylandCompositor::pointerOutput(outputSize& out) {
  record("output");
  out = output;
  return outputError;
}

void fakeWaylandCompositor::motionAbsolute(std::uint32_t x, std::uint32_t y, std::uint32_t xExtent,
                                           std::uint32_t yExtent) {
  record("motion " + std::to_string(x) + " " + std::to_string(y) + " of " +
         std::to_string(xExtent) + " " + std::to_string(yExtent));
}

void fakeWaylandCompositor::button(std::uint32_t code, bool down) {
  record("button " + std::to_string(code) + (down ? " down" : " up"));
}

void fakeWaylandCompositor::wheelSteps(double value, std::int32_t steps) {
  char text[64];
  std::snprintf(text, sizeof text, "wheel %g %d", value, steps);
  record(text);
}

void fakeWaylandCompositor::frame() { record("frame"); }

void fakeWaylandCompositor::keymap(const std::string& text) {
  keymaps.push_back(text);
  record("keymap " + std::to_string(keymaps.size() - 1));
}

void fakeWaylandCompositor::key(std::uint32_t evdevCode, bool down) {
  record("key " + std::to_string(evdevCode) + (down ? " down" : " up"));
}

void fakeWaylandCompositor::modifiers(std::uint32_t depressed, std::uint32_t latched,
                                      std::uint32_t locked, std::uint32_t group) {
  record("mods " + std::to_string(depressed) + " " + std::to_string(latched) + " " +
         std::to_string(locked) + " " + std::to_string(group));
}

std::error_code fakeWaylandCompositor::sync() {
  record("sync");
  return failingSyncs.contains(syncs_++) ? make_error_code(waylandErrc::connectionLost)
                                         : std::error_code{};
}

std::string layoutKeymap(const char* layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text =
      keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  std::string result = text != nullptr ? text : "";
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return result;
}

replay replayKeys(const fakeWaylandCompositor& compositor) {
  replay out;
  xkbKeymapPtr keymap;
  xkb_state* state = nullptr;
  std::map<std::uint32_t, bool> down;
  for (const std::string& call : compositor.calls) {
    std::istringstream words(call);
    std::string verb;
    words >> verb;
    if (verb == "keymap") {
      std::size_t index = 0;
      words >> index;
      keymap = compileKeymap(compositor.keymaps[index]);
      xkb_state_unref(state);
      state = keymap ? xkb_state_new(keymap.get()) : nullptr;
      ++out.keymapUploads;
      if (!keymap) {
        out.problems.push_back("keymap " + std::to_string(index) + " does not compile");
      }
    } else if (verb == "mods" && state != nullptr) {
      std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
      words >> depressed >> latched >> locked >> group;
      xkb_state_update_mask(state, depressed, latched, locked, 0, 0, group);
    } else if (verb == "key") {
      std::uint32_t code = 0;
      std::string direction;
      words >> code >> direction;
      const xkb_keycode_t keycode = code + 8;
      down[code] = direction == "down";
      if (state == nullptr) {
        out.problems.push_back("key " + std::to_string(code) + " before any keymap");
        continue;
      }
      if (keycode > 255) {
        out.problems.push_back("keycode " + std::to_string(keycode) + " above 255");
      }
      if (direction == "down") {
        char text[64] = {};
        xkb_state_key_get_utf8(state, keycode, text, sizeof text);
        out.text += text;
      }
    }
  }
  for (const auto& [code, isDown] : down) {
    if (isDown) {
      out.problems.push_back("key " + std::to_string(code) + " still down");
    }
  }
  xkb_state_unref(state);
  return out;
}
