// Test-only Windows program for the end-to-end tests: a window over the whole screen with a text
// field that logs every keyboard, button and wheel message it receives, one JSON object a line.
//
// Usage: kestrova-probe.exe LOGFILE
// The log starts with {"ev":"ready",...} once the window is in front and the text field has the
// focus. Commands arrive as a file LOGFILE.cmd holding "<id> <verb>" (the writer renames it into
// place, so it is never read half-written); the probe deletes it, runs the verb and answers with
// {"ev":"done","id":<id>,...}. Verbs: "text" reports the field's contents, "clear" empties the
// field and reports it, "close" reports the contents and exits, "moves" starts logging moves
// without a button held too, "buttons" reports which mouse buttons the system holds down,
// "layout" reports the keyboard layout of the window's thread and what its punctuation keys and
// the keys VK_A, VK_Q, VK_Z and VK_1 type, "capslock" reports GetKeyState(VK_CAPITAL) on the
// window's thread (the low bit set while Caps Lock is on), "processes" lists the session's
// processes (Windows id and executable), "windows" lists every top-level window with its process
// and whether it is visible. WM_CLOSE (Alt+F4, say) also reports the contents before the window
// goes. Input lines carry "us", the performance counter in microseconds, which every process of the
// Wine session reads alike, so latencies can be measured against another program's clock readings.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "json_string.h"

namespace {

HANDLE logFile = INVALID_HANDLE_VALUE;
std::wstring commandPath;
HWND mainWindow = nullptr;
HWND textField = nullptr;
WNDPROC textFieldProc = nullptr;
ULONGLONG startTick = 0;
bool readyLogged = false;
bool logPlainMoves = false;
LARGE_INTEGER counterFrequency{};

constexpr UINT_PTR pollTimer = 1;
constexpr UINT pollMs = 20;
// The text field sits in the bottom-left corner, away from where the tests click.
constexpr int fieldHeight = 80;

std::string utf8(const std::wstring& text) {
  if (text.empty()) {
    return {};
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// One line per call, written straight through so a reader on the other side of Wine sees every
// line as soon as the message has been handled.
void logLine(const std::string& body) {
  if (logFile == INVALID_HANDLE_VALUE) {
    return;
  }
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "{\"t\":%llu,",
                static_cast<unsigned long long>(GetTickCount64() - startTick));
  std::string line = stamp + body + "}\n";
  DWORD written = 0;
  WriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Input messages also carry the time the system stamped on them when they were queued, so the
// gaps between injected events can be judged apart from how soon the window got to them.
void logInput(const std::string& body) {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const long long f = counterFrequency.QuadPart;
  const auto us =
      static_cast<unsigned long long>(now.QuadPart / f * 1000000 + now.QuadPart % f * 1000000 / f);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, ",\"mt\":%lu,\"us\":%llu",
                static_cast<unsigned long>(GetMessageTime()), us);
  logLine(body + stamp);
}

// The high bit of GetAsyncKeyState: the button is down now, as the system keeps it.
std::string heldButtons() {
  auto down = [](int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0 ? 1 : 0; };
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"left\":%d,\"right\":%d,\"middle\":%d", down(VK_LBUTTON),
                down(VK_RBUTTON), down(VK_MBUTTON));
  return buf;
}

std::string processList() {
  std::string list;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return list;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    char pid[40];
    std::snprintf(pid, sizeof pid, "%s{\"pid\":%lu,\"exe\":", list.empty() ? "" : ",",
                  static_cast<unsigned long>(entry.th32ProcessID));
    list += pid + jsonString(utf8(entry.szExeFile)) + "}";
  }
  CloseHandle(snapshot);
  return list;
}

BOOL CALLBACK addWindow(HWND window, LPARAM list) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char entry[96];
  auto& out = *reinterpret_cast<std::string*>(list);
  std::snprintf(entry, sizeof entry, "%s{\"hwnd\":%llu,\"pid\":%lu,\"visible\":%d}",
                out.empty() ? "" : ",",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)),
                static_cast<unsigned long>(pid), IsWindowVisible(window) ? 1 : 0);
  out += entry;
  return TRUE;
}

std::string windowList() {
  std::string list;
  EnumWindows(addWindow, reinterpret_cast<LPARAM>(&list));
  return list;
}

std::string fieldContents() {
  int length = GetWindowTextLengthW(textField);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(textField, text.data(), length + 1);
  text.resize(static_cast<size_t>(got));
  return utf8(text);
}

void logText(long long id, const char* verb) {
  char head[96];
  std::snprintf(head, sizeof head, "\"ev\":\"done\",\"id\":%lld,\"cmd\":\"%s\",\"text\":", id,
                verb);
  logLine(head + jsonString(fieldContents()));
}

void takeFocus() {
  SetForegroundWindow(mainWindow);
  SetActiveWindow(mainWindow);
  SetFocus(textField);
}

// Keyboard messages carry the extended-key flag in bit 24 and the scan code in bits 16-23 of
// lParam; a chord is judged by both the key codes and that flag.
bool logKeyboard(UINT msg, WPARAM wParam, LPARAM lParam) {
  const char* name = nullptr;
  bool isChar = false;
  switch (msg) {
    case WM_KEYDOWN:
      name = "keydown";
      break;
    case WM_KEYUP:
      name = "keyup";
      break;
    case WM_SYSKEYDOWN:
      name = "syskeydown";
      break;
    case WM_SYSKEYUP:
      name = "syskeyup";
      break;
    case WM_CHAR:
      name = "char";
      isChar = true;
      break;
    case WM_SYSCHAR:
      name = "syschar";
      isChar = true;
      break;
    case WM_DEADCHAR:
      name = "deadchar";
      isChar = true;
      break;
    default:
      return false;
  }
  auto bits = static_cast<uint32_t>(lParam);
  char buf[160];
  std::snprintf(buf, sizeof buf, "\"ev\":\"%s\",\"%s\":%u,\"scan\":%u,\"ext\":%u,\"alt\":%u", name,
                isChar ? "u" : "vk", static_cast<unsigned>(wParam), (bits >> 16) & 0xFF,
                (bits >> 24) & 1, (bits >> 29) & 1);
  logInput(buf);
  return true;
}

// Button messages report client coordinates; both windows are reported in screen pixels so the
// tests compare them with the screen size alone.
bool logPointer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const char* button = nullptr;
  const char* action = nullptr;
  switch (msg) {
    case WM_LBUTTONDOWN:
      button = "left", action = "down";
      break;
    case WM_LBUTTONUP:
      button = "left", action = "up";
      break;
    case WM_LBUTTONDBLCLK:
      button = "left", action = "dblclk";
      break;
    case WM_RBUTTONDOWN:
      button = "right", action = "down";
      break;
    case WM_RBUTTONUP:
      button = "right", action = "up";
      break;
    case WM_RBUTTONDBLCLK:
      button = "right", action = "dblclk";
      break;
    case WM_MBUTTONDOWN:
      button = "middle", action = "down";
      break;
    case WM_MBUTTONUP:
      button = "middle", action = "up";
      break;
    case WM_MBUTTONDBLCLK:
      button = "middle", action = "dblclk";
      break;
    case WM_MOUSEMOVE:
      // Moves with a button held are the middle of a drag; other moves only once asked for.
      if ((wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0) {
        if (!logPlainMoves) {
          return false;
        }
        action = "move";
      } else {
        action = "drag";
      }
      break;
    case WM_MOUSEWHEEL: {
      // The wheel message already carries screen coordinates.
      char buf[128];
      std::snprintf(buf, sizeof buf, "\"ev\":\"wheel\",\"delta\":%d,\"x\":%d,\"y\":%d",
                    static_cast<int>(static_cast<short>(HIWORD(wParam))),
                    static_cast<int>(static_cast<short>(LOWORD(lParam))),
                    static_cast<int>(static_cast<short>(HIWORD(lParam))));
      logInput(buf);
      return true;
    }
    default:
      return false;
  }
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  ClientToScreen(hwnd, &p);
  char buf[160];
  if (button != nullptr) {
    std::snprintf(buf, sizeof buf,
                  "\"ev\":\"button\",\"button\":\"%s\",\"action\":\"%s\",\"x\":%ld,\"y\":%ld,"
                  "\"win\":\"%s\"",
                  button, action, p.x, p.y, hwnd == textField ? "field" : "main");
  } else {
    std::snprintf(buf, sizeof buf, "\"ev\":\"%s\",\"keys\":%u,\"x\":%ld,\"y\":%ld", action,
                  static_cast<unsigned>(wParam), p.x, p.y);
  }
  logInput(buf);
  return true;
}

void pollCommand() {
  HANDLE h = CreateFileW(commandPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return;
  }
  char buf[128] = {};
  DWORD got = 0;
  ReadFile(h, buf, sizeof buf - 1, &got, nullptr);
  CloseHandle(h);
  DeleteFileW(commandPath.c_str());
  long long id = 0;
  char verb[32] = {};
  if (std::sscanf(buf, "%lld %31s", &id, verb) != 2) {
    logLine("\"ev\":\"bad-command\"");
    return;
  }
  std::string v = verb;
  if (v == "text") {
    logText(id, "text");
  } else if (v == "clear") {
    SetWindowTextW(textField, L"");
    logText(id, "clear");
  } else if (v == "moves") {
    logPlainMoves = true;
    char line[96];
    std::snprintf(line, sizeof line, "\"ev\":\"done\",\"id\":%lld,\"cmd\":\"moves\"", id);
    logLine(line);
  } else if (v == "buttons" || v == "processes" || v == "windows") {
    char head[96];
    std::snprintf(head, sizeof head, "\"ev\":\"done\",\"id\":%lld,\"cmd\":\"%s\",", id, v.c_str());
    logLine(head + (v == "buttons"
                        ? heldButtons()
                        : "\"list\":[" + (v == "processes" ? processList() : windowList()) + "]"));
  } else if (v == "layout") {
    // MapVirtualKeyExW's character needs no key state, so asking leaves no dead key pending
    // for the next key typed; a dead key has the top bit set.
    const HKL layout = GetKeyboardLayout(0);
    std::string keys;
    for (UINT vk : {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0x41, 0x51,
                    0x5A, 0x31}) {
      char entry[40];
      std::snprintf(entry, sizeof entry, "%s\"%u\":%u", keys.empty() ? "" : ",", vk,
                    MapVirtualKeyExW(vk, MAPVK_VK_TO_CHAR, layout));
      keys += entry;
    }
    // The handle as hex: its high bits can exceed what a JSON number holds exactly.
    char head[160];
    std::snprintf(head, sizeof head,
                  "\"ev\":\"done\",\"id\":%lld,\"cmd\":\"layout\",\"layout\":\"%llx\",", id,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(layout)));
    logLine(head + std::string("\"keys\":{") + keys + "}");
  } else if (v == "capslock") {
    char line[112];
    std::snprintf(line, sizeof line,
                  "\"ev\":\"done\",\"id\":%lld,\"cmd\":\"capslock\",\"state\":%d", id,
                  static_cast<int>(GetKeyState(VK_CAPITAL)));
    logLine(line);
  } else if (v == "close") {
    logText(id, "close");
    DestroyWindow(mainWindow);
  } else {
    char line[96];
    std::snprintf(line, sizeof line, "\"ev\":\"done\",\"id\":%lld,\"cmd\":\"unknown\"", id);
    logLine(line);
  }
}

LRESULT CALLBACK fieldWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  logKeyboard(msg, wParam, lParam);
  if (msg == WM_MOUSEWHEEL) {
    // Logged here and swallowed, so the parent, which would get it next, does not log it again.
    logPointer(hwnd, msg, wParam, lParam);
    return 0;
  }
  logPointer(hwnd, msg, wParam, lParam);
  return CallWindowProcW(textFieldProc, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK mainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (logKeyboard(msg, wParam, lParam) || logPointer(hwnd, msg, wParam, lParam)) {
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  switch (msg) {
    case WM_SETFOCUS:
      if (textField != nullptr) {
        SetFocus(textField);
      }
      return 0;
    case WM_SYSCOMMAND:
      // A lone Alt press would enter menu mode and take the keyboard away from the field.
      if ((wParam & 0xFFF0) == SC_KEYMENU) {
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == pollTimer) {
        if (!readyLogged) {
          if (GetForegroundWindow() == hwnd && GetFocus() == textField) {
            readyLogged = true;
            char line[96];
            std::snprintf(line, sizeof line, "\"ev\":\"ready\",\"w\":%d,\"h\":%d",
                          GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
            logLine(line);
          } else {
            takeFocus();
          }
        }
        pollCommand();
        return 0;
      }
      break;
    case WM_CLOSE:
      logText(0, "close");
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  startTick = GetTickCount64();
  QueryPerformanceFrequency(&counterFrequency);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) {
    return 2;
  }
  std::wstring logPath = argv[1];
  commandPath = logPath + L".cmd";
  LocalFree(argv);
  logFile = CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (logFile == INVALID_HANDLE_VALUE) {
    return 3;
  }

  // CS_DBLCLKS: the second click of a double click must arrive as WM_LBUTTONDBLCLK, as a real
  // application would see it when the timing and distance fit the system's double-click rules.
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = mainWndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"KestrovaProbe";
  if (RegisterClassW(&wc) == 0) {
    return 4;
  }
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  // One row short of the screen: Wine's X11 driver grabs the pointer for a window that covers the
  // whole screen, and while that grab lasts another process's SetCursorPos cannot warp the X
  // pointer, which is how the tests see where the cursor went.
  mainWindow =
      CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"kestrova probe", WS_POPUP | WS_VISIBLE, 0,
                      0, w, h - 1, nullptr, nullptr, instance, nullptr);
  if (mainWindow == nullptr) {
    return 5;
  }
  // Multi-line, so that Enter inserts a line break the way it does in a real editor.
  textField = CreateWindowExW(
      0, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL, 0,
      h - 1 - fieldHeight, w / 2, fieldHeight, mainWindow, nullptr, instance, nullptr);
  if (textField == nullptr) {
    return 6;
  }
  SendMessageW(textField, EM_SETLIMITTEXT, 0, 0);
  textFieldProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(textField, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(fieldWndProc)));
  takeFocus();
  SetTimer(mainWindow, pollTimer, pollMs, nullptr);
  logLine("\"ev\":\"started\"");

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  logLine("\"ev\":\"exit\"");
  CloseHandle(logFile);
  return 0;
}
