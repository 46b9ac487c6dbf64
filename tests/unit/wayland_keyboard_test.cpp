// The wlroots path's keyboard against the recording compositor: what a client with the
// uploaded keymaps and the modifiers sent receives, which keys go down and up, and when the
// keymap goes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "input/errors.h"
#include "wayland/errors.h"
#include "wayland/keyboard.h"
#include "wayland_fake_compositor.h"

namespace {

using strings = std::vector<std::string>;

// The stop flag of a dispatcher that is not ending.
const std::atomic<bool> running{false};

// The calls after the first keymap, which prepare uploads.
strings afterPrepare(const fakeWaylandCompositor& compositor) {
  strings sent = compositor.sent();
  const auto first = std::find(sent.begin(), sent.end(), "keymap 0");
  return first == sent.end() ? sent : strings(first + 1, sent.end());
}

TEST(waylandKeyboard, theFirstUseOfAConnectionUploadsTheSeatsKeymapOrTheDefault) {
  fakeWaylandCompositor compositor;
  compositor.seatKeymapText = layoutKeymap("de");
  virtualKeyboard keyboard(compositor);
  EXPECT_FALSE(keyboard.prepare());
  EXPECT_FALSE(keyboard.prepare());
  EXPECT_EQ(compositor.calls, (strings{"connect", "keymap 0", "sync", "connect"}));
  EXPECT_EQ(compositor.keymaps, (strings{compositor.seatKeymapText}));

  // A new connection has a new keyboard, which gets its keymap again; a seat without a
  // keyboard gives libxkbcommon's default.
  compositor.connection = 2;
  compositor.seatKeymapText.clear();
  EXPECT_FALSE(keyboard.prepare());
  ASSERT_EQ(compositor.keymaps.size(), 2u);
  EXPECT_EQ(compositor.keymaps[1], defaultKeymapText());
}

TEST(waylandKeyboard, chordsPressInOrderReleaseInReverseAndSendTheModifiersThemselves) {
  struct chordCase {
    strings keys;
    strings sent;
  };
  // Evdev codes of the US keymap: Control 29, Shift 42, Alt 56, a 30, F5 63, = 13. Modifier
  // masks: Shift 1, Control 4, Alt 8.
  const chordCase cases[] = {
      {{"Control", "Shift", "a"},
       {"key 29 down", "mods 4 0 0 0", "key 42 down", "mods 5 0 0 0", "key 30 down", "key 30 up",
        "key 42 up", "mods 4 0 0 0", "key 29 up", "mods 0 0 0 0"}},
      {{"Alt", "F5"},
       {"key 56 down", "mods 8 0 0 0", "key 63 down", "key 63 up", "key 56 up", "mods 0 0 0 0"}},
      // A lone capital is its letter with Shift; a lone character is typed.
      {{"A"},
       {"key 42 down", "mods 1 0 0 0", "key 30 down", "key 30 up", "key 42 up", "mods 0 0 0 0"}},
      {{"="}, {"key 13 down", "key 13 up"}},
  };
  for (const chordCase& c : cases) {
    fakeWaylandCompositor compositor;
    compositor.seatKeymapText = layoutKeymap("us");
    virtualKeyboard keyboard(compositor);
    EXPECT_FALSE(keyboard.keys(c.keys, running));
    EXPECT_EQ(afterPrepare(compositor), c.sent) << c.keys.back();
    EXPECT_EQ(compositor.calls.back(), "sync");
  }
}

TEST(waylandKeyboard, textReachesAClientWholeWithSpareKeysForWhatTheKeymapLacks) {
  struct textCase {
    const char* layout;
    std::string text;
    std::string received;
    std::size_t keymapUploads;  // the first is the seat's own
  };
  const textCase cases[] = {
      {"us", "Hello, World! 123", "Hello, World! 123", 1},
      {"us", "a\tb\nc", "a\tb\rc", 1},
      {"de", "Grüße, 20 € @ {x}", "Grüße, 20 € @ {x}", 1},
      {"us", "Ab é€😀", "Ab é€😀", 2},
      {"us", "Ωλ日本語 Ωλ", "Ωλ日本語 Ωλ", 2},
      {"de", "ÀÉ ñ", "ÀÉ ñ", 2},
  };
  for (const textCase& c : cases) {
    fakeWaylandCompositor compositor;
    compositor.seatKeymapText = layoutKeymap(c.layout);
    virtualKeyboard keyboard(compositor);
    EXPECT_FALSE(keyboard.text(c.text, running));
    const replay seen = replayKeys(compositor);
    EXPECT_EQ(seen.text, c.received) << c.layout;
    EXPECT_EQ(seen.problems, strings{}) << c.text;
    EXPECT_EQ(seen.keymapUploads, c.keymapUploads) << c.text;
  }
}

TEST(waylandKeyboard, moreCharactersThanSpareKeycodesGoInBatchesEachAfterItsKeymap) {
  // 600 different ideographs, far more than the US keymap leaves free below 256.
  std::string text;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 600; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  fakeWaylandCompositor compositor;
  compositor.seatKeymapText = layoutKeymap("us");
  virtualKeyboard keyboard(compositor);
  EXPECT_FALSE(keyboard.text(text, running));
  const replay seen = replayKeys(compositor);
  EXPECT_EQ(seen.text, text);
  EXPECT_EQ(seen.problems, strings{});
  EXPECT_GE(seen.keymapUploads, 1u + 3u);
  // Once more: the last batch's keys are still there, the earlier ones are not.
  const std::size_t before = compositor.keymaps.size();
  EXPECT_FALSE(keyboard.text(text, running));
  EXPECT_EQ(compositor.keymaps.size() - before, before - 1);
}

TEST(waylandKeyboard, aTextLikeTheLastOneNeedsNoNewKeymap) {
  fakeWaylandCompositor compositor;
  compositor.seatKeymapText = layoutKeymap("us");
  virtualKeyboard keyboard(compositor);
  EXPECT_FALSE(keyboard.text("日本語", running));
  EXPECT_FALSE(keyboard.text("語本日本", running));
  EXPECT_FALSE(keyboard.keys({"Control", "a"}, running));
  const replay seen = replayKeys(compositor);
  EXPECT_EQ(seen.keymapUploads, 2u);
  EXPECT_EQ(seen.text, "日本語語本日本\x01");
}

TEST(waylandKeyboard, aStopEndsTheTextBetweenStrokesWithNothingHeld) {
  std::atomic<bool> stop{false};
  fakeWaylandCompositor compositor;
  compositor.seatKeymapText = layoutKeymap("us");
  int keys = 0;
  compositor.onCall = [&](const std::string& call) {
    if (call.starts_with("key ") && ++keys == 7) {
      stop = true;
    }
  };
  virtualKeyboard keyboard(compositor);
  EXPECT_EQ(keyboard.text("ABCDEFGH", stop), std::make_error_code(std::errc::operation_canceled));
  const replay seen = replayKeys(compositor);
  // The seventh key is the second stroke's press of its letter; that stroke ends whole.
  EXPECT_EQ(seen.text, "AB");
  EXPECT_EQ(seen.problems, strings{});
  EXPECT_EQ(compositor.calls.back(), "sync");
}

TEST(waylandKeyboard, failuresSendNoKeys) {
  {
    fakeWaylandCompositor compositor;
    compositor.seatKeymapText = layoutKeymap("us");
    virtualKeyboard keyboard(compositor);
    EXPECT_EQ(keyboard.keys({"Control", "NoSuchKey"}, running), errUnknownKey);
    EXPECT_EQ(afterPrepare(compositor), strings{});
  }
  {
    fakeWaylandCompositor compositor;
    compositor.connectError = errInjectionUnsupported;
    virtualKeyboard keyboard(compositor);
    EXPECT_EQ(keyboard.text("a", running), errInjectionUnsupported);
    EXPECT_EQ(compositor.calls, strings{"connect"});
  }
  {
    fakeWaylandCompositor compositor;
    compositor.failingSyncs = {1};
    virtualKeyboard keyboard(compositor);
    EXPECT_EQ(keyboard.text("a", running), make_error_code(waylandErrc::connectionLost));
  }
}

TEST(waylandKeymapText, spareKeysCompileOnNamedAndUnnamedKeycodes) {
  const std::string base = layoutKeymap("us");
  const xkbKeymapPtr keymap = compileKeymap(base);
  ASSERT_TRUE(keymap);
  const std::vector<std::uint8_t> spares = emptyKeycodes(snapshotOf(keymap.get()));
  // The US keymap leaves 18 keycodes below 256 without symbols.
  ASSERT_GE(spares.size(), 8u);
  // One keycode the keymap names and one it does not.
  const auto named = [&keymap](std::uint8_t k) {
    return xkb_keymap_key_get_name(keymap.get(), k) != nullptr;
  };
  const auto withName = std::find_if(spares.begin(), spares.end(), named);
  const auto withoutName = std::find_if_not(spares.begin(), spares.end(), named);
  ASSERT_NE(withName, spares.end());
  ASSERT_NE(withoutName, spares.end());
  const std::vector<spareBinding> bindings = {{*withName, 0x10003a9}, {*withoutName, 0x101f600}};
  const xkbKeymapPtr extended = compileKeymap(keymapWithSpares(base, keymap.get(), bindings));
  ASSERT_TRUE(extended);
  for (const spareBinding& b : bindings) {
    const xkb_keysym_t* syms = nullptr;
    ASSERT_EQ(xkb_keymap_key_get_syms_by_level(extended.get(), b.keycode, 0, 0, &syms), 1);
    EXPECT_EQ(syms[0], b.keysym);
    // XWayland compiles the keymap with xkbcomp, which refuses key names longer than four
    // characters; and the name is the key's own, not another key's.
    const std::string name = xkb_keymap_key_get_name(extended.get(), b.keycode);
    EXPECT_LE(name.size(), 4u) << name;
    EXPECT_EQ(xkb_keymap_key_by_name(extended.get(), name.c_str()), b.keycode) << name;
  }
  // The keys of the base stay as they were.
  const xkb_keysym_t* syms = nullptr;
  ASSERT_EQ(xkb_keymap_key_get_syms_by_level(extended.get(), 38, 0, 1, &syms), 1);
  EXPECT_EQ(syms[0], static_cast<xkb_keysym_t>('A'));
}

}  // namespace
