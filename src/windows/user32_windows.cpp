// The real user32 binding: "user32.dll" and its procedures bound by name on first use, and
// the proof that the byte layout of records.h is the platform's INPUT (Windows build only).
#include "windows/user32_windows.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "windows/records.h"

// The records are built as bytes; these tie every byte the builders write to INPUT.
static_assert(sizeof(INPUT) == inputRecordSize);
static_assert(alignof(INPUT) == alignof(inputRecord));
static_assert(offsetof(INPUT, type) == mouseOffset::type && sizeof(INPUT::type) == 4);
static_assert(offsetof(INPUT, mi) + offsetof(MOUSEINPUT, dx) == mouseOffset::dx);
static_assert(offsetof(INPUT, mi) + offsetof(MOUSEINPUT, dy) == mouseOffset::dy);
static_assert(offsetof(INPUT, mi) + offsetof(MOUSEINPUT, mouseData) == mouseOffset::mouseData);
static_assert(offsetof(INPUT, mi) + offsetof(MOUSEINPUT, dwFlags) == mouseOffset::dwFlags);
static_assert(offsetof(INPUT, mi) + offsetof(MOUSEINPUT, time) == mouseOffset::time);
static_assert(offsetof(INPUT, mi) + offsetof(MOUSEINPUT, dwExtraInfo) == mouseOffset::dwExtraInfo);
static_assert(sizeof(MOUSEINPUT::dx) == 4 && sizeof(MOUSEINPUT::dy) == 4 &&
              sizeof(MOUSEINPUT::mouseData) == 4 && sizeof(MOUSEINPUT::dwFlags) == 4 &&
              sizeof(MOUSEINPUT::time) == 4 && sizeof(MOUSEINPUT::dwExtraInfo) == 8);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wVk) == keyOffset::wVk);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wScan) == keyOffset::wScan);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwFlags) == keyOffset::dwFlags);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, time) == keyOffset::time);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwExtraInfo) == keyOffset::dwExtraInfo);
static_assert(sizeof(KEYBDINPUT::wVk) == 2 && sizeof(KEYBDINPUT::wScan) == 2 &&
              sizeof(KEYBDINPUT::dwFlags) == 4 && sizeof(KEYBDINPUT::time) == 4 &&
              sizeof(KEYBDINPUT::dwExtraInfo) == 8);

// And the values the core writes to the platform's own.
static_assert(INPUT_MOUSE == inputMouse && INPUT_KEYBOARD == inputKeyboard);
static_assert(MOUSEEVENTF_MOVE == mouseeventfMove && MOUSEEVENTF_LEFTDOWN == mouseeventfLeftDown &&
              MOUSEEVENTF_LEFTUP == mouseeventfLeftUp &&
              MOUSEEVENTF_RIGHTDOWN == mouseeventfRightDown &&
              MOUSEEVENTF_RIGHTUP == mouseeventfRightUp &&
              MOUSEEVENTF_MIDDLEDOWN == mouseeventfMiddleDown &&
              MOUSEEVENTF_MIDDLEUP == mouseeventfMiddleUp &&
              MOUSEEVENTF_WHEEL == mouseeventfWheel && MOUSEEVENTF_ABSOLUTE == mouseeventfAbsolute);
static_assert(KEYEVENTF_EXTENDEDKEY == keyeventfExtendedKey && KEYEVENTF_KEYUP == keyeventfKeyUp &&
              KEYEVENTF_UNICODE == keyeventfUnicode && VK_RETURN == vkReturn);
static_assert(SM_CXSCREEN == smCxScreen && SM_CYSCREEN == smCyScreen);
static_assert(ERROR_ACCESS_DENIED == 5);
static_assert(MAPVK_VK_TO_CHAR == mapvkVkToChar && MAPVK_VK_TO_VSC == mapvkVkToVsc);
static_assert(VK_SHIFT == vkShift && VK_CONTROL == vkControl && VK_MENU == vkMenu &&
              VK_CAPITAL == vkCapital);

namespace {

using GetUserObjectInformationWFn = decltype(::GetUserObjectInformationW);

// The library, loaded when the first of its procedures is resolved.
class library {
 public:
  explicit library(const wchar_t* name) : name_(name) {}

  // The module, or nullptr with the loader's error in error.
  HMODULE get(DWORD& error) {
    std::call_once(once_, [this] {
      module_ = LoadLibraryW(name_);
      if (module_ == nullptr) {
        error_ = GetLastError();
      }
    });
    error = error_;
    return module_;
  }

 private:
  const wchar_t* name_;
  std::once_flag once_;
  HMODULE module_ = nullptr;
  DWORD error_ = 0;
};

// One procedure, resolved by name on first use; the address (or the failure) is kept for the
// life of the process. call_once makes concurrent first uses resolve it once.
template <typename Fn>
class procedure {
 public:
  explicit procedure(const char* name) : name_(name) {}

  // The address, or nullptr with the reason in error.
  Fn* resolve(library& lib, DWORD& error) {
    std::call_once(once_, [&] {
      HMODULE module = lib.get(error_);
      if (module == nullptr) {
        return;
      }
      // void (*)() converts to and from every function pointer type without a warning.
      const auto address = reinterpret_cast<void (*)()>(GetProcAddress(module, name_));
      if (address == nullptr) {
        error_ = GetLastError();
        return;
      }
      address_ = reinterpret_cast<Fn*>(address);
    });
    error = error_ != 0 ? error_ : ERROR_PROC_NOT_FOUND;
    return address_;
  }

 private:
  const char* name_;
  std::once_flag once_;
  Fn* address_ = nullptr;
  DWORD error_ = 0;
};

// A kernel handle closed when it goes out of scope.
class ownedHandle {
 public:
  explicit ownedHandle(HANDLE handle) : handle_(handle) {}
  ownedHandle(const ownedHandle&) = delete;
  ownedHandle& operator=(const ownedHandle&) = delete;
  ~ownedHandle() {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The integrity level of a token: the last sub-authority of its TokenIntegrityLevel SID.
processIntegrity tokenIntegrity(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) {
    return {integrityOutcome::tokenUnreadable, 0};
  }
  // Whole 8-byte words, so that the label and its SID pointer are aligned.
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  if (GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size) == FALSE) {
    return {integrityOutcome::tokenUnreadable, 0};
  }
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data());
  const PUCHAR count = GetSidSubAuthorityCount(label->Label.Sid);
  if (count == nullptr || *count == 0) {
    return {integrityOutcome::tokenUnreadable, 0};
  }
  return {integrityOutcome::read, *GetSidSubAuthority(label->Label.Sid, *count - 1u)};
}

// The integrity level of a process, by its id. PROCESS_QUERY_LIMITED_INFORMATION is the least
// right that reaches the token, and the one that elevated processes still grant.
processIntegrity processIntegrityOf(DWORD processId) {
  const ownedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (process.get() == nullptr) {
    return {integrityOutcome::processNotOpened, 0};
  }
  HANDLE token = nullptr;
  if (OpenProcessToken(process.get(), TOKEN_QUERY, &token) == FALSE) {
    // SYSTEM processes such as the consent prompt let the process be opened but not its token.
    return {integrityOutcome::tokenUnreadable, 0};
  }
  const ownedHandle owned(token);
  return tokenIntegrity(owned.get());
}

// A UOI_NAME, or nothing when it cannot be read.
bool objectName(GetUserObjectInformationWFn* fn, HANDLE object, std::u16string& name) {
  wchar_t buffer[256] = {};
  DWORD needed = 0;
  if (fn(object, UOI_NAME, buffer, sizeof buffer - sizeof buffer[0], &needed) == FALSE) {
    return false;
  }
  name.clear();
  for (const wchar_t* c = buffer; *c != L'\0'; ++c) {
    name.push_back(static_cast<char16_t>(*c));
  }
  return true;
}

// The prototypes come from the headers; only decltype looks at them, so nothing links
// against user32's import library.
class systemUser32Binding final : public user32Binding {
 public:
  std::uint32_t sendInput(std::uint32_t count, const inputRecord* records,
                          int recordSize) override {
    DWORD error = 0;
    auto* fn = sendInput_.resolve(user32_, error);
    if (fn == nullptr) {
      // As a refused submission: nothing inserted, the reason in the last error.
      SetLastError(error);
      return 0;
    }
    // The records are INPUT's bytes (see the static_asserts); SendInput does not write them.
    return fn(count, const_cast<INPUT*>(reinterpret_cast<const INPUT*>(records)), recordSize);
  }

  std::uint32_t lastError() override { return GetLastError(); }

  bool setCursorPos(int x, int y) override {
    DWORD error = 0;
    auto* fn = setCursorPos_.resolve(user32_, error);
    return fn != nullptr && fn(x, y) != FALSE;
  }

  int getSystemMetrics(int index) override {
    DWORD error = 0;
    auto* fn = getSystemMetrics_.resolve(user32_, error);
    return fn != nullptr ? fn(index) : 0;
  }

  bool findSetProcessDpiAwarenessContext() override {
    DWORD error = 0;
    return setProcessDpiAwarenessContext_.resolve(user32_, error) != nullptr;
  }

  bool setProcessDpiAwarenessContext(std::intptr_t context) override {
    DWORD error = 0;
    auto* fn = setProcessDpiAwarenessContext_.resolve(user32_, error);
    return fn != nullptr && fn(reinterpret_cast<DPI_AWARENESS_CONTEXT>(context)) != FALSE;
  }

  bool setProcessDPIAware() override {
    DWORD error = 0;
    auto* fn = setProcessDPIAware_.resolve(user32_, error);
    return fn != nullptr && fn() != FALSE;
  }

  std::uintptr_t getForegroundWindow() override {
    DWORD error = 0;
    auto* fn = getForegroundWindow_.resolve(user32_, error);
    return fn != nullptr ? reinterpret_cast<std::uintptr_t>(fn()) : 0;
  }

  std::uint32_t getWindowThreadProcessId(std::uintptr_t window) override {
    // A window's thread is the one that made it, for the window's whole life; the last answer
    // is kept, since the window in front is asked about before every key.
    {
      const std::lock_guard lock(cacheMutex_);
      if (window != 0 && window == threadCache_.window) {
        return threadCache_.thread;
      }
    }
    DWORD error = 0;
    auto* fn = getWindowThreadProcessId_.resolve(user32_, error);
    const std::uint32_t thread = fn != nullptr ? fn(reinterpret_cast<HWND>(window), nullptr) : 0;
    if (thread != 0) {
      const std::lock_guard lock(cacheMutex_);
      threadCache_ = {window, thread};
    }
    return thread;
  }

  std::uintptr_t getKeyboardLayout(std::uint32_t threadId) override {
    DWORD error = 0;
    auto* fn = getKeyboardLayout_.resolve(user32_, error);
    return fn != nullptr ? reinterpret_cast<std::uintptr_t>(fn(threadId)) : 0;
  }

  std::int16_t vkKeyScanExW(char16_t character, std::uintptr_t layout) override {
    DWORD error = 0;
    auto* fn = vkKeyScanExW_.resolve(user32_, error);
    return fn != nullptr ? fn(static_cast<WCHAR>(character), reinterpret_cast<HKL>(layout)) : -1;
  }

  std::uint32_t mapVirtualKeyExW(std::uint32_t code, std::uint32_t mapType,
                                 std::uintptr_t layout) override {
    DWORD error = 0;
    auto* fn = mapVirtualKeyExW_.resolve(user32_, error);
    return fn != nullptr ? fn(code, mapType, reinterpret_cast<HKL>(layout)) : 0;
  }

  std::int16_t getKeyState(std::uint16_t vk) override {
    DWORD error = 0;
    auto* fn = getKeyState_.resolve(user32_, error);
    return fn != nullptr ? fn(vk) : 0;
  }

  int toUnicodeEx(std::uint16_t vk, std::uint32_t scan, const keyStateBytes& keyState,
                  std::u16string& text, std::uint32_t flags, std::uintptr_t layout) override {
    DWORD error = 0;
    auto* fn = toUnicodeEx_.resolve(user32_, error);
    text.clear();
    if (fn == nullptr) {
      return 0;
    }
    // Room for any key's characters (a ligature gives up to four); ToUnicodeEx only reads the
    // key state, whatever its prototype says.
    wchar_t buffer[16] = {};
    const int count = fn(vk, scan, keyState.data(), buffer, static_cast<int>(std::size(buffer)),
                         flags, reinterpret_cast<HKL>(layout));
    const int written = count < 0 ? 1 : count;
    for (int i = 0; i < written && i < static_cast<int>(std::size(buffer)); ++i) {
      text.push_back(static_cast<char16_t>(buffer[i]));
    }
    return count;
  }

  processIntegrity ownIntegrity() override {
    std::call_once(ownOnce_, [this] {
      HANDLE token = nullptr;
      if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) {
        own_ = {integrityOutcome::tokenUnreadable, 0};
        return;
      }
      const ownedHandle owned(token);
      own_ = tokenIntegrity(owned.get());
    });
    return own_;
  }

  processIntegrity foregroundIntegrity() override {
    DWORD error = 0;
    auto* fn = getForegroundWindow_.resolve(user32_, error);
    const HWND window = fn != nullptr ? fn() : nullptr;
    processIntegrity integrity = windowIntegrity(window);
    integrity.window = reinterpret_cast<std::uintptr_t>(window);
    return integrity;
  }

  processIntegrity integrityAtPoint(int x, int y) override {
    DWORD error = 0;
    auto* fromPoint = windowFromPoint_.resolve(user32_, error);
    auto* desktop = getDesktopWindow_.resolve(user32_, error);
    if (fromPoint == nullptr) {
      return {integrityOutcome::noWindow, 0};
    }
    const HWND window = fromPoint(POINT{x, y});
    // Where no window is, the desktop window answers; it belongs to the session's system
    // process, which would otherwise count as higher for every click on an empty screen.
    if (desktop != nullptr && window == desktop()) {
      return {integrityOutcome::noWindow, 0};
    }
    return windowIntegrity(window);
  }

  inputDesktopState inputDesktop() override {
    DWORD error = 0;
    auto* open = openInputDesktop_.resolve(user32_, error);
    auto* close = closeDesktop_.resolve(user32_, error);
    auto* threadDesktop = getThreadDesktop_.resolve(user32_, error);
    auto* information = getUserObjectInformationW_.resolve(user32_, error);
    if (open == nullptr || close == nullptr || threadDesktop == nullptr || information == nullptr) {
      return {inputDesktopOutcome::unknown, {}, {}};
    }
    // DESKTOP_SWITCHDESKTOP is refused for the secure desktop (consent, Ctrl+Alt+Del) and the
    // lock screen, which is what tells them apart from the user's own desktop.
    const HDESK input = open(0, FALSE, DESKTOP_SWITCHDESKTOP);
    if (input == nullptr) {
      return {GetLastError() == ERROR_ACCESS_DENIED ? inputDesktopOutcome::accessDenied
                                                    : inputDesktopOutcome::unknown,
              {},
              {}};
    }
    inputDesktopState state;
    const bool named = objectName(information, input, state.inputName);
    close(input);
    if (!named || !ownDesktopName(threadDesktop, information, state.ownName)) {
      return {inputDesktopOutcome::unknown, {}, {}};
    }
    return state;
  }

 private:
  // The helper's threads stay on the desktop the process started on (none calls
  // SetThreadDesktop), so its name is read once; a failed read is tried again next time.
  bool ownDesktopName(decltype(::GetThreadDesktop)* threadDesktop,
                      GetUserObjectInformationWFn* information, std::u16string& name) {
    const std::lock_guard lock(cacheMutex_);
    if (ownDesktop_.empty()) {
      // The thread's desktop handle belongs to the system and is not closed.
      const HDESK own = threadDesktop(GetCurrentThreadId());
      if (own == nullptr || !objectName(information, own, ownDesktop_)) {
        ownDesktop_.clear();
        return false;
      }
    }
    name = ownDesktop_;
    return true;
  }

  // The integrity of a window's process. A window belongs to one process for its whole life,
  // and a process's integrity level never rises, so the answer for the last window asked about
  // is kept: keys go to the same window in front one after another. (A window handle carries a
  // reuse count, so a later window does not come back with the same value.) Outcomes that may
  // change, no window or a process that could not be opened, are not kept.
  processIntegrity windowIntegrity(HWND window) {
    const auto key = reinterpret_cast<std::uintptr_t>(window);
    {
      const std::lock_guard lock(cacheMutex_);
      if (key != 0 && key == integrityCache_.window) {
        return integrityCache_.integrity;
      }
    }
    DWORD error = 0;
    auto* fn = getWindowThreadProcessId_.resolve(user32_, error);
    if (window == nullptr || fn == nullptr) {
      return {integrityOutcome::noWindow, 0};
    }
    DWORD processId = 0;
    if (fn(window, &processId) == 0 || processId == 0) {
      return {integrityOutcome::noWindow, 0};
    }
    const processIntegrity integrity = processIntegrityOf(processId);
    if (integrity.outcome == integrityOutcome::read ||
        integrity.outcome == integrityOutcome::tokenUnreadable) {
      const std::lock_guard lock(cacheMutex_);
      integrityCache_ = {key, integrity};
    }
    return integrity;
  }

  struct windowThread {
    std::uintptr_t window = 0;
    std::uint32_t thread = 0;
  };
  struct windowIntegrityEntry {
    std::uintptr_t window = 0;
    processIntegrity integrity;
  };
  std::mutex cacheMutex_;
  windowThread threadCache_;
  windowIntegrityEntry integrityCache_;
  std::u16string ownDesktop_;

  library user32_{L"user32.dll"};
  procedure<decltype(::SendInput)> sendInput_{"SendInput"};
  procedure<decltype(::SetCursorPos)> setCursorPos_{"SetCursorPos"};
  procedure<decltype(::GetSystemMetrics)> getSystemMetrics_{"GetSystemMetrics"};
  procedure<decltype(::SetProcessDpiAwarenessContext)> setProcessDpiAwarenessContext_{
      "SetProcessDpiAwarenessContext"};
  procedure<decltype(::SetProcessDPIAware)> setProcessDPIAware_{"SetProcessDPIAware"};
  procedure<decltype(::GetForegroundWindow)> getForegroundWindow_{"GetForegroundWindow"};
  procedure<decltype(::GetWindowThreadProcessId)> getWindowThreadProcessId_{
      "GetWindowThreadProcessId"};
  procedure<decltype(::GetKeyboardLayout)> getKeyboardLayout_{"GetKeyboardLayout"};
  procedure<decltype(::VkKeyScanExW)> vkKeyScanExW_{"VkKeyScanExW"};
  procedure<decltype(::MapVirtualKeyExW)> mapVirtualKeyExW_{"MapVirtualKeyExW"};
  procedure<decltype(::GetKeyState)> getKeyState_{"GetKeyState"};
  procedure<decltype(::ToUnicodeEx)> toUnicodeEx_{"ToUnicodeEx"};
  procedure<decltype(::WindowFromPoint)> windowFromPoint_{"WindowFromPoint"};
  procedure<decltype(::GetDesktopWindow)> getDesktopWindow_{"GetDesktopWindow"};
  procedure<decltype(::OpenInputDesktop)> openInputDesktop_{"OpenInputDesktop"};
  procedure<decltype(::CloseDesktop)> closeDesktop_{"CloseDesktop"};
  procedure<decltype(::GetThreadDesktop)> getThreadDesktop_{"GetThreadDesktop"};
  procedure<GetUserObjectInformationWFn> getUserObjectInformationW_{"GetUserObjectInformationW"};
  std::once_flag ownOnce_;
  processIntegrity own_;
};

}  // namespace

user32Binding& systemUser32() {
  // Never destroyed: connection threads may still inject while the process ends.
  static auto* const binding = new systemUser32Binding;
  return *binding;
}
