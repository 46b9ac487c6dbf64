// The key name table and the code point to keysym rule.
#include "x11/keysyms.h"

#include <X11/keysym.h>

#include <array>

#include "text/utf8.h"

namespace {

struct namedKey {
  std::string_view name;
  std::array<std::uint32_t, 2> keysyms;  // the second, when not 0, stands in for the first
};

constexpr std::array<namedKey, 32> namedKeyTable{{
    {"Enter", {XK_Return, 0}},
    {"Backspace", {XK_BackSpace, 0}},
    {"Tab", {XK_Tab, 0}},
    {"Escape", {XK_Escape, 0}},
    {"Delete", {XK_Delete, 0}},
    {"Insert", {XK_Insert, 0}},
    {"Home", {XK_Home, 0}},
    {"End", {XK_End, 0}},
    {"PageUp", {XK_Prior, 0}},
    {"PageDown", {XK_Next, 0}},
    {"ArrowLeft", {XK_Left, 0}},
    {"ArrowUp", {XK_Up, 0}},
    {"ArrowRight", {XK_Right, 0}},
    {"ArrowDown", {XK_Down, 0}},
    {"Space", {XK_space, 0}},
    {"CapsLock", {XK_Caps_Lock, 0}},
    {"Shift", {XK_Shift_L, XK_Shift_R}},
    {"Control", {XK_Control_L, XK_Control_R}},
    {"Alt", {XK_Alt_L, XK_Alt_R}},
    // The key with the system's logo, as Windows' VK_LWIN.
    {"Meta", {XK_Super_L, XK_Super_R}},
    {"F1", {XK_F1, 0}},
    {"F2", {XK_F2, 0}},
    {"F3", {XK_F3, 0}},
    {"F4", {XK_F4, 0}},
    {"F5", {XK_F5, 0}},
    {"F6", {XK_F6, 0}},
    {"F7", {XK_F7, 0}},
    {"F8", {XK_F8, 0}},
    {"F9", {XK_F9, 0}},
    {"F10", {XK_F10, 0}},
    {"F11", {XK_F11, 0}},
    {"F12", {XK_F12, 0}},
}};

// The punctuation of the key table; each character is its own Latin-1 keysym.
constexpr std::string_view punctuation = "-=[]\\;',./`";

std::span<const std::uint32_t> keysymsOf(const namedKey& key) noexcept {
  return {key.keysyms.data(), key.keysyms[1] == 0 ? 1u : 2u};
}

// Letters, digits and punctuation: one keysym each, the ASCII value.
constexpr std::array<std::uint32_t, 128> asciiKeysyms = [] {
  std::array<std::uint32_t, 128> table{};
  for (std::uint32_t c = 0; c < 128; ++c) {
    table[c] = c;
  }
  return table;
}();

}  // namespace

std::span<const std::uint32_t> namedKeysyms(std::string_view name) noexcept {
  for (const namedKey& key : namedKeyTable) {
    if (key.name == name) {
      return keysymsOf(key);
    }
  }
  return {};
}

std::span<const std::uint32_t> chordKeysyms(std::string_view name) noexcept {
  if (const auto named = namedKeysyms(name); !named.empty()) {
    return named;
  }
  if (name.size() != 1) {
    return {};
  }
  char c = name[0];
  // A capital names the same key as its small letter; the keysym of the key is the small one.
  if (c >= 'A' && c <= 'Z') {
    c = static_cast<char>(c + 0x20);
  }
  const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  if (letterOrDigit || punctuation.find(c) != std::string_view::npos) {
    return {&asciiKeysyms[static_cast<unsigned char>(c)], 1};
  }
  return {};
}

std::uint32_t keysymForCodePoint(char32_t cp) noexcept {
  // Latin-1's printable characters are keysyms of their own; every other character has the
  // Unicode keysym, 0x01000000 plus the code point.
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
    return cp;
  }
  return 0x01000000 + cp;
}

std::vector<std::uint32_t> textKeysyms(std::string_view text) {
  std::vector<std::uint32_t> keysyms;
  keysyms.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = nextCodePoint(text, pos);
    if (cp == U'\r') {
      // A text from Windows ends its lines with CR LF: one line break, not two.
      if (pos < text.size() && text[pos] == '\n') {
        ++pos;
      }
      keysyms.push_back(XK_Return);
    } else if (cp == U'\n') {
      keysyms.push_back(XK_Return);
    } else if (cp == U'\t') {
      keysyms.push_back(XK_Tab);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // Other control characters have no key to press and type nothing.
      continue;
    } else {
      keysyms.push_back(keysymForCodePoint(cp));
    }
  }
  return keysyms;
}
