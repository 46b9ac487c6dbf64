// Searches in the server's keyboard description.
#include "x11/keymap.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace {

bool carries(const keyDescription& key, std::uint32_t keysym, std::uint8_t level) {
  return level < key.levels.size() && key.levels[level] == keysym;
}

// The key that sets a modifier when pressed: one carrying one of keysyms at level 1 that the
// modifier map gives a modifier.
const keyDescription* modifierKey(const keymapSnapshot& map,
                                  std::initializer_list<std::uint32_t> keysyms) {
  for (const std::uint32_t keysym : keysyms) {
    for (const keyDescription& key : map.keys) {
      if (key.modifiers != 0 && carries(key, keysym, 0)) {
        return &key;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::uint8_t levelFor(const keyDescription& key, std::uint8_t mods) noexcept {
  const std::uint8_t relevant = mods & key.typeMods;
  for (const levelEntry& entry : key.typeMap) {
    if (entry.mods == relevant) {
      return entry.level;
    }
  }
  return 0;
}

std::optional<std::uint8_t> keycodeCarrying(const keymapSnapshot& map, std::uint32_t keysym) {
  for (const keyDescription& key : map.keys) {
    if (carries(key, keysym, 0)) {
      return key.keycode;
    }
  }
  for (const keyDescription& key : map.keys) {
    if (std::find(key.levels.begin(), key.levels.end(), keysym) != key.levels.end()) {
      return key.keycode;
    }
  }
  return std::nullopt;
}

std::optional<keyStroke> strokeFor(const keymapSnapshot& map, std::uint32_t keysym) {
  struct choice {
    std::uint8_t mods;
    std::vector<std::uint8_t> keys;
  };
  std::vector<choice> choices{{0, {}}};
  const keyDescription* shift = modifierKey(map, {XK_Shift_L, XK_Shift_R});
  // AltGr: the key of ISO_Level3_Shift; the real modifier it sets is whatever the map says.
  const keyDescription* levelThree = modifierKey(map, {XK_ISO_Level3_Shift});
  if (shift != nullptr) {
    choices.push_back({shift->modifiers, {shift->keycode}});
  }
  if (levelThree != nullptr) {
    choices.push_back({levelThree->modifiers, {levelThree->keycode}});
    if (shift != nullptr) {
      choices.push_back({static_cast<std::uint8_t>(shift->modifiers | levelThree->modifiers),
                         {shift->keycode, levelThree->keycode}});
    }
  }
  // The locked modifiers take part in choosing the level: with Caps Lock on, a small letter
  // needs Shift.
  for (const choice& c : choices) {
    const auto mods = static_cast<std::uint8_t>(c.mods | map.lockedMods);
    for (const keyDescription& key : map.keys) {
      if (key.modifiers == 0 && carries(key, keysym, levelFor(key, mods))) {
        return keyStroke{key.keycode, c.keys};
      }
    }
  }
  return std::nullopt;
}

std::vector<std::uint8_t> emptyKeycodes(const keymapSnapshot& map) {
  std::vector<std::uint8_t> empty;
  for (const keyDescription& key : map.keys) {
    const bool noSymbol = std::all_of(key.levels.begin(), key.levels.end(),
                                      [](std::uint32_t keysym) { return keysym == 0; });
    if (noSymbol && key.modifiers == 0) {
      empty.push_back(key.keycode);
    }
  }
  return empty;
}
