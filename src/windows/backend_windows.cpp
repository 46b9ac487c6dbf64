// The Windows build's platform backend: the user32 operations (Windows build only).
#include "input/backend.h"
#include "input/dispatcher.h"
#include "windows/install.h"
#include "windows/user32_windows.h"

void installPlatformBackend() {
  installWindowsBackend(systemUser32(), processDispatcher().stopFlag());
}
