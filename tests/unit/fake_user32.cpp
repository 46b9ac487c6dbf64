// A recording user32 for the Windows backend's tests, and the record readers.
#include "fake_user32.h"

#include <initializer_list>
#include <iomanip>
#include <string_view>

void fakeUser32::failSendInput(std::size_t call, std::uint32_t inserted, std::uint32_t lastError) {
  failures_[call] = {inserted, lastError};
}

std::vector<inputRecord> fakeUser32::allRecords() const {
  std::vector<inputRecord> all;
  for (const submission& s : submissions) {
    all.insert(all.end(), s.records.begin(), s.records.end());
  }
  return all;
}

std::uint32_t fakeUser32::sendInput(std::uint32_t count, const inputRecord* records,
                                    int recordSize) {
  calls.push_back("SendInput(" + std::to_string(count) + "," + std::to_string(recordSize) + ")");
  const std::size_t index = submissions.size();
  submissions.push_back({count, recordSize, std::vector<inputRecord>(records, records + count)});
  std::uint32_t inserted = count;
  if (const auto failure = failures_.find(index); failure != failures_.end()) {
    lastError_ = failure->second.lastError;
    inserted = failure->second.inserted;
  }
  if (afterSendInput) {
    afterSendInput();
  }
  return inserted;
}

std::uint32_t fakeUser32::lastError() {
  calls.push_back("GetLastError");
  return lastError_;
}

bool fakeUser32::setCursorPos(int x, int y) {
  calls.push_back("SetCursorPos(" + std::to_string(x) + "," + std::to_string(y) + ")");
  cursorCalls.emplace_back(x, y);
  return !setCursorPosFails;
}

int fakeUser32::getSystemMetrics(int index) {
  calls.push_back("GetSystemMetrics(" + std::to_string(index) + ")");
  switch (index) {
    case smCxScreen:
      return screenWidth;
    case smCyScreen:
      return screenHeight;
    default:
      return 0;
  }
}

bool fakeUser32::findSetProcessDpiAwarenessContext() {
  calls.push_back("find SetProcessDpiAwarenessContext");
  return !lacksSetProcessDpiAwarenessContext;
}

bool fakeUser32::setProcessDpiAwarenessContext(std::intptr_t context) {
  calls.push_back("SetProcessDpiAwarenessContext(" + std::to_string(context) + ")");
  return !setProcessDpiAwarenessContextFails;
}

bool fakeUser32::setProcessDPIAware() {
  calls.push_back("SetProcessDPIAware");
  return true;
}

std::uintptr_t fakeUser32::getForegroundWindow() {
  calls.push_back("GetForegroundWindow");
  return foregroundWindow;
}

std::uint32_t fakeUser32::getWindowThreadProcessId(std::uintptr_t window) {
  calls.push_back("GetWindowThreadProcessId(" + std::to_string(window) + ")");
  return window == foregroundWindow && window != 0 ? foregroundThread : 0;
}

std::uintptr_t fakeUser32::getKeyboardLayout(std::uint32_t threadId) {
  calls.push_back("GetKeyboardLayout(" + std::to_string(threadId) + ")");
  return threadId == foregroundThread ? layout.handle : 0;
}

std::int16_t fakeUser32::vkKeyScanExW(char16_t character, std::uintptr_t hkl) {
  calls.push_back("VkKeyScanExW(" + std::to_string(static_cast<unsigned>(character)) + "," +
                  std::to_string(hkl) + ")");
  const auto key = layout.keyScans.find(character);
  return hkl == layout.handle && key != layout.keyScans.end() ? key->second : -1;
}

std::uint32_t fakeUser32::mapVirtualKeyExW(std::uint32_t code, std::uint32_t mapType,
                                           std::uintptr_t hkl) {
  calls.push_back("MapVirtualKeyExW(" + std::to_string(code) + "," + std::to_string(mapType) + "," +
                  std::to_string(hkl) + ")");
  if (hkl != layout.handle) {
    return 0;
  }
  if (mapType == mapvkVkToVsc) {
    return fakeScanCode(static_cast<std::uint16_t>(code));
  }
  if (mapType != mapvkVkToChar) {
    return 0;
  }
  // The character itself matters to no caller; a non-zero stand-in, and the dead-key bit.
  return 0x20 | (layout.deadKeys.contains(static_cast<std::uint16_t>(code)) ? deadKeyBit : 0);
}

std::int16_t fakeUser32::getKeyState(std::uint16_t vk) {
  calls.push_back("GetKeyState(" + std::to_string(vk) + ")");
  return vk == vkCapital ? capsLockState : 0;
}

int fakeUser32::toUnicodeEx(std::uint16_t vk, std::uint32_t scan, const keyStateBytes& keyState,
                            std::u16string& text, std::uint32_t flags, std::uintptr_t hkl) {
  std::string state;
  for (std::size_t key = 0; key < keyState.size(); ++key) {
    if (keyState[key] != 0) {
      state +=
          (state.empty() ? "" : ",") + std::to_string(key) + ":" + std::to_string(keyState[key]);
    }
  }
  calls.push_back("ToUnicodeEx(" + std::to_string(vk) + "," + std::to_string(scan) + ",{" + state +
                  "}," + std::to_string(flags) + "," + std::to_string(hkl) + ")");
  text.clear();
  const auto key = layout.keys.find(vk);
  // Control or Alt held: none of the fake's keys types anything then.
  if (hkl != layout.handle || key == layout.keys.end() || (keyState[vkControl] & keyDownBit) != 0 ||
      (keyState[vkMenu] & keyDownBit) != 0) {
    return 0;
  }
  const bool shift = (keyState[vkShift] & keyDownBit) != 0;
  const bool capsLock = key->second.capsLock && (keyState[vkCapital] & keyToggledBit) != 0;
  text.push_back(shift != capsLock ? key->second.shifted : key->second.plain);
  return 1;
}

processIntegrity fakeUser32::ownIntegrity() {
  queries.push_back("own integrity");
  return own;
}

processIntegrity fakeUser32::foregroundIntegrity() {
  queries.push_back("foreground integrity");
  processIntegrity answer = foreground;
  answer.window = foregroundWindow;
  return answer;
}

processIntegrity fakeUser32::integrityAtPoint(int x, int y) {
  queries.push_back("integrity at (" + std::to_string(x) + "," + std::to_string(y) + ")");
  return atPoint;
}

inputDesktopState fakeUser32::inputDesktop() {
  queries.push_back("input desktop");
  return desktop;
}

// Low byte the virtual key, high byte the shift state.
constexpr std::int16_t plain(std::uint8_t vk) { return vk; }
constexpr std::int16_t shifted(std::uint8_t vk) { return static_cast<std::int16_t>(0x100 | vk); }
constexpr std::int16_t altGr(std::uint8_t vk) { return static_cast<std::int16_t>(0x600 | vk); }

namespace {

// A row of keys: the virtual keys, what each types alone and with Shift. VkKeyScanExW finds
// each character on its key, unless the layout's table names another key for it already.
void addKeys(keyboardLayoutTable& table, std::string_view vks, std::u16string_view alone,
             std::u16string_view withShift, bool capsLock) {
  for (std::size_t i = 0; i < vks.size(); ++i) {
    const auto vk = static_cast<std::uint8_t>(vks[i]);
    table.keys[vk] = {alone[i], withShift[i], capsLock};
    table.keyScans.emplace(alone[i], plain(vk));
    table.keyScans.emplace(withShift[i], shifted(vk));
  }
}

// The letter keys VK_A to VK_Z, each typing its own letter: on Latin layouts the letter keys'
// virtual keys follow the letters, wherever the keys sit (Z is VK_Z on a German keyboard too).
void addLatinLetters(keyboardLayoutTable& table) {
  const std::string_view capitals = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::u16string lower;
  std::u16string upper;
  for (const char c : capitals) {
    lower.push_back(static_cast<char16_t>(c + 0x20));
    upper.push_back(static_cast<char16_t>(c));
  }
  addKeys(table, capitals, lower, upper, true);
}

}  // namespace

keyboardLayoutTable usLayout() {
  keyboardLayoutTable table{0x04090409,
                            {{'-', plain(0xBD)},
                             {'=', plain(0xBB)},
                             {'[', plain(0xDB)},
                             {']', plain(0xDD)},
                             {'\\', plain(0xDC)},
                             {';', plain(0xBA)},
                             {'\'', plain(0xDE)},
                             {',', plain(0xBC)},
                             {'.', plain(0xBE)},
                             {'/', plain(0xBF)},
                             {'`', plain(0xC0)}},
                            {},
                            {}};
  addLatinLetters(table);
  addKeys(table, "1234567890", u"1234567890", u"!@#$%^&*()", false);
  return table;
}

keyboardLayoutTable germanLayout() {
  // "=" is Shift+0, "/" Shift+7, ";" Shift+comma, "'" Shift+# (VK_OEM_2); the brackets and the
  // backslash are AltGr+8, 9 and ß (VK_OEM_4); "`" is Shift on the dead accent key (VK_OEM_6).
  // Dead keys: ^ (VK_OEM_5) and the accent key.
  keyboardLayoutTable table{0x04070407,
                            {{'-', plain(0xBD)},
                             {'=', shifted('0')},
                             {'[', altGr('8')},
                             {']', altGr('9')},
                             {'\\', altGr(0xDB)},
                             {';', shifted(0xBC)},
                             {'\'', shifted(0xBF)},
                             {',', plain(0xBC)},
                             {'.', plain(0xBE)},
                             {'/', shifted('7')},
                             {'`', shifted(0xDD)}},
                            {0xDC, 0xDD},
                            {}};
  addLatinLetters(table);
  addKeys(table, "1234567890", u"1234567890", u"!\"\u00A7$%&/()=", false);
  return table;
}

keyboardLayoutTable brazilianLayout() {
  // ABNT2: "[" and "]" on VK_OEM_6 and VK_OEM_5, backslash on VK_OEM_102, ";" on VK_OEM_2, "'"
  // on VK_OEM_3, "/" on VK_ABNT_C1; "`" is Shift on the dead accent key (VK_OEM_4). Dead keys:
  // the accent key and the tilde key (VK_OEM_7).
  keyboardLayoutTable table{0x04160416,
                            {{'-', plain(0xBD)},
                             {'=', plain(0xBB)},
                             {'[', plain(0xDD)},
                             {']', plain(0xDC)},
                             {'\\', plain(0xE2)},
                             {';', plain(0xBF)},
                             {'\'', plain(0xC0)},
                             {',', plain(0xBC)},
                             {'.', plain(0xBE)},
                             {'/', plain(0xC1)},
                             {'`', shifted(0xDB)}},
                            {0xDB, 0xDE},
                            {}};
  addLatinLetters(table);
  return table;
}

keyboardLayoutTable russianLayout() {
  // JCUKEN: no key types a Latin letter. "." and "," are on VK_OEM_2 (plain and Shift), ";" is
  // Shift+4, the backslash and "/" on VK_OEM_5; "[", "]", "'" and "`" are letters here (х, ъ,
  // э, ё), so no key types them.
  keyboardLayoutTable table{0x04190419,
                            {{'-', plain(0xBD)},
                             {'=', plain(0xBB)},
                             {'\\', plain(0xDC)},
                             {'/', shifted(0xDC)},
                             {';', shifted('4')},
                             {'.', plain(0xBF)},
                             {',', shifted(0xBF)}},
                            {},
                            {}};
  addKeys(table, "QWERTYUIOPASDFGHJKLZXCVBNM", u"йцукенгшщзфывапролдячсмить",
          u"ЙЦУКЕНГШЩЗФЫВАПРОЛДЯЧСМИТЬ", true);
  addKeys(table, "1234567890", u"1234567890", u"!\"\u2116;%:?*()", false);
  return table;
}

keyboardLayoutTable greekLayout() {
  // No key types a Latin letter; VK_Q types ";" and ":", VK_W the final sigma (left out here,
  // with its Shift), and VK_OEM_1 is the dead tonos key.
  keyboardLayoutTable table{0x04080408,
                            {{'-', plain(0xBD)},
                             {'=', plain(0xBB)},
                             {'[', plain(0xDB)},
                             {']', plain(0xDD)},
                             {'\\', plain(0xDC)},
                             {'\'', plain(0xDE)},
                             {',', plain(0xBC)},
                             {'.', plain(0xBE)},
                             {'/', plain(0xBF)},
                             {'`', plain(0xC0)}},
                            {0xBA},
                            {}};
  addKeys(table, "Q", u";", u":", false);
  addKeys(table, "ERTYUIOPASDFGHJKLZXCVBNM", u"ερτυθιοπασδφγηξκλζχψωβνμ",
          u"ΕΡΤΥΘΙΟΠΑΣΔΦΓΗΞΚΛΖΧΨΩΒΝΜ", true);
  addKeys(table, "1234567890", u"1234567890", u"!@#$%^&*()", false);
  return table;
}

std::uint16_t readU16(const inputRecord& record, std::size_t offset) {
  return static_cast<std::uint16_t>(readU64(record, offset) & 0xFFFF);
}

std::uint32_t readU32(const inputRecord& record, std::size_t offset) {
  return static_cast<std::uint32_t>(readU64(record, offset) & 0xFFFFFFFF);
}

std::uint64_t readU64(const inputRecord& record, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8 && offset + i < record.bytes.size(); ++i) {
    value |= std::uint64_t{record.bytes[offset + i]} << (8 * i);
  }
  return value;
}

namespace {

// True when every byte outside [offset, offset + width) of the named fields is 0.
bool zeroOutside(const inputRecord& record,
                 std::initializer_list<std::pair<std::size_t, std::size_t>> fields) {
  for (std::size_t i = 0; i < record.bytes.size(); ++i) {
    bool named = false;
    for (const auto& [offset, width] : fields) {
      named = named || (i >= offset && i < offset + width);
    }
    if (!named && record.bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

mouseFields decodeMouse(const inputRecord& record) {
  return {readU32(record, mouseOffset::type),
          static_cast<std::int32_t>(readU32(record, mouseOffset::dx)),
          static_cast<std::int32_t>(readU32(record, mouseOffset::dy)),
          readU32(record, mouseOffset::mouseData),
          readU32(record, mouseOffset::dwFlags),
          zeroOutside(record, {{mouseOffset::type, 4},
                               {mouseOffset::dx, 4},
                               {mouseOffset::dy, 4},
                               {mouseOffset::mouseData, 4},
                               {mouseOffset::dwFlags, 4}})};
}

std::vector<mouseFields> decodeMouseRecords(const std::vector<inputRecord>& records) {
  std::vector<mouseFields> fields;
  for (const inputRecord& r : records) {
    fields.push_back(decodeMouse(r));
  }
  return fields;
}

keyFields decodeKey(const inputRecord& record) {
  return {readU32(record, keyOffset::type), readU16(record, keyOffset::wVk),
          readU16(record, keyOffset::wScan), readU32(record, keyOffset::dwFlags),
          zeroOutside(record, {{keyOffset::type, 4},
                               {keyOffset::wVk, 2},
                               {keyOffset::wScan, 2},
                               {keyOffset::dwFlags, 4}})};
}

std::vector<keyFields> decodeKeyRecords(const std::vector<inputRecord>& records) {
  std::vector<keyFields> fields;
  for (const inputRecord& r : records) {
    fields.push_back(decodeKey(r));
  }
  return fields;
}

std::ostream& operator<<(std::ostream& os, const mouseFields& f) {
  return os << std::hex << std::showbase << "{type " << f.type << std::dec << ", dx " << f.dx
            << ", dy " << f.dy << std::hex << ", mouseData " << f.mouseData << ", dwFlags "
            << f.dwFlags << std::dec << std::noshowbase
            << (f.otherBytesZero ? "" : ", other bytes not zero") << "}";
}

std::ostream& operator<<(std::ostream& os, const keyFields& f) {
  return os << std::hex << std::showbase << "{type " << f.type << ", wVk " << f.wVk << ", wScan "
            << f.wScan << ", dwFlags " << f.dwFlags << std::dec << std::noshowbase
            << (f.otherBytesZero ? "" : ", other bytes not zero") << "}";
}

keyFields vkDown(std::uint16_t vk, std::uint32_t flags) {
  return {inputKeyboard, vk, 0, flags, true};
}

keyFields vkUp(std::uint16_t vk, std::uint32_t flags) {
  return {inputKeyboard, vk, 0, flags | keyeventfKeyUp, true};
}

keyFields unicodeDown(std::uint16_t unit) { return {inputKeyboard, 0, unit, 0x4, true}; }

keyFields unicodeUp(std::uint16_t unit) { return {inputKeyboard, 0, unit, 0x6, true}; }
