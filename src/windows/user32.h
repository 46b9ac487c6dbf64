// The one seam through which the Windows backend reaches user32 and the thread's last error.
// On Windows systemUser32() binds "user32.dll" by name at run time; tests pass a fake.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "windows/records.h"

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2: a handle value, not a pointer to anything.
inline constexpr std::intptr_t dpiAwarenessContextPerMonitorAwareV2 = -4;

// GetSystemMetrics indexes of the primary screen's size.
inline constexpr int smCxScreen = 0;
inline constexpr int smCyScreen = 1;

// MapVirtualKeyExW's MAPVK_VK_TO_CHAR: a key's unshifted character, the top bit set when the
// key is a dead key.
inline constexpr std::uint32_t mapvkVkToChar = 2;
inline constexpr std::uint32_t deadKeyBit = 0x80000000;
// MapVirtualKeyExW's MAPVK_VK_TO_VSC: a key's scan code.
inline constexpr std::uint32_t mapvkVkToVsc = 0;

// The keys whose state decides what a letter's key types.
inline constexpr std::uint16_t vkShift = 0x10;
inline constexpr std::uint16_t vkControl = 0x11;
inline constexpr std::uint16_t vkMenu = 0x12;
inline constexpr std::uint16_t vkCapital = 0x14;
// In a key state: the key is down (the top bit), the key is toggled on (the low bit).
inline constexpr std::uint8_t keyDownBit = 0x80;
inline constexpr std::uint8_t keyToggledBit = 0x01;
// ToUnicodeEx's flag that leaves the keyboard state alone: no dead key stays pending after
// the question (Windows 10 1607 and later).
inline constexpr std::uint32_t toUnicodeKeepState = 0x4;
// A key state as GetKeyboardState fills it and ToUnicodeEx reads it, one byte a virtual key.
using keyStateBytes = std::array<std::uint8_t, 256>;

// Mandatory integrity levels: the last sub-authority of a token's integrity SID. Windows drops
// input injected into a window whose process has a higher level than the sender's (UIPI).
inline constexpr std::uint32_t integrityLow = 0x1000;
inline constexpr std::uint32_t integrityMedium = 0x2000;
inline constexpr std::uint32_t integrityHigh = 0x3000;
inline constexpr std::uint32_t integritySystem = 0x4000;

// What reading a process's integrity level found.
enum class integrityOutcome {
  read,              // level holds the level
  noWindow,          // no window there, so no process to ask
  processNotOpened,  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) failed
  tokenUnreadable,   // the process was opened, its token or its level could not be read
};
struct processIntegrity {
  integrityOutcome outcome = integrityOutcome::read;
  std::uint32_t level = 0;
  std::uintptr_t window = 0;  // the window whose process was asked about (an HWND), 0 for none
};

// What OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP) found.
enum class inputDesktopOutcome {
  named,         // opened; inputName and ownName hold the two UOI_NAME names
  accessDenied,  // refused with ERROR_ACCESS_DENIED, as while the secure desktop is in front
  unknown,       // another failure, or a name that could not be read
};
struct inputDesktopState {
  inputDesktopOutcome outcome = inputDesktopOutcome::named;
  std::u16string inputName;  // the desktop that receives input ("Default", "Winlogon")
  std::u16string ownName;    // the calling thread's desktop
};

// Each member stands for one procedure and takes what the program passes to it. A procedure
// that cannot be bound behaves as failing: sendInput inserts nothing and leaves a non-zero
// last error, setCursorPos and the DPI calls return false, getSystemMetrics, the window, thread
// and layout look-ups, mapVirtualKeyExW, getKeyState and toUnicodeEx return 0, vkKeyScanExW
// returns -1.
// The methods are virtual so that tests can record and fail them.
class user32Binding {
 public:
  virtual ~user32Binding() = default;

  // SendInput(count, records, recordSize): the number of records the system inserted.
  virtual std::uint32_t sendInput(std::uint32_t count, const inputRecord* records,
                                  int recordSize) = 0;
  // The calling thread's last-error code; read on the thread of the call it explains,
  // directly after it.
  virtual std::uint32_t lastError() = 0;
  // SetCursorPos(x, y) in pixels: true on success.
  virtual bool setCursorPos(int x, int y) = 0;
  // GetSystemMetrics(index): 0 when the value is not available.
  virtual int getSystemMetrics(int index) = 0;
  // Resolves "SetProcessDpiAwarenessContext" without calling it: true when it exists.
  virtual bool findSetProcessDpiAwarenessContext() = 0;
  // SetProcessDpiAwarenessContext(context): true on success.
  virtual bool setProcessDpiAwarenessContext(std::intptr_t context) = 0;
  // SetProcessDPIAware(): true on success.
  virtual bool setProcessDPIAware() = 0;
  // GetForegroundWindow(): the window in front (an HWND as a number), 0 when none.
  virtual std::uintptr_t getForegroundWindow() = 0;
  // GetWindowThreadProcessId(window, nullptr): the id of the thread that made the window.
  virtual std::uint32_t getWindowThreadProcessId(std::uintptr_t window) = 0;
  // GetKeyboardLayout(threadId): that thread's keyboard layout (an HKL as a number).
  virtual std::uintptr_t getKeyboardLayout(std::uint32_t threadId) = 0;
  // VkKeyScanExW(character, layout): the key's virtual-key code in the low byte and the shift
  // state it needs in the high byte (1 Shift, 2 Control, 4 Alt); -1 when no key types it.
  virtual std::int16_t vkKeyScanExW(char16_t character, std::uintptr_t layout) = 0;
  // MapVirtualKeyExW(code, mapType, layout).
  virtual std::uint32_t mapVirtualKeyExW(std::uint32_t code, std::uint32_t mapType,
                                         std::uintptr_t layout) = 0;
  // GetKeyState(vk): the key's state as the calling thread sees it, down in the top bit,
  // toggled on in the low bit.
  virtual std::int16_t getKeyState(std::uint16_t vk) = 0;
  // ToUnicodeEx(vk, scan, keyState, buffer, size, flags, layout): the number of characters the
  // key gives in that key state, -1 for a dead key, 0 for none; text gets those characters.
  virtual int toUnicodeEx(std::uint16_t vk, std::uint32_t scan, const keyStateBytes& keyState,
                          std::u16string& text, std::uint32_t flags, std::uintptr_t layout) = 0;

  // The integrity level of this process's own token, read on the first call and kept.
  virtual processIntegrity ownIntegrity() = 0;
  // The integrity level of the process owning GetForegroundWindow()'s window, and that window.
  virtual processIntegrity foregroundIntegrity() = 0;
  // The integrity level of the process owning WindowFromPoint at the pixel (x, y); the desktop
  // window itself counts as no window.
  virtual processIntegrity integrityAtPoint(int x, int y) = 0;
  // The desktop that receives input now, and the calling thread's own.
  virtual inputDesktopState inputDesktop() = 0;
};
