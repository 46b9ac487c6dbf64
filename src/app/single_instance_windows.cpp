// One helper per user session on Windows: named kernel objects in the session's own ("Local")
// namespace, named after the product and the helper port. A mutex marks the running copy; a
// later start sets an auto-reset event that the running copy waits on, and the running copy
// answers through a second one. The kernel drops all three with the last handle, so a copy
// that was ended leaves nothing behind.
#include <windows.h>

#include <algorithm>
#include <boost/asio/windows/object_handle.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/single_instance.h"

namespace {

using clock_type = std::chrono::steady_clock;

// How long a running copy has to acknowledge before it counts as absent.
constexpr std::chrono::milliseconds handOverWait{2000};

// This copy's request and answer events once it holds the mutex, kept for the process's life.
HANDLE showRequested = nullptr;
HANDLE showAcknowledged = nullptr;

std::wstring objectName(const wchar_t* what, std::uint16_t helperPort) {
  return L"Local\\kestrova-helper-" + std::to_wstring(helperPort) + what;
}

// Sets the running copy's request event and waits for its answer: true when it will show its
// page. Its events may not exist yet when it has only just taken the mutex.
bool askRunningCopyToShowItsPage(std::uint16_t helperPort) {
  const auto deadline = clock_type::now() + handOverWait;
  HANDLE request = nullptr;
  HANDLE answer = nullptr;
  while (request == nullptr || answer == nullptr) {
    if (request == nullptr) {
      request = OpenEventW(EVENT_MODIFY_STATE, FALSE, objectName(L"-show", helperPort).c_str());
    }
    if (answer == nullptr) {
      answer = OpenEventW(SYNCHRONIZE, FALSE, objectName(L"-shown", helperPort).c_str());
    }
    if (clock_type::now() >= deadline) {
      break;
    }
    if (request == nullptr || answer == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool shown = false;
  if (request != nullptr && answer != nullptr && SetEvent(request)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    shown = WaitForSingleObject(answer, static_cast<DWORD>(std::max<long long>(left.count(), 0))) ==
            WAIT_OBJECT_0;
  }
  if (request != nullptr) {
    CloseHandle(request);
  }
  if (answer != nullptr) {
    CloseHandle(answer);
  }
  return shown;
}

void waitNext(const std::shared_ptr<boost::asio::windows::object_handle>& request,
              const std::shared_ptr<std::function<void()>>& showPage) {
  request->async_wait([request, showPage](const boost::system::error_code& ec) {
    if (ec) {
      return;  // later starts then wait out their 2 s and start as they always did
    }
    if (SetEvent(showAcknowledged)) {
      (*showPage)();
    }
    waitNext(request, showPage);
  });
}

}  // namespace

void handOverOrClaim(std::uint16_t helperPort) {
  // Held, never released, for the process's life.
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, objectName(L"", helperPort).c_str());
  if (mutex == nullptr) {
    return;
  }
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    showRequested = CreateEventW(nullptr, FALSE, FALSE, objectName(L"-show", helperPort).c_str());
    showAcknowledged =
        CreateEventW(nullptr, FALSE, FALSE, objectName(L"-shown", helperPort).c_str());
    return;
  }
  CloseHandle(mutex);
  if (askRunningCopyToShowItsPage(helperPort)) {
    std::_Exit(0);
  }
  // A copy that did not answer: this one starts without the name.
}

void serveHandOvers(boost::asio::io_context& loop, std::function<void()> showPage) {
  if (showRequested == nullptr || showAcknowledged == nullptr) {
    return;
  }
  auto request = std::make_shared<boost::asio::windows::object_handle>(loop);
  boost::system::error_code ec;
  request->assign(std::exchange(showRequested, nullptr), ec);
  if (ec) {
    return;
  }
  waitNext(request, std::make_shared<std::function<void()>>(std::move(showPage)));
}
