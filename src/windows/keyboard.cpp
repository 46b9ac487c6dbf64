// The Windows keyboard operations.
#include "windows/keyboard.h"

#include <algorithm>
#include <array>
#include <utility>

#include "input/errors.h"
#include "input/keys.h"
#include "text/utf8.h"
#include "windows/reach.h"
#include "windows/records.h"
#include "windows/send_inputs.h"

namespace {

// Types text without the reach check; the one who calls it has made it.
std::error_code typeText(user32Binding& user32, std::string_view text,
                         const std::atomic<bool>& stop);

constexpr std::array<vkEntry, 43> vkCodeTable{{
    {"Enter", 0x0D},
    {"Backspace", 0x08},
    {"Tab", 0x09},
    {"Escape", 0x1B},
    {"Delete", 0x2E},
    {"Insert", 0x2D},
    {"Home", 0x24},
    {"End", 0x23},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"ArrowLeft", 0x25},
    {"ArrowUp", 0x26},
    {"ArrowRight", 0x27},
    {"ArrowDown", 0x28},
    {"Space", 0x20},
    {"CapsLock", 0x14},
    {"Shift", 0x10},
    {"Control", 0x11},
    {"Alt", 0x12},
    {"Meta", 0x5B},
    {"F1", 0x70},
    {"F2", 0x71},
    {"F3", 0x72},
    {"F4", 0x73},
    {"F5", 0x74},
    {"F6", 0x75},
    {"F7", 0x76},
    {"F8", 0x77},
    {"F9", 0x78},
    {"F10", 0x79},
    {"F11", 0x7A},
    {"F12", 0x7B},
    // Punctuation: the key that carries the character on the US layout.
    {"-", 0xBD},
    {"=", 0xBB},
    {"[", 0xDB},
    {"]", 0xDD},
    {"\\", 0xDC},
    {";", 0xBA},
    {"'", 0xDE},
    {",", 0xBC},
    {".", 0xBE},
    {"/", 0xBF},
    {"`", 0xC0},
}};

// A real keyboard sends these with the E0 prefix; without the flag, programs that read the
// scan code take the arrows and the editing block for their twins on the numeric pad.
constexpr std::array<std::string_view, 11> extendedKeyTable{
    "Delete",    "Insert",  "Home",       "End",       "PageUp", "PageDown",
    "ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown", "Meta",
};

constexpr bool namesAreUnique() {
  for (std::size_t i = 0; i < vkCodeTable.size(); ++i) {
    for (std::size_t j = i + 1; j < vkCodeTable.size(); ++j) {
      if (vkCodeTable[i].name == vkCodeTable[j].name) {
        return false;
      }
    }
  }
  return true;
}
static_assert(namesAreUnique());

bool isExtendedKey(std::string_view name) noexcept {
  return std::find(extendedKeyTable.begin(), extendedKeyTable.end(), name) !=
         extendedKeyTable.end();
}

// The table's one-character names: the eleven punctuation keys.
bool isPunctuation(std::string_view name) noexcept {
  return name.size() == 1 && std::any_of(vkCodeTable.begin(), vkCodeTable.end(),
                                         [name](const vkEntry& e) { return e.name == name; });
}

// VkKeyScanExW's shift state: the modifiers the key needs, in the order they are pressed.
// Control with Alt is AltGr.
struct shiftBit {
  std::uint8_t bit;
  std::uint16_t vk;
};
constexpr shiftBit shiftBits[] = {{0x02, 0x11}, {0x04, 0x12}, {0x01, 0x10}};
constexpr std::uint8_t knownShiftBits = 0x07;

// A key name is at most 64 bytes, so the text it becomes is one chunk: nothing to stop between.
constinit const std::atomic<bool> keyNameNeverStops{false};

// Whether the key types `wanted` with the shift state `shift` (VkKeyScanExW's bits) held and
// Caps Lock on. The question leaves the keyboard state alone, so no dead key is left pending by
// it.
bool typesWithCapsLock(user32Binding& user32, std::uint8_t vk, std::uint32_t scan,
                       std::uint8_t shift, char16_t wanted, std::uintptr_t layout) {
  keyStateBytes state{};
  const std::pair<std::uint8_t, std::uint16_t> held[] = {
      {0x01, vkShift}, {0x02, vkControl}, {0x04, vkMenu}};
  for (const auto& [bit, key] : held) {
    if ((shift & bit) != 0) {
      state[key] = keyDownBit;
    }
  }
  state[vkCapital] = keyToggledBit;
  std::u16string typed;
  return user32.toUnicodeEx(vk, scan, state, typed, toUnicodeKeepState, layout) == 1 &&
         typed.size() == 1 && typed[0] == wanted;
}

// A lone character key: the key that types it on the layout of the foreground window's thread,
// the one whose input it becomes. The table's codes are the US keys; on another layout the same
// key types another character (";" is "ü" on a German keyboard, VK_A is "ф" on a Russian one).
// No key there, a key that needs a shift state beyond Shift and AltGr, or a dead key (which
// types nothing until the next key) leave the character to be typed as text.
// For a letter or a digit, while Caps Lock is on, the key is then asked what it types: with
// Caps Lock on, Shift+A types "a" (and on some layouts the digit row is shifted too). When the
// planned Shift does not give the character, the other Shift state is tried; when neither does,
// the character is typed as text.
std::error_code typeOnLayout(user32Binding& user32, std::uintptr_t foreground,
                             std::string_view name, bool checkCapsLock) {
  const std::uintptr_t layout =
      user32.getKeyboardLayout(user32.getWindowThreadProcessId(foreground));
  const auto character = static_cast<char16_t>(name[0]);
  const std::int16_t scan = user32.vkKeyScanExW(character, layout);
  const auto vk = static_cast<std::uint8_t>(scan & 0xFF);
  auto shift = static_cast<std::uint8_t>((scan >> 8) & 0xFF);
  if (scan == -1 || (shift & ~knownShiftBits) != 0 ||
      (user32.mapVirtualKeyExW(vk, mapvkVkToChar, layout) & deadKeyBit) != 0) {
    return typeText(user32, name, keyNameNeverStops);
  }
  // VkKeyScanExW's shift state is the one that types the character with Caps Lock off, so the
  // key is asked only while Caps Lock is on.
  if (checkCapsLock && (user32.getKeyState(vkCapital) & keyToggledBit) != 0) {
    const std::uint32_t scanCode = user32.mapVirtualKeyExW(vk, mapvkVkToVsc, layout);
    if (!typesWithCapsLock(user32, vk, scanCode, shift, character, layout)) {
      const auto otherShift = static_cast<std::uint8_t>(shift ^ 0x01);
      if (!typesWithCapsLock(user32, vk, scanCode, otherShift, character, layout)) {
        return typeText(user32, name, keyNameNeverStops);
      }
      shift = otherShift;
    }
  }
  std::vector<std::uint16_t> keys;
  for (const shiftBit& s : shiftBits) {
    if ((shift & s.bit) != 0) {
      keys.push_back(s.vk);
    }
  }
  keys.push_back(vk);
  std::vector<inputRecord> records;
  for (const std::uint16_t key : keys) {
    records.push_back(keyInput(key, 0, 0));
  }
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    records.push_back(keyInput(*key, 0, keyeventfKeyUp));
  }
  return sendInputs(user32, records);
}

void appendUnit(std::vector<inputRecord>& records, std::uint16_t unit) {
  if (unit == 0x000A) {
    // A new line goes as the Enter key, which programs act on, rather than as a character.
    records.push_back(keyInput(vkReturn, 0, 0));
    records.push_back(keyInput(vkReturn, 0, keyeventfKeyUp));
    return;
  }
  records.push_back(keyInput(0, unit, keyeventfUnicode));
  records.push_back(keyInput(0, unit, keyeventfUnicode | keyeventfKeyUp));
}

}  // namespace

std::span<const vkEntry> vkCodes() noexcept { return vkCodeTable; }

std::span<const std::string_view> extendedKeys() noexcept { return extendedKeyTable; }

std::optional<std::uint16_t> vkFor(std::string_view name) noexcept {
  for (const vkEntry& entry : vkCodeTable) {
    if (entry.name == name) {
      return entry.code;
    }
  }
  if (name.size() == 1) {
    const char c = name[0];
    // A letter's key code is its capital; a digit's is the digit itself.
    if (c >= 'a' && c <= 'z') {
      return static_cast<std::uint16_t>(c - 0x20);
    }
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      return static_cast<std::uint16_t>(c);
    }
  }
  return std::nullopt;
}

std::error_code winKey(user32Binding& user32, const std::vector<std::string>& keys) {
  // Keys go to the window in front; nothing is sent when it cannot receive them.
  std::uintptr_t foreground = 0;
  if (const std::error_code error = checkForegroundReach(user32, foreground)) {
    return error;
  }
  // A lone character goes by the layout; inside a chord the key stays the table's: shortcuts
  // such as Control+C and Control+= work by virtual key whatever the layout, and the modifiers
  // are the user's own choice.
  if (keys.size() == 1 && isPunctuation(keys[0])) {
    return typeOnLayout(user32, foreground, keys[0], false);
  }
  if (inputChecksCompiledIn && keys.size() == 1 && isLetterOrDigitKey(keys[0])) {
    return typeOnLayout(user32, foreground, keys[0], true);
  }
  std::vector<std::string> names = keys;
  if (!inputChecksCompiledIn && names.size() == 1 && names[0].size() == 1 && names[0][0] >= 'A' &&
      names[0][0] <= 'Z') {
    // Only in a build without the checks: a lone capital takes Shift by the table's rule.
    names.insert(names.begin(), "Shift");
  }

  std::vector<inputRecord> presses;
  std::vector<inputRecord> releases;
  presses.reserve(names.size());
  releases.reserve(names.size());
  for (const std::string& name : names) {
    const std::optional<std::uint16_t> code = vkFor(name);
    if (!code) {
      // Alone, a key without a code of its own is a character to type ("é", "F13");
      // inside a chord there is nothing to hold it with.
      if (names.size() == 1) {
        return typeText(user32, name, keyNameNeverStops);
      }
      return errUnknownKey;
    }
    const std::uint32_t flags = isExtendedKey(name) ? keyeventfExtendedKey : 0;
    presses.push_back(keyInput(*code, 0, flags));
    releases.push_back(keyInput(*code, 0, flags | keyeventfKeyUp));
  }
  // One submission for the whole chord, so no key stays down for a later event.
  presses.insert(presses.end(), releases.rbegin(), releases.rend());
  return sendInputs(user32, presses);
}

std::error_code winText(user32Binding& user32, std::string_view text,
                        const std::atomic<bool>& stop) {
  // Text goes to the window in front; nothing is sent when it cannot receive it.
  if (!text.empty()) {
    if (const std::error_code error = checkForegroundReach(user32)) {
      return error;
    }
  }
  return typeText(user32, text, stop);
}

namespace {

std::error_code typeText(user32Binding& user32, std::string_view text,
                         const std::atomic<bool>& stop) {
  // A text has no more UTF-16 units than UTF-8 bytes, and each unit gives two records.
  std::vector<inputRecord> records;
  records.reserve(2 * text.size());
  // Where a chunk may end: after any unit, but never between the two halves of a pair, which
  // a failing second chunk would leave as a lone high surrogate.
  std::vector<std::size_t> chunkEnds;
  chunkEnds.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = nextCodePoint(text, pos);
    if (cp == 0x000D && pos < text.size() && text[pos] == '\n') {
      // CR LF, as text from a Windows clipboard ends its lines, is one line break: the line
      // feed's Enter alone. A lone CR stays a character.
      continue;
    }
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      appendUnit(records, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      appendUnit(records, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      appendUnit(records, static_cast<std::uint16_t>(cp));
    }
    chunkEnds.push_back(records.size());
  }
  // Chunks bound the size of one SendInput call; the first failure ends the text there, and so
  // does the end of the process, which should not wait for a long text to finish typing.
  const std::span<const inputRecord> all = records;
  std::size_t next = 0;  // the first entry of chunkEnds past the chunk being built
  for (std::size_t start = 0; start < all.size();) {
    if (stop.load()) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    std::size_t end = start;
    while (next < chunkEnds.size() && chunkEnds[next] - start <= textChunkRecords) {
      end = chunkEnds[next++];
    }
    if (const std::error_code error = sendInputs(user32, all.subspan(start, end - start))) {
      return error;
    }
    start = end;
  }
  return {};
}

}  // namespace
