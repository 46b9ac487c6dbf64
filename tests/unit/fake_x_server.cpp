// The recording X server and the test layouts.
#include "fake_x_server.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "x11/errors.h"

namespace {

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// "call keycode:0xkeysym ...".
std::string keyList(std::string call, std::span<const borrowedKey> keys) {
  for (const borrowedKey& key : keys) {
    call += " " + std::to_string(key.keycode) + ":" + hex(key.keysym);
  }
  return call;
}

// Keys shared by the three layouts, by their evdev keycodes.
std::vector<keyDescription> commonKeys() {
  return {
      modifierKey(37, XK_Control_L, controlMask),
      modifierKey(50, XK_Shift_L, shiftMask),
      modifierKey(62, XK_Shift_R, shiftMask),
      modifierKey(64, XK_Alt_L, 1 << 3),
      modifierKey(66, XK_Caps_Lock, lockMask),
      modifierKey(92, XK_ISO_Level3_Shift, mod5Mask),
      modifierKey(133, XK_Super_L, 1 << 6),
      oneLevelKey(9, XK_Escape),
      oneLevelKey(23, XK_Tab),
      oneLevelKey(36, XK_Return),
      oneLevelKey(65, XK_space),
      oneLevelKey(67, XK_F1),
      oneLevelKey(71, XK_F5),
      oneLevelKey(110, XK_Home),
      oneLevelKey(113, XK_Left),
      oneLevelKey(119, XK_Delete),
      alphabeticKey(38, XK_a, XK_A),
      alphabeticKey(56, XK_b, XK_B),
      emptyKey(93),
      emptyKey(103),
  };
}

keymapSnapshot sorted(std::vector<keyDescription> keys) {
  std::sort(keys.begin(), keys.end(),
            [](const keyDescription& a, const keyDescription& b) { return a.keycode < b.keycode; });
  return {std::move(keys), 0};
}

}  // namespace

std::vector<std::string> fakeXServer::sent() const {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    if (call != "connect" && call != "monitor" && call != "keymap" && call != "sync" &&
        !call.starts_with("borrowed")) {
      out.push_back(call);
    }
  }
  return out;
}

void fakeXServer::record(std::string call) {
  calls.push_back(std::move(call));
  if (onCall) {
    onCall(calls.back());
  }
}

std::error_code fakeXServer::connect() {
  record("connect");
  return connectError;
}

std::error_code fakeXServer::primaryMonitor(screenRect& out) {
  record("monitor");
  out = monitor;
  return monitorError;
}

std::error_code fakeXServer::readKeymap(keymapSnapshot& out) {
  record("keymap");
  out = keymap;
  return keymapError;
}

void fakeXServer::fakeMotion(int x, int y) {
  record("motion " + std::to_string(x) + " " + std::to_string(y));
}

void fakeXServer::fakeButton(unsigned button, bool down) {
  record("button " + std::to_string(button) + (down ? " down" : " up"));
}

void fakeXServer::fakeKey(unsigned keycode, bool down) {
  record("key " + std::to_string(keycode) + (down ? " down" : " up"));
}

void fakeXServer::bindKeysyms(std::span<const borrowedKey> keys) { record(keyList("bind", keys)); }

void fakeXServer::listBorrowed(std::span<const borrowedKey> keys) {
  record(keyList("borrowed", keys));
}

std::error_code fakeXServer::sync() {
  record("sync");
  if (failingSyncs.count(syncs_++) != 0) {
    return x11Errc::connectionLost;
  }
  return {};
}

void fakeXServer::pause(std::chrono::milliseconds length) {
  record("pause " + std::to_string(length.count()));
}

keyDescription emptyKey(std::uint8_t keycode) { return {keycode, {}, 0, {}, 0}; }

keyDescription modifierKey(std::uint8_t keycode, std::uint32_t keysym, std::uint8_t modifiers) {
  return {keycode, {keysym}, 0, {}, modifiers};
}

keyDescription oneLevelKey(std::uint8_t keycode, std::uint32_t keysym) {
  return {keycode, {keysym}, 0, {}, 0};
}

keyDescription twoLevelKey(std::uint8_t keycode, std::uint32_t first, std::uint32_t second) {
  return {keycode, {first, second}, shiftMask, {{shiftMask, 1}}, 0};
}

keyDescription alphabeticKey(std::uint8_t keycode, std::uint32_t small, std::uint32_t capital) {
  return {keycode, {small, capital}, shiftMask | lockMask, {{shiftMask, 1}, {lockMask, 1}}, 0};
}

keyDescription fourLevelKey(std::uint8_t keycode, std::uint32_t first, std::uint32_t second,
                            std::uint32_t third, std::uint32_t fourth) {
  return {keycode,
          {first, second, third, fourth},
          shiftMask | mod5Mask,
          {{shiftMask, 1}, {mod5Mask, 2}, {shiftMask | mod5Mask, 3}},
          0};
}

keymapSnapshot usKeymap() {
  std::vector<keyDescription> keys = commonKeys();
  keys.push_back(twoLevelKey(16, XK_7, XK_ampersand));
  keys.push_back(twoLevelKey(17, XK_8, XK_asterisk));
  keys.push_back(twoLevelKey(19, XK_0, XK_parenright));
  keys.push_back(twoLevelKey(21, XK_equal, XK_plus));
  keys.push_back(twoLevelKey(34, XK_bracketleft, XK_braceleft));
  keys.push_back(twoLevelKey(47, XK_semicolon, XK_colon));
  keys.push_back(twoLevelKey(61, XK_slash, XK_question));
  keys.push_back(emptyKey(97));
  return sorted(keys);
}

keymapSnapshot germanKeymap() {
  std::vector<keyDescription> keys = commonKeys();
  keys.push_back(fourLevelKey(16, XK_7, XK_slash, XK_braceleft, XK_onehalf));
  keys.push_back(fourLevelKey(17, XK_8, XK_parenleft, XK_bracketleft, XK_registered));
  keys.push_back(fourLevelKey(19, XK_0, XK_equal, XK_braceright, XK_degree));
  keys.push_back(fourLevelKey(21, XK_dead_acute, XK_dead_grave, XK_dead_cedilla, XK_dead_ogonek));
  keys.push_back(
      fourLevelKey(34, XK_udiaeresis, XK_Udiaeresis, XK_dead_diaeresis, XK_dead_abovering));
  keys.push_back(fourLevelKey(59, XK_comma, XK_semicolon, XK_periodcentered, XK_multiply));
  keys.push_back(fourLevelKey(61, XK_minus, XK_underscore, XK_hyphen, XK_macron));
  keys.push_back(emptyKey(97));
  return sorted(keys);
}

keymapSnapshot brazilianKeymap() {
  std::vector<keyDescription> keys = commonKeys();
  keys.push_back(fourLevelKey(16, XK_7, XK_ampersand, XK_braceleft, XK_onehalf));
  keys.push_back(fourLevelKey(21, XK_equal, XK_plus, XK_section, XK_dead_ogonek));
  keys.push_back(fourLevelKey(34, XK_dead_acute, XK_dead_grave, XK_acute, XK_grave));
  keys.push_back(fourLevelKey(35, XK_bracketleft, XK_braceleft, XK_ordfeminine, XK_dead_macron));
  keys.push_back(fourLevelKey(47, XK_ccedilla, XK_Ccedilla, XK_dead_acute, XK_dead_doubleacute));
  keys.push_back(fourLevelKey(61, XK_semicolon, XK_colon, XK_dead_belowdot, XK_dead_abovedot));
  keys.push_back(fourLevelKey(97, XK_slash, XK_question, XK_degree, XK_questiondown));
  return sorted(keys);
}
