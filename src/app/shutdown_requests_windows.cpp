// Ending the process when Windows asks it to: a close asked of the process (taskkill without
// /F) or the end of the user's session. Windows asks both only of top-level windows, so the
// helper keeps one that is never shown, served by a thread of its own.
#include <windows.h>

#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "app/process_end.h"
#include "app/shutdown_requests.h"

namespace {

LRESULT CALLBACK shutdownWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // What taskkill without /F posts. The default would only destroy the window.
      endProcess();
    case WM_QUERYENDSESSION:
      // Yes: the helper keeps nothing a user would lose. The release waits for WM_ENDSESSION,
      // since another program may still call the session's end off.
      return TRUE;
    case WM_ENDSESSION:
      // Windows may end the process as soon as this message returns, so the release is made
      // while it is being handled, and the session's end waits for it.
      if (wParam != FALSE) {
        endProcess();
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Creates the window, says so, and serves its messages for the rest of the process's life. A
// window that cannot be made leaves the process as it was: ended only by its own means.
void serveShutdownWindow(std::promise<void> created) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = shutdownWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"KestrovaHelperShutdown";
  // Not a message-only window (HWND_MESSAGE): those get neither the session's messages nor the
  // WM_CLOSE that taskkill posts to the process's top-level windows. Without WS_VISIBLE it is
  // never shown, and WS_EX_TOOLWINDOW keeps it off the taskbar and the Alt+Tab list.
  const HWND window =
      RegisterClassW(&windowClass) == 0
          ? nullptr
          : CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"Kestrova helper",
                            WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  created.set_value();
  if (window == nullptr) {
    return;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
  }
}

}  // namespace

void watchShutdownRequests(boost::asio::io_context&) {
  // The window exists before the servers start, so that a close asked right after start-up
  // already finds it.
  std::promise<void> created;
  std::future<void> ready = created.get_future();
  try {
    std::thread(serveShutdownWindow, std::move(created)).detach();
  } catch (const std::system_error&) {
    return;  // no thread: nothing is watched
  }
  ready.wait();
}
