// The keyboard as the X server describes it (one group, levels and the modifiers that reach
// them), and the searches the backend makes in it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Real modifier masks of the X protocol.
inline constexpr std::uint8_t shiftMask = 1 << 0;
inline constexpr std::uint8_t lockMask = 1 << 1;
inline constexpr std::uint8_t controlMask = 1 << 2;

// One row of a key type: the modifier combination that selects a level.
struct levelEntry {
  std::uint8_t mods = 0;
  std::uint8_t level = 0;
};

// One keycode in the current group. A keycode without symbols has no levels.
struct keyDescription {
  std::uint8_t keycode = 0;
  std::vector<std::uint32_t> levels;  // keysym of each level, 0 for none
  std::uint8_t typeMods = 0;          // the modifiers the key's type reads
  std::vector<levelEntry> typeMap;    // combinations of typeMods other than level 0's
  std::uint8_t modifiers = 0;         // real modifiers the key sets (the modifier map)
};

struct keymapSnapshot {
  std::vector<keyDescription> keys;  // every keycode of the server's range, in order
  std::uint8_t lockedMods = 0;       // locked and latched modifiers (Caps Lock, Num Lock)
};

// The level that mods select on key.
std::uint8_t levelFor(const keyDescription& key, std::uint8_t mods) noexcept;

// The keycode that carries keysym at any level of the current group (level 1 preferred).
std::optional<std::uint8_t> keycodeCarrying(const keymapSnapshot& map, std::uint32_t keysym);

// How to type one keysym: its keycode and the modifier keys to hold around it.
struct keyStroke {
  std::uint8_t keycode = 0;
  std::vector<std::uint8_t> modifierKeys;  // pressed in order before, released in reverse after
};

// The keycode whose level, with the locked modifiers and at most Shift and the level-three
// shift (AltGr) held, is keysym; the fewest modifiers win.
std::optional<keyStroke> strokeFor(const keymapSnapshot& map, std::uint32_t keysym);

// Keycodes the keymap leaves empty and no modifier uses: free to bind for a moment.
std::vector<std::uint8_t> emptyKeycodes(const keymapSnapshot& map);
