// The Windows keyboard operations: key tables, chords and Unicode text.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "windows/user32.h"

struct vkEntry {
  std::string_view name;
  std::uint16_t code;
};

// The 43 names with a virtual-key code of their own, matched exactly. Compile-time tables,
// so they exist before the backend is installed and are never written.
std::span<const vkEntry> vkCodes() noexcept;

// The 11 names whose records carry KEYEVENTF_EXTENDEDKEY.
std::span<const std::string_view> extendedKeys() noexcept;

// The virtual-key code of a key name: the table's, else a single letter's or digit's own.
std::optional<std::uint16_t> vkFor(std::string_view name) noexcept;

// Installed as injectKeys. Presses in order, releases in reverse, all in one submission. A
// lone letter, digit or punctuation name presses the key that types it on the foreground
// window's keyboard layout, with the Shift or AltGr it needs (for a letter or digit, the Shift
// that gives it with Caps Lock as it is), or is typed as text when that layout has no plain key
// for it; in a chord the key table's codes go as they are; a lone unmappable name is typed as
// text; an unmappable name in a longer list is errUnknownKey with nothing sent.
std::error_code winKey(user32Binding& user32, const std::vector<std::string>& keys);

// Records per SendInput call of winText at most: 100 UTF-16 code units.
inline constexpr std::size_t textChunkRecords = 200;

// Installed as injectText. Each UTF-16 unit is a Unicode press and release, a line feed is
// Enter and CR LF is one Enter; sent in chunks of at most 200 records, never between the halves
// of a surrogate pair, stopping at the first chunk that fails. stop is read before each chunk:
// once it is set, no further chunk goes and the answer is std::errc::operation_canceled. A
// chunk ends on a character's last release, so no key stays down either way.
std::error_code winText(user32Binding& user32, std::string_view text,
                        const std::atomic<bool>& stop);
