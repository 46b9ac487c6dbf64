// A recording user32 for the Windows backend's tests, and little-endian readers that decode
// the 40-byte records it keeps, so tables can state expected records field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "windows/records.h"
#include "windows/user32.h"

// What a key types, as ToUnicodeEx sees it: alone, with Shift, and whether Caps Lock swaps the
// two (as it does for letters).
struct layoutKey {
  char16_t plain;
  char16_t shifted;
  bool capsLock;
};

// A keyboard layout as VkKeyScanExW, MapVirtualKeyExW and ToUnicodeEx see it: each character's
// key and shift state (1 Shift, 2 Control, 4 Alt), which keys are dead keys, and what the
// letter and digit keys type. Taken from the layouts' published tables; the punctuation keys
// are given only for the eleven punctuation characters of the key table.
struct keyboardLayoutTable {
  std::uintptr_t handle;                      // the HKL
  std::map<char16_t, std::int16_t> keyScans;  // missing: -1
  std::set<std::uint16_t> deadKeys;
  std::map<std::uint16_t, layoutKey> keys;  // missing: ToUnicodeEx gives nothing
};
keyboardLayoutTable usLayout();         // 00000409
keyboardLayoutTable germanLayout();     // 00000407
keyboardLayoutTable brazilianLayout();  // 00000416, ABNT2
keyboardLayoutTable russianLayout();    // 00000419
keyboardLayoutTable greekLayout();      // 00000408

// The stand-in scan code the fake's MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC) gives.
constexpr std::uint32_t fakeScanCode(std::uint16_t vk) { return 0x100u + vk; }

// Keeps every call in order and every submitted record as bytes. Every procedure succeeds
// on a 1920 x 1080 screen with a US keyboard layout unless told otherwise.
class fakeUser32 final : public user32Binding {
 public:
  struct submission {
    std::uint32_t count;
    int recordSize;
    std::vector<inputRecord> records;
  };
  struct sendInputFailure {
    std::uint32_t inserted;
    std::uint32_t lastError;
  };

  // What was called, in order: "SendInput(count,size)", "GetLastError", "SetCursorPos(x,y)",
  // "GetSystemMetrics(i)", "find SetProcessDpiAwarenessContext",
  // "SetProcessDpiAwarenessContext(-4)", "SetProcessDPIAware", "GetForegroundWindow",
  // "GetWindowThreadProcessId(window)", "GetKeyboardLayout(thread)",
  // "VkKeyScanExW(character,layout)", "MapVirtualKeyExW(code,mapType,layout)",
  // "GetKeyState(vk)", "ToUnicodeEx(vk,scan,{key:state,...},flags,layout)" (the key state's
  // non-zero bytes), all in decimal.
  std::vector<std::string> calls;
  std::vector<submission> submissions;
  std::vector<std::pair<int, int>> cursorCalls;

  // Configuration.
  int screenWidth = 1920;
  int screenHeight = 1080;
  bool setCursorPosFails = false;
  bool lacksSetProcessDpiAwarenessContext = false;
  bool setProcessDpiAwarenessContextFails = false;
  // The window in front, the thread that made it, and that thread's layout. VkKeyScanExW and
  // MapVirtualKeyExW know only this layout's handle, and GetKeyboardLayout gives it only for
  // this thread, so a handle or thread passed on wrongly is seen.
  std::uintptr_t foregroundWindow = 0x10010;
  std::uint32_t foregroundThread = 42;
  keyboardLayoutTable layout = usLayout();
  // What GetKeyState(VK_CAPITAL) gives: 1 when Caps Lock is on (and -127 while its key is down
  // as well); every other key is up and off.
  std::int16_t capsLockState = 0;
  // The integrity answers (the foreground's for foregroundWindow) and the input desktop. Every
  // query is kept in `queries`, in order, apart from `calls`: "own integrity", "foreground
  // integrity", "integrity at (x,y)", "input desktop".
  std::vector<std::string> queries;
  processIntegrity own{integrityOutcome::read, integrityMedium};
  processIntegrity foreground{integrityOutcome::read, integrityMedium};
  processIntegrity atPoint{integrityOutcome::read, integrityMedium};
  inputDesktopState desktop{inputDesktopOutcome::named, u"Default", u"Default"};

  // Makes the SendInput call with this index (0 for the first) insert only `inserted`
  // records and leave lastError as the thread's last error.
  void failSendInput(std::size_t call, std::uint32_t inserted, std::uint32_t lastError);

  // Called after each SendInput call has been recorded, so that a test can act between two
  // submissions (set a stop flag, say).
  std::function<void()> afterSendInput;

  // Every record of every submission, in order.
  std::vector<inputRecord> allRecords() const;

  std::uint32_t sendInput(std::uint32_t count, const inputRecord* records, int recordSize) override;
  std::uint32_t lastError() override;
  bool setCursorPos(int x, int y) override;
  int getSystemMetrics(int index) override;
  bool findSetProcessDpiAwarenessContext() override;
  bool setProcessDpiAwarenessContext(std::intptr_t context) override;
  bool setProcessDPIAware() override;
  std::uintptr_t getForegroundWindow() override;
  std::uint32_t getWindowThreadProcessId(std::uintptr_t window) override;
  std::uintptr_t getKeyboardLayout(std::uint32_t threadId) override;
  std::int16_t vkKeyScanExW(char16_t character, std::uintptr_t layout) override;
  std::uint32_t mapVirtualKeyExW(std::uint32_t code, std::uint32_t mapType,
                                 std::uintptr_t layout) override;
  std::int16_t getKeyState(std::uint16_t vk) override;
  int toUnicodeEx(std::uint16_t vk, std::uint32_t scan, const keyStateBytes& keyState,
                  std::u16string& text, std::uint32_t flags, std::uintptr_t layout) override;
  processIntegrity ownIntegrity() override;
  processIntegrity foregroundIntegrity() override;
  processIntegrity integrityAtPoint(int x, int y) override;
  inputDesktopState inputDesktop() override;

 private:
  std::map<std::size_t, sendInputFailure> failures_;
  std::uint32_t lastError_ = 0;
};

// Little-endian field readers.
std::uint16_t readU16(const inputRecord& record, std::size_t offset);
std::uint32_t readU32(const inputRecord& record, std::size_t offset);
std::uint64_t readU64(const inputRecord& record, std::size_t offset);

// A record read as MOUSEINPUT. otherBytesZero says that every byte outside the five named
// fields (the gaps, time, dwExtraInfo) is 0.
struct mouseFields {
  std::uint32_t type = inputMouse;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouseData = 0;
  std::uint32_t dwFlags = 0;
  bool otherBytesZero = true;
  friend bool operator==(const mouseFields&, const mouseFields&) = default;
};
mouseFields decodeMouse(const inputRecord& record);
std::vector<mouseFields> decodeMouseRecords(const std::vector<inputRecord>& records);
std::ostream& operator<<(std::ostream& os, const mouseFields& f);

// A record read as KEYBDINPUT, likewise.
struct keyFields {
  std::uint32_t type = inputKeyboard;
  std::uint16_t wVk = 0;
  std::uint16_t wScan = 0;
  std::uint32_t dwFlags = 0;
  bool otherBytesZero = true;
  friend bool operator==(const keyFields&, const keyFields&) = default;
};
keyFields decodeKey(const inputRecord& record);
std::vector<keyFields> decodeKeyRecords(const std::vector<inputRecord>& records);
std::ostream& operator<<(std::ostream& os, const keyFields& f);

// Shorthands for the expected tables.
keyFields vkDown(std::uint16_t vk, std::uint32_t flags = 0);
keyFields vkUp(std::uint16_t vk, std::uint32_t flags = 0);  // adds KEYEVENTF_KEYUP
keyFields unicodeDown(std::uint16_t unit);                  // dwFlags 0x4
keyFields unicodeUp(std::uint16_t unit);                    // dwFlags 0x6
