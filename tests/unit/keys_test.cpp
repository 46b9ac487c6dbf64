// parseKey, canonicalKeyName and appendUnique: the documented chords and the Unicode cases.
#include "input/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "input/errors.h"

namespace {

using names = std::vector<std::string>;

struct chordCase {
  std::string_view chord;
  names keys;  // empty: errUnknownKey
};

const chordCase chordCases[] = {
    // The documented chords.
    {"ctrl+shift+T", {"Control", "Shift", "T"}},
    {"Ctrl+C", {"Control", "C"}},
    {"ctrl+F5", {"Control", "F5"}},
    {"ctrl+f5", {"Control", "F5"}},
    {"shift+ctrl+a", {"Shift", "Control", "a"}},
    {"a+ctrl", {"Control", "a"}},
    {"ctrl+control+x", {"Control", "x"}},
    {"CMD+Space", {"Meta", "Space"}},
    {"option+left", {"Alt", "ArrowLeft"}},
    {"ctrl+alt+del", {"Control", "Alt", "Delete"}},
    {"ctrl + a", {"Control", "a"}},
    {"Return", {"Enter"}},
    {"Esc", {"Escape"}},
    {"PgDn", {"PageDown"}},
    {"Shift", {"Shift"}},
    {"WIN", {"Meta"}},
    {"ctrl+ctrl", {"Control"}},
    {"Control+", {"Control", "+"}},
    {"ctrl+ ", {"Control", "+"}},
    {" ", {"Space"}},
    {"f12", {"F12"}},
    {"foo", {"Foo"}},
    {"f", {"f"}},
    {"Control+Shift", {}},
    {"a+b", {}},
    {"+", {}},
    {"+a", {}},
    {"a+", {}},
    {"Control++", {}},
    {"ctrl+ +a", {}},
    // Empty after trimming (but not the single space): one last empty segment, the plus key.
    {"", {"+"}},
    {"  ", {"+"}},
    {"\t", {"+"}},
    {"\xE3\x80\x80", {"+"}},
    // Trimming is White_Space, on the chord and on each segment.
    {"\t ctrl\n+\v shift \f+\r a ", {"Control", "Shift", "a"}},
    {"\xC2\xA0"
     "ctrl"
     "\xE3\x80\x80"
     "+"
     "\xE2\x80\xAF"
     "a"
     "\xC2\x85",
     {"Control", "a"}},
    {"ctrl+"
     "\xE3\x80\x80",
     {"Control", "+"}},
    // Zero-width characters are not white space: they make a name match no alias.
    {"\xE2\x80\x8B"
     "ctrl+a",
     {}},  // "\u200Bctrl" is a main key, then "a" is a second
    {"ctrl+"
     "\xE2\x80\x8B",
     {"Control", "\xE2\x80\x8B"}},
    // Names match only whole; inner spaces and underscores match nothing.
    {"caps lock", {"caps lock"}},
    {"page_down", {"page_down"}},
    {"ctr", {"ctr"}},
    {"ctrls", {"ctrls"}},
    {"c trl+a", {}},
    // The modifier aliases, any case, and each modifier once in first-seen order.
    {"CONTROL+OPTION+COMMAND+SUPER+SHIFT+META+ALT+x", {"Control", "Alt", "Meta", "Shift", "x"}},
    {"super", {"Meta"}},
    {"Option", {"Alt"}},
    // Simple lower-casing reaches ASCII from U+0130 and U+212A only.
    {"W\xC4\xB0N+a", {"Meta", "a"}},          // U+0130: "wİn" lowers to "win"
    {"\xC4\xB0NS", {"Insert"}},               // "İNS" lowers to "ins"
    {"Bac\xE2\x84\xAAspace", {"Backspace"}},  // KELVIN SIGN lowers to "k"
    {"\xC5\xBFhift", {"\xC5\xBFhift"}},       // long s is already lower case
    {"\xC4\xB1ns", {"\xC4\xB1ns"}},           // dotless i is not "i"
    {"\xEF\xBD\x83trl+a", {}},                // FULLWIDTH c is no "c"
    // Function-key rule: "f"/"F" and at least one more byte; the rest as written.
    {"F", {"F"}},
    {"fn", {"Fn"}},
    {"fOO", {"FOO"}},
    {"F1", {"F1"}},
    {"ctrl+f", {"Control", "f"}},
    {"f\xC3\xA9", {"F\xC3\xA9"}},
    {"\xEF\xAC\x80", {"\xEF\xAC\x80"}},  // U+FB00 LATIN SMALL LIGATURE FF is no "f"
    // Other names pass through in their own case; invalid bytes too.
    {"=", {"="}},
    {"T", {"T"}},
    {"ctrl+\xFF", {"Control", "\xFF"}},
    {"\xFF+\xFE", {}},
    // Failures: later segments are not looked at.
    {"a+b+ctrl", {}},
    {"ctrl++a", {}},
    {"ctrl+shift+", {"Control", "Shift", "+"}},
    {"++", {}},
    {"a++", {}},
    {"shift+alt", {}},
    // A browser's names for "no key": refused, exactly these, case counting, alone or in a
    // chord. Other words still pass through.
    {"Dead", {}},
    {"Unidentified", {}},
    {"Process", {}},
    {" Dead\t", {}},
    {"ctrl+Dead", {}},
    {"Dead+ctrl", {}},
    {"shift+Process", {}},
    {"dead", {"dead"}},
    {"DEAD", {"DEAD"}},
    {"unidentified", {"unidentified"}},
    {"process", {"process"}},
    {"Processing", {"Processing"}},
    {"Dead key", {"Dead key"}},
    {"F13", {"F13"}},
    {"hello", {"hello"}},
};

TEST(keysTest, parseKeyTable) {
  for (const chordCase& c : chordCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.chord)));
    names keys = {"left", "over"};
    const std::error_code err = parseKey(c.chord, keys);
    if (c.keys.empty()) {
      EXPECT_EQ(err, errUnknownKey);
      EXPECT_TRUE(errorIs(err, errUnknownKey));
      EXPECT_TRUE(keys.empty());
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(keys, c.keys);
    }
  }
}

TEST(keysTest, sameModifierUnderThreeAliasesIsOneModifier) {
  names keys;
  EXPECT_FALSE(parseKey("meta+cmd+win", keys));
  EXPECT_EQ(keys, names{"Meta"});
}

TEST(keysTest, everyModifierAliasInEveryCase) {
  const std::pair<const char*, const char*> aliases[] = {
      {"ctrl", "Control"}, {"control", "Control"}, {"alt", "Alt"},  {"option", "Alt"},
      {"shift", "Shift"},  {"meta", "Meta"},       {"cmd", "Meta"}, {"command", "Meta"},
      {"win", "Meta"},     {"super", "Meta"},
  };
  for (const auto& [alias, canonical] : aliases) {
    std::string upper = alias;
    for (char& ch : upper) {
      ch = static_cast<char>(ch - 'a' + 'A');
    }
    for (const std::string& written : {std::string(alias), upper}) {
      names keys;
      EXPECT_FALSE(parseKey(written, keys)) << written;
      EXPECT_EQ(keys, names{canonical}) << written;
      EXPECT_FALSE(parseKey(written + "+q", keys)) << written;
      EXPECT_EQ(keys, (names{canonical, "q"})) << written;
      // canonicalKeyName knows no modifiers.
      EXPECT_EQ(canonicalKeyName(written), written);
    }
  }
}

struct nameCase {
  std::string_view name;
  std::string_view canonical;
};

const nameCase nameCases[] = {
    {"enter", "Enter"},         {"return", "Enter"},
    {"backspace", "Backspace"}, {"tab", "Tab"},
    {"esc", "Escape"},          {"escape", "Escape"},
    {"del", "Delete"},          {"delete", "Delete"},
    {"ins", "Insert"},          {"insert", "Insert"},
    {"home", "Home"},           {"end", "End"},
    {"pgup", "PageUp"},         {"pageup", "PageUp"},
    {"pgdn", "PageDown"},       {"pagedown", "PageDown"},
    {"up", "ArrowUp"},          {"arrowup", "ArrowUp"},
    {"down", "ArrowDown"},      {"arrowdown", "ArrowDown"},
    {"left", "ArrowLeft"},      {"arrowleft", "ArrowLeft"},
    {"right", "ArrowRight"},    {"arrowright", "ArrowRight"},
    {"space", "Space"},         {"spacebar", "Space"},
    {"capslock", "CapsLock"},
};

TEST(keysTest, canonicalKeyNameKnowsThe27Aliases) {
  EXPECT_EQ(std::size(nameCases), 27u);
  for (const nameCase& c : nameCases) {
    std::string upper(c.name);
    for (char& ch : upper) {
      ch = static_cast<char>(ch - 'a' + 'A');
    }
    EXPECT_EQ(canonicalKeyName(c.name), c.canonical);
    EXPECT_EQ(canonicalKeyName(upper), c.canonical);
    EXPECT_EQ(canonicalKeyName(c.canonical), c.canonical);  // canonical names are stable
  }
}

const nameCase otherNames[] = {
    {"ctrl", "ctrl"},  // no modifier aliases here
    {"Shift", "Shift"},
    {"a", "a"},
    {"T", "T"},
    {"=", "="},
    {"foo", "Foo"},
    {"fOO", "FOO"},
    {"Fa", "Fa"},
    {"f", "f"},
    {"F", "F"},
    {"F24", "F24"},
    {"f 1", "F 1"},
    {"Enter ", "Enter "},  // not trimmed here: no alias matches
    {"\xC4\xB0NSERT", "Insert"},
    {"\xE2\x84\xAA", "\xE2\x84\xAA"},
};

TEST(keysTest, canonicalKeyNameOtherNames) {
  for (const nameCase& c : otherNames) {
    EXPECT_EQ(canonicalKeyName(c.name), c.canonical) << c.name;
  }
}

TEST(keysTest, appendUnique) {
  names m;
  appendUnique(m, "Control");
  EXPECT_EQ(m, names{"Control"});
  appendUnique(m, "Control");
  EXPECT_EQ(m, names{"Control"});
  appendUnique(m, "Alt");
  EXPECT_EQ(m, (names{"Control", "Alt"}));
  appendUnique(m, "control");  // exact comparison
  EXPECT_EQ(m, (names{"Control", "Alt", "control"}));
  appendUnique(m, "Alt");
  EXPECT_EQ(m, (names{"Control", "Alt", "control"}));
}

}  // namespace
