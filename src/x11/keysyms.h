// Key names and characters as X keysyms.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The keysyms of a named key ("Enter", "F5", "Control", ...), the one the keyboard most
// likely carries first. Empty for any other name, punctuation, letters and digits included.
std::span<const std::uint32_t> namedKeysyms(std::string_view name) noexcept;

// The keysym of a key name inside a chord: a named key, one of the eleven punctuation
// characters of the key table, a letter (its small form, which names the key) or a digit.
// Empty when the name is none of these.
std::span<const std::uint32_t> chordKeysyms(std::string_view name) noexcept;

// The keysym that stands for a printable code point.
std::uint32_t keysymForCodePoint(char32_t cp) noexcept;

// The keysyms that type text, in order: CR LF, LF and a lone CR are one Return each, tab is
// Tab, other control characters are left out.
std::vector<std::uint32_t> textKeysyms(std::string_view text);
