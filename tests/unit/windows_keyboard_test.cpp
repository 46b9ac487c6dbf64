// The Windows key tables, chords and Unicode text, against the recording user32.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fake_user32.h"
#include "input/errors.h"
#include "input/keys.h"
#include "windows/keyboard.h"
#include "windows/send_inputs.h"

namespace {

// No stop is asked for, except where a case sets its own flag.
const std::atomic<bool> noStop{false};

using strings = std::vector<std::string>;
using keys = std::vector<keyFields>;

struct vkCase {
  std::string_view name;
  std::uint16_t code;
};

// The key table, in its order.
const vkCase vkCodeRows[] = {
    {"Enter", 0x0D},      {"Backspace", 0x08}, {"Tab", 0x09},       {"Escape", 0x1B},
    {"Delete", 0x2E},     {"Insert", 0x2D},    {"Home", 0x24},      {"End", 0x23},
    {"PageUp", 0x21},     {"PageDown", 0x22},  {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},
    {"ArrowRight", 0x27}, {"ArrowDown", 0x28}, {"Space", 0x20},     {"CapsLock", 0x14},
    {"Shift", 0x10},      {"Control", 0x11},   {"Alt", 0x12},       {"Meta", 0x5B},
    {"F1", 0x70},         {"F2", 0x71},        {"F3", 0x72},        {"F4", 0x73},
    {"F5", 0x74},         {"F6", 0x75},        {"F7", 0x76},        {"F8", 0x77},
    {"F9", 0x78},         {"F10", 0x79},       {"F11", 0x7A},       {"F12", 0x7B},
    {"-", 0xBD},          {"=", 0xBB},         {"[", 0xDB},         {"]", 0xDD},
    {"\\", 0xDC},         {";", 0xBA},         {"'", 0xDE},         {",", 0xBC},
    {".", 0xBE},          {"/", 0xBF},         {"`", 0xC0},
};

TEST(windowsKeyTables, vkCodesHoldsTheFortyThreeKeys) {
  ASSERT_EQ(vkCodes().size(), 43u);
  ASSERT_EQ(std::size(vkCodeRows), 43u);
  for (std::size_t i = 0; i < vkCodes().size(); ++i) {
    EXPECT_EQ(vkCodes()[i].name, vkCodeRows[i].name) << i;
    EXPECT_EQ(vkCodes()[i].code, vkCodeRows[i].code) << vkCodeRows[i].name;
    EXPECT_EQ(vkFor(vkCodeRows[i].name), vkCodeRows[i].code) << vkCodeRows[i].name;
  }
}

TEST(windowsKeyTables, extendedKeysAreTheElevenNames) {
  const std::set<std::string_view> expected{"Delete",     "Insert",    "Home",      "End",
                                            "PageUp",     "PageDown",  "ArrowLeft", "ArrowUp",
                                            "ArrowRight", "ArrowDown", "Meta"};
  ASSERT_EQ(extendedKeys().size(), 11u);
  EXPECT_EQ(std::set<std::string_view>(extendedKeys().begin(), extendedKeys().end()), expected);
}

// parseKey's canonical names and the key table are one vocabulary kept in two files: a name
// added on one side and forgotten on the other fails here.
TEST(windowsKeyTables, canonicalNamesAndTheKeyTableAgree) {
  std::set<std::string> canonical;
  for (const keyAlias& a : modifierAliases()) {
    canonical.emplace(a.canonical);
  }
  for (const keyAlias& a : keyAliases()) {
    canonical.emplace(a.canonical);
  }
  ASSERT_EQ(canonical.size(), 4u + 16u);
  for (int n = 1; n <= 12; ++n) {
    canonical.insert("F" + std::to_string(n));
  }
  for (const std::string& name : canonical) {
    // Each is what parseKey gives for it, and has a code of its own.
    strings parsed;
    EXPECT_FALSE(parseKey(name, parsed)) << name;
    EXPECT_EQ(parsed, strings{name});
    EXPECT_TRUE(vkFor(name)) << name;
  }
  for (const vkEntry& entry : vkCodes()) {
    if (entry.name.size() > 1) {
      EXPECT_TRUE(canonical.contains(std::string(entry.name))) << entry.name;
    }
  }
}

struct vkForCase {
  std::string_view name;
  std::optional<std::uint16_t> code;
};

TEST(windowsKeyTables, vkForLettersDigitsAndMisses) {
  const vkForCase cases[] = {
      {"a", 0x41},
      {"z", 0x5A},
      {"A", 0x41},
      {"Z", 0x5A},
      {"0", 0x30},
      {"7", 0x37},
      {"9", 0x39},
      {";", 0xBA},
      {"Space", 0x20},
      {"\\", 0xDC},
      {"`", 0xC0},
      {"enter", std::nullopt},
      {"ENTER", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"!", std::nullopt},
      {"~", std::nullopt},
      {"\x7F", std::nullopt},
      {"\xC3\xA9", std::nullopt},  // é
      {"F13", std::nullopt},
      {"ab", std::nullopt},
      {"", std::nullopt},
      {"Enter ", std::nullopt},
  };
  for (const vkForCase& c : cases) {
    EXPECT_EQ(vkFor(c.name), c.code) << "'" << c.name << "'";
  }
}

struct chordCase {
  const char* what;
  strings names;
  keys records;
};

TEST(windowsKey, chordsAreOneSubmissionPressesInOrderReleasesReversed) {
  const chordCase cases[] = {
      {"Control a", {"Control", "a"}, {vkDown(0x11), vkDown(0x41), vkUp(0x41), vkUp(0x11)}},
      {"Control A: no Shift added",
       {"Control", "A"},
       {vkDown(0x11), vkDown(0x41), vkUp(0x41), vkUp(0x11)}},
      {"Shift a: the user's Shift",
       {"Shift", "a"},
       {vkDown(0x10), vkDown(0x41), vkUp(0x41), vkUp(0x10)}},
      {"Shift 7", {"Shift", "7"}, {vkDown(0x10), vkDown(0x37), vkUp(0x37), vkUp(0x10)}},
      {"Space", {"Space"}, {vkDown(0x20), vkUp(0x20)}},
      {"Enter: not extended", {"Enter"}, {vkDown(0x0D, 0), vkUp(0x0D, 0)}},
      {"Meta: extended", {"Meta"}, {vkDown(0x5B, 0x1), vkUp(0x5B, 0x1)}},
      {"Delete: extended", {"Delete"}, {vkDown(0x2E, 0x1), vkUp(0x2E, 0x1)}},
      {"Shift alone", {"Shift"}, {vkDown(0x10), vkUp(0x10)}},
      {"the six-record chord",
       {"Control", "Shift", "ArrowLeft"},
       {{1, 0x11, 0, 0x0, true},
        {1, 0x10, 0, 0x0, true},
        {1, 0x25, 0, 0x1, true},
        {1, 0x25, 0, 0x3, true},
        {1, 0x10, 0, 0x2, true},
        {1, 0x11, 0, 0x2, true}}},
      {"Control Alt Delete",
       {"Control", "Alt", "Delete"},
       {vkDown(0x11), vkDown(0x12), vkDown(0x2E, 0x1), vkUp(0x2E, 0x1), vkUp(0x12), vkUp(0x11)}},
      {"Alt F4", {"Alt", "F4"}, {vkDown(0x12), vkDown(0x73), vkUp(0x73), vkUp(0x12)}},
      {"punctuation in a chord keeps the table's key",
       {"Control", "="},
       {vkDown(0x11), vkDown(0xBB), vkUp(0xBB), vkUp(0x11)}},
      {"Shift and punctuation",
       {"Shift", ";"},
       {vkDown(0x10), vkDown(0xBA), vkUp(0xBA), vkUp(0x10)}},
      {"Control Alt Shift Meta End",
       {"Control", "Alt", "Shift", "Meta", "End"},
       {vkDown(0x11), vkDown(0x12), vkDown(0x10), vkDown(0x5B, 0x1), vkDown(0x23, 0x1),
        vkUp(0x23, 0x1), vkUp(0x5B, 0x1), vkUp(0x10), vkUp(0x12), vkUp(0x11)}},
  };
  // Neither Caps Lock nor the layout changes a chord: the same records, and nothing asked.
  for (const std::int16_t capsLock : {0, 1}) {
    for (const chordCase& c : cases) {
      fakeUser32 user32;
      user32.capsLockState = capsLock;
      user32.layout = russianLayout();
      EXPECT_FALSE(winKey(user32, c.names)) << c.what;
      ASSERT_EQ(user32.submissions.size(), 1u) << c.what;
      EXPECT_EQ(user32.calls, (strings{"SendInput(" + std::to_string(c.records.size()) + ",40)"}))
          << c.what;
      EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), c.records) << c.what;
    }
  }
}

struct layoutCase {
  char character;
  keys records;
};

keys plainKey(std::uint16_t vk) { return {vkDown(vk), vkUp(vk)}; }
keys shiftedKey(std::uint16_t vk) { return {vkDown(0x10), vkDown(vk), vkUp(vk), vkUp(0x10)}; }
keys altGrKey(std::uint16_t vk) {
  return {vkDown(0x11), vkDown(0x12), vkDown(vk), vkUp(vk), vkUp(0x12), vkUp(0x11)};
}
keys asText(char c) {
  return {unicodeDown(static_cast<std::uint8_t>(c)), unicodeUp(static_cast<std::uint8_t>(c))};
}

TEST(windowsKey, aLonePunctuationKeyTypesItsCharacterOnTheForegroundLayout) {
  struct layoutTable {
    const char* name;
    keyboardLayoutTable layout;
    std::vector<layoutCase> cases;
  };
  const layoutTable tables[] = {
      // The table's own keys, without Shift: the records are those of the key table.
      {"US",
       usLayout(),
       {{'-', plainKey(0xBD)},
        {'=', plainKey(0xBB)},
        {'[', plainKey(0xDB)},
        {']', plainKey(0xDD)},
        {'\\', plainKey(0xDC)},
        {';', plainKey(0xBA)},
        {'\'', plainKey(0xDE)},
        {',', plainKey(0xBC)},
        {'.', plainKey(0xBE)},
        {'/', plainKey(0xBF)},
        {'`', plainKey(0xC0)}}},
      {"German",
       germanLayout(),
       {{'-', plainKey(0xBD)},
        {'=', shiftedKey('0')},
        {'[', altGrKey('8')},
        {']', altGrKey('9')},
        {'\\', altGrKey(0xDB)},
        {';', shiftedKey(0xBC)},
        {'\'', shiftedKey(0xBF)},
        {',', plainKey(0xBC)},
        {'.', plainKey(0xBE)},
        {'/', shiftedKey('7')},
        {'`', asText('`')}}},  // on the dead accent key
      {"Brazilian ABNT2",
       brazilianLayout(),
       {{'-', plainKey(0xBD)},
        {'=', plainKey(0xBB)},
        {'[', plainKey(0xDD)},
        {']', plainKey(0xDC)},
        {'\\', plainKey(0xE2)},
        {';', plainKey(0xBF)},
        {'\'', plainKey(0xC0)},
        {',', plainKey(0xBC)},
        {'.', plainKey(0xBE)},
        {'/', plainKey(0xC1)},
        {'`', asText('`')}}},  // on the dead accent key
  };
  for (const layoutTable& t : tables) {
    ASSERT_EQ(t.cases.size(), 11u) << t.name;
    for (const layoutCase& c : t.cases) {
      SCOPED_TRACE(std::string(t.name) + " " + c.character);
      fakeUser32 user32;
      user32.layout = t.layout;
      EXPECT_FALSE(winKey(user32, {std::string(1, c.character)}));
      ASSERT_EQ(user32.submissions.size(), 1u);
      EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), c.records);
    }
  }
}

keys asText(std::u16string_view units) {
  keys records;
  for (const char16_t unit : units) {
    records.push_back(unicodeDown(unit));
    records.push_back(unicodeUp(unit));
  }
  return records;
}

// A lone letter or digit, with Caps Lock off and on: the key that types it on the layout, with
// the Shift that gives it then; on layouts without the Latin letters, the letter as text.
TEST(windowsKey, aLoneLetterOrDigitTypesItselfOnTheLayoutWithCapsLockOffAndOn) {
  struct row {
    std::string_view name;
    keys capsLockOff;
    keys capsLockOn;
  };
  struct layoutRows {
    const char* layout;
    keyboardLayoutTable table;
    std::vector<row> rows;
  };
  const layoutRows tables[] = {
      {"US",
       usLayout(),
       {{"a", plainKey(0x41), shiftedKey(0x41)},
        {"A", shiftedKey(0x41), plainKey(0x41)},
        {"z", plainKey(0x5A), shiftedKey(0x5A)},
        {"Z", shiftedKey(0x5A), plainKey(0x5A)},
        {"q", plainKey(0x51), shiftedKey(0x51)},
        {"1", plainKey(0x31), plainKey(0x31)},
        {"0", plainKey(0x30), plainKey(0x30)}}},
      // The letters' virtual keys follow the letters, the Z key's is VK_Z wherever it sits.
      {"German",
       germanLayout(),
       {{"a", plainKey(0x41), shiftedKey(0x41)},
        {"z", plainKey(0x5A), shiftedKey(0x5A)},
        {"Y", shiftedKey(0x59), plainKey(0x59)},
        {"1", plainKey(0x31), plainKey(0x31)}}},
      {"Russian",
       russianLayout(),
       {{"a", asText(u"a"), asText(u"a")},
        {"A", asText(u"A"), asText(u"A")},
        {"z", asText(u"z"), asText(u"z")},
        {"q", asText(u"q"), asText(u"q")},
        {"1", plainKey(0x31), plainKey(0x31)},
        {"9", plainKey(0x39), plainKey(0x39)}}},
      {"Greek",
       greekLayout(),
       {{"a", asText(u"a"), asText(u"a")},
        {"Q", asText(u"Q"), asText(u"Q")},
        {"1", plainKey(0x31), plainKey(0x31)},
        // Punctuation goes by the layout too, and ";" is on VK_Q here.
        {";", plainKey(0x51), plainKey(0x51)}}},
  };
  for (const layoutRows& t : tables) {
    for (const row& r : t.rows) {
      // 1 is Caps Lock on; -127 (0xFF81) on with its key held down, 0xFF80 held down but off.
      const std::pair<std::int16_t, const keys*> states[] = {
          {0, &r.capsLockOff},
          {1, &r.capsLockOn},
          {static_cast<std::int16_t>(0xFF81), &r.capsLockOn},
          {static_cast<std::int16_t>(0xFF80), &r.capsLockOff}};
      for (const auto& [capsLock, expected] : states) {
        SCOPED_TRACE(std::string(t.layout) + " \"" + std::string(r.name) + "\" Caps Lock " +
                     std::to_string(capsLock));
        fakeUser32 user32;
        user32.layout = t.table;
        user32.capsLockState = capsLock;
        EXPECT_FALSE(winKey(user32, {std::string(r.name)}));
        ASSERT_EQ(user32.submissions.size(), 1u);
        EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), *expected);
      }
    }
  }
}

TEST(windowsKey, aLoneLetterAsksItsKeyWithCapsLockAsItIsAndShiftAsPlanned) {
  const std::string us = std::to_string(usLayout().handle);
  const std::string scan = std::to_string(fakeScanCode(0x41));
  // The window in front comes with the reach check's answer, and is not asked for again.
  const strings lookUp{"GetWindowThreadProcessId(65552)", "GetKeyboardLayout(42)"};
  // Caps Lock off: "A" is Shift+A as the layout's VkKeyScanExW says, without a question.
  fakeUser32 off;
  EXPECT_FALSE(winKey(off, {"A"}));
  strings expected = lookUp;
  expected.insert(expected.end(),
                  {"VkKeyScanExW(65," + us + ")", "MapVirtualKeyExW(65,2," + us + ")",
                   "GetKeyState(20)", "SendInput(4,40)"});
  EXPECT_EQ(off.calls, expected);
  // Caps Lock on, "A": Shift+A as planned gives "a", plain A gives "A".
  fakeUser32 capital;
  capital.capsLockState = 1;
  EXPECT_FALSE(winKey(capital, {"A"}));
  expected = lookUp;
  expected.insert(expected.end(),
                  {"VkKeyScanExW(65," + us + ")", "MapVirtualKeyExW(65,2," + us + ")",
                   "GetKeyState(20)", "MapVirtualKeyExW(65,0," + us + ")",
                   "ToUnicodeEx(65," + scan + ",{16:128,20:1},4," + us + ")",
                   "ToUnicodeEx(65," + scan + ",{20:1},4," + us + ")", "SendInput(2,40)"});
  EXPECT_EQ(capital.calls, expected);
  // Caps Lock on: without Shift, as planned for "a", the key gives "A"; with Shift it gives
  // "a", and Shift+A is pressed.
  fakeUser32 on;
  on.capsLockState = 1;
  EXPECT_FALSE(winKey(on, {"a"}));
  expected = lookUp;
  expected.insert(
      expected.end(),
      {"VkKeyScanExW(97," + us + ")", "MapVirtualKeyExW(65,2," + us + ")", "GetKeyState(20)",
       "MapVirtualKeyExW(65,0," + us + ")", "ToUnicodeEx(65," + scan + ",{20:1},4," + us + ")",
       "ToUnicodeEx(65," + scan + ",{16:128,20:1},4," + us + ")", "SendInput(4,40)"});
  EXPECT_EQ(on.calls, expected);
}

TEST(windowsKey, withCapsLockOnALetterWhoseKeyTypesItInNeitherShiftStateIsTypedAsText) {
  struct textCase {
    const char* what;
    layoutKey key;
  };
  const textCase cases[] = {
      {"the key types another letter", {u'\u0444', u'\u0424', true}},
      {"the key types the letter in neither case", {u'b', u'B', true}},
  };
  for (const std::int16_t capsLock : {1, -127}) {
    for (const textCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " Caps Lock " + std::to_string(capsLock));
      fakeUser32 user32;
      user32.capsLockState = capsLock;
      // VkKeyScanExW names VK_A for "a", but the key says otherwise.
      user32.layout.keys[0x41] = c.key;
      EXPECT_FALSE(winKey(user32, {"a"}));
      ASSERT_EQ(user32.submissions.size(), 1u);
      EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), asText(u"a"));
    }
  }
}

TEST(windowsKey, thePunctuationLookUpAsksTheForegroundWindowsThread) {
  fakeUser32 user32;
  user32.layout = germanLayout();
  EXPECT_FALSE(winKey(user32, {"="}));
  const std::string layout = std::to_string(germanLayout().handle);
  EXPECT_EQ(user32.calls, (strings{"GetWindowThreadProcessId(65552)", "GetKeyboardLayout(42)",
                                   "VkKeyScanExW(61," + layout + ")",
                                   "MapVirtualKeyExW(48,2," + layout + ")", "SendInput(4,40)"}));
}

TEST(windowsKey, punctuationWithoutAPlainKeyIsTypedAsText) {
  struct textCase {
    const char* what;
    std::map<char16_t, std::int16_t> keyScans;
    std::set<std::uint16_t> deadKeys;
  };
  const textCase cases[] = {
      {"the layout has no key for it", {}, {}},
      {"its key is a dead key", {{';', 0xBA}}, {0xBA}},
      {"its shift state needs more than Shift and AltGr", {{';', 0x08BA}}, {}},
  };
  for (const textCase& c : cases) {
    fakeUser32 user32;
    user32.layout.keyScans = c.keyScans;
    user32.layout.deadKeys = c.deadKeys;
    EXPECT_FALSE(winKey(user32, {";"})) << c.what;
    ASSERT_EQ(user32.submissions.size(), 1u) << c.what;
    EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), asText(';')) << c.what;
  }
  // No window in front: the look-ups go on with what they get, and the character is typed.
  fakeUser32 noWindow;
  noWindow.foregroundWindow = 0;
  EXPECT_FALSE(winKey(noWindow, {";"}));
  EXPECT_EQ(decodeKeyRecords(noWindow.allRecords()), asText(';'));
  EXPECT_EQ(noWindow.calls.at(0), "GetWindowThreadProcessId(0)");
}

TEST(windowsKey, aLoneUnmappableNameIsTypedAsText) {
  const chordCase cases[] = {
      {"é", {"\xC3\xA9"}, {unicodeDown(0xE9), unicodeUp(0xE9)}},
      {"F13",
       {"F13"},
       {unicodeDown('F'), unicodeUp('F'), unicodeDown('1'), unicodeUp('1'), unicodeDown('3'),
        unicodeUp('3')}},
      {"+", {"+"}, {unicodeDown('+'), unicodeUp('+')}},
      {"a space", {" "}, {unicodeDown(' '), unicodeUp(' ')}},
      {"enter in lower case",
       {"enter"},
       {unicodeDown('e'), unicodeUp('e'), unicodeDown('n'), unicodeUp('n'), unicodeDown('t'),
        unicodeUp('t'), unicodeDown('e'), unicodeUp('e'), unicodeDown('r'), unicodeUp('r')}},
  };
  for (const chordCase& c : cases) {
    fakeUser32 user32;
    EXPECT_FALSE(winKey(user32, c.names)) << c.what;
    ASSERT_EQ(user32.submissions.size(), 1u) << c.what;
    EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), c.records) << c.what;
  }
}

TEST(windowsKey, anUnmappableNameInALongerListIsRefusedWithoutACall) {
  const strings cases[] = {
      {"Control", "\xC3\xA9"},  // Control é
      {"Control", "+"},        {"Shift", "F13"}, {"Control", "Shift", "enter"},
      {"\xC3\xA9", "Control"},  // the unmappable name first
  };
  for (const strings& names : cases) {
    fakeUser32 user32;
    EXPECT_EQ(winKey(user32, names), errUnknownKey) << names.back();
    EXPECT_TRUE(user32.calls.empty()) << names.back();
  }
}

TEST(windowsKey, anEmptyListSendsNothing) {
  fakeUser32 user32;
  EXPECT_FALSE(winKey(user32, {}));
  EXPECT_TRUE(user32.calls.empty());
}

TEST(windowsKey, aCutChordReleasesItsPressedKeysAndReturnsTheError) {
  // Three of the six records of Control+Shift+ArrowLeft inserted: the three keys are down.
  fakeUser32 user32;
  user32.failSendInput(0, 3, 1450);
  EXPECT_EQ(winKey(user32, {"Control", "Shift", "ArrowLeft"}), windowsError(1450));
  EXPECT_EQ(user32.calls, (strings{"SendInput(6,40)", "GetLastError", "SendInput(3,40)"}));
  ASSERT_EQ(user32.submissions.size(), 2u);
  EXPECT_EQ(decodeKeyRecords(user32.submissions[1].records),
            (keys{vkUp(0x25, 0x1), vkUp(0x10), vkUp(0x11)}));

  fakeUser32 twoOfFour;
  twoOfFour.failSendInput(0, 2, 1450);
  EXPECT_EQ(winKey(twoOfFour, {"Control", "a"}), windowsError(1450));
  EXPECT_EQ(twoOfFour.calls, (strings{"SendInput(4,40)", "GetLastError", "SendInput(2,40)"}));
  EXPECT_EQ(decodeKeyRecords(twoOfFour.submissions.at(1).records), (keys{vkUp(0x41), vkUp(0x11)}));

  fakeUser32 textPath;
  textPath.failSendInput(0, 0, 0);
  EXPECT_EQ(winKey(textPath, {"F13"}), windowsError(errorAccessDenied));
  EXPECT_EQ(textPath.calls, (strings{"SendInput(6,40)", "GetLastError"}));
}

struct textCase {
  const char* what;
  std::string text;
  keys records;
};

TEST(windowsText, unitsBecomeUnicodeRecordsAndLineFeedEnter) {
  const textCase cases[] = {
      {"a, line feed, b",
       "a\nb",
       {unicodeDown(0x61), unicodeUp(0x61), vkDown(0x0D), vkUp(0x0D), unicodeDown(0x62),
        unicodeUp(0x62)}},
      {"carriage return, line feed: one Enter", "\r\n", {vkDown(0x0D), vkUp(0x0D)}},
      {"a, CR LF, b",
       "a\r\nb",
       {unicodeDown(0x61), unicodeUp(0x61), vkDown(0x0D), vkUp(0x0D), unicodeDown(0x62),
        unicodeUp(0x62)}},
      {"a lone carriage return stays a unit",
       "a\rb",
       {unicodeDown(0x61), unicodeUp(0x61), unicodeDown(0x0D), unicodeUp(0x0D), unicodeDown(0x62),
        unicodeUp(0x62)}},
      {"CR CR LF: the first CR is alone",
       "\r\r\n",
       {unicodeDown(0x0D), unicodeUp(0x0D), vkDown(0x0D), vkUp(0x0D)}},
      {"LF CR: no pair", "\n\r", {vkDown(0x0D), vkUp(0x0D), unicodeDown(0x0D), unicodeUp(0x0D)}},
      {"CR at the end",
       "a\r",
       {unicodeDown(0x61), unicodeUp(0x61), unicodeDown(0x0D), unicodeUp(0x0D)}},
      {"two CR LF", "\r\n\r\n", {vkDown(0x0D), vkUp(0x0D), vkDown(0x0D), vkUp(0x0D)}},
      {"tab", "\t", {unicodeDown(0x09), unicodeUp(0x09)}},
      {"é", "\xC3\xA9", {unicodeDown(0xE9), unicodeUp(0xE9)}},
      {"euro sign", "\xE2\x82\xAC", {unicodeDown(0x20AC), unicodeUp(0x20AC)}},
      {"U+1F600: high down, high up, low down, low up",
       "\xF0\x9F\x98\x80",
       {unicodeDown(0xD83D), unicodeUp(0xD83D), unicodeDown(0xDE00), unicodeUp(0xDE00)}},
      {"U+10000",
       "\xF0\x90\x80\x80",
       {unicodeDown(0xD800), unicodeUp(0xD800), unicodeDown(0xDC00), unicodeUp(0xDC00)}},
      {"U+10FFFF",
       "\xF4\x8F\xBF\xBF",
       {unicodeDown(0xDBFF), unicodeUp(0xDBFF), unicodeDown(0xDFFF), unicodeUp(0xDFFF)}},
      {"U+FFFF stays one unit", "\xEF\xBF\xBF", {unicodeDown(0xFFFF), unicodeUp(0xFFFF)}},
      {"an invalid byte", "\xFF", {unicodeDown(0xFFFD), unicodeUp(0xFFFD)}},
      {"a cut sequence at the end",
       "a\xC3",
       {unicodeDown(0x61), unicodeUp(0x61), unicodeDown(0xFFFD), unicodeUp(0xFFFD)}},
      {"a cut three-byte sequence: one U+FFFD per byte",
       "\xE2\x82",
       {unicodeDown(0xFFFD), unicodeUp(0xFFFD), unicodeDown(0xFFFD), unicodeUp(0xFFFD)}},
      {"an encoded surrogate",
       "\xED\xA0\x80",
       {unicodeDown(0xFFFD), unicodeUp(0xFFFD), unicodeDown(0xFFFD), unicodeUp(0xFFFD),
        unicodeDown(0xFFFD), unicodeUp(0xFFFD)}},
      {"an overlong slash",
       "\xC0\xAF",
       {unicodeDown(0xFFFD), unicodeUp(0xFFFD), unicodeDown(0xFFFD), unicodeUp(0xFFFD)}},
      {"NUL is a unit like any other", std::string(1, '\0'), {unicodeDown(0), unicodeUp(0)}},
  };
  for (const textCase& c : cases) {
    fakeUser32 user32;
    EXPECT_FALSE(winText(user32, c.text, noStop)) << c.what;
    ASSERT_EQ(user32.submissions.size(), 1u) << c.what;
    EXPECT_EQ(decodeKeyRecords(user32.submissions[0].records), c.records) << c.what;
  }
}

TEST(windowsText, emptyTextSendsNothing) {
  fakeUser32 user32;
  EXPECT_FALSE(winText(user32, "", noStop));
  EXPECT_TRUE(user32.calls.empty());
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += piece;
  }
  return s;
}

struct chunkCase {
  const char* what;
  std::string text;
  strings calls;
};

TEST(windowsText, chunksOfTwoHundredRecordsInOrder) {
  const strings twentyCalls(20, "SendInput(200,40)");
  const chunkCase cases[] = {
      {"1 unit", "a", {"SendInput(2,40)"}},
      {"99 units", repeat("a", 99), {"SendInput(198,40)"}},
      {"100 units", repeat("a", 100), {"SendInput(200,40)"}},
      {"101 units", repeat("a", 101), {"SendInput(200,40)", "SendInput(2,40)"}},
      {"100 line feeds", repeat("\n", 100), {"SendInput(200,40)"}},
      {"250 units",
       repeat("a", 250),
       {"SendInput(200,40)", "SendInput(200,40)", "SendInput(100,40)"}},
      {"50 astral characters are 100 units", repeat("\xF0\x9F\x98\x80", 50), {"SendInput(200,40)"}},
      {"51 astral characters",
       repeat("\xF0\x9F\x98\x80", 51),
       {"SendInput(200,40)", "SendInput(4,40)"}},
      {"a and 50 astral characters: the last pair goes whole into the next chunk",
       "a" + repeat("\xF0\x9F\x98\x80", 50),
       {"SendInput(198,40)", "SendInput(4,40)"}},
      {"99 units and an astral character",
       repeat("a", 99) + "\xF0\x9F\x98\x80",
       {"SendInput(198,40)", "SendInput(4,40)"}},
      {"98 units and an astral character fit one chunk",
       repeat("a", 98) + "\xF0\x9F\x98\x80",
       {"SendInput(200,40)"}},
      {"100 CR LF: 100 Enter", repeat("\r\n", 100), {"SendInput(200,40)"}},
      {"1000 astral characters: 2000 units", repeat("\xF0\x9F\x98\x80", 1000), twentyCalls},
      {"2000 ASCII units", repeat("a", 2000), twentyCalls},
  };
  for (const chunkCase& c : cases) {
    fakeUser32 user32;
    EXPECT_FALSE(winText(user32, c.text, noStop)) << c.what;
    EXPECT_EQ(user32.calls, c.calls) << c.what;
  }
}

TEST(windowsText, chunksKeepTheRecordOrderAndNeverSplitAPair) {
  // "a" and 100 astral characters: 201 units, 402 records. The 50th pair would straddle the
  // first 200 records, so the first chunk ends before it.
  fakeUser32 user32;
  ASSERT_FALSE(winText(user32, "a" + repeat("\xF0\x9F\x98\x80", 100), noStop));
  ASSERT_EQ(user32.calls, (strings{"SendInput(198,40)", "SendInput(200,40)", "SendInput(4,40)"}));
  keys expected{unicodeDown('a'), unicodeUp('a')};
  for (int i = 0; i < 100; ++i) {
    expected.insert(expected.end(), {unicodeDown(0xD83D), unicodeUp(0xD83D), unicodeDown(0xDE00),
                                     unicodeUp(0xDE00)});
  }
  EXPECT_EQ(decodeKeyRecords(user32.allRecords()), expected);
  for (const fakeUser32::submission& chunk : user32.submissions) {
    EXPECT_EQ(decodeKey(chunk.records.front()),
              unicodeDown(chunk.records.size() == 198 ? 'a' : 0xD83D));
    EXPECT_EQ(decodeKey(chunk.records.back()), unicodeUp(0xDE00));
  }
}

TEST(windowsText, stopsAtTheFirstFailingChunk) {
  // Three chunks: 100 a, 100 b, 100 c. The middle one is cut short inside the ninth b, whose
  // release follows alone; the third chunk is not sent.
  fakeUser32 user32;
  user32.failSendInput(1, 17, 1450);
  EXPECT_EQ(winText(user32, repeat("a", 100) + repeat("b", 100) + repeat("c", 100), noStop),
            windowsError(1450));
  EXPECT_EQ(user32.calls,
            (strings{"SendInput(200,40)", "SendInput(200,40)", "GetLastError", "SendInput(1,40)"}));
  ASSERT_EQ(user32.submissions.size(), 3u);
  EXPECT_EQ(decodeKeyRecords(user32.submissions[2].records), (keys{unicodeUp('b')}));
  EXPECT_EQ(decodeKey(user32.submissions[0].records.front()), unicodeDown('a'));
  EXPECT_EQ(decodeKey(user32.submissions[0].records.back()), unicodeUp('a'));
  EXPECT_EQ(decodeKey(user32.submissions[1].records.front()), unicodeDown('b'));
  EXPECT_EQ(decodeKey(user32.submissions[1].records.back()), unicodeUp('b'));
}

TEST(windowsText, aFailingFirstChunkWithoutLastErrorIsAccessDenied) {
  fakeUser32 user32;
  user32.failSendInput(0, 0, 0);
  EXPECT_EQ(winText(user32, repeat("a", 300), noStop), windowsError(errorAccessDenied));
  EXPECT_EQ(user32.calls, (strings{"SendInput(200,40)", "GetLastError"}));
}

// The keys that records leave down: each press without its own release after it.
keys keysLeftDown(const std::vector<inputRecord>& records) {
  keys down;
  for (keyFields key : decodeKeyRecords(records)) {
    if ((key.dwFlags & keyeventfKeyUp) == 0) {
      down.push_back(key);
      continue;
    }
    key.dwFlags &= ~keyeventfKeyUp;
    if (const auto press = std::find(down.rbegin(), down.rend(), key); press != down.rend()) {
      down.erase(std::next(press).base());
    }
  }
  return down;
}

struct stopCase {
  const char* what;
  std::string text;
  std::size_t stopAfter;  // the SendInput call after which the flag is set; 0: set before
  strings calls;
  std::error_code result;
};

TEST(windowsText, theStopFlagEndsTheTextBeforeItsNextChunkWithNoKeyDown) {
  const std::error_code canceled = std::make_error_code(std::errc::operation_canceled);
  const std::string astral = "\xF0\x9F\x98\x80";
  const std::string chunk = "SendInput(200,40)";
  const stopCase cases[] = {
      {"set before the text: nothing goes", repeat("a", 300), 0, {}, canceled},
      {"set after the first of three chunks", repeat("a", 300), 1, {chunk}, canceled},
      {"set after the second of three", repeat("a", 300), 2, {chunk, chunk}, canceled},
      {"set after the last chunk: the text is whole",
       repeat("a", 300),
       3,
       {chunk, chunk, chunk},
       {}},
      {"a chunk that ends before a pair",
       "a" + repeat(astral, 100),
       1,
       {"SendInput(198,40)"},
       canceled},
      {"line feeds: the last Enter of the chunk is released",
       repeat("\n", 150),
       1,
       {chunk},
       canceled},
      {"CR LF", repeat("\r\n", 150), 1, {chunk}, canceled},
  };
  for (const stopCase& c : cases) {
    fakeUser32 user32;
    std::atomic<bool> stop{c.stopAfter == 0};
    user32.afterSendInput = [&] {
      if (user32.submissions.size() == c.stopAfter) {
        stop.store(true);
      }
    };
    EXPECT_EQ(winText(user32, c.text, stop), c.result) << c.what;
    EXPECT_EQ(user32.calls, c.calls) << c.what;
    EXPECT_EQ(keysLeftDown(user32.allRecords()), keys{}) << c.what;
  }
}

}  // namespace
