// The X11 backend's pure parts: levels and strokes in a keymap, empty keycodes, key names and
// characters as keysyms, and the session test on the environment.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_x_server.h"
#include "x11/keymap.h"
#include "x11/keysyms.h"
#include "x11/session.h"

namespace {

using keysyms = std::vector<std::uint32_t>;

TEST(x11Keymap, levelsFollowTheKeyTypes) {
  const keyDescription alphabetic = alphabeticKey(38, XK_a, XK_A);
  const keyDescription four = fourLevelKey(19, XK_0, XK_equal, XK_braceright, XK_degree);
  struct levelCase {
    const keyDescription* key;
    std::uint8_t mods;
    std::uint8_t level;
  };
  const levelCase cases[] = {
      {&alphabetic, 0, 0},
      {&alphabetic, shiftMask, 1},
      {&alphabetic, lockMask, 1},
      {&alphabetic, shiftMask | lockMask, 0},
      // Modifiers the type does not read change nothing.
      {&alphabetic, controlMask | mod5Mask, 0},
      {&four, shiftMask, 1},
      {&four, mod5Mask, 2},
      {&four, shiftMask | mod5Mask, 3},
      {&four, lockMask | mod5Mask, 2},
  };
  for (const levelCase& c : cases) {
    EXPECT_EQ(levelFor(*c.key, c.mods), c.level) << int(c.key->keycode) << " " << int(c.mods);
  }
}

TEST(x11Keymap, strokesTakeTheFewestModifiers) {
  struct strokeCase {
    keymapSnapshot (*layout)();
    std::uint32_t keysym;
    std::optional<keyStroke> stroke;
  };
  const strokeCase cases[] = {
      {usKeymap, XK_equal, keyStroke{21, {}}},
      {usKeymap, XK_plus, keyStroke{21, {50}}},
      {germanKeymap, XK_equal, keyStroke{19, {50}}},
      {germanKeymap, XK_braceright, keyStroke{19, {92}}},
      {germanKeymap, XK_degree, keyStroke{19, {50, 92}}},
      // A dead key's symbol is not the character.
      {germanKeymap, XK_grave, std::nullopt},
      {brazilianKeymap, XK_slash, keyStroke{97, {}}},
      {usKeymap, 0x10065e5, std::nullopt},
      // Modifier keys are never typed as characters.
      {usKeymap, XK_Shift_L, std::nullopt},
  };
  for (const strokeCase& c : cases) {
    const std::optional<keyStroke> stroke = strokeFor(c.layout(), c.keysym);
    ASSERT_EQ(stroke.has_value(), c.stroke.has_value()) << c.keysym;
    if (stroke) {
      EXPECT_EQ(stroke->keycode, c.stroke->keycode) << c.keysym;
      EXPECT_EQ(stroke->modifierKeys, c.stroke->modifierKeys) << c.keysym;
    }
  }
}

TEST(x11Keymap, withoutALevelThreeShiftOnlyShiftIsTried) {
  keymapSnapshot map = germanKeymap();
  std::erase_if(map.keys, [](const keyDescription& key) { return key.keycode == 92; });
  EXPECT_FALSE(strokeFor(map, XK_braceright));
  EXPECT_TRUE(strokeFor(map, XK_equal));
}

TEST(x11Keymap, keycodeCarryingPrefersTheFirstLevel) {
  keymapSnapshot map = usKeymap();
  // A second key with "=" on its second level: the key with "=" first wins, in any order.
  map.keys.insert(map.keys.begin(), twoLevelKey(10, XK_1, XK_equal));
  EXPECT_EQ(keycodeCarrying(map, XK_equal), 21);
  EXPECT_EQ(keycodeCarrying(map, XK_plus), 21);
  EXPECT_EQ(keycodeCarrying(germanKeymap(), XK_bracketleft), 17);
  EXPECT_EQ(keycodeCarrying(usKeymap(), XK_F12), std::nullopt);
}

TEST(x11Keymap, emptyKeycodesHaveNoSymbolAndNoModifier) {
  keymapSnapshot map = usKeymap();
  map.keys.push_back({150, {0, 0}, 0, {}, 0});
  map.keys.push_back({151, {}, 0, {}, 1 << 3});
  EXPECT_EQ(emptyKeycodes(map), (std::vector<std::uint8_t>{93, 97, 103, 150}));
  EXPECT_EQ(emptyKeycodes(brazilianKeymap()), (std::vector<std::uint8_t>{93, 103}));
}

TEST(x11Keysyms, keyNamesMapToTheirKeysyms) {
  struct nameCase {
    std::string name;
    keysyms chord;
  };
  const nameCase cases[] = {
      {"Enter", {XK_Return}},
      {"PageUp", {XK_Prior}},
      {"PageDown", {XK_Next}},
      {"ArrowDown", {XK_Down}},
      {"Space", {XK_space}},
      {"CapsLock", {XK_Caps_Lock}},
      {"F1", {XK_F1}},
      {"F12", {XK_F12}},
      {"Control", {XK_Control_L, XK_Control_R}},
      {"Shift", {XK_Shift_L, XK_Shift_R}},
      {"Alt", {XK_Alt_L, XK_Alt_R}},
      {"Meta", {XK_Super_L, XK_Super_R}},
      {"a", {XK_a}},
      {"A", {XK_a}},
      {"z", {XK_z}},
      {"0", {XK_0}},
      {"9", {XK_9}},
      {"=", {XK_equal}},
      {"\\", {XK_backslash}},
      {"`", {XK_grave}},
      {"'", {XK_apostrophe}},
      {"enter", {}},
      {"F13", {}},
      {"F0", {}},
      {"+", {}},
      {"é", {}},
      {" ", {}},
      {"!", {}},
      {"", {}},
  };
  for (const nameCase& c : cases) {
    const auto chord = chordKeysyms(c.name);
    EXPECT_EQ(keysyms(chord.begin(), chord.end()), c.chord) << c.name;
  }
  // Punctuation, letters and digits are no named keys: alone they are typed as characters.
  for (const char* name : {"=", "a", "7", "é"}) {
    EXPECT_TRUE(namedKeysyms(name).empty()) << name;
  }
}

TEST(x11Keysyms, codePointsAreLatin1OrUnicodeKeysyms) {
  const std::pair<char32_t, std::uint32_t> cases[] = {
      {U' ', 0x20},       {U'~', 0x7e},           {U'\u00a0', 0xa0},      {U'é', 0xe9},
      {U'ÿ', 0xff},       {U'\u0100', 0x1000100}, {U'€', 0x10020ac},      {U'Ж', 0x1000416},
      {U'日', 0x10065e5}, {U'😀', 0x101f600},      {U'\ufffd', 0x100fffd},
  };
  for (const auto& [cp, keysym] : cases) {
    EXPECT_EQ(keysymForCodePoint(cp), keysym) << std::uint32_t(cp);
  }
}

TEST(x11Keysyms, textBecomesKeysymsWithOneReturnPerLineBreak) {
  struct textCase {
    std::string text;
    keysyms expected;
  };
  const textCase cases[] = {
      {"ab", {'a', 'b'}},
      {"a\nb", {'a', XK_Return, 'b'}},
      {"a\r\nb", {'a', XK_Return, 'b'}},
      {"a\rb", {'a', XK_Return, 'b'}},
      {"\r\r\n\n", {XK_Return, XK_Return, XK_Return}},
      {"\n\r", {XK_Return, XK_Return}},
      {"\t", {XK_Tab}},
      {std::string("a\0b", 3), {'a', 'b'}},
      {"\x1b\x7f", {}},
      {"\xc2\x85\xc2\xa0", {0xa0}},
      // Bytes that begin no character are U+FFFD each.
      {"\xff\xfe", {0x100fffd, 0x100fffd}},
      {"😀!", {0x101f600, '!'}},
  };
  for (const textCase& c : cases) {
    EXPECT_EQ(textKeysyms(c.text), c.expected) << c.text;
  }
}

TEST(x11Session, onlyAnX11SessionIsReached) {
  struct sessionCase {
    const char* display;
    const char* wayland;
    const char* type;
    bool reached;
  };
  const sessionCase cases[] = {
      {":0", nullptr, nullptr, true},
      {":0", nullptr, "x11", true},
      {":0", "", "", true},
      {"localhost:10.0", nullptr, "tty", true},
      {nullptr, nullptr, nullptr, false},
      {"", nullptr, "x11", false},
      {":0", "wayland-0", nullptr, false},
      {":0", "wayland-0", "x11", false},
      {":0", nullptr, "wayland", false},
      // The session type is compared exactly.
      {":0", nullptr, "Wayland", true},
  };
  for (const sessionCase& c : cases) {
    EXPECT_EQ(x11SessionReachable(c.display, c.wayland, c.type), c.reached)
        << (c.display ? c.display : "(unset)") << " " << (c.wayland ? c.wayland : "(unset)") << " "
        << (c.type ? c.type : "(unset)");
  }
}

}  // namespace
