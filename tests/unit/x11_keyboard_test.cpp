// X11 chords and text against the recording X server and small US, German and Brazilian
// layouts: which keycodes go down and up, with which modifiers, and what is bound to the
// empty keycodes for how long.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_x_server.h"
#include "input/errors.h"
#include "x11/errors.h"
#include "x11/keyboard.h"
#include "x11/spare_keycodes.h"

namespace {

using strings = std::vector<std::string>;

const std::string settle = "pause " + std::to_string(spareSettle.count());
// The stop flag of a dispatcher that is not ending.
const std::atomic<bool> running{false};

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

// Distinct characters that no key of the test layouts gives: CJK ideographs from U+4E00 on.
std::string ideographs(int count, int first = 0) {
  std::string out;
  for (int i = first; i < first + count; ++i) {
    const auto cp = static_cast<char32_t>(0x4E00 + i);
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += part;
  }
  return out;
}

// The US layout with 23 empty keycodes: 93, 97, 103 and 200 to 219.
keymapSnapshot usKeymapWithSpares() {
  keymapSnapshot map = usKeymap();
  for (std::uint8_t keycode = 200; keycode < 220; ++keycode) {
    map.keys.push_back(emptyKey(keycode));
  }
  return map;
}

// The keycodes and keysyms of a "bind" or "borrowed" call, as "keycode" and "0xkeysym".
std::vector<std::pair<std::string, std::string>> keysOf(const std::string& call) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::size_t at = call.find(' ');
  while (at != std::string::npos) {
    const std::size_t colon = call.find(':', at);
    const std::size_t end = call.find(' ', at + 1);
    keys.emplace_back(call.substr(at + 1, colon - at - 1),
                      call.substr(colon + 1, end == std::string::npos ? end : end - colon - 1));
    at = end;
  }
  return keys;
}

bool isEmptying(const std::string& call) {
  return call.starts_with("bind ") && call.ends_with(":0x0");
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
    EXPECT_FALSE(x11Key(server, c.keys, running)) << c.what;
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
       {"bind 93:0x60", "key 93 down", "key 93 up", settle, "bind 93:0x0"}},
      {"US: é through an empty keycode",
       usKeymap,
       {"é"},
       {"bind 93:0xe9", "key 93 down", "key 93 up", settle, "bind 93:0x0"}},
      {"a name the table lacks is typed",
       usKeymap,
       {"Fab"},
       joined({{"bind 93:0x46"},
               stroke({}, 93),
               stroke({}, 38),
               stroke({}, 56),
               {settle},
               {"bind 93:0x0"}})},
  };
  for (const chordCase& c : cases) {
    fakeXServer server;
    server.keymap = c.layout();
    EXPECT_FALSE(x11Key(server, c.keys, running)) << c.what;
    EXPECT_EQ(server.sent(), c.sent) << c.what;
  }
}

TEST(x11Key, aLoneLetterNoKeyCarriesIsTypedInItsCase) {
  // The test layouts have no "c" and no "5".
  const std::pair<const char*, const char*> cases[] = {{"C", "0x43"}, {"c", "0x63"}, {"5", "0x35"}};
  for (const auto& [key, keysym] : cases) {
    fakeXServer server;
    server.keymap = usKeymap();
    EXPECT_FALSE(x11Key(server, {key}, running)) << key;
    EXPECT_EQ(server.sent(),
              joined({{std::string("bind 93:") + keysym}, stroke({}, 93), {settle, "bind 93:0x0"}}))
        << key;
  }
  // In a chord the key is borrowed as it is named, small: Control and the letter's key.
  fakeXServer server;
  server.keymap = usKeymap();
  EXPECT_FALSE(x11Key(server, {"Control", "C"}, running));
  EXPECT_EQ(server.sent(), joined({{"bind 93:0x63"}, stroke({37}, 93), {settle, "bind 93:0x0"}}));
}

TEST(x11Key, aLoneLetterTypesItselfWhateverTheLockStateAndChordsKeepTheirKeys) {
  struct lockCase {
    strings keys;
    std::uint8_t locked;
    strings sent;
  };
  // Num Lock (Mod2) is locked in some rows: the letters' key type does not read it.
  constexpr std::uint8_t numLock = 1 << 4;
  const lockCase cases[] = {
      {{"a"}, 0, stroke({}, 38)},
      {{"a"}, lockMask, stroke({50}, 38)},
      {{"a"}, lockMask | numLock, stroke({50}, 38)},
      {{"A"}, 0, stroke({50}, 38)},
      {{"A"}, lockMask, stroke({}, 38)},
      {{"B"}, lockMask | numLock, stroke({}, 56)},
      // Caps Lock changes no digit: its key as without the lock.
      {{"7"}, lockMask, stroke({}, 16)},
      // A letter no key carries is typed as itself either way.
      {{"c"}, lockMask, joined({{"bind 93:0x63"}, stroke({}, 93), {settle, "bind 93:0x0"}})},
      // The modifiers of a chord are the user's: the letter's key goes as it is.
      {{"Shift", "a"}, lockMask, stroke({50}, 38)},
      {{"Shift", "A"}, lockMask, stroke({50}, 38)},
      {{"Control", "A"}, lockMask, stroke({37}, 38)},
      {{"Control", "a"}, lockMask, stroke({37}, 38)},
  };
  for (const lockCase& c : cases) {
    fakeXServer server;
    server.keymap = usKeymap();
    server.keymap.lockedMods = c.locked;
    std::string what;
    for (const std::string& key : c.keys) {
      what += (what.empty() ? "" : "+") + key;
    }
    what += " with locked modifiers " + std::to_string(c.locked);
    EXPECT_FALSE(x11Key(server, c.keys, running)) << what;
    EXPECT_EQ(server.sent(), c.sent) << what;
  }
}

TEST(x11Key, aChordWithANameTheTableLacksSendsNothing) {
  for (const strings& keys : {strings{"Control", "é"}, strings{"Control", "+"},
                              strings{"Shift", "F13"}, strings{"Alt", "ab"}}) {
    fakeXServer server;
    server.keymap = usKeymap();
    EXPECT_EQ(x11Key(server, keys, running), errUnknownKey) << keys.back();
    EXPECT_EQ(server.calls, strings{"connect"}) << keys.back();
  }
}

TEST(x11Key, withoutASessionEveryKeyAnswersUnsupported) {
  // As before the X11 backend existed: 501 for chords the table lacks too.
  for (const strings& keys : {strings{"Control", "é"}, strings{"a"}, strings{"é"}}) {
    fakeXServer server;
    server.connectError = errInjectionUnsupported;
    EXPECT_EQ(x11Key(server, keys, running), errInjectionUnsupported) << keys.back();
    EXPECT_EQ(server.calls, strings{"connect"}) << keys.back();
  }
}

TEST(x11Key, aKeyMissingFromTheKeymapIsBoundForTheChord) {
  fakeXServer server;
  server.keymap = usKeymap();
  EXPECT_FALSE(x11Key(server, {"Control", "F12"}, running));
  // Alone, a named key is still the key, not its name typed.
  EXPECT_FALSE(x11Key(server, {"F12"}, running));
  EXPECT_EQ(server.sent(), joined({{"bind 93:0xffc9"},
                                   stroke({37}, 93),
                                   {settle, "bind 93:0x0"},
                                   {"bind 93:0xffc9"},
                                   stroke({}, 93),
                                   {settle, "bind 93:0x0"}}));
}

TEST(x11Key, aFailedWaitStillLeavesNoKeyDownAndNoKeycodeBound) {
  fakeXServer server;
  server.keymap = usKeymap();
  server.failingSyncs = {0, 1, 2};
  EXPECT_EQ(x11Key(server, {"Control", "Shift", "F12"}, running), x11Errc::connectionLost);
  // Every release was queued before the wait that failed, and the binding is undone.
  EXPECT_EQ(server.calls,
            (strings{"connect", "keymap", "borrowed 93:0xffc9", "bind 93:0xffc9", "key 37 down",
                     "key 50 down", "key 93 down", "key 93 up", "key 50 up", "key 37 up", "sync",
                     "sync", settle, "bind 93:0x0", "borrowed", "sync"}));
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
               // Both characters off the keymap in one batch, ahead of the first of them.
               {"bind 93:0x63 97:0x64"},
               stroke({}, 93),
               stroke({}, 36),
               stroke({}, 97),
               stroke({}, 36),
               {settle, "bind 93:0x0 97:0x0"}})},
      {"tab is Tab, other control characters are not typed", usKeymap, 0,
       "a\tb\x01\x1f\x7f\xc2\x80\xc2\x9f\xc2\xa0",
       joined({stroke({}, 38),
               stroke({}, 23),
               stroke({}, 56),
               {"bind 93:0xa0"},
               stroke({}, 93),
               {settle, "bind 93:0x0"}})},
      {"only control characters type nothing", usKeymap, 0, "\x01\x02", {}},
  };
  for (const textCase& c : cases) {
    fakeXServer server;
    server.keymap = c.layout();
    server.keymap.lockedMods = c.locked;
    EXPECT_FALSE(x11Text(server, c.text, running)) << c.what;
    EXPECT_EQ(server.sent(), c.sent) << c.what;
  }
}

TEST(x11Text, charactersNoKeyGivesAreBoundToEmptyKeycodesAndEmptiedAfterwards) {
  fakeXServer server;
  server.keymap = usKeymap();
  // One batch binds the three, listed first; 日 comes back on the keycode it is still bound to.
  EXPECT_FALSE(x11Text(server, "日aÑ日😀", running));
  EXPECT_EQ(server.calls,
            joined({{"connect", "keymap", "borrowed 93:0x10065e5 97:0xd1 103:0x101f600",
                     "bind 93:0x10065e5 97:0xd1 103:0x101f600"},
                    stroke({}, 93),
                    stroke({}, 38),
                    stroke({}, 97),
                    stroke({}, 93),
                    stroke({}, 103),
                    {"sync", "sync", settle, "bind 93:0x0 97:0x0 103:0x0", "borrowed", "sync"}}));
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
      for (const auto& [keycode, keysym] : keysOf(call)) {
        EXPECT_FALSE(pressedSinceSettle[keycode]) << call;
      }
    }
  }
}

TEST(x11Text, everyEmptyKeycodeIsBorrowedAndEachWaitIsFollowedByOneBatch) {
  // Three rounds of 50 distinct characters off the keymap, a letter after each: far more than
  // the 23 empty keycodes hold, with each character coming back.
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 50; ++i) {
      text += ideographs(1, i) + "a";
    }
  }
  fakeXServer server;
  server.keymap = usKeymapWithSpares();
  EXPECT_FALSE(x11Text(server, text, running));
  expectNoRebindBeforeSettling(server.calls);
  std::set<std::string> borrowed;
  std::vector<std::size_t> batches;  // the size of each batch that binds
  int settles = 0;
  for (const std::string& call : server.calls) {
    if (call.starts_with("bind ") && !isEmptying(call)) {
      for (const auto& [keycode, keysym] : keysOf(call)) {
        borrowed.insert(keycode);
      }
      batches.push_back(keysOf(call).size());
    }
    settles += call == settle ? 1 : 0;
  }
  EXPECT_EQ(borrowed.size(), 23u);
  // 150 bindings: six batches that fill every keycode and one for the 12 left; a wait before
  // each batch after the first, and one before the keycodes are emptied.
  EXPECT_EQ(batches, (std::vector<std::size_t>{23, 23, 23, 23, 23, 23, 12}));
  EXPECT_EQ(settles, 7);
  EXPECT_EQ(server.calls.back(), "sync");
  const std::string emptied = server.calls[server.calls.size() - 3];
  EXPECT_TRUE(isEmptying(emptied)) << emptied;
  EXPECT_EQ(keysOf(emptied).size(), 23u) << emptied;
}

TEST(x11Text, aBatchLeavesAloneTheFreeKeycodesWhoseSymbolsComeUpInIt) {
  fakeXServer server;
  server.keymap = usKeymap();
  // 93, 97 and 103 take the first three; after the wait, 日 still holds 93 when it comes
  // back between 文 and 字, which take the other two.
  EXPECT_FALSE(x11Text(server, "日本語文日字", running));
  EXPECT_EQ(server.sent(), joined({{"bind 93:0x10065e5 97:0x100672c 103:0x1008a9e"},
                                   stroke({}, 93),
                                   stroke({}, 97),
                                   stroke({}, 103),
                                   {settle, "bind 97:0x1006587 103:0x1005b57"},
                                   stroke({}, 97),
                                   stroke({}, 93),
                                   stroke({}, 103),
                                   {settle, "bind 93:0x0 97:0x0 103:0x0"}}));
}

TEST(x11Text, aTextThatCannotBeTypedWholeTypesNothing) {
  fakeXServer server;
  server.keymap = usKeymap();
  server.keymap.keys.erase(
      std::remove_if(server.keymap.keys.begin(), server.keymap.keys.end(),
                     [](const keyDescription& key) { return key.levels.empty(); }),
      server.keymap.keys.end());
  EXPECT_EQ(x11Text(server, "ab日", running), x11Errc::noSpareKeycode);
  EXPECT_EQ(server.sent(), strings{});
  // A text that the keys give needs no empty keycode.
  EXPECT_FALSE(x11Text(server, "ab", running));
}

TEST(x11Text, failuresReturnTheErrorAndEmptyWhatWasBorrowed) {
  const std::error_code lost = x11Errc::connectionLost;
  {
    fakeXServer server;
    server.keymapError = x11Errc::keymapUnreadable;
    EXPECT_EQ(x11Text(server, "a", running), x11Errc::keymapUnreadable);
    EXPECT_EQ(server.sent(), strings{});
  }
  {
    // The wait for the next batch fails: the text stops there, and both keycodes are emptied
    // again.
    fakeXServer server;
    server.keymap = usKeymap();
    server.keymap.keys.erase(
        std::remove_if(server.keymap.keys.begin(), server.keymap.keys.end(),
                       [](const keyDescription& key) { return key.keycode == 103; }),
        server.keymap.keys.end());
    server.failingSyncs = {0};
    EXPECT_EQ(x11Text(server, "日本語", running), lost);
    EXPECT_EQ(server.sent(), joined({{"bind 93:0x10065e5 97:0x100672c"},
                                     stroke({}, 93),
                                     stroke({}, 97),
                                     {settle, settle, "bind 93:0x0 97:0x0"}}));
  }
}

// Whatever point a text stopped at: every key it pressed is up again, every keycode it bound is
// empty again, and the last call waited for the server to take all that.
void expectNothingLeftBehind(const strings& calls, const char* what) {
  std::map<std::string, int> down;
  std::map<std::string, std::string> bound;
  for (const std::string& call : calls) {
    if (call.starts_with("key ")) {
      down[call.substr(4, call.rfind(' ') - 4)] += call.ends_with(" down") ? 1 : -1;
    } else if (call.starts_with("bind ")) {
      for (const auto& [keycode, keysym] : keysOf(call)) {
        bound[keycode] = keysym;
      }
    }
  }
  for (const auto& [keycode, count] : down) {
    EXPECT_EQ(count, 0) << what << ": keycode " << keycode;
  }
  for (const auto& [keycode, keysym] : bound) {
    EXPECT_EQ(keysym, "0x0") << what << ": keycode " << keycode;
  }
  ASSERT_FALSE(calls.empty()) << what;
  EXPECT_EQ(calls.back(), "sync") << what;
}

TEST(x11Text, theStopFlagEndsATextAtTheNextStrokeAndLeavesNothingBehind) {
  struct stopCase {
    const char* what;
    keymapSnapshot (*layout)();
    std::string text;
    // The flag is set as the nth call starting with trigger is made (0: set before the text).
    const char* trigger;
    int nth;
    // The key calls after that one: the rest of the stroke it belongs to.
    strings keysAfter;
  };
  const stopCase cases[] = {
      {"at the first batch",
       usKeymapWithSpares,
       ideographs(40),
       "bind ",
       1,
       {"key 93 down", "key 93 up"}},
      {"at the second batch, after the wait",
       usKeymapWithSpares,
       ideographs(40),
       "bind ",
       2,
       {"key 93 down", "key 93 up"}},
      {"between two characters of a batch",
       usKeymapWithSpares,
       ideographs(40),
       "key 200 up",
       1,
       {}},
      {"between Shift and its key",
       usKeymap,
       repeated("aB", 50),
       "key 50 down",
       3,
       {"key 56 down", "key 56 up", "key 50 up"}},
      {"between Shift, AltGr and their key",
       germanKeymap,
       repeated("°a", 20),
       "key 92 down",
       2,
       {"key 19 down", "key 19 up", "key 92 up", "key 50 up"}},
      {"in a long text on the keys", usKeymap, std::string(1000, 'a'), "key 38 up", 100, {}},
      {"before the text", usKeymapWithSpares, ideographs(3) + "ab", "", 0, {}},
  };
  for (const stopCase& c : cases) {
    fakeXServer server;
    server.keymap = c.layout();
    std::atomic<bool> stop{c.nth == 0};
    std::size_t stoppedAt = 0;
    int seen = 0;
    server.onCall = [&](const std::string& call) {
      // A batch of zeros empties keycodes: not one of the text's bindings.
      if (!stop && call.starts_with(c.trigger) && !isEmptying(call) && ++seen == c.nth) {
        stop = true;
        stoppedAt = server.calls.size();
      }
    };
    EXPECT_EQ(x11Text(server, c.text, stop), std::errc::operation_canceled) << c.what;
    ASSERT_TRUE(stop) << c.what;
    strings keysAfter;
    for (std::size_t i = stoppedAt; i < server.calls.size(); ++i) {
      const std::string& call = server.calls[i];
      if (call.starts_with("key ")) {
        keysAfter.push_back(call);
      }
      EXPECT_TRUE(!call.starts_with("bind ") || isEmptying(call)) << c.what << ": " << call;
    }
    EXPECT_EQ(keysAfter, c.keysAfter) << c.what;
    expectNothingLeftBehind(server.calls, c.what);
  }
}

TEST(x11Key, aLoneCharacterTypedAsTextStopsAtTheFlagToo) {
  const std::atomic<bool> stopped{true};
  for (const char* key : {"é", "Fab", "c"}) {
    fakeXServer server;
    server.keymap = usKeymap();
    EXPECT_EQ(x11Key(server, {key}, stopped), std::errc::operation_canceled) << key;
    EXPECT_EQ(server.sent(), strings{}) << key;
  }
  // A chord is pressed whole: the dispatcher starts no event once the flag is set.
  fakeXServer server;
  server.keymap = usKeymap();
  EXPECT_FALSE(x11Key(server, {"Control", "a"}, stopped));
  EXPECT_EQ(server.sent(), stroke({37}, 38));
}

// Over the calls of a whole event: each keycode is listed with the keysym it holds from before
// it is bound until it is empty again, and the list ends empty.
void expectEveryBindingListed(const strings& calls, const char* what) {
  std::set<std::string> listed;             // "keycode:keysym"
  std::map<std::string, std::string> held;  // keycode to keysym, for the bound ones
  for (const std::string& call : calls) {
    if (call.starts_with("borrowed")) {
      listed.clear();
      for (const auto& [keycode, keysym] : keysOf(call)) {
        listed.insert(keycode + ":" + keysym);
      }
    } else if (call.starts_with("bind ")) {
      for (const auto& [keycode, keysym] : keysOf(call)) {
        if (keysym == "0x0") {
          held.erase(keycode);
        } else {
          EXPECT_EQ(listed.count(keycode + ":" + keysym), 1u) << what << ": " << call;
          held[keycode] = keysym;
        }
      }
    }
    for (const auto& [keycode, keysym] : held) {
      EXPECT_EQ(listed.count(keycode + ":" + keysym), 1u)
          << what << ": " << keycode << " not listed at " << call;
    }
  }
  EXPECT_TRUE(held.empty()) << what;
  EXPECT_TRUE(listed.empty()) << what;
}

TEST(x11Text, borrowedKeycodesAreListedWhileTheyAreBound) {
  struct listCase {
    const char* what;
    std::string text;
    std::set<std::size_t> failingSyncs;
    int stopAtBind;  // 0: no stop
  };
  const listCase cases[] = {
      {"a text of several batches", ideographs(30) + "a" + ideographs(12), {}, 0},
      {"a text whose wait for its second batch fails", ideographs(30), {0}, 0},
      {"a text stopped at its second batch", ideographs(30), {}, 2},
  };
  for (const listCase& c : cases) {
    fakeXServer server;
    server.keymap = usKeymapWithSpares();
    server.failingSyncs = c.failingSyncs;
    std::atomic<bool> stop{false};
    int binds = 0;
    server.onCall = [&](const std::string& call) {
      if (call.starts_with("bind ") && !isEmptying(call) && ++binds == c.stopAtBind) {
        stop = true;
      }
    };
    static_cast<void>(x11Text(server, c.text, stop));
    EXPECT_GT(binds, 0) << c.what;
    expectEveryBindingListed(server.calls, c.what);
  }
  // A chord borrows the same way.
  fakeXServer server;
  server.keymap = usKeymap();
  EXPECT_FALSE(x11Key(server, {"Control", "F12"}, running));
  EXPECT_EQ(server.calls, (strings{"connect", "keymap", "borrowed 93:0xffc9", "bind 93:0xffc9",
                                   "key 37 down", "key 93 down", "key 93 up", "key 37 up", "sync",
                                   "sync", settle, "bind 93:0x0", "borrowed", "sync"}));
  expectEveryBindingListed(server.calls, "a chord");
}

}  // namespace
