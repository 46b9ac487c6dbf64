// X11 chords and text against the recording X server and small US, German and Brazilian
// layouts: which keycodes go down and up, with which modifiers, and what is bound to the
// empty keycodes for how long.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_x_server.h"
#include "input/errors.h"
#include "x11/errors.h"
#include "x11/keyboard.h"

namespace {

using strings = std::vector<std::string>;

const std::string settle = "pause " + std::to_string(spareSettle.count());

// The calls of a press and release of a keycode, with modifier keycodes held around it.
strings stroke(const std::vector<int>& modifiers, int keycode) {
  strings out;
  for (const int m : modifiers) {
    out.push_back("key " + std::to_string(m) + " down");
  }
  out.push_back("key " + std::to_string(keycode) + " down");
  out.push_back("key " + std::to_string(keycode) + " up");
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    out.push_back("key " + std::to_string(*it) + " up");
  }
  return out;
}

strings joined(std::initializer_list<strings> parts) {
  strings out;
  for (const strings& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

struct chordCase {
  const char* what;
  keymapSnapshot (*layout)();
  strings keys;
  strings sent;
};

TEST(x11Key, chordsPressInOrderAndReleaseInReverse) {
  const chordCase cases[] = {
      {"control, shift and an arrow",
       usKeymap,
       {"Control", "Shift", "ArrowLeft"},
       {"key 37 down", "key 50 down", "key 113 down", "key 113 up", "key 50 up", "key 37 up"}},
      {"alt and delete", usKeymap, {"Alt", "Delete"}, stroke({64}, 119)},
      {"meta is the Super key", usKeymap, {"Meta"}, stroke({}, 133)},
      {"a function key", usKeymap, {"Control", "F5"}, stroke({37}, 71)},
      {"a named key alone", usKeymap, {"Enter"}, stroke({}, 36)},
      {"a small letter", usKeymap, {"a"}, stroke({}, 38)},
      {"a lone capital gets Shift", usKeymap, {"B"}, stroke({50}, 56)},
      {"a capital in a chord goes without Shift", usKeymap, {"Control", "A"}, stroke({37}, 38)},
      {"a digit", usKeymap, {"Shift", "7"}, stroke({50}, 16)},
      {"punctuation in a chord: the key that carries it",
       usKeymap,
       {"Control", "="},
       stroke({37}, 21)},
      // On the German layout "=" is the shifted 0: Control and that key, without Shift.
      {"German: the key of = under Control", germanKeymap, {"Control", "="}, stroke({37}, 19)},
      {"German: the key of [ under Control", germanKeymap, {"Control", "["}, stroke({37}, 17)},
  };
  for (const chordCase& c : cases) {
    fakeXServer server;
    server.keymap = c.layout();
    EXPECT_FALSE(x11Key(server, c.keys)) << c.what;
    EXPECT_EQ(server.sent(), c.sent) << c.what;
    EXPECT_EQ(server.calls.back(), "sync") << c.what;
  }
}

TEST(x11Key, aLonePunctuationKeyOrOtherCharacterTypesTheCharacter) {
  const chordCase cases[] = {
      {"US: = on its own key", usKeymap, {"="}, stroke({}, 21)},
      {"US: ; on its own key", usKeymap, {";"}, stroke({}, 47)},
      {"German: = is Shift and 0", germanKeymap, {"="}, stroke({50}, 19)},
      {"German: / is Shift and 7", germanKeymap, {"/"}, stroke({50}, 16)},
      {"German: [ is AltGr and 8", germanKeymap, {"["}, stroke({92}, 17)},
      {"German: ; is Shift and comma", germanKeymap, {";"}, stroke({50}, 59)},
      {"Brazilian: / is on the ABNT2 key", brazilianKeymap, {"/"}, stroke({}, 97)},
      {"Brazilian: ; is on its own key", brazilianKeymap, {";"}, stroke({}, 61)},
      {"Brazilian: { is Shift and [", brazilianKeymap, {"{"}, stroke({50}, 35)},
      {"Brazilian: ° is AltGr and /", brazilianKeymap, {"°"}, stroke({92}, 97)},
      // Only dead keys carry ` on the German layout: an empty keycode types it.
      {"German: ` through an empty keycode",
       germanKeymap,
       {"`"},
       {"bind 93 0x60", "key 93 down", "key 93 up", settle, "bind 93 0x0"}},
      {"US: é through an empty keycode",
       usKeymap,
       {"é"},
       {"bind 93 0xe9", "key 93 down", "key 93 up", settle, "bind 93 0x0"}},
      {"a name the table lacks is typed",
       usKeymap,
       {"Fab"},
       joined({{"bind 93 0x46"},
               stroke({}, 93),
               stroke({}, 38),
               stroke({}, 56),
               {settle},
               {"bind 93 0x0"}})},
  };
  for (const chordCase& c : cases) {
    fakeXServer server;
    server.keymap = c.layout();
    EXPECT_FALSE(x11Key(server, c.keys)) << c.what;
    EXPECT_EQ(server.sent(), c.sent) << c.what;
  }
}

TEST(x11Key, aChordWithANameTheTableLacksSendsNothing) {
  for (const strings& keys : {strings{"Control", "é"}, strings{"Control", "+"},
                              strings{"Shift", "F13"}, strings{"Alt", "ab"}}) {
    fakeXServer server;
    server.keymap = usKeymap();
    EXPECT_EQ(x11Key(server, keys), errUnknownKey) << keys.back();
    EXPECT_EQ(server.calls, strings{"connect"}) << keys.back();
  }
}

TEST(x11Key, withoutASessionEveryKeyAnswersUnsupported) {
  // As before the X11 backend existed: 501 for chords the table lacks too.
  for (const strings& keys : {strings{"Control", "é"}, strings{"a"}, strings{"é"}}) {
    fakeXServer server;
    server.connectError = errInjectionUnsupported;
    EXPECT_EQ(x11Key(server, keys), errInjectionUnsupported) << keys.back();
    EXPECT_EQ(server.calls, strings{"connect"}) << keys.back();
  }
}

TEST(x11Key, aKeyMissingFromTheKeymapIsBoundForTheChord) {
  fakeXServer server;
  server.keymap = usKeymap();
  EXPECT_FALSE(x11Key(server, {"Control", "F12"}));
  EXPECT_EQ(server.sent(), joined({{"bind 93 0xffc9"}, stroke({37}, 93), {settle, "bind 93 0x0"}}));
}

TEST(x11Key, aFailedWaitStillLeavesNoKeyDownAndNoKeycodeBound) {
  fakeXServer server;
  server.keymap = usKeymap();
  server.failingSyncs = {0, 1, 2};
  EXPECT_EQ(x11Key(server, {"Control", "Shift", "F12"}), x11Errc::connectionLost);
  // Every release was queued before the wait that failed, and the binding is undone.
  EXPECT_EQ(server.calls, (strings{"connect", "keymap", "bind 93 0xffc9", "key 37 down",
                                   "key 50 down", "key 93 down", "key 93 up", "key 50 up",
                                   "key 37 up", "sync", "sync", settle, "bind 93 0x0", "sync"}));
}

TEST(x11Text, charactersAreTypedOnTheirKeysWithTheModifiersTheirLevelNeeds) {
  struct textCase {
    const char* what;
    keymapSnapshot (*layout)();
    std::uint8_t locked;
    std::string text;
    strings sent;
  };
  const textCase cases[] = {
      {"letters and a capital", usKeymap, 0, "aBa",
       joined({stroke({}, 38), stroke({50}, 56), stroke({}, 38)})},
      {"with Caps Lock on, Shift makes the small letter", usKeymap, lockMask, "aA",
       joined({stroke({50}, 38), stroke({}, 38)})},
      {"shifted punctuation", usKeymap, 0, "{?&",
       joined({stroke({50}, 34), stroke({50}, 61), stroke({50}, 16)})},
      {"German level three and four", germanKeymap, 0, "{}°",
       joined({stroke({92}, 16), stroke({92}, 19), stroke({50, 92}, 19)})},
      {"line feed, lone CR and CR LF are one Return each", usKeymap, 0, "a\nb\rc\r\nd\r",
       joined({stroke({}, 38),
               stroke({}, 36),
               stroke({}, 56),
               stroke({}, 36),
               {"bind 93 0x63"},
               stroke({}, 93),
               stroke({}, 36),
               {"bind 97 0x64"},
               stroke({}, 97),
               stroke({}, 36),
               {settle, "bind 93 0x0", "bind 97 0x0"}})},
      {"tab is Tab, other control characters are not typed", usKeymap, 0,
       "a\tb\x01\x1f\x7f\xc2\x80\xc2\x9f\xc2\xa0",
       joined({stroke({}, 38),
               stroke({}, 23),
               stroke({}, 56),
               {"bind 93 0xa0"},
               stroke({}, 93),
               {settle, "bind 93 0x0"}})},
      {"only control characters type nothing", usKeymap, 0, "\x01\x02", {}},
  };
  for (const textCase& c : cases) {
    fakeXServer server;
    server.keymap = c.layout();
    server.keymap.lockedMods = c.locked;
    EXPECT_FALSE(x11Text(server, c.text)) << c.what;
    EXPECT_EQ(server.sent(), c.sent) << c.what;
  }
}

TEST(x11Text, charactersNoKeyGivesAreBoundToEmptyKeycodesAndEmptiedAfterwards) {
  fakeXServer server;
  server.keymap = usKeymap();
  // 日 twice: the second time its keycode is still bound to it. Capitals go on both levels.
  EXPECT_FALSE(x11Text(server, "日aÑ日😀"));
  EXPECT_EQ(
      server.calls,
      joined({{"connect", "keymap", "bind 93 0x10065e5"},
              stroke({}, 93),
              stroke({}, 38),
              {"bind 97 0xd1"},
              stroke({}, 97),
              stroke({}, 93),
              {"bind 103 0x101f600"},
              stroke({}, 103),
              {"sync", "sync", settle, "bind 93 0x0", "bind 97 0x0", "bind 103 0x0", "sync"}}));
}

// Each keycode keeps the symbol it was pressed with until the server has delivered the press
// and the settle pause has passed: checked over the calls of a whole text.
void expectNoRebindBeforeSettling(const strings& calls) {
  std::map<std::string, bool> pressedSinceSettle;
  bool synced = false;
  for (const std::string& call : calls) {
    if (call == "sync") {
      synced = true;
    } else if (call == settle) {
      if (synced) {
        pressedSinceSettle.clear();
      }
      synced = false;
    } else if (call.starts_with("key ") && call.ends_with(" up")) {
      pressedSinceSettle[call.substr(4, call.size() - 7)] = true;
    } else if (call.starts_with("bind ")) {
      const std::string keycode = call.substr(5, call.find(' ', 5) - 5);
      EXPECT_FALSE(pressedSinceSettle[keycode]) << call;
    }
  }
}

TEST(x11Text, theSpareKeycodesGoRoundAndWaitBeforeTakingANewSymbol) {
  std::string text;
  // More distinct characters than the ring holds, with earlier ones coming back.
  const char* cyrillic[] = {"П", "р", "и", "в", "е", "т", "м", "и", "р", "д", "о", "м"};
  for (int round = 0; round < 5; ++round) {
    for (const char* c : cyrillic) {
      text += c;
      text += "a";
    }
  }
  fakeXServer server;
  server.keymap = usKeymap();
  for (std::uint8_t keycode = 200; keycode < 220; ++keycode) {
    server.keymap.keys.push_back(emptyKey(keycode));
  }
  EXPECT_FALSE(x11Text(server, text));
  expectNoRebindBeforeSettling(server.calls);
  std::set<std::string> borrowed;
  int settles = 0;
  for (const std::string& call : server.calls) {
    if (call.starts_with("bind ")) {
      borrowed.insert(call.substr(5, call.find(' ', 5) - 5));
    }
    settles += call == settle ? 1 : 0;
  }
  // At most the ring is borrowed, and it waits only when all of it has been used.
  EXPECT_EQ(borrowed.size(), spareRingSize);
  const auto binds = static_cast<int>(
      std::count_if(server.calls.begin(), server.calls.end(), [](const std::string& call) {
        return call.starts_with("bind ") && !call.ends_with(" 0x0");
      }));
  EXPECT_LE(settles,
            (binds + static_cast<int>(spareRingSize) - 1) / static_cast<int>(spareRingSize) + 1);
  EXPECT_EQ(server.calls.back(), "sync");
  EXPECT_EQ(server.calls[server.calls.size() - 2], "bind 204 0x0");
}

TEST(x11Text, aTextThatCannotBeTypedWholeTypesNothing) {
  fakeXServer server;
  server.keymap = usKeymap();
  server.keymap.keys.erase(
      std::remove_if(server.keymap.keys.begin(), server.keymap.keys.end(),
                     [](const keyDescription& key) { return key.levels.empty(); }),
      server.keymap.keys.end());
  EXPECT_EQ(x11Text(server, "ab日"), x11Errc::noSpareKeycode);
  EXPECT_EQ(server.sent(), strings{});
  // A text that the keys give needs no empty keycode.
  EXPECT_FALSE(x11Text(server, "ab"));
}

TEST(x11Text, failuresReturnTheErrorAndEmptyWhatWasBorrowed) {
  const std::error_code lost = x11Errc::connectionLost;
  {
    fakeXServer server;
    server.keymapError = x11Errc::keymapUnreadable;
    EXPECT_EQ(x11Text(server, "a"), x11Errc::keymapUnreadable);
    EXPECT_EQ(server.sent(), strings{});
  }
  {
    // The ring's wait fails: the text stops there, and both keycodes are emptied again.
    fakeXServer server;
    server.keymap = usKeymap();
    server.keymap.keys.erase(
        std::remove_if(server.keymap.keys.begin(), server.keymap.keys.end(),
                       [](const keyDescription& key) { return key.keycode == 103; }),
        server.keymap.keys.end());
    server.failingSyncs = {0};
    EXPECT_EQ(x11Text(server, "日本語"), lost);
    EXPECT_EQ(server.sent(), joined({{"bind 93 0x10065e5"},
                                     stroke({}, 93),
                                     {"bind 97 0x100672c"},
                                     stroke({}, 97),
                                     {settle, settle, "bind 93 0x0", "bind 97 0x0"}}));
  }
}

}  // namespace
